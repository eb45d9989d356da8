// hls.cpp: conversions between bytes of red, green and blue and hue, lightness and saturation.
#include "filters/hls.h"

Hls RgbToHls(uint8_t r, uint8_t g, uint8_t b) {
    const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    Hls out;
    out.l = double(mx + mn) / 510.0;
    if (mx == mn) return out;
    const double delta = double(mx - mn);
    out.s = out.l < 0.5 ? delta / double(mx + mn) : delta / double(510 - mx - mn);
    const double rr = double(mx - r) / delta, gg = double(mx - g) / delta, bb = double(mx - b) / delta;
    // Later tests override earlier ones: ties go to blue, then green.
    if (r == mx) out.h = 60.0 * (6.0 + bb - gg);
    if (g == mx) out.h = 60.0 * (2.0 + rr - bb);
    if (b == mx) out.h = 60.0 * (4.0 + gg - rr);
    if (out.h > 360.0) out.h -= 360.0;
    return out;
}

namespace {

uint8_t ToByte(double value) {
    const double scaled = value * 255.0;
    if (!(scaled > 0.0)) return 0;  // truncation toward zero of anything below 1 is 0 too
    return scaled >= 255.0 ? 255 : uint8_t(int(scaled));
}

double HueValue(double m1, double m2, double h) {
    if (h > 360.0)
        h -= 360.0;
    else if (h < 0.0)
        h += 360.0;
    if (h < 60.0) return m1 + (m2 - m1) * h / 60.0;
    if (h < 180.0) return m2;
    if (h < 240.0) return m1 + (m2 - m1) * (240.0 - h) / 60.0;
    return m1;
}

}  // namespace

Rgb8 HlsToRgb(double h, double l, double s) {
    Rgb8 out;
    if (s == 0.0) {
        out.r = out.g = out.b = ToByte(l);
        return out;
    }
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    out.r = ToByte(HueValue(m1, m2, h + 120.0));
    out.g = ToByte(HueValue(m1, m2, h));
    out.b = ToByte(HueValue(m1, m2, h - 120.0));
    return out;
}
