// tone_test_util.h: what the tone and histogram suites share: pages of every format with random
// pixels, palettes read from the record, a progress log, pages in swap files and a literal
// per-pixel walk of a rectangle.
#ifndef VLM_TESTS_FILTERS_TONE_TEST_UTIL_H
#define VLM_TESTS_FILTERS_TONE_TEST_UTIL_H

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/page.h"
#include "page_pixels.h"
#include "page_progress.h"

// In a namespace of their own: other filter suites have helpers of these names.
namespace tone_test {

inline const uint32_t kRasterFormats[] = {IMG_PIXFMT_INDEXED1,    IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8,
                                          IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24,    IMG_PIXFMT_BGRA32};

// A page of the format with random pixels; indexed pages get `entries` random palette entries
// (indices stay below the count).
inline IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng, uint32_t entries = 0) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    if (format <= IMG_PIXFMT_INDEXED8) {
        if (!entries) entries = format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
        std::vector<RGBQUAD> pal(entries);
        for (RGBQUAD& e : pal) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        EXPECT_EQ(IMG_PageSetPalette(page, pal.data(), entries), 0);
    }
    Raw raw = ReadRaw(page);
    for (uint8_t& b : raw.bytes) b = uint8_t(format == IMG_PIXFMT_INDEXED8 ? rng() % entries : rng());
    WriteRaw(page, raw);
    return page;
}

// All 256 entries the record holds, whatever the page's count.
inline std::vector<RGBQUAD> AllEntries(IMG_PAGE page) {
    const FormatRecord& rec = AsPage(page)->rec;
    return std::vector<RGBQUAD>(rec.palette, rec.palette + 256);
}

inline bool SameEntries(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(RGBQUAD)) == 0;
}

inline bool Inside(const RECT* r, uint32_t x, uint32_t y) {
    return !r || (int32_t(x) >= r->left && int32_t(x) < r->right && int32_t(y) >= r->top && int32_t(y) < r->bottom);
}

inline std::string Text(const RECT* r) {
    if (!r) return "(whole page)";
    return "(" + std::to_string(r->left) + ", " + std::to_string(r->top) + ", " + std::to_string(r->right) + ", " +
           std::to_string(r->bottom) + ")";
}

using ::ProgressLog;
using ::SwapFolder;

}  // namespace tone_test

#endif
