// colour_distance.cpp: the squared-difference table.
#include "core/colour_distance.h"

// Fills three identical rows of squares: a difference of -3 reads 9 at index 252.
int32_t g_squareDiff[3][511];

void BuildSquareDiffTable() {
    for (int32_t d = -255; d <= 255; ++d)
        for (auto& copy : g_squareDiff) copy[d + 255] = d * d;
}
