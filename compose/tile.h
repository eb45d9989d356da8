// tile.h: the tiling engine: filling a rectangle of one frame buffer with repeated copies of a
// rectangle (the tile) of another, converting pixels as placing does, optionally with the tile's
// values first scaled by an opacity.
#ifndef VLM_COMPOSE_TILE_H
#define VLM_COMPOSE_TILE_H

#include "compose/place.h"
#include "core/frame_storage.h"

// One (destination, source, alpha) case: fills count destination pixels from tile column start
// on, wrapping at tileWidth, the tile row given from the tile's left edge (a 1-bit tile's left
// edge at bit `bit` of its first byte). Each run between wraps goes through placing's converter
// for the same case, so every pixel is the one placing gives; only a 32-bit tile mixed onto a
// 32-bit destination mixes straight (MixStraight32) instead of over-compositing.
struct TileRowConverter {
    PlaceRowConverter convert = nullptr;
    uint32_t dstBytes = 0, srcBits = 0;
    bool mixes = false;  // reads the destination (an alpha source with PLACE_USE_ALPHA)

    explicit operator bool() const { return convert != nullptr; }
    void operator()(uint8_t* dst, const uint8_t* tile, uint32_t start, uint32_t tileWidth, uint32_t count, uint32_t bit,
                    const RGBQUAD* palette) const;
};

// A 32-bit source mixed onto a 32-bit destination straight, where placing over-composites: each
// colour byte L(s, d, A) and the alpha L(A, D, A), A the source's alpha and D the destination's.
// In the shape of a placing row converter (bit and palette unused).
void MixStraight32(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t bit, const RGBQUAD* palette);

// count bytes of a tile row, each v becoming (v * opacity + 63) / 255 (opacity 0..255).
void ScaleTileBytes(uint8_t* dst, const uint8_t* src, size_t count, uint32_t opacity);

// The converter for destinations 3..6 and sources 1..6 (flags: PLACE_USE_ALPHA); empty for
// other formats.
TileRowConverter SelectTileRowConverter(uint32_t dstFormat, uint32_t srcFormat, uint32_t flags);

// What one tiling call is asked: the destination rectangle and the tile (null: the whole page,
// each intersected with its page), the offset into the tile (a component that is not positive
// counts as 0), the opacity the tile's values are scaled by (255: as they are), PLACE_USE_ALPHA.
struct TileRequest {
    const RECT* dstRect = nullptr;
    const RECT* tileRect = nullptr;
    int32_t offsetX = 0, offsetY = 0;
    uint32_t opacity = 255;
    uint32_t flags = 0;
};

// Tiles src onto dst. A tile taken from the destination's own buffer is copied aside first
// (into a buffer made by swap), so that the result is that of the tile as it was before the call.
using TileRoutine = IMG_RESULT (*)(FormatRecord* dst, const FormatRecord* src, const TileRequest& request,
                                   const SwapParams& swap, DCallback* progress);

// The routine for the pair, or null with the formats that would have one in the suggestions
// (which start as the inputs): destinations 1 and 2 ask for 5, other non-raster destinations
// for 6; destinations 3..6 take every raster source and ask for source 6 otherwise.
TileRoutine SelectTileRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat, uint32_t* suggestedSrc);

#endif
