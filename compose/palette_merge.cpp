// palette_merge.cpp: bringing the colours of a source into an indexed destination's palette.
#include <cstring>

#include "compose/place.h"
#include "core/colour_distance.h"

namespace {

uint32_t Distance(const RGBQUAD& a, const RGBQUAD& b) {
    return SquaredDistance(a.rgbRed, a.rgbGreen, a.rgbBlue, b.rgbRed, b.rgbGreen, b.rgbBlue);
}

bool SameColour(const RGBQUAD& a, const RGBQUAD& b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
}

// The nearest of the first count entries, the lowest index among equals.
uint32_t Nearest(const RGBQUAD* palette, uint32_t count, const RGBQUAD& colour, uint32_t* distance) {
    uint32_t best = 0, bestDistance = UINT32_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t d = Distance(palette[i], colour);
        if (d < bestDistance) best = i, bestDistance = d;
    }
    if (distance) *distance = bestDistance;
    return best;
}

}  // namespace

bool MergePaletteColors(RGBQUAD* palette, uint32_t* countInOut, const RGBQUAD* colours, uint32_t colourCount,
                        uint32_t maxCount, uint8_t* map, uint32_t flags) {
    if (maxCount > 256) maxCount = 256;
    if (colourCount > 256) return false;  // no caller merges more than one palette's worth
    // A count beyond the room would read past the palette.
    uint32_t count = *countInOut < maxCount ? *countInOut : maxCount;

    // Per colour: its exact match (the highest equal entry), or its nearest entry and distance.
    // A colour equal to an earlier missing one is the same missing colour: it needs no second
    // entry, and counting it twice would refuse colours that fit.
    int32_t exact[256];
    uint32_t distance[256];
    int32_t sameAs[256];
    uint32_t missing = 0;
    for (uint32_t i = 0; i < colourCount; ++i) {
        exact[i] = -1;
        sameAs[i] = -1;
        for (uint32_t e = count; e-- > 0;)
            if (SameColour(palette[e], colours[i])) {
                exact[i] = int32_t(e);
                break;
            }
        if (exact[i] >= 0) continue;
        for (uint32_t j = 0; j < i; ++j)
            if (exact[j] < 0 && sameAs[j] < 0 && SameColour(colours[j], colours[i])) {
                sameAs[i] = int32_t(j);
                break;
            }
        if (sameAs[i] >= 0) continue;
        Nearest(palette, count, colours[i], &distance[i]);
        ++missing;
    }
    if (!(flags & MERGE_APPROXIMATE) && count + missing > maxCount) return false;
    if (flags & MERGE_CHECK_ONLY) return true;

    uint8_t result[256];
    for (uint32_t i = 0; i < colourCount; ++i)
        if (exact[i] >= 0) result[i] = uint8_t(exact[i]);

    // The farthest colours claim the free entries first; the rest take the nearest entry of the
    // palette as it stands by then.
    bool done[256] = {};
    for (uint32_t taken = 0; taken < missing; ++taken) {
        int32_t pick = -1;
        for (uint32_t i = 0; i < colourCount; ++i)
            if (exact[i] < 0 && sameAs[i] < 0 && !done[i] && (pick < 0 || distance[i] > distance[pick]))
                pick = int32_t(i);
        done[pick] = true;
        if (count < maxCount) {
            palette[count] = colours[pick];
            result[pick] = uint8_t(count++);
        } else {
            result[pick] = uint8_t(Nearest(palette, count, colours[pick], nullptr));
        }
    }
    for (uint32_t i = 0; i < colourCount; ++i)
        if (sameAs[i] >= 0) result[i] = result[sameAs[i]];

    *countInOut = count > *countInOut ? count : *countInOut;
    if (map) std::memcpy(map, result, colourCount);
    return true;
}
