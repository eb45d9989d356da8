// hls.cpp: conversions between bytes of red, green and blue and hue, lightness and saturation,
// and the adjustment of pages by them.
#include "filters/hls.h"

#include "core/rect.h"
#include "core/row_walker.h"
#include "filters/channel_tables.h"
#include "filters/tone_tables.h"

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

namespace {

// One pixel or palette entry, bytes in B, G, R order.
inline void AdjustBgr(uint8_t* p, double hue, double saturation, const uint8_t* lightness) {
    const Hls in = RgbToHls(p[2], p[1], p[0]);
    const double s = saturation >= 0 ? in.s * (1.0 - saturation) + saturation : in.s * (1.0 + saturation);
    const Rgb8 out = HlsToRgb(in.h + hue, in.l, s);
    p[0] = lightness[out.b];
    p[1] = lightness[out.g];
    p[2] = lightness[out.r];
}

}  // namespace

IMG_RESULT AdjustHlsRecord(FormatRecord* rec, const RECT* rect, double hue, double lightness, double saturation,
                           DCallback* progress) {
    const uint32_t format = rec->format;
    const bool palette = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8;
    if (!palette && format != IMG_PIXFMT_BGR24 && format != IMG_PIXFMT_BGRA32) return IMG_E_INVALID_PAGE_FORMAT;
    if (palette && !CoversWholePalettePage(*rec, rect)) return IMG_E_INVALID_PAGE_FORMAT;
    uint8_t table[256];
    BuildLightnessTable(lightness, table);
    const bool lightnessOnly = hue == 0.0 && saturation == 0.0;
    if (palette) {
        if (lightnessOnly && lightness == 0.0) return 0;
        for (RGBQUAD& e : rec->palette) {
            uint8_t bgr[3] = {e.rgbBlue, e.rgbGreen, e.rgbRed};
            if (lightnessOnly)
                MapChannelRow(bgr, 1, 3, table, table, table);
            else
                AdjustBgr(bgr, hue, saturation, table);
            e.rgbBlue = bgr[0], e.rgbGreen = bgr[1], e.rgbRed = bgr[2];
        }
        return 0;
    }
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    RECT area;
    if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &area)) return 0;
    const uint32_t bytes = format == IMG_PIXFMT_BGR24 ? 3 : 4;
    const uint32_t left = uint32_t(area.left), count = uint32_t(area.right - area.left);
    return WalkRows(fb, &area, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* row, uint32_t) {
        uint8_t* p = row + size_t(left) * bytes;
        if (lightnessOnly) {
            MapChannelRow(p, count, bytes, table, table, table);
            return;
        }
        for (uint32_t x = 0; x < count; ++x, p += bytes) AdjustBgr(p, hue, saturation, table);
    });
}
