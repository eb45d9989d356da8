// rotation_util.h: the rotation and shear suites' pages, callbacks and the slow references
// that follow the rotation and shear formulas literally, pixel by pixel.
#ifndef VLM_TESTS_GEOMETRY_ROTATION_UTIL_H
#define VLM_TESTS_GEOMETRY_ROTATION_UTIL_H

#include <cmath>
#include <random>
#include <vector>

#include "core/page.h"
#include "geometry_util.h"
#include "page_pixels.h"

// A page of random pixels; indexed pages get a palette of distinct entries.
inline IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    // Relies on the indexed formats having the lowest format numbers.
    if (format <= IMG_PIXFMT_INDEXED8) {
        RGBQUAD pal[256];
        // Blue alone equals i, so no two entries are the same, even though red (i * 7) wraps past
        // 255.
        for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        EXPECT_EQ(IMG_PageSetPalette(page, pal, format == IMG_PIXFMT_INDEXED1 ? 2 : 200), 0);
    }
    Raw raw = ReadRaw(page);
    for (uint8_t& b : raw.bytes) b = uint8_t(rng());
    // Brings the indices under the palette count of 200: 230 becomes 30. A 1-bit page needs no
    // such step, since both bit values have an entry.
    if (format == IMG_PIXFMT_INDEXED8)
        for (uint8_t& b : raw.bytes) b = uint8_t(b % 200);
    WriteRaw(page, raw);
    return page;
}

// Everything a failed operation must leave as it was: size, format, palette count, pixels.
struct PageState {
    Raw raw;
    uint32_t paletteCount = 0;
    RGBQUAD palette[256] = {};
    // Copies the page at construction, so one object has to be made before the operation and a
    // second one after it for the comparison to mean anything.
    explicit PageState(IMG_PAGE page) : raw(ReadRaw(page)) {
        paletteCount = AsPage(page)->rec.PaletteCount();
        std::memcpy(palette, AsPage(page)->rec.palette, sizeof palette);
    }
    bool operator==(const PageState& o) const { return raw == o.raw && raw.width == o.raw.width && paletteCount == o.paletteCount; }
};

inline uint32_t ChangeFlags(IMG_PAGE page) { return AsPage(page)->rec.changeFlags; }

// The background pixel of a colour argument as the rotation writes it (colour formats; the
// indexed and gray cases are worked out by the tests themselves).
inline std::vector<uint8_t> ColourFill(uint32_t format, uint32_t colour, bool useAlpha) {
    // The colour argument holds red in its lowest byte, while pixels store blue first. 0x302010
    // gives r = 0x10, g = 0x20, b = 0x30 and so the bytes 30 20 10, followed by 255 on a BGRA page
    // when useAlpha is false.
    const uint8_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    const uint8_t a = useAlpha ? uint8_t(colour >> 24) : 255;
    if (format == IMG_PIXFMT_BGR24) return {b, g, r};
    if (format == IMG_PIXFMT_BGRA32) return {b, g, r, a};
    return {};
}

inline Raw Blank(uint32_t w, uint32_t h, uint32_t format, uint32_t bytes) {
    Raw out;
    // Rows are packed without padding and pixels are whole bytes, so this does not suit 1-bit
    // pages.
    out.width = w, out.height = h, out.format = format, out.rowBytes = w * bytes;
    out.bytes.assign(size_t(out.rowBytes) * h, 0);
    return out;
}

// The turned page's size and every pixel, straight from the formulas.
inline Raw RotateReference(const Raw& s, uint32_t bytes, double a, const uint8_t* fill, bool bilinear) {
    const double t = a * 0.017453292519943295;
    const uint32_t W = s.width, H = s.height;
    // The size is that of the box around the turned page, rounded to the nearest pixel: 40 x 20 at
    // 90 degrees gives 20 x 40. The absolute values make it the same for angles of either sign.
    const uint32_t W2 = uint32_t(std::trunc(H * std::fabs(std::sin(t)) + W * std::fabs(std::cos(t)) + 0.5));
    const uint32_t H2 = uint32_t(std::trunc(H * std::fabs(std::cos(t)) + W * std::fabs(std::sin(t)) + 0.5));
    Raw out = Blank(W2, H2, s.format, bytes);
    const double c = std::cos(t), sn = std::sin(t);
    // The test is made on doubles, before at() converts to unsigned, because a negative coordinate
    // has no valid unsigned value. at() must therefore be called only after in() has agreed.
    auto in = [&](double x, double y) { return x >= 0 && x < W && y >= 0 && y < H; };
    auto at = [&](double x, double y, uint32_t ch) { return s.Row(uint32_t(y))[uint32_t(x) * bytes + ch]; };
    for (uint32_t y = 0; y < H2; ++y)
        for (uint32_t x = 0; x < W2; ++x) {
            // Maps the destination pixel back into the source, turning about the two page centres.
            // Working backwards gives each destination pixel exactly one value, with no holes to
            // fill later.
            const double px = (x - W2 / 2.0) * c - (y - H2 / 2.0) * sn + W / 2.0 + 0.5;
            const double py = (x - W2 / 2.0) * sn + (y - H2 / 2.0) * c + H / 2.0 + 0.5;
            uint8_t* o = out.Row(y) + x * bytes;
            for (uint32_t ch = 0; ch < bytes; ++ch) {
                if (!bilinear) {
                    // trunc goes toward zero, so a sum between -1 and 0 becomes -0, which passes
                    // the >= 0 test and reads column or row 0. floor would give background there.
                    const double sx = std::trunc(px + 0.5), sy = std::trunc(py + 0.5);
                    o[ch] = in(sx, sy) ? at(sx, sy, ch) : fill[ch];
                    continue;
                }
                const double x0 = std::floor(px), y0 = std::floor(py);
                // The fractions are in 4096ths and may reach 4096 itself: 0.9999 * 4096 + 0.5
                // truncates to 4096. The left or upper neighbour then simply weighs nothing.
                const uint32_t fx = uint32_t(std::trunc((px - x0) * 4096 + 0.5)), fy = uint32_t(std::trunc((py - y0) * 4096 + 0.5));
                // Neighbours outside the page count as background, which blends the page's edges
                // into the fill.
                auto v = [&](double xx, double yy) -> uint32_t { return in(xx, yy) ? at(xx, yy, ch) : fill[ch]; };
                // The four weights total 4096 * 4096 = 2^24, so the largest sum is 255 * 2^24 =
                // 4278190080. That still fits 32 unsigned bits, and the top byte is the result.
                const uint32_t sum = v(x0, y0) * (4096 - fx) * (4096 - fy) + v(x0 + 1, y0) * fx * (4096 - fy) +
                                     v(x0, y0 + 1) * (4096 - fx) * fy + v(x0 + 1, y0 + 1) * fx * fy;
                o[ch] = uint8_t(sum >> 24);
            }
        }
    return out;
}

