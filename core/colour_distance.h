// colour_distance.h: the squared-difference table behind every colour search (the luminance
// rule lives with the pixel formats, in pixel_traits.h).
#ifndef VLM_CORE_COLOUR_DISTANCE_H
#define VLM_CORE_COLOUR_DISTANCE_H

#include <cstdint>

// d * d for d = -255..255, one copy per channel (R, G, B), filled once when the library is
// loaded; index with d + 255.
extern int32_t g_squareDiff[3][511];

// Called by the library object's constructor, before any page operation can run.
void BuildSquareDiffTable();

inline uint32_t SquaredDistance(int32_t r0, int32_t g0, int32_t b0, int32_t r1, int32_t g1, int32_t b1) {
    return uint32_t(g_squareDiff[0][r0 - r1 + 255] + g_squareDiff[1][g0 - g1 + 255] +
                    g_squareDiff[2][b0 - b1 + 255]);
}

#endif
