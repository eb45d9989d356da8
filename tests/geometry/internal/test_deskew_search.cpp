// test_deskew_search.cpp: the skew search on frame buffers: every score is the plain f64 sum of
// the profile on every tier, in bands of a few rows as in one lock, on rows too long for 32-bit
// run sums; the search inverts light pages in place and finds what the plain search finds.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/banded_buffer.h"
#include "core/cpu_dispatch.h"
#include "geometry/deskew.h"
#include "geometry/deskew_reference.h"
#include "test_util.h"

namespace {

void Fill(DFrameBuffer* fb, const GrayPixels& g) {
    RECT all{0, 0, int32_t(g.w), int32_t(g.h)};
    DBitsData bits{};
    ASSERT_EQ(fb->LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < g.h; ++y) std::memcpy(bits.bits + int64_t(y) * bits.pitch, g.v.data() + size_t(y) * g.w, g.w);
    ASSERT_EQ(fb->UnlockRect(&bits), 0);
}

GrayPixels Read(DFrameBuffer* fb) {
    GrayPixels g{fb->GetWidth(), fb->GetHeight(), std::vector<uint8_t>(size_t(fb->GetWidth()) * fb->GetHeight())};
    RECT all{0, 0, int32_t(g.w), int32_t(g.h)};
    DBitsData bits{};
    EXPECT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < g.h; ++y) std::memcpy(g.v.data() + size_t(y) * g.w, bits.bits + int64_t(y) * bits.pitch, g.w);
    EXPECT_EQ(fb->UnlockRect(&bits), 0);
    return g;
}

std::unique_ptr<DMemFrameBuffer> Buffer(const GrayPixels& g) {
    auto fb = std::make_unique<DMemFrameBuffer>();
    EXPECT_EQ(fb->InitStore(g.w, g.h, 8, 4), 0);
    Fill(fb.get(), g);
    return fb;
}

GrayPixels Noise(uint32_t w, uint32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    GrayPixels g{w, h, std::vector<uint8_t>(size_t(w) * h)};
    for (uint8_t& v : g.v) v = uint8_t(rng());
    return g;
}

}  // namespace

TEST(DeskewSearch, ScoresAreThePlainSumsOfTheProfile) {
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {1, 9}, {37, 1}, {101, 23}, {300, 5}};
    const double angles[] = {-30.984375, -30, -17.3, -0.01, 0, 0.5, 13.37, 29.5, 30.984375};
    for (auto [w, h] : sizes)
        for (double angle : angles) {
            SCOPED_TRACE(testing::Message() << w << " x " << h << ", " << angle << " degrees");
            const GrayPixels g = Noise(w, h, w * 31 + h);
            const double want = ReferenceScore(g, angle);
            auto whole = Buffer(g);
            double score = -1;
            // Both run sums: the portable one and the processor's (masked 16-byte tails).
            for (CpuTier tier : {CpuTier::Portable, kTopCpuTier}) {
                CpuTierCapScope cap(tier);
                ASSERT_EQ(ScoreSkewAngle(whole.get(), angle, nullptr, &score), 0);
                EXPECT_EQ(score, want) << CpuTierName(tier);
            }
            // Rows come a lock at a time: three rows here.
            BandedBuffer banded(w, h, 8, 3);
            Fill(&banded, g);
            banded.locks.clear();
            score = -1;
            ASSERT_EQ(ScoreSkewAngle(&banded, angle, nullptr, &score), 0);
            EXPECT_EQ(score, want);
            for (auto [top, bottom] : banded.locks) EXPECT_LE(bottom - top, 3);
        }
    auto fb = Buffer(Noise(8, 8, 1));
    double score = 0;
    for (double angle : {31.0, -45.0, 1e300, std::nan("")}) EXPECT_EQ(ScoreSkewAngle(fb.get(), angle, nullptr, &score), IMG_E_INVALID_ARG);
}

TEST(DeskewSearch, RowsLongerThanA32BitRunSum) {
    // 16843100 pixels of 255 in one bin pass 2^32; the second row is empty.
    GrayPixels g{16843100, 2, {}};
    g.v.assign(size_t(g.w) * 2, 0);
    std::fill(g.v.begin(), g.v.begin() + g.w, uint8_t(255));
    auto fb = Buffer(g);
    const double bin = 255.0 * g.w;
    for (double angle : {0.0, 1e-9}) {
        double score = 0;
        ASSERT_EQ(ScoreSkewAngle(fb.get(), angle, nullptr, &score), 0);
        EXPECT_EQ(score, bin * bin) << angle;
    }
}

TEST(DeskewSearch, LightPagesAreInvertedAndTheTiltFound) {
    for (double tilt : {4.0, -11.5}) {
        for (bool light : {false, true}) {
            SCOPED_TRACE(testing::Message() << tilt << " degrees, light " << light);
            const GrayPixels g = TiltedLines(120, 40, tilt, 7, light ? 5 : 230, light ? 230 : 5);
            BandedBuffer fb(g.w, g.h, 8, 4);
            Fill(&fb, g);
            double angle = 0;
            ASSERT_EQ(FindSkewAngle(&fb, {}, &angle), 0);
            EXPECT_EQ(angle, ReferenceSkew(g));
            GrayPixels after = Read(&fb);
            if (light)
                for (uint8_t& v : after.v) v = uint8_t(255 - v);
            EXPECT_TRUE(after.v == g.v);
        }
    }
}