// The sheared page: offset table, whole-pixel placement, then the blend along each line.
inline Raw ShearReference(const Raw& s, uint32_t bytes, double angle, bool vertical, const uint8_t* fill, bool blend) {
    const double sl = std::tan(angle / 180 * 3.141592653589793);
    // n is the number of lines that slide: columns for a vertical shear, rows for a horizontal
    // one.
    const uint32_t W = s.width, H = s.height, n = vertical ? W : H;
    std::vector<int64_t> off(n);
    std::vector<uint32_t> frac(n, 0);
    for (uint32_t i = 0; i < n; ++i) {
        if (sl >= 0) {
            const double p = i * sl;
            // When blending, the shift is split into whole pixels and a fraction in 1024ths;
            // otherwise it is rounded. A shift of 2.6 gives offset 2 and fraction 614 with
            // blending, and offset 3 without.
            off[i] = blend ? int64_t(std::floor(p)) : int64_t(std::trunc(i * sl + 0.5));
            if (blend) frac[i] = uint32_t(std::trunc((p - std::floor(p)) * 1024));
        } else {
            const double t = -sl, base = (n - 1) * t, p = base - i * t;
            off[i] = blend ? int64_t(std::floor(p)) : int64_t(std::trunc(base + 0.5)) - int64_t(std::trunc(i * t + 0.5));
            if (blend) frac[i] = uint32_t(std::trunc((p - std::floor(p)) * 1024));
        }
    }
    // The line that moves furthest decides how much the page grows. It needs one more pixel when
    // blending pushes a fraction of its last pixel further on.
    const uint32_t last = sl >= 0 ? n - 1 : 0;
    const uint32_t E = uint32_t(off[last]) + (blend && frac[last] ? 1 : 0);
    const uint32_t W2 = vertical ? W : W + E, H2 = vertical ? H + E : H;
    Raw out = Blank(W2, H2, s.format, bytes);
    auto pixel = [&](uint32_t x, uint32_t y) { return out.Row(y) + x * bytes; };
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t len = vertical ? H : W, all = vertical ? H2 : W2;
        for (uint32_t k = 0; k < all; ++k) {
            uint8_t* o = vertical ? pixel(i, k) : pixel(k, i);
            // Everything outside the shifted run of len source pixels is background, before and
            // after it.
            const bool src = k >= off[i] && k < off[i] + len;
            for (uint32_t ch = 0; ch < bytes; ++ch)
                o[ch] = src ? (vertical ? s.Row(uint32_t(k - off[i]))[i * bytes + ch] : s.Row(i)[(k - off[i]) * bytes + ch]) : fill[ch];
        }
        if (!blend) continue;
        for (uint32_t ch = 0; ch < bytes; ++ch) {
            // Each pixel hands the fraction q of its value to the next one and receives its
            // predecessor's; the first receives the background's share. With frac 512, fill 0 and
            // pixels 200, 100 the line becomes 100, 150, and 50 is carried on.
            uint32_t carry = fill[ch] * frac[i] / 1024;
            // The run includes the pixel after the last source one, which takes the final carry.
            // The test against `all` stops lines that already end at the page's edge.
            for (uint32_t k = uint32_t(off[i]); k <= off[i] + len && k < all; ++k) {
                uint8_t* o = vertical ? pixel(i, k) : pixel(k, i);
                // v has to be read before the pixel is overwritten, since the share passed on
                // comes from the old value and the blend works in place.
                const uint32_t v = o[ch], q = v * frac[i] / 1024;
                o[ch] = uint8_t(v - q + carry);
                carry = q;
            }
        }
    }
    return out;
}

#endif
