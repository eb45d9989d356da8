// test_hls_adjust.cpp: IMG_PageAdjustHLS on known colours, turns of any size, lightness and
// saturation at and beyond their ends, rectangles, alpha, palettes and its progress.
#include <limits>

#include "tone_test_util.h"

using namespace tone_test;

namespace {

// Red comes first here, while the pages store blue first; Adjusted swaps the order both when
// writing and when reading.
struct Rgb {
    uint8_t r, g, b;
};

// One pixel (R, G, B) of a 24-bit or 32-bit page through the adjustment.
Rgb Adjusted(uint32_t format, Rgb in, double hue, double lightness, double saturation, IMG_RESULT* status = nullptr) {
    PageHolder page(1, 1, format, 0);
    Raw raw = ReadRaw(page);
    raw.Row(0)[0] = in.b, raw.Row(0)[1] = in.g, raw.Row(0)[2] = in.r;
    // A value that is neither 0 nor 255 shows whether alpha was cleared, filled or adjusted along
    // with the colours.
    if (format == IMG_PIXFMT_BGRA32) raw.Row(0)[3] = 0x33;
    WriteRaw(page, raw);
    const IMG_RESULT r = IMG_PageAdjustHLS(page, nullptr, hue, lightness, saturation);
    if (status) *status = r;
    // The ASSERT macros need a function that returns void, so a failure is recorded here and the
    // function goes on to return a colour.
    EXPECT_EQ(r, 0);
    const Raw after = ReadRaw(page);
    if (format == IMG_PIXFMT_BGRA32) {
        EXPECT_EQ(after.Row(0)[3], 0x33) << "alpha stays";
    }
    return Rgb{after.Row(0)[2], after.Row(0)[1], after.Row(0)[0]};
}

}  // namespace

TEST(AdjustHls, KnownColours) {
    struct Case {
        const char* name;
        Rgb in;
        double hue, lightness, saturation;
        Rgb out;
    };
    // Results are cut to whole levels: with lightness 0.5, 100 goes to 100 + 155 / 2 = 177.5 and
    // becomes 177. Blue at 240 degrees turned by 280 lands on 160, which is green 255 and blue 40
    // / 60 * 255 = 170. For the gray 128, a saturation held at 1 would leave green and blue at 2 *
    // 128 - 255 = 1; the expected 0 needs the larger value to be used and the channels limited
    // afterwards.
    const Case cases[] = {
        {"nothing asked", {200, 100, 50}, 0, 0, 0, {200, 100, 50}},
        {"red turned by 120 is green", {255, 0, 0}, 120, 0, 0, {0, 255, 0}},
        {"red turned by -120 is blue", {255, 0, 0}, -120, 0, 0, {0, 0, 255}},
        {"a whole turn changes nothing", {255, 0, 0}, 360, 0, 0, {255, 0, 0}},
        {"480 is 120", {255, 0, 0}, 480, 0, 0, {0, 255, 0}},
        {"-600 is 120", {255, 0, 0}, -600, 0, 0, {0, 255, 0}},
        {"1e9 degrees is 280 (1e9 is exact in single precision)", {0, 0, 255}, 1e9, 0, 0, {0, 255, 170}},
        {"saturation -1 gives the lightness as gray", {200, 100, 50}, 0, 0, -1, {125, 125, 125}},
        {"saturation 1 is full", {150, 100, 100}, 0, 0, 1, {250, 0, 0}},
        {"saturation 2 beyond the end: a gray becomes red", {128, 128, 128}, 0, 0, 2, {255, 0, 0}},
        {"lightness 1 is white", {10, 200, 30}, 0, 1, 0, {255, 255, 255}},
        {"lightness -1 is black", {10, 200, 30}, 0, -1, 0, {0, 0, 0}},
        {"lightness 0.5 halves the way up", {100, 0, 255}, 0, 0.5, 0, {177, 127, 255}},
        {"lightness -0.5 halves the levels", {100, 1, 255}, 0, -0.5, 0, {50, 0, 127}},
        {"lightness 2 beyond the end stays white", {0, 100, 255}, 0, 2, 0, {255, 255, 255}},
        {"lightness -3 beyond the end stays black", {0, 100, 255}, 0, -3, 0, {0, 0, 0}},
        {"lightness after the turn", {255, 0, 0}, 120, -0.5, 0, {0, 127, 0}},
    };
    for (const Case& c : cases)
        for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
            SCOPED_TRACE(testing::Message() << c.name << ", format " << format);
            const Rgb out = Adjusted(format, c.in, c.hue, c.lightness, c.saturation);
            EXPECT_EQ(out.r, c.out.r);
            EXPECT_EQ(out.g, c.out.g);
            EXPECT_EQ(out.b, c.out.b);
        }
}

