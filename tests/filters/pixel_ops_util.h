// pixel_ops_util.h: what the fill, invert, replace, mosaic and noise suites share: pages of
// every format with random pixels and distinct palette entries, and the page states every
// export refuses.
#ifndef VLM_TESTS_FILTERS_PIXEL_OPS_UTIL_H
#define VLM_TESTS_FILTERS_PIXEL_OPS_UTIL_H

#include <functional>
#include <random>

#include "geometry/geometry_util.h"
#include "memory_shortage.h"

inline const uint32_t kRasterFormats[] = {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8,
                                          IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

// A page of random bytes; indexed pages get `entries` distinct palette entries (at most 2 on
// 1-bit pages) and indices below that.
inline IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng, uint32_t entries = 200) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    if (format <= IMG_PIXFMT_INDEXED8) {
        RGBQUAD pal[256];
        for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        if (format == IMG_PIXFMT_INDEXED1) entries = 2;
        EXPECT_EQ(IMG_PageSetPalette(page, pal, entries), 0);
    }
    Raw raw = ReadRaw(page);
    for (uint8_t& b : raw.bytes) b = uint8_t(format == IMG_PIXFMT_INDEXED8 ? rng() % entries : rng());
    WriteRaw(page, raw);
    return page;
}

inline uint32_t PaletteCountOf(IMG_PAGE page) { return AsPage(page)->rec.PaletteCount(); }

// A call on a page waiting to be decoded, and on one whose device context is out: refused with
// their statuses, the page as it was.
inline void ExpectPageStatesRefused(IMG_PAGE page, const std::function<IMG_RESULT(IMG_PAGE)>& call) {
    const PageSnapshot before(page);
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(call(page), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(call(page), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(PageSnapshot(page) == before);
    EXPECT_EQ(call(nullptr), IMG_E_INVALID_ARG);
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(call(reinterpret_cast<IMG_PAGE>(notAPage)), IMG_E_INVALID_ARG);
    EXPECT_EQ(notAPage[0], 0x12345678u);
}

// The answer to a query holding `format`, and what the query word holds afterwards.
struct QueryAnswer {
    IMG_RESULT status;
    uint32_t named;
};
inline QueryAnswer AskFormat(uint32_t format, const std::function<IMG_RESULT(IMG_PAGE)>& call) {
    uint32_t word = format;
    const IMG_RESULT r = call(reinterpret_cast<IMG_PAGE>(&word));
    return {r, word};
}

#endif
