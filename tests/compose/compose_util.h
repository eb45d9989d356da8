// compose_util.h: palettes and the plain mixing arithmetic the compositing tests check against.
#ifndef VLM_TESTS_COMPOSE_UTIL_H
#define VLM_TESTS_COMPOSE_UTIL_H

#include <vector>

#include "page_pixels.h"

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