TEST(AdjustHls, TurnsOfAnySizeAgreeWithTheirRemainder) {
    // Turns beyond 240 degrees would leave a channel's hue out of range after its one turn back.
    std::mt19937 rng(9);
    for (double hue : {250.0, 300.0, 359.0, 500.0, -250.0, -359.0, -1000.0}) {
        // Gives the equivalent turn between -180 and 180 degrees: 250 becomes -110, 500 becomes
        // 140 and -1000 becomes 80.
        const double rest = std::remainder(hue, 360.0);
        for (int i = 0; i < 50; ++i) {
            const Rgb in{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
            const Rgb a = Adjusted(IMG_PIXFMT_BGR24, in, hue, 0, 0.1), b = Adjusted(IMG_PIXFMT_BGR24, in, rest, 0, 0.1);
            // The channels must match exactly, so the turn has to be reduced before any rounding
            // to bytes can differ.
            EXPECT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b) << hue << " degrees";
        }
    }
}

TEST(AdjustHls, RectanglesPalettesAndProgress) {
    std::mt19937 rng(10);
    PageHolder page;
    page.page = RandomPage(12, 6, IMG_PIXFMT_BGRA32, rng);
    const Raw before = ReadRaw(page);
    ProgressLog log;
    log.stopAfter = 1;  // not heard: the adjustment goes on to the last row
    log.Attach(page);
    // Clipped to the page this is columns 0 to 4 and rows 2 to 4, hence the three steps below.
    const RECT rect{-3, 2, 5, 5};
    ASSERT_EQ(IMG_PageAdjustHLS(page, &rect, 0, 0, -1), 0);
    EXPECT_EQ(log.starts, 1u);
    EXPECT_EQ(log.steps, 3u);
    EXPECT_EQ(log.finishes, 1u);
    const Raw after = ReadRaw(page);
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 12; ++x) {
            const uint8_t* p = after.Row(y) + 4 * x;
            const uint8_t* q = before.Row(y) + 4 * x;
            if (Inside(&rect, x, y)) {
                const int mx = std::max({q[0], q[1], q[2]}), mn = std::min({q[0], q[1], q[2]});
                // Saturation -1 leaves the mean of the largest and smallest channel, cut to a
                // whole level: 255 and 0 give 0.5 * 255 = 127.5 and so 127. The sum is an int and
                // cannot overflow a byte. Because of the cut, the order of the floating-point
                // steps can matter.
                const uint8_t level = uint8_t(int(double(mx + mn) / 510.0 * 255.0));
                EXPECT_TRUE(p[0] == level && p[1] == level && p[2] == level && p[3] == q[3]) << x << "," << y;
            } else {
                // All four bytes are compared, so alpha outside the rectangle is covered as well.
                EXPECT_EQ(std::memcmp(p, q, 4), 0) << x << "," << y;
            }
        }
    // Empty and outside rectangles change nothing; a lightness-only call still walks the rows.
    for (const RECT& r : {RECT{4, 4, 4, 6}, RECT{20, 0, 30, 6}}) {
        ASSERT_EQ(IMG_PageAdjustHLS(page, &r, 90, 0.5, 0.5), 0);
        EXPECT_TRUE(ReadRaw(page) == after);
    }
    ProgressLog walk;
    walk.Attach(page);
    ASSERT_EQ(IMG_PageAdjustHLS(page, nullptr, 0, 0, 0), 0);
    // One tick for each of the six rows, even though all three amounts are zero and no pixel
    // changes.
    EXPECT_EQ(walk.ticks, 6u);
    EXPECT_TRUE(ReadRaw(page) == after);
    // Palettes: every entry, the pixels left; nothing at all for a call that asks nothing.
    PageHolder indexed;
    indexed.page = RandomPage(5, 5, IMG_PIXFMT_INDEXED8, rng, 4);
    const Raw pixels = ReadRaw(indexed);
    // RGBQUAD lists blue first, so this is pure red. It is written straight into the page record,
    // at an index far above the few colours the page was made with.
    AsPage(indexed)->rec.palette[250] = RGBQUAD{0, 0, 255, 0};
    ASSERT_EQ(IMG_PageAdjustHLS(indexed, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(AsPage(indexed)->rec.palette[250].rgbRed, 255);
    // The same turn as in the known colours, red to green, now applied to a palette entry.
    ASSERT_EQ(IMG_PageAdjustHLS(indexed, nullptr, 120, 0, 0), 0);
    const RGBQUAD turned = AsPage(indexed)->rec.palette[250];
    EXPECT_TRUE(turned.rgbRed == 0 && turned.rgbGreen == 255 && turned.rgbBlue == 0);
    // The indices stay as they were; only the colours they refer to have moved.
    EXPECT_TRUE(ReadRaw(indexed) == pixels);
}
