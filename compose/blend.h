// blend.h: blending an area of one page into another with the byte operations of the blend
// modes: the per-byte operations, the 65,536-entry table large areas go through, the vector
// bodies of the modes that have them, and the routine with its selector.
#ifndef VLM_COMPOSE_BLEND_H
#define VLM_COMPOSE_BLEND_H

#include "vlmplugin.h"

// Modes 0 (a plain copy, by placing) to 10.
enum BlendMode : uint32_t {
    kBlendCopy = 0,
    kBlendMultiply = 1,
    kBlendScreen = 2,
    kBlendDarken = 3,
    kBlendColorDodge = 4,
    kBlendColorBurn = 5,
    kBlendExclusion = 6,
    kBlendOverlay = 7,
    kBlendHardLight = 8,
    kBlendSoftLight = 9,
    kBlendXor = 10,
};
constexpr uint32_t kLastBlendMode = kBlendXor;

// Rewrites each destination byte from itself and the source byte at the same position, over
// count bytes; alpha bytes are bytes like any other.
using BlendByteOp = void (*)(uint8_t* dst, const uint8_t* src, uint32_t count);

// The plain byte operation of modes 1..10; null for any other mode.
BlendByteOp BlendByteOpFor(uint32_t mode);

// Whether an area of width x height pixels of bpp bits goes through the table: a side above
// 65,536 or more than 524,288 bits of pixels. Below it, filling the table would cost more than it
// saves.
bool BlendAreaUsesTable(uint32_t bpp, uint32_t width, uint32_t height);

// table[d*256 + s] = op(d, s) for every pair, made with the mode's byte operation.
void FillBlendTable(BlendByteOp op, uint8_t table[65536]);

// The bytes of count the active processor tier's vector body of the mode blends (a multiple of
// its block), leaving the rest to the byte operation; 0 when the mode has no vector body at this
// tier. The results are the byte operation's, bit for bit.
uint32_t BlendVectorBytes(uint32_t mode, uint8_t* dst, const uint8_t* src, uint32_t count);
// Whether the mode has a vector body at the active tier (then areas above the cut-over take it
// instead of the table).
bool BlendHasVectorBody(uint32_t mode);

// Blends the source area from (srcX, srcY) onto rect of the destination (null: the whole
// destination), clipped to both buffers. Mode 0 is placing without flags; modes above 10 are
// IMG_E_NOT_IMPLEMENTED. Origins of 2^31 and above are refused (IMG_E_INVALID_ARG).
using BlendRoutine = IMG_RESULT (*)(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX,
                                    uint32_t srcY, uint32_t mode, DCallback* progress);

// The routine for the pair (equal formats 3..6), or null with the formats that would have one in
// the suggestions (which start as the inputs).
BlendRoutine SelectBlendRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat, uint32_t* suggestedSrc);

#endif
