// convert_util.h: pages with pixels written byte by byte, and snapshots that tell whether a
// page changed.
#ifndef VLM_TESTS_CONVERT_CONVERT_UTIL_H
#define VLM_TESTS_CONVERT_CONVERT_UTIL_H

#include <cstring>
#include <functional>
#include <vector>

#include "core/page.h"
#include "test_util.h"

inline uint32_t BitsOf(uint32_t format) {
    static const uint32_t bits[] = {0, 1, 8, 8, 16, 24, 32};
    return format <= 6 ? bits[format] : 0;
}

// Calls put(x, y, pixel) with the address of every pixel (for 1-bit pages: of its byte).
inline void WritePixels(IMG_PAGE page, const std::function<void(uint32_t, uint32_t, uint8_t*)>& put) {
    uint32_t w = 0, h = 0, format = 0;
    ASSERT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    ASSERT_EQ(IMG_PageGetFormat(page, &format), 0);
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits), 0);
    const uint32_t bpp = BitsOf(format);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) put(x, y, bits.bits + ptrdiff_t(y) * bits.pitch + x * bpp / 8);
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

// The row bytes a page's pixels occupy, without the padding.
inline std::vector<uint8_t> RowBytes(IMG_PAGE page) {
    uint32_t w = 0, h = 0, format = 0;
    EXPECT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
    std::vector<uint8_t> out;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits) < 0) return out;
    const uint32_t n = (BitsOf(format) * w + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = bits.bits + ptrdiff_t(y) * bits.pitch;
        out.insert(out.end(), row, row + n);
    }
    EXPECT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    return out;
}

struct PageSnapshot {
    uint32_t format = 0, count = 0;
    std::vector<RGBQUAD> palette;
    std::vector<uint8_t> pixels;
    explicit PageSnapshot(IMG_PAGE page) {
        const FormatRecord& rec = AsPage(page)->rec;
        format = rec.format;
        count = rec.PaletteCount();
        palette.assign(rec.palette, rec.palette + (count < 256 ? count : 256));
        pixels = RowBytes(page);
    }
    bool operator==(const PageSnapshot& o) const {
        return format == o.format && count == o.count && pixels == o.pixels &&
               (palette.empty() || std::memcmp(palette.data(), o.palette.data(), palette.size() * sizeof(RGBQUAD)) == 0);
    }
};

// The page's palette, as many entries as its palette count.
inline std::vector<RGBQUAD> PaletteOf(IMG_PAGE page) {
    const FormatRecord& rec = AsPage(page)->rec;
    return std::vector<RGBQUAD>(rec.palette, rec.palette + (rec.PaletteCount() < 256 ? rec.PaletteCount() : 256));
}

inline uint32_t Rgb(const RGBQUAD& e) { return e.rgbRed | e.rgbGreen << 8 | e.rgbBlue << 16; }

// A deterministic smooth gradient with noise: many distinct colours.
inline void PaintPhoto(IMG_PAGE page, uint32_t seed = 1) {
    uint32_t w = 0, h = 0, format = 0;
    IMG_PageGetSize(page, &w, &h);
    IMG_PageGetFormat(page, &format);
    uint32_t state = seed;
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) {
        state = state * 1664525u + 1013904223u;
        const int noise = int(state >> 27) - 16;
        auto c = [&](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
        const uint8_t v[4] = {c(int(x * 255 / (w > 1 ? w - 1 : 1)) + noise),
                              c(int(y * 255 / (h > 1 ? h - 1 : 1)) - noise),
                              c(int((x + y) * 127 / (w + h)) + noise / 2 + 64), uint8_t(x ^ y)};
        std::memcpy(p, v, BitsOf(format) / 8);
    });
}

#endif
