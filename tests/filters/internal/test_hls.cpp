// test_hls.cpp: hue, lightness and saturation of bytes, the tie rule between channels, the way
// back for primaries and grays, and the adjustment's fast rows against its literal steps.
#include <random>
#include <vector>

#include "core/cpu_dispatch.h"
#include "filters/hls.h"
#include "test_util.h"

TEST(Hls, FromRgb) {
    struct Case {
        uint8_t r, g, b;
        double h, l, s;
    };
    const Case cases[] = {
        {255, 0, 0, 360.0, 0.5, 1.0},  // red's hue is 60 * (6 + 0 - 0) and is not above 360
        {0, 255, 0, 120.0, 0.5, 1.0},
        {0, 0, 255, 240.0, 0.5, 1.0},
        {200, 100, 50, 20.0, 250.0 / 510.0, 0.6},      // 380 comes back by one turn
        {255, 255, 0, 60.0, 0.5, 1.0},                 // red and green share the max: green's rule
        {0, 255, 255, 180.0, 0.5, 1.0},                // green and blue: blue's rule
        {200, 220, 240, 210.0, 440.0 / 510.0, 40.0 / 70.0},  // lightness above a half
        {77, 77, 77, 0.0, 154.0 / 510.0, 0.0},
    };
    for (const Case& c : cases) {
        const Hls hls = RgbToHls(c.r, c.g, c.b);
        EXPECT_NEAR(hls.h, c.h, 1e-9) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(hls.l, c.l, 1e-12);
        EXPECT_NEAR(hls.s, c.s, 1e-12);
    }
}

TEST(Hls, ToRgb) {
    struct Case {
        double h, l, s;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {360.0, 0.5, 1.0, 255, 0, 0},
        {120.0, 0.5, 1.0, 0, 255, 0},
        {240.0, 0.5, 1.0, 0, 0, 255},
        {-120.0, 0.5, 1.0, 0, 0, 255},  // a hue below zero comes back by one turn per channel
        {30.0, 0.5, 1.0, 255, 127, 0},  // green: 0 + 1 * 30 / 60 = 0.5 -> 127.5, truncated
        {0.0, 0.4, 0.0, 102, 102, 102},
        {0.0, 1.0, 0.0, 255, 255, 255},
        {90.0, 1.2, 1.0, 255, 255, 255},  // values beyond 1 are limited to 255
    };
    for (const Case& c : cases) {
        const Rgb8 rgb = HlsToRgb(c.h, c.l, c.s);
        EXPECT_EQ(rgb.r, c.r) << c.h << "," << c.l << "," << c.s;
        EXPECT_EQ(rgb.g, c.g);
        EXPECT_EQ(rgb.b, c.b);
    }
}

namespace {

// The adjustment of one pixel as its steps are written: RgbToHls, the saturation rule, HlsToRgb.
void LiteralAdjust(uint8_t* bgr, const HlsAdjustment& a) {
    const Hls in = RgbToHls(bgr[2], bgr[1], bgr[0]);
    const double c = a.saturation;
    const double s = c >= 0 ? in.s * (1.0 - c) + c : in.s * (1.0 + c);
    const Rgb8 out = HlsToRgb(in.h + a.hue, in.l, s);
    bgr[0] = a.lightness[out.b], bgr[1] = a.lightness[out.g], bgr[2] = a.lightness[out.r];
}

// Colours that take every branch: a grid, every gray, two channels tied at the top or bottom,
// and random ones.
std::vector<uint8_t> Colours() {
    std::vector<uint8_t> bgr;
    auto add = [&](int b, int g, int r) { bgr.insert(bgr.end(), {uint8_t(b), uint8_t(g), uint8_t(r)}); };
    for (int b = 0; b < 256; b += 15)
        for (int g = 0; g < 256; g += 15)
            for (int r = 0; r < 256; r += 15) add(b, g, r);
    for (int v = 0; v < 256; ++v) add(v, v, v), add(v, v, 255 - v), add(255, v, 255), add(0, v, 0);
    for (int v = 0; v < 256; v += 3)
        for (int w = 0; w < 256; w += 3) add(v, v, w), add(v, w, v), add(w, v, v);
    std::mt19937 rng(31);
    for (int i = 0; i < 30000; ++i) add(int(rng() & 255), int(rng() & 255), int(rng() & 255));
    return bgr;
}

}  // namespace

TEST(Hls, TheAdjustmentOfEveryTierIsTheLiteralSteps) {
    const std::vector<uint8_t> colours = Colours();
    const uint32_t count = uint32_t(colours.size() / 3);
    uint8_t identity[256], darker[256];
    for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i), darker[i] = uint8_t(i / 2);
    const HlsAdjustment adjustments[] = {
        {0, 0.3, identity},  {30, 0, identity}, {-120, -1, identity}, {240, 1, darker}, {-240, 0.5, identity},
        {17.25, -0.4, darker}, {200, 2, identity}, {-90, -2, identity},
    };
    for (const HlsAdjustment& a : adjustments) {
        std::vector<uint8_t> literal = colours;
        for (uint32_t i = 0; i < count; ++i) LiteralAdjust(literal.data() + 3 * i, a);
        for (CpuTier tier : {CpuTier::Portable, CpuTier::Avx512}) {
            const CpuTierCapScope cap(tier);
            // Three-byte pixels as they come; four-byte ones with an alpha byte that must stay.
            std::vector<uint8_t> row = colours;
            AdjustHlsRow(row.data(), count, 3, a);
            ASSERT_EQ(row, literal) << CpuTierName(tier) << ", hue " << a.hue << ", saturation " << a.saturation;
            std::vector<uint8_t> wide(4 * size_t(count)), wideLiteral(4 * size_t(count));
            for (uint32_t i = 0; i < count; ++i) {
                for (int k = 0; k < 3; ++k) wide[4 * i + k] = colours[3 * i + k], wideLiteral[4 * i + k] = literal[3 * i + k];
                wide[4 * i + 3] = wideLiteral[4 * i + 3] = uint8_t(i * 7);
            }
            AdjustHlsRow(wide.data(), count, 4, a);
            ASSERT_EQ(wide, wideLiteral) << CpuTierName(tier) << ", 32-bit";
        }
    }
}
