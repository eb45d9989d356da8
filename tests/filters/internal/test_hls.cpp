// test_hls.cpp: hue, lightness and saturation of bytes, the tie rule between channels, and the
// way back for primaries and grays.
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
