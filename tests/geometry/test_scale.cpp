// test_scale.cpp: the scalers through the exports: every method against the formulas written out
// plainly, across formats and fractional rectangles, the worked examples, what stays untouched
// outside the destination rectangle, and the exports' statuses and format queries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geometry_util.h"
#include "scale_reference.h"

namespace {

// The destination rectangle's pixels of a page, BytesOf bytes each (1-bit: one byte per bit).
std::vector<uint8_t> RectPixels(IMG_PAGE page, const RECT& r) {
    const Raw raw = ReadRaw(page);
    const uint32_t db = BytesOf(raw.format);
    std::vector<uint8_t> out;
    for (int32_t y = r.top; y < r.bottom; ++y)
        for (int32_t x = r.left; x < r.right; ++x) {
            const uint8_t* row = raw.Row(uint32_t(y));
            if (raw.format == 1)
                out.push_back(uint8_t((row[x / 8] >> (7 - x % 8)) & 1));
            else
                out.insert(out.end(), row + x * db, row + x * db + db);
        }
    return out;
}

struct Case {
    uint32_t method, src, dst;
    uint32_t sw, sh;
    double l, t, r, b;
    RECT rect;  // inside a destination of 20 x 14
};

// Cases that reach every table branch: exact and uneven reductions, enlargements, a span that
// starts and ends inside pixels, the same size, conversions with and without a constant alpha.
const Case kCases[] = {
    {1, 5, 5, 16, 12, 0, 0, 16, 12, {0, 0, 4, 3}},
    {1, 5, 5, 13, 7, 0, 0, 13, 7, {2, 1, 7, 4}},
    {1, 6, 6, 5, 4, 0, 0, 5, 4, {1, 2, 14, 11}},
    {1, 3, 3, 11, 9, 1.3, 0.6, 9.7, 8.2, {0, 0, 5, 3}},
    {1, 3, 3, 11, 9, 1.3, 0.6, 9.7, 8.2, {0, 0, 17, 13}},
    {1, 4, 4, 9, 9, 0.25, 0.5, 8.75, 9, {3, 3, 6, 9}},
    {1, 1, 5, 19, 7, 0, 0, 19, 7, {0, 0, 6, 4}},
    {1, 2, 6, 10, 10, 0, 0, 10, 10, {0, 0, 3, 7}},
    {1, 6, 3, 12, 8, 0, 0, 12, 8, {0, 0, 5, 5}},
    {1, 4, 6, 12, 8, 0, 0, 12, 8, {0, 0, 7, 3}},
    {1, 5, 4, 12, 8, 0, 0, 12, 8, {0, 0, 7, 3}},
    {1, 3, 5, 3, 3, 0, 0, 3, 3, {0, 0, 20, 14}},
    {2, 5, 5, 7, 5, 0, 0, 7, 5, {0, 0, 7, 5}},
    {2, 5, 5, 6, 4, 0, 0, 6, 4, {0, 0, 12, 8}},
    {2, 6, 6, 16, 14, 0, 0, 16, 14, {4, 4, 8, 8}},
    {2, 3, 3, 11, 9, 1.3, 0.6, 9.7, 8.2, {1, 1, 20, 14}},
    {2, 4, 4, 9, 9, 0.25, 0.5, 8.75, 9, {0, 0, 5, 6}},
    {2, 2, 5, 10, 6, 0, 0, 10, 6, {0, 0, 15, 9}},
    {2, 1, 4, 17, 5, 0, 0, 17, 5, {0, 0, 9, 9}},
    {2, 5, 6, 8, 8, 0, 0, 8, 8, {0, 0, 13, 11}},
    {2, 6, 3, 8, 8, 0, 0, 8, 8, {0, 0, 13, 11}},
    {2, 3, 5, 1, 1, 0, 0, 1, 1, {0, 0, 3, 2}},
    {0, 5, 5, 16, 12, 0, 0, 16, 12, {0, 0, 8, 6}},
    {0, 5, 5, 6, 5, 0, 0, 6, 5, {0, 0, 12, 10}},
    {0, 6, 6, 11, 9, 1.3, 0.6, 9.7, 8.2, {2, 2, 19, 7}},
    {0, 4, 4, 7, 3, 0, 0, 7, 3, {0, 0, 20, 14}},
    {0, 3, 6, 7, 3, 0, 0, 7, 3, {0, 0, 9, 4}},
    {0, 2, 2, 12, 12, 0, 0, 12, 12, {1, 0, 6, 14}},
    {0, 1, 1, 21, 6, 3, 0, 21, 6, {3, 2, 18, 13}},
    {0, 1, 3, 21, 6, 0, 0, 21, 6, {0, 0, 11, 5}},
    {0, 2, 5, 12, 12, 0, 0, 12, 12, {0, 0, 5, 20 - 6}},
    {0, 6, 4, 12, 12, 0, 0, 12, 12, {0, 0, 5, 5}},
};

}  // namespace

