// colour_distance.h: the squared-difference table behind every colour search, and the
// luminance rule of every colour-to-gray step.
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

// Y = (306 R + 601 G + 117 B) >> 10: integer weights summing to 1024.
inline uint8_t Luminance(uint32_t r, uint32_t g, uint32_t b) {
    return uint8_t((306 * r + 601 * g + 117 * b) >> 10);
}

#endif
