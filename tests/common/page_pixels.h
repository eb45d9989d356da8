// page_pixels.h: a page's (or a frame buffer's) pixel bytes read and written row by row through
// a lock, and the patterns the suites paint their pages with.
#ifndef VLM_TESTS_COMMON_PAGE_PIXELS_H
#define VLM_TESTS_COMMON_PAGE_PIXELS_H

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "test_util.h"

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

// The page's rows, each cut to the bytes its pixels cover.
struct Raw {
    uint32_t width = 0, height = 0, format = 0, rowBytes = 0;
    std::vector<uint8_t> bytes;
    uint8_t* Row(uint32_t y) { return bytes.data() + size_t(y) * rowBytes; }
    const uint8_t* Row(uint32_t y) const { return bytes.data() + size_t(y) * rowBytes; }
    bool operator==(const Raw& o) const { return bytes == o.bytes; }
    // Pixel (x, y) as an unsigned number: a bit, or the bytes of a pixel, first byte lowest.
    uint32_t Get(uint32_t x, uint32_t y) const {
        const uint8_t* row = Row(y);
        if (format == IMG_PIXFMT_INDEXED1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
        uint32_t v = 0;
        for (uint32_t i = 0; i < BytesOf(format); ++i) v |= uint32_t(row[x * BytesOf(format) + i]) << (8 * i);
        return v;
    }
    void Set(uint32_t x, uint32_t y, uint32_t v) {
        uint8_t* row = Row(y);
        if (format == IMG_PIXFMT_INDEXED1) {
            const uint8_t m = uint8_t(0x80 >> (x & 7));
            row[x >> 3] = v ? row[x >> 3] | m : row[x >> 3] & ~m;
            return;
        }
        for (uint32_t i = 0; i < BytesOf(format); ++i) row[x * BytesOf(format) + i] = uint8_t(v >> (8 * i));
    }
};

// Every stored byte of the used part of each row of a frame buffer, top row first (the padding
// is not a routine's to keep).
inline std::vector<uint8_t> FrameBufferBytes(DFrameBuffer* fb) {
    const size_t used = (size_t(fb->GetWidth()) * fb->GetBPP() + 7) / 8;
    std::vector<uint8_t> out;
    RECT all{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())};
    DBitsData bits{};
    EXPECT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < fb->GetHeight(); ++y)
        out.insert(out.end(), bits.bits + int64_t(y) * bits.pitch, bits.bits + int64_t(y) * bits.pitch + used);
    EXPECT_EQ(fb->UnlockRect(&bits), 0);
    return out;
}

inline Raw ReadRaw(IMG_PAGE page) {
    Raw raw;
    EXPECT_EQ(IMG_PageGetSize(page, &raw.width, &raw.height), 0);
    EXPECT_EQ(IMG_PageGetFormat(page, &raw.format), 0);
    raw.rowBytes = (raw.width * BitsOf(raw.format) + 7) / 8;
    raw.bytes.assign(size_t(raw.rowBytes) * raw.height, 0);
    DBitsData bits{};
    EXPECT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < raw.height; ++y) std::memcpy(raw.Row(y), bits.bits + ptrdiff_t(y) * bits.pitch, raw.rowBytes);
    EXPECT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    // The bits past the last pixel of a 1-bit row are padding, not pixels.
    if (raw.format == IMG_PIXFMT_INDEXED1 && raw.width % 8)
        for (uint32_t y = 0; y < raw.height; ++y) raw.Row(y)[raw.rowBytes - 1] &= uint8_t(0xFF << (8 - raw.width % 8));
    return raw;
}

inline void WriteRaw(IMG_PAGE page, const Raw& raw) {
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < raw.height; ++y) std::memcpy(bits.bits + ptrdiff_t(y) * bits.pitch, raw.Row(y), raw.rowBytes);
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

// Fills every pixel byte of the page from the generator.
inline Raw FillRandom(IMG_PAGE page, std::mt19937& rng) {
    Raw raw = ReadRaw(page);
    for (uint8_t& b : raw.bytes) b = uint8_t(rng());
    WriteRaw(page, raw);
    return ReadRaw(page);
}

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
