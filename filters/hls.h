// hls.h: the hue, lightness and saturation model shared by the HLS adjustment and the split into
// colour planes. Hue is in degrees, lightness and saturation in 0..1; every step is in double
// precision in the order written, and bytes come from truncation.
#ifndef VLM_FILTERS_HLS_H
#define VLM_FILTERS_HLS_H

#include <cstdint>

#include "vlmplugin.h"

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


// One pixel (bytes B, G, R) through the adjustment: RgbToHls, the saturation moved (toward 1 by
// saturation of 0..1, toward 0 below zero), HlsToRgb with hue added, then the lightness table.
// The same bytes as those steps written out, made faster.
struct HlsAdjustment {
    double hue, saturation;
    const uint8_t* lightness;  // 256 entries
};
void AdjustHlsPixel(uint8_t* bgr, const HlsAdjustment& adjustment);
// count pixels of `bytes` bytes (3 or 4; the fourth stays) from p, the widest way the processor
// allows, with the same bytes as AdjustHlsPixel.
void AdjustHlsRow(uint8_t* p, uint32_t count, uint32_t bytes, const HlsAdjustment& adjustment);

// The hue, lightness and saturation adjustment of a 24-bit or 32-bit page's pixels inside rect
// (null: all of it, otherwise clipped to it), or of all 256 entries of an indexed page's palette
// (whole page only: any other rect is IMG_E_INVALID_PAGE_FORMAT). hue is added in degrees;
// lightness and saturation move toward their ends for positive values and toward zero for
// negative ones. The values must be finite. Progress ticks once per row and cannot stop it.
[[nodiscard]] IMG_RESULT AdjustHlsRecord(FormatRecord* rec, const RECT* rect, double hue, double lightness,
                                      double saturation, DCallback* progress);

#endif
