// channel_util.h: what the channel suites share: small pages of every format with known bytes,
// the channel value a pixel holds read plainly, and a progress log.
#ifndef VLM_TESTS_COMPOSE_CHANNEL_UTIL_H
#define VLM_TESTS_COMPOSE_CHANNEL_UTIL_H

#include <random>
#include <vector>

#include "compose_util.h"

constexpr uint32_t kFormats[] = {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8,
                                 IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

// A page of random bytes; indexed pages get a random palette as well (gray pages keep the ramp).
inline IMG_PAGE RandomChannelPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) {
        std::vector<RGBQUAD> pal(format == IMG_PIXFMT_INDEXED1 ? 2 : 256);
        for (RGBQUAD& e : pal) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        EXPECT_EQ(IMG_PageSetPalette(page, pal.data(), uint32_t(pal.size())), 0);
    }
    FillRandom(page, rng);
    return page;
}

// Channel c of pixel (x, y) as the channel exports define it: a byte of the pixel, or of its
// palette entry (gray levels through the ramp).
inline uint8_t ChannelOf(const Raw& raw, const std::vector<RGBQUAD>& palette, uint32_t x, uint32_t y, uint32_t c) {
    auto entry = [&](uint32_t i) { return reinterpret_cast<const uint8_t*>(&palette[i])[c]; };
    const uint8_t* row = raw.Row(y);
    switch (raw.format) {
        case IMG_PIXFMT_INDEXED1: return entry((row[x / 8] >> (7 - x % 8)) & 1);
        case IMG_PIXFMT_INDEXED8: return entry(row[x]);
        case IMG_PIXFMT_GRAY8: return row[x];
        case IMG_PIXFMT_GRAYALPHA16: return c == 3 ? row[2 * x + 1] : row[2 * x];
        case IMG_PIXFMT_BGR24: return row[3 * x + c];
        default: return row[4 * x + c];
    }
}

// The address of the byte channel c names in a pixel of a gray, gray+alpha, 24- or 32-bit row.
inline uint8_t* ChannelAt(Raw& raw, uint32_t x, uint32_t y, uint32_t c) {
    const uint32_t bytes = BytesOf(raw.format);
    const uint32_t at = raw.format == IMG_PIXFMT_GRAYALPHA16 && c == 3 ? 1 : c;
    return raw.Row(y) + x * bytes + at;
}

// Counts the progress events a page reports.
struct Progress {
    uint32_t starts = 0, steps = 0, ticks = 0, finishes = 0;
    bool stop = false;
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user) {
        auto* log = reinterpret_cast<Progress*>(user);
        if (event == 1) ++log->starts, log->steps = value;
        if (event == 2) ++log->ticks;
        if (event == 3) ++log->finishes;
        return event == 2 && log->stop ? 0 : 1;
    }
    void Attach(IMG_PAGE page) { EXPECT_EQ(IMG_PageSetCallback(page, Callback, reinterpret_cast<int64_t>(this)), 0); }
};

inline IMG_PAGE Query(uint32_t* word) { return reinterpret_cast<IMG_PAGE>(word); }

#endif