TEST(ScaleFrom, EveryMethodMatchesItsFormulasAndWritesOnlyItsRectangle) {
    std::mt19937 rng(7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", " << c.src << " -> " << c.dst << ", " << c.sw
                                        << " x " << c.sh << " [" << c.l << ", " << c.t << ", " << c.r << ", " << c.b
                                        << ") into " << c.rect.right - c.rect.left << " x " << c.rect.bottom - c.rect.top);
        PageHolder src(c.sw, c.sh, c.src, 0), dst(20, 14, c.dst, 0);
        const Raw s = FillRandom(src, rng);
        const Raw before = FillRandom(dst, rng);
        if (c.src <= 2) SetRandomPalette(src, rng);
        const std::vector<RGBQUAD> pal = PaletteOf(src);
        ASSERT_EQ(IMG_PageScaleFromF(dst, &c.rect, src, c.l, c.t, c.r, c.b, c.method), 0);
        const uint32_t w = uint32_t(c.rect.right - c.rect.left), h = uint32_t(c.rect.bottom - c.rect.top);
        EXPECT_EQ(RectPixels(dst, c.rect), scale_ref::Scale(s, pal, c.l, c.t, c.r, c.b, c.dst, w, h, c.method));
        EXPECT_EQ(CountDifferencesOutside(ReadRaw(dst), before, c.rect), 0u);
    }
}

// The worked examples, by hand.
TEST(ScaleFrom, WorkedExamples) {
    // Doubling two pixels by area averaging copies each to two columns.
    PageHolder two(2, 1, IMG_PIXFMT_BGR24, 0), four(4, 1, IMG_PIXFMT_BGR24, 0);
    SetPixelBytes(two, 0, 0, {10, 20, 30});
    SetPixelBytes(two, 1, 0, {200, 100, 50});
    ASSERT_EQ(IMG_PageScaleFrom(four, nullptr, two, nullptr, 1), 0);
    EXPECT_EQ(RowBytes(four), (std::vector<uint8_t>{10, 20, 30, 10, 20, 30, 200, 100, 50, 200, 100, 50}));

    // Halving averages pairs with weights 2048 each and truncates: 10 and 11 give 10.
    PageHolder pair(2, 2, IMG_PIXFMT_GRAY8, 0), one(1, 1, IMG_PIXFMT_GRAY8, 0);
    SetPixelBytes(pair, 0, 0, {10});
    SetPixelBytes(pair, 1, 0, {11});
    SetPixelBytes(pair, 0, 1, {10});
    SetPixelBytes(pair, 1, 1, {11});
    ASSERT_EQ(IMG_PageScaleFrom(one, nullptr, pair, nullptr, 1), 0);
    EXPECT_EQ(RowBytes(one)[0], 10);

    // The B-spline at the same size weighs 683, 2731, 683 (and 0) on each axis; the edge pixel
    // stands in for its missing neighbour. One bright pixel in the middle of a 3 x 1 row:
    // 255 * 2731 * (683 + 2731 + 683) >> 24 in the middle, 255 * 683 * 4097 >> 24 beside it.
    PageHolder dot(3, 1, IMG_PIXFMT_GRAY8, 0), blurred(3, 1, IMG_PIXFMT_GRAY8, 0);
    SetPixelBytes(dot, 1, 0, {255});
    ASSERT_EQ(IMG_PageScaleFrom(blurred, nullptr, dot, nullptr, 2), 0);
    const uint8_t side = uint8_t((255ull * 683 * 4097) >> 24), middle = uint8_t((255ull * 2731 * 4097) >> 24);
    EXPECT_EQ(RowBytes(blurred), (std::vector<uint8_t>{side, middle, side}));

    // Scaling 24-bit pixels into gray+alpha writes the luminance and an opaque alpha (the
    // B-spline's weights may sum to 4095 on both axes, which takes the level one below).
    PageHolder colour(1, 1, IMG_PIXFMT_BGR24, 0), ga(3, 2, IMG_PIXFMT_GRAYALPHA16, 0);
    SetPixelBytes(colour, 0, 0, {40, 90, 200});
    const int y = scale_ref::Luma(40, 90, 200);
    for (uint32_t method : {0u, 1u, 2u}) {
        ASSERT_EQ(IMG_PageScaleFrom(ga, nullptr, colour, nullptr, method), 0);
        const std::vector<uint8_t> got = RowBytes(ga);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_LE(got[2 * i], y);
            EXPECT_GE(got[2 * i], y - (method == 2 ? 1 : 0));
            EXPECT_EQ(got[2 * i + 1], 255);
        }
    }
}

TEST(ScaleFrom, UniformPagesStayUniformOrOneBelow) {
    for (uint32_t v : {0u, 1u, 128u, 255u}) {
        PageHolder src(9, 7, IMG_PIXFMT_BGRA32, 0), dst(23, 5, IMG_PIXFMT_BGRA32, 0);
        WritePixels(src, [&](uint32_t, uint32_t, uint8_t* p) { std::memset(p, int(v), 4); });
        for (uint32_t method : {1u, 2u}) {
            ASSERT_EQ(IMG_PageScaleFromF(dst, nullptr, src, 0.4, 0.1, 8.3, 6.9, method), 0);
            for (uint8_t b : RowBytes(dst)) {
                EXPECT_LE(b, v);
                EXPECT_GE(int(b), int(v) - (method == 2 ? 1 : 0));
            }
        }
    }
}
