// compose_util.h: raw pixel access and fixtures for the compositing tests.
#ifndef VLM_TESTS_COMPOSE_UTIL_H
#define VLM_TESTS_COMPOSE_UTIL_H

#include <cstring>
#include <random>
#include <vector>

#include "test_util.h"

inline uint32_t BitsOf(uint32_t format) {
    static const uint32_t bits[7] = {0, 1, 8, 8, 16, 24, 32};
    return bits[format];
}

// The page's rows, each cut to the bytes its pixels cover.
struct Raw {
    uint32_t width = 0, height = 0, format = 0, rowBytes = 0;
    std::vector<uint8_t> bytes;
    uint8_t* Row(uint32_t y) { return bytes.data() + size_t(y) * rowBytes; }
    const uint8_t* Row(uint32_t y) const { return bytes.data() + size_t(y) * rowBytes; }
    bool operator==(const Raw& o) const { return bytes == o.bytes; }
};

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

inline std::vector<RGBQUAD> Palette(IMG_PAGE page) {
    std::vector<RGBQUAD> p(256);
    uint32_t count = 256;
    EXPECT_EQ(IMG_PageGetPalette(page, p.data(), &count), 0);
    p.resize(count);
    return p;
}

inline bool SameRgb(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
}

// The mix of the design, computed plainly: (a*s + (255 - a)*d + 126) / 255.
inline uint8_t Mix(uint32_t s, uint32_t d, uint32_t a) { return uint8_t((a * s + (255 - a) * d + 126) / 255); }

inline uint8_t Luma(uint32_t b, uint32_t g, uint32_t r) { return uint8_t((306 * r + 601 * g + 117 * b) >> 10); }

#endif
