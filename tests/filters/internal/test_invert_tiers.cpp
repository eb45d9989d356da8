// test_invert_tiers.cpp: inversions give the same bytes on every processor tier, for spans of
// every length up to a few vector periods and every start within a vector, whole pixels and
// single channels alike, and leave the bytes outside the span alone.
#include <cstring>
#include <vector>

#include "core/cpu_dispatch.h"
#include "filters/invert.h"
#include "test_util.h"
#include "vlmcore.h"

namespace {

std::vector<CpuTier> TiersOfThisProcessor() {
    std::vector<CpuTier> tiers;
    for (CpuTier t : {CpuTier::Portable, CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2})
        if (t <= DetectedCpuTier()) tiers.push_back(t);
    return tiers;
}

// Spans reach past three periods of the 96-byte pattern of every pixel size.
constexpr uint32_t kWidth = 300, kHeight = 2;

// The record's bytes after the inversion of [left, right) of every row (channel < 4: that
// channel only), the tier capped; the buffer starts out as noise.
std::vector<uint8_t> Inverted(uint32_t format, uint32_t bpp, uint32_t channel, uint32_t left, uint32_t right, CpuTier cap) {
    CpuTierCapScope scope(cap);
    DMemFrameBuffer fb;
    EXPECT_EQ(fb.InitStore(kWidth, kHeight, bpp, 4), 0);
    const uint32_t pitch = fb.GetLineByteWidth();
    RECT all{0, 0, int32_t(kWidth), int32_t(kHeight)};
    DBitsData bits{};
    EXPECT_EQ(fb.LockRect(&all, DLOCK_READWRITE, &bits), 0);
    for (size_t i = 0; i < size_t(pitch) * kHeight; ++i) bits.bits[i] = uint8_t(i * 2654435761u >> 24);
    EXPECT_EQ(fb.UnlockRect(&bits), 0);
    FormatRecord rec{};
    rec.format = format;
    rec.frameBuffer = &fb;
    const RECT span{int32_t(left), 0, int32_t(right), int32_t(kHeight)};
    EXPECT_EQ(channel < 4 ? InvertRecordChannel(&rec, channel, &span, nullptr) : InvertRecordRect(&rec, &span, nullptr), 0);
    EXPECT_EQ(fb.LockRect(&all, DLOCK_READ, &bits), 0);
    std::vector<uint8_t> out(bits.bits, bits.bits + size_t(pitch) * kHeight);
    EXPECT_EQ(fb.UnlockRect(&bits), 0);
    return out;
}

}  // namespace

TEST(InvertTiers, SpansGiveThePortableBytes) {
    struct Case {
        uint32_t format, bpp, channel;  // channel 4: every colour byte
    } cases[] = {
        {IMG_PIXFMT_GRAY8, 8, 4},  {IMG_PIXFMT_GRAYALPHA16, 16, 4}, {IMG_PIXFMT_GRAYALPHA16, 16, 3},
        {IMG_PIXFMT_BGR24, 24, 4}, {IMG_PIXFMT_BGR24, 24, 1},       {IMG_PIXFMT_BGRA32, 32, 4},
        {IMG_PIXFMT_BGRA32, 32, 3},
    };
    for (const Case& c : cases)
        for (uint32_t left = 0; left < 33; ++left)
            for (uint32_t right = left + 1; right <= kWidth; right += right < left + 110 ? 1 : 13) {
                const std::vector<uint8_t> portable = Inverted(c.format, c.bpp, c.channel, left, right, CpuTier::Portable);
                for (CpuTier tier : TiersOfThisProcessor())
                    ASSERT_EQ(Inverted(c.format, c.bpp, c.channel, left, right, tier), portable)
                        << "format " << c.format << " channel " << c.channel << ", " << CpuTierName(tier) << ": pixels ["
                        << left << ", " << right << ")";
            }
}

// The portable bytes themselves: the span's colour bytes inverted, the rest as it was.
TEST(InvertTiers, ThePortableBodyInvertsTheSpanAndNothingElse) {
    const std::vector<uint8_t> before = Inverted(IMG_PIXFMT_BGRA32, 32, 0, 0, 0, CpuTier::Portable);
    const std::vector<uint8_t> after = Inverted(IMG_PIXFMT_BGRA32, 32, 4, 5, 290, CpuTier::Portable);
    for (size_t i = 0; i < before.size(); ++i) {
        const size_t x = (i % (kWidth * 4)) / 4;
        const bool inverted = x >= 5 && x < 290 && i % 4 != 3;
        ASSERT_EQ(after[i], inverted ? uint8_t(~before[i]) : before[i]) << "byte " << i;
    }
}
