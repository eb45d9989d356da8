// blend_reference.h: the blend modes' byte results and the two mixes of alpha placing, worked
// out plainly, one pair of bytes at a time, as the blending and alpha-placing suites check them.
#ifndef VLM_TESTS_COMPOSE_BLEND_REFERENCE_H
#define VLM_TESTS_COMPOSE_BLEND_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Mode 1..10 of destination byte d and source byte s; C++'s division truncates toward zero, as
// the modes are defined.
inline uint8_t BlendReference(uint32_t mode, int d, int s) {
    switch (mode) {
    case 1: return uint8_t((d * s + 63) / 255);
    case 2: return uint8_t(255 - ((255 - d) * (255 - s) + 63) / 255);
    case 3: return uint8_t(std::min(d, s));
    case 4: return uint8_t(s == 255 ? 255 : std::min(255, d * 255 / (255 - s)));
    case 5: return uint8_t(s == 0 ? 0 : std::max(0, 255 + (d - 255) * 255 / s));
    case 6: return uint8_t(d + s - 2 * d * s / 255);
    case 7: return uint8_t(d >= 128 ? 255 - 2 * (255 - s) * (255 - d) / 255 : 2 * d * s / 255);
    case 8: return uint8_t(s >= 128 ? 255 - 2 * (255 - s) * (255 - d) / 255 : 2 * d * s / 255);
    case 9: {
        const double a = d / 255.0, b = s / 255.0;
        return uint8_t(int(255 * (b * (1 - (1 - a) * (1 - b)) + (1 - b) * b * a) + 0.5));
    }
    case 10: return uint8_t(d ^ s);
    default: std::abort();
    }
}

// The mix with weight a: (a s + (255 - a) d + 126) / 255.
inline uint8_t MixReference(uint32_t s, uint32_t d, uint32_t a) { return uint8_t((a * s + (255 - a) * d + 126) / 255); }

// The constant-opacity mix of unequal formats, which divides by 256: (a s + (255 - a) d + 126) >> 8.
inline uint8_t ShiftMixReference(uint32_t s, uint32_t d, uint32_t a) {
    return uint8_t((a * s + (255 - a) * d + 126) >> 8);
}

#endif
