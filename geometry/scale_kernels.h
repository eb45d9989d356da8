// scale_kernels.h: the row loops of the scalers: gathering nearest pixels, the horizontal passes
// of area averaging and the B-spline, and the vertical combinations, in 32-bit integers.
#ifndef VLM_GEOMETRY_SCALE_KERNELS_H
#define VLM_GEOMETRY_SCALE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/scale_tables.h"

// Destination pixel i is the source pixel at byte offset columns[i].
template <uint32_t B>
inline void GatherPixels(uint8_t* out, const uint8_t* pixels, const uint32_t* columns, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, out += B) {
        const uint8_t* p = pixels + columns[i];
        if constexpr (B == 3) {
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
        } else {
            std::memcpy(out, p, B);
        }
    }
}

// Per destination column and channel: the sum of the column's source values by their weights.
// B bytes per pixel, of which the first C are weighted.
template <uint32_t B, uint32_t C>
inline void AreaRow(uint32_t* h, const uint8_t* pixels, const AreaEntry* table, uint32_t unit, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const AreaEntry& e = table[i];
        const uint8_t* p = pixels + size_t(e.first) * B;
        uint32_t s[C];
        for (uint32_t k = 0; k < C; ++k) s[k] = p[k] * e.wFirst;
        if (e.count) {
            for (uint32_t m = 1; m < e.count; ++m)
                for (uint32_t k = 0; k < C; ++k) s[k] += p[m * B + k] * unit;
            for (uint32_t k = 0; k < C; ++k) s[k] += p[e.count * B + k] * e.wLast;
        }
        for (uint32_t k = 0; k < C; ++k) h[k] = s[k];
    }
}

template <uint32_t B, uint32_t C>
inline void SplineRow(uint32_t* h, const uint8_t* pixels, const SplineEntry* table, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const SplineEntry& e = table[i];
        const uint8_t *p0 = pixels + e.at[0], *p1 = pixels + e.at[1], *p2 = pixels + e.at[2], *p3 = pixels + e.at[3];
        for (uint32_t k = 0; k < C; ++k) h[k] = p0[k] * e.w[0] + p1[k] * e.w[1] + p2[k] * e.w[2] + p3[k] * e.w[3];
    }
}

inline void MultiplyRow(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n) {
    for (size_t i = 0; i < n; ++i) acc[i] = h[i] * w;
}

inline void AccumulateRow(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n) {
    for (size_t i = 0; i < n; ++i) acc[i] += h[i] * w;
}

// The vertical B-spline sum, in unsigned 32-bit arithmetic: it may pass 2^31, and its top byte
// is the value.
inline void CombineTaps(uint32_t* out, const uint32_t* const taps[4], const uint32_t w[4], size_t n) {
    const uint32_t *a = taps[0], *b = taps[1], *c = taps[2], *d = taps[3];
    for (size_t i = 0; i < n; ++i) out[i] = a[i] * w[0] + b[i] * w[1] + c[i] * w[2] + d[i] * w[3];
}

#endif
