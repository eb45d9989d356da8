// test_scale_tables.cpp: the axis tables over awkward spans (every index inside the extent, the
// weights of an entry adding up to one), and the scalers called on bare frame buffers as the
// drawing bridge and the preview call them.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "geometry/scale.h"
#include "geometry/scale_tables.h"

namespace {

struct Span {
    double a, b;
    uint32_t n;
};

// Spans of every kind: exact and uneven ratios both ways, fractional ends, ratios a hair from 1,
// a sample far smaller than a pixel, and many random ones.
std::vector<Span> Spans() {
    std::vector<Span> spans = {{0, 16, 4},      {0, 13, 5},      {0, 5, 13},       {1.3, 9.7, 5},   {1.3, 9.7, 17},
                               {0, 4000, 1000}, {0, 4000, 8000}, {0, 1000, 999},   {0, 999, 1000},  {0.999, 1, 7},
                               {0, 1, 1},       {0, 3, 1},       {2.5, 3, 1},      {0, 4097, 4096}, {0.1, 70000.9, 3}};
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> pos(0, 50), len(0.01, 60);
    for (int i = 0; i < 400; ++i) {
        const double a = pos(rng);
        spans.push_back({a, a + len(rng), 1 + uint32_t(rng() % 90)});
    }
    return spans;
}

uint32_t ExtentOf(const Span& s) { return uint32_t(std::ceil(s.b) - std::floor(s.a)); }

}  // namespace

TEST(ScaleTables, AreaEntriesStayInsideAndWeighOne) {
    for (const Span& s : Spans()) {
        SCOPED_TRACE(testing::Message() << "[" << s.a << ", " << s.b << ") into " << s.n);
        const uint32_t extent = ExtentOf(s);
        std::vector<AreaEntry> t(s.n);
        const uint32_t unit = BuildAreaTable(s.a, s.b, s.n, extent, t.data());
        const double r = s.n / (s.b - s.a);
        for (const AreaEntry& e : t) {
            ASSERT_LT(e.first + e.count, extent);
            const uint32_t sum = e.count ? e.wFirst + (e.count - 1) * unit + e.wLast : e.wFirst;
            // A reduction by a hair less than 1 may leave a lone pixel at trunc(k) < 4096.
            if (r < 1 && r > 4095.0 / 4096 && e.count == 0)
                EXPECT_GE(sum, 4094u);
            else
                EXPECT_EQ(sum, kScaleOne);
        }
    }
}

TEST(ScaleTables, SplineTapsStayInsideAndWeighOneWithinTheRounding) {
    for (const Span& s : Spans())
        for (SplineAxis axis : {SplineAxis::Horizontal, SplineAxis::Vertical}) {
            SCOPED_TRACE(testing::Message() << "[" << s.a << ", " << s.b << ") into " << s.n);
            const uint32_t extent = ExtentOf(s);
            std::vector<SplineEntry> t(s.n);
            BuildSplineTable(s.a, s.b, s.n, extent, 3, axis, t.data());
            for (const SplineEntry& e : t) {
                uint32_t sum = 0;
                for (int k = 0; k < 4; ++k) {
                    EXPECT_LT(e.at[k], extent * 3);
                    EXPECT_EQ(e.at[k] % 3, 0u);
                    if (k) {
                        EXPECT_GE(e.at[k], e.at[k - 1]);
                    }
                    sum += e.w[k];
                }
                EXPECT_GE(sum, 4095u);
                EXPECT_LE(sum, 4097u);
            }
        }
}

TEST(ScaleEngine, RunsOnBareFrameBuffers) {
    // A 32-bit destination, as the drawing bridge asks for, from an 8-bit indexed buffer and its
    // palette: every pixel is its palette entry, opaque.
    DMemFrameBuffer src, dst;
    ASSERT_EQ(src.InitStore(4, 2, 8, 4), 0);
    ASSERT_EQ(dst.InitStore(8, 4, 32, 4), 0);
    RGBQUAD palette[256] = {};
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    DBitsData bits{};
    const RECT all{0, 0, 4, 2};
    ASSERT_EQ(src.LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x) bits.bits[y * bits.pitch + x] = uint8_t(40 * x + 7 * y);
    ASSERT_EQ(src.UnlockRect(&bits), 0);
    uint32_t needSrc = 0, needDst = 0;
    const PixelScaler scale = SelectScaler(IMG_PIXFMT_INDEXED8, IMG_PIXFMT_BGRA32, kScaleNearest, &needSrc, &needDst);
    ASSERT_NE(scale, nullptr);
    const RECT rect{0, 0, 8, 4};
    ASSERT_EQ(scale(&src, 0, 0, 4, 2, &dst, &rect, nullptr, palette), 0);
    const RECT whole{0, 0, 8, 4};
    ASSERT_EQ(dst.LockRect(&whole, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const RGBQUAD& e = palette[40 * (x / 2) + 7 * (y / 2)];
            const uint8_t* p = bits.bits + y * bits.pitch + x * 4;
            EXPECT_EQ(p[0], e.rgbBlue);
            EXPECT_EQ(p[1], e.rgbGreen);
            EXPECT_EQ(p[2], e.rgbRed);
            EXPECT_EQ(p[3], 255);
        }
    ASSERT_EQ(dst.UnlockRect(&bits), 0);
    // Buffers of other bits than the scaler's, and a 1-bit source without its palette, are refused.
    EXPECT_EQ(SelectScaler(IMG_PIXFMT_BGR24, IMG_PIXFMT_BGR24, kScaleArea, nullptr, nullptr)(&src, 0, 0, 4, 2, &dst, &rect,
                                                                                            nullptr, nullptr),
              IMG_E_INVALID_PAGE_FORMAT);
    DMemFrameBuffer bilevel;
    ASSERT_EQ(bilevel.InitStore(4, 2, 1, 4), 0);
    EXPECT_EQ(SelectScaler(IMG_PIXFMT_INDEXED1, IMG_PIXFMT_BGRA32, kScaleSpline, nullptr, nullptr)(&bilevel, 0, 0, 4, 2, &dst,
                                                                                                &rect, nullptr, nullptr),
              IMG_E_INVALID_ARG);
    EXPECT_EQ(SelectScaler(IMG_PIXFMT_BGR24, IMG_PIXFMT_BGR24, 3, nullptr, nullptr), nullptr);
}
