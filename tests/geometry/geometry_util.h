// geometry_util.h: what the geometry suites share: palettes, single pixels, snapshots of a page,
// comparisons outside a rectangle (the progress log and swap folder are page_progress.h's).
#ifndef VLM_TESTS_GEOMETRY_UTIL_H
#define VLM_TESTS_GEOMETRY_UTIL_H

#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/page.h"
#include "page_pixels.h"
#include "page_progress.h"

inline std::vector<RGBQUAD> PaletteOf(IMG_PAGE page) {
    const FormatRecord& rec = AsPage(page)->rec;
    const uint32_t n = rec.PaletteCount() < 256 ? rec.PaletteCount() : 256;
    return std::vector<RGBQUAD>(rec.palette, rec.palette + n);
}

inline void SetRandomPalette(IMG_PAGE page, std::mt19937& rng) {
    uint32_t format = 0;
    ASSERT_EQ(IMG_PageGetFormat(page, &format), 0);
    std::vector<RGBQUAD> pal(format == IMG_PIXFMT_INDEXED1 ? 2 : 256);
    for (RGBQUAD& e : pal) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    ASSERT_EQ(IMG_PageSetPalette(page, pal.data(), uint32_t(pal.size())), 0);
}

// The bytes of pixel (x, y) of a page of whole-byte pixels.
inline void SetPixelBytes(IMG_PAGE page, uint32_t x, uint32_t y, std::initializer_list<uint8_t> bytes) {
    Raw raw = ReadRaw(page);
    std::copy(bytes.begin(), bytes.end(), raw.Row(y) + x * bytes.size());
    WriteRaw(page, raw);
}

// Pixels of a that differ from b outside rect (1-bit pages: bits).
inline uint32_t CountDifferencesOutside(const Raw& a, const Raw& b, const RECT& rect) {
    uint32_t n = 0;
    const uint32_t bits = BitsOf(a.format);
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            if (int32_t(x) >= rect.left && int32_t(x) < rect.right && int32_t(y) >= rect.top && int32_t(y) < rect.bottom)
                continue;
            if (bits == 1) {
                const uint32_t m = 0x80u >> (x % 8);
                n += (a.Row(y)[x / 8] & m) != (b.Row(y)[x / 8] & m);
            } else {
                n += std::memcmp(a.Row(y) + x * bits / 8, b.Row(y) + x * bits / 8, bits / 8) != 0;
            }
        }
    return n;
}

// What a failed or refused call must leave as it was: size, format, palette, frame buffer and
// pixels.
struct PageSnapshot {
    uint32_t width, height, format;
    const DFrameBuffer* fb;
    std::vector<RGBQUAD> palette;
    std::vector<uint8_t> pixels;
    explicit PageSnapshot(IMG_PAGE page)
        : width(AsPage(page)->rec.Width()),
          height(AsPage(page)->rec.Height()),
          format(AsPage(page)->rec.format),
          fb(AsPage(page)->rec.frameBuffer),
          palette(PaletteOf(page)),
          pixels(fb ? RowBytes(page) : std::vector<uint8_t>{}) {}
    bool operator==(const PageSnapshot& o) const {
        return width == o.width && height == o.height && format == o.format && fb == o.fb && pixels == o.pixels &&
               std::equal(palette.begin(), palette.end(), o.palette.begin(), o.palette.end(),
                          [](const RGBQUAD& a, const RGBQUAD& b) { return std::memcmp(&a, &b, sizeof a) == 0; });
    }
};

#endif
