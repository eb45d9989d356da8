// place.h: the placing engine: copying a rectangle from one frame buffer into another of any
// raster format, with the clipping rule, the bilevel scan and the palette merge it is built on.
// Cloning, copy-insertion, the device-context bridge, the clipboard and blending call it.
#ifndef VLM_COMPOSE_PLACE_H
#define VLM_COMPOSE_PLACE_H

#include "vlmplugin.h"

// Placing flags.
#define PLACE_APPROXIMATE 2u  // indexed destinations: colours that no longer fit take their nearest entry
#define PLACE_USE_ALPHA 4u    // sources of formats 4 and 6 are mixed through their alpha

// Flags of MergePaletteColors.
#define MERGE_APPROXIMATE 1u
#define MERGE_CHECK_ONLY 0x8000u

// Copies the source area starting at (srcX, srcY) onto rect of the destination (null: the whole
// destination). Origins at or above 2^31 count as negative and are refused before any row is
// locked.
using PlaceRoutine = IMG_RESULT (*)(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX,
                                    uint32_t srcY, uint32_t flags, DCallback* progress);

// One (destination, source, alpha) case of the general routine: count pixels from src (a 1-bit
// source starts at bit `bit` of its first byte) to dst.
using PlaceRowConverter = void (*)(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t bit,
                                   const RGBQUAD* palette);

// The general routine's row converter for (destination 3..6, source 1..6, PLACE_USE_ALPHA of
// flags), or null for other formats. Tiling converts its runs through the same converters.
PlaceRowConverter SelectPlaceRowConverter(uint32_t dstFormat, uint32_t srcFormat, uint32_t flags);

// The routine for the pair, or null with the formats that would have one in the suggestions
// (which start as the inputs and change only when there is none).
PlaceRoutine SelectPlaceRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat,
                                uint32_t* suggestedSrc);

// Clips rect (destination) and source (left, top: the source origin; right and bottom are
// recomputed) against both buffers; true when something is left to do. Works in 64 bits, so
// no coordinate overflows.
[[nodiscard]] bool ClipPlacement(uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, RECT* rect,
                                 RECT* source);

// 0: a row could not be locked (status holds why); 1: the area holds one bit value (allZero says
// which); 2: both values occur. rect must lie within the buffer.
int ScanBilevelArea(DFrameBuffer* fb, const RECT& rect, IMG_RESULT* status, bool* allZero);

// Merges colours (palette byte order) into palette, which holds *count entries and has room for
// maxCount; map (optional) receives each colour's index. False when they do not fit (and
// MERGE_APPROXIMATE is clear); with MERGE_CHECK_ONLY nothing is changed.
[[nodiscard]] bool MergePaletteColors(RGBQUAD* palette, uint32_t* count, const RGBQUAD* colours, uint32_t colourCount,
                                      uint32_t maxCount, uint8_t* map, uint32_t flags);

#endif
