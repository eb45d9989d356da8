// convert_util.h: snapshots that tell whether a page changed, and the palette a page's record
// holds.
#ifndef VLM_TESTS_CONVERT_CONVERT_UTIL_H
#define VLM_TESTS_CONVERT_CONVERT_UTIL_H

#include <cstring>
#include <vector>

#include "core/page.h"
#include "page_pixels.h"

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

#endif
