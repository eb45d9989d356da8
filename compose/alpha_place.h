// alpha_place.h: placing an area of one page onto another with a constant opacity, optionally
// scaled per pixel by the source's own alpha: the routines of equal and of mixed formats and
// their selector.
#ifndef VLM_COMPOSE_ALPHA_PLACE_H
#define VLM_COMPOSE_ALPHA_PLACE_H

#include "vlmplugin.h"

// Sources of formats 4 and 6 scale the opacity by their alpha, pixel by pixel. Pairs of equal
// formats ignore it.
#define ALPHA_USE_SOURCE 4u

// Mixes the source area from (srcX, srcY) onto rect of the destination (null: the whole
// destination) with the opacity, clipped to both buffers. Origins of 2^31 and above are refused
// (IMG_E_INVALID_ARG). Reports no progress.
using AlphaPlaceRoutine = IMG_RESULT (*)(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX,
                                         uint32_t srcY, uint8_t opacity, uint32_t flags);

// The routine for the pair, or null with the formats that would have one in the suggestions
// (which start as the inputs; a destination outside the raster formats suggests nothing).
AlphaPlaceRoutine SelectAlphaPlaceRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat,
                                          uint32_t* suggestedSrc);

// The constant-opacity mix of equal formats over count bytes, (a s + (255 - a) d + 126) / 255:
// the bytes the active tier's vector body did (a multiple of its block; 0 when portable), the rest
// being the caller's.
uint32_t MixConstantVectorBytes(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t alpha);

// 32-bit source pixels mixed by L with their effective alpha (opacity x alpha + 63) / 255 onto
// 24-bit destination pixels: the pixels of count the active tier's vector body did (0 when it
// has none), the rest being the caller's.
uint32_t MixAlphaOntoBgrVectorPixels(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t opacity);

// The plain body of the same mix, for the rest of a row and as the reference of the vector ones.
void MixConstantBytes(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t alpha);

#endif
