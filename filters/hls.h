// hls.h: the hue, lightness and saturation model shared by the HLS adjustment and the split into
// colour planes. Hue is in degrees, lightness and saturation in 0..1; every step is in double
// precision in the order written, and bytes come from truncation.
#ifndef VLM_FILTERS_HLS_H
#define VLM_FILTERS_HLS_H

#include <cstdint>

struct Hls {
    double h = 0, l = 0, s = 0;
};

// Grays have hue 0 and saturation 0. Where two channels share the maximum, blue wins over green
// and green over red; a hue above 360 comes back by one turn (pure red stays at 360).
Hls RgbToHls(uint8_t r, uint8_t g, uint8_t b);

// Each channel's hue is brought back into range by at most one turn (red uses h + 120, green h,
// blue h - 120), and each byte is the truncated value times 255, limited to 0..255.
struct Rgb8 {
    uint8_t r = 0, g = 0, b = 0;
};
Rgb8 HlsToRgb(double h, double l, double s);

#endif
