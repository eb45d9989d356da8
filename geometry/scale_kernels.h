// scale_kernels.h: the row loops of the scalers: gathering nearest pixels, the horizontal passes
// of area averaging and the B-spline, over source bytes or over vertical sums of them.
#ifndef VLM_GEOMETRY_SCALE_KERNELS_H
#define VLM_GEOMETRY_SCALE_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "geometry/scale_tables.h"

// Destination pixel i is the source pixel at byte offset columns[i]. 3-byte pixels move as
// 4-byte words (the fourth byte is the next pixel's, rewritten by it) for the first `wide`
// pixels, whose source words lie inside the source row.
template <uint32_t B>
inline void GatherPixels(uint8_t* out, const uint8_t* pixels, const uint32_t* columns, uint32_t width, uint32_t wide) {
    uint32_t i = 0;
    if constexpr (B == 3) {
        const uint32_t n = wide < width ? wide : width - 1;
        for (; i < n; ++i, out += 3) std::memcpy(out, pixels + columns[i], 4);
        for (; i < width; ++i, out += 3) {
            const uint8_t* p = pixels + columns[i];
            out[0] = p[0], out[1] = p[1], out[2] = p[2];
        }
    } else {
        for (; i < width; ++i, out += B) std::memcpy(out, pixels + columns[i], B);
    }
}

// Per destination column and channel: the sum of the column's source values by their weights.
// B bytes per pixel, of which the first C are weighted.
// T is a source byte, or (when the vertical sums come first) a 32-bit sum of source bytes.
template <uint32_t B, uint32_t C, class T>
inline void AreaRow(uint32_t* h, const T* pixels, const AreaEntry* table, uint32_t unit, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const AreaEntry& e = table[i];
        const T* p = pixels + size_t(e.first) * B;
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

template <uint32_t B, uint32_t C, class T>
inline void SplineRow(uint32_t* h, const T* pixels, const SplineEntry* table, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const SplineEntry& e = table[i];
        const T *p0 = pixels + e.at[0], *p1 = pixels + e.at[1], *p2 = pixels + e.at[2], *p3 = pixels + e.at[3];
        for (uint32_t k = 0; k < C; ++k) h[k] = p0[k] * e.w[0] + p1[k] * e.w[1] + p2[k] * e.w[2] + p3[k] * e.w[3];
    }
}

#endif
