// blend.cpp: the byte operations of the blend modes, the blend table, the blend routine and its
// selector, and IMG_PageBlend.
#include "compose/blend.h"

#include "compose/blend_rows.h"
#include "compose/compose_frame.h"

namespace {

// ---- The byte operations --------------------------------------------------------------------

// "/" below is C++'s integer division, which truncates toward zero as the modes are defined.
template <uint32_t Mode>
inline uint8_t BlendValue(int32_t d, int32_t s) {
    if constexpr (Mode == kBlendMultiply) {
        // The 63 makes the quotient round up only once the remainder reaches 192: 128 and 128 give
        // 16447 / 255 = 64. The top product, 65025 + 63, still gives 255, so the cast never wraps.
        return uint8_t((d * s + 63) / 255);
    } else if constexpr (Mode == kBlendScreen) {
        return uint8_t(255 - ((255 - d) * (255 - s) + 63) / 255);
    } else if constexpr (Mode == kBlendDarken) {
        return uint8_t(d < s ? d : s);
    } else if constexpr (Mode == kBlendColorDodge) {
        // Returned before the division, whose divisor would be 0; it holds for d = 0 too.
        if (s == 255) return 255;
        const int32_t v = d * 255 / (255 - s);
        return uint8_t(v > 255 ? 255 : v);
    } else if constexpr (Mode == kBlendColorBurn) {
        if (s == 0) return 0;
        // The product is zero or negative, so truncation toward zero moves the result up: d = 200,
        // s = 100 gives 255 - 140 = 115, from -140.25. A darker d can fall below 0, as d = 100
        // does with 255 - 395, and is clamped.
        const int32_t v = 255 + (d - 255) * 255 / s;
        return uint8_t(v < 0 ? 0 : v);
    } else if constexpr (Mode == kBlendExclusion) {
        return uint8_t(d + s - (2 * d * s) / 255);
    } else if constexpr (Mode == kBlendOverlay) {
        // d chooses the side here and s in hard light, so overlay of (d, s) equals hard light of
        // (s, d).
        return uint8_t(d >= 128 ? 255 - (2 * (255 - s) * (255 - d)) / 255 : (2 * d * s) / 255);
    } else if constexpr (Mode == kBlendHardLight) {
        return uint8_t(s >= 128 ? 255 - (2 * (255 - s) * (255 - d)) / 255 : (2 * d * s) / 255);
    } else if constexpr (Mode == kBlendSoftLight) {
        const double a = d / 255.0, b = s / 255.0;
        // The source weighs a screen of the pair against their product, so s = 0 gives 0 and s =
        // 255 gives 255 whatever d is. The 0.5 rounds to nearest.
        return uint8_t(int32_t(255.0 * (b * (1.0 - (1.0 - a) * (1.0 - b)) + (1.0 - b) * b * a) + 0.5));
    } else {
        static_assert(Mode == kBlendXor, "modes 1..10");
        return uint8_t(d ^ s);
    }
}

template <uint32_t Mode>
void BlendBytes(uint8_t* dst, const uint8_t* src, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) dst[i] = BlendValue<Mode>(dst[i], src[i]);
}

// Indexed by mode, so the entries must keep the order of BlendMode. Entry 0 is null: BlendRecords
// hands a copy to placing before it reads this table.
constexpr BlendByteOp kByteOps[kLastBlendMode + 1] = {
    nullptr,
    BlendBytes<kBlendMultiply>,
    BlendBytes<kBlendScreen>,
    BlendBytes<kBlendDarken>,
    BlendBytes<kBlendColorDodge>,
    BlendBytes<kBlendColorBurn>,
    BlendBytes<kBlendExclusion>,
    BlendBytes<kBlendOverlay>,
    BlendBytes<kBlendHardLight>,
    BlendBytes<kBlendSoftLight>,
    BlendBytes<kBlendXor>,
};

// ---- The routine ----------------------------------------------------------------------------

void FreeBlock(uint8_t* block) { MKfree(block); }

IMG_RESULT BlendRecords(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX, uint32_t srcY,
                        uint32_t mode, DCallback* progress) {
    if (mode == kBlendCopy) {
        // A copy is placing, whose general routine serves every format a blend takes.
        uint32_t needDst, needSrc;
        const PlaceRoutine place = SelectPlaceRoutine(IMG_PIXFMT_BGR24, &needDst, IMG_PIXFMT_BGR24, &needSrc);
        return place(dst, src, rect, srcX, srcY, 0, progress);
    }
    // Must come before kByteOps is indexed; a refused mode leaves the pixels and change flags
    // untouched.
    if (mode > kLastBlendMode) return IMG_E_NOT_IMPLEMENTED;
    MixArea area;
    IMG_RESULT status;
    // An area clipped to nothing also ends here, with status 0 and no change flag set.
    if (!PrepareMixArea(dst, src, rect, srcX, srcY, &area, &status)) return status;
    const BlendByteOp op = kByteOps[mode];
    const uint32_t bpp = dst->Bpp(), width = area.Width();
    const uint32_t bytes = bpp / 8 * width;
    const size_t offset = size_t(uint32_t(area.rect.left)) * (bpp / 8);
    const size_t srcOffset = size_t(uint32_t(area.source.left)) * (bpp / 8);
    // Large areas read a table of the mode instead of working each byte out, unless the processor
    // runs the mode's vector body, which beats a table read. A table that cannot be had costs
    // only time.
    const bool vector = BlendHasVectorBody(mode);
    Owned<uint8_t, FreeBlock> table(
        !vector && BlendAreaUsesTable(bpp, width, area.Rows()) ? static_cast<uint8_t*>(MKallocI(65536, 255)) : nullptr);
    if (table) FillBlendTable(op, table.get());
    const uint8_t* lookup = table.get();
    // Set before the walk, so that a walk failing partway still leaves the rows it rewrote marked
    // as changed.
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return WalkMixRows(area, progress, [&](uint8_t* d, const uint8_t* s) {
        d += offset, s += srcOffset;
        if (lookup) {
            // Destination in the high byte, source in the low one, as FillBlendTable lays the
            // table out: d = 2, s = 5 reads entry 517.
            for (uint32_t i = 0; i < bytes; ++i) d[i] = lookup[uint32_t(d[i]) << 8 | s[i]];
            return;
        }
        // The vector body stops at its last whole block and the byte operation ends the row: of
        // 100 bytes, 16-byte blocks take 96 and op takes 4. Without a vector body op takes the
        // whole row.
        const uint32_t done = vector ? BlendVectorBytes(mode, d, s, bytes) : 0;
        op(d + done, s + done, bytes - done);
    });
}

}  // namespace

BlendByteOp BlendByteOpFor(uint32_t mode) { return mode <= kLastBlendMode ? kByteOps[mode] : nullptr; }

bool BlendAreaUsesTable(uint32_t bpp, uint32_t width, uint32_t height) {
    // The side tests come first and keep the 64-bit product from overflowing. At 24 bits, 147 x
    // 147 pixels make 518,616 bits and stay below the cut-over; 148 x 148 make 525,696 and use the
    // table.
    return width > 65536 || height > 65536 || uint64_t(bpp) * width * height > 524288;
}

void FillBlendTable(BlendByteOp op, uint8_t table[65536]) {
    uint8_t ramp[256];
    for (uint32_t i = 0; i < 256; ++i) ramp[i] = uint8_t(i);
    for (uint32_t d = 0; d < 256; ++d) {
        uint8_t* row = table + d * 256;
        // The operation works in place, so the row first holds d in every entry; blending the ramp
        // 0..255 into it leaves op(d, s) at position s.
        for (uint32_t i = 0; i < 256; ++i) row[i] = uint8_t(d);
        op(row, ramp, 256);
    }
}

BlendRoutine SelectBlendRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat, uint32_t* suggestedSrc) {
    uint32_t d = dstFormat, s = srcFormat;
    BlendRoutine routine = nullptr;
    const bool srcRaster = IsRasterFormat(srcFormat);
    auto both = [&](uint32_t f) { d = s = f; };
    // A routine exists only for equal formats. Other pairs get one common format for both sides,
    // so that asking again with the suggestions finds a routine; palette destinations therefore
    // always need converting.
    switch (dstFormat) {
    case IMG_PIXFMT_INDEXED1:
    case IMG_PIXFMT_INDEXED8: both(srcFormat == IMG_PIXFMT_BGRA32 ? IMG_PIXFMT_BGRA32 : IMG_PIXFMT_BGR24); break;
    case IMG_PIXFMT_GRAY8:
        if (srcFormat == IMG_PIXFMT_GRAY8) routine = BlendRecords;
        else if (srcFormat == IMG_PIXFMT_INDEXED1 || srcFormat == IMG_PIXFMT_INDEXED8) both(IMG_PIXFMT_BGR24);
        else if (srcRaster) both(srcFormat);
        else both(IMG_PIXFMT_BGRA32);
        break;
    case IMG_PIXFMT_GRAYALPHA16:
        if (srcFormat == IMG_PIXFMT_GRAYALPHA16) routine = BlendRecords;
        else if (srcFormat == IMG_PIXFMT_GRAY8) both(IMG_PIXFMT_GRAYALPHA16);
        else if (srcFormat == IMG_PIXFMT_BGR24) both(IMG_PIXFMT_BGR24);
        else both(IMG_PIXFMT_BGRA32);
        break;
    case IMG_PIXFMT_BGR24:
        if (srcFormat == IMG_PIXFMT_BGR24) routine = BlendRecords;
        else if (srcFormat == IMG_PIXFMT_INDEXED1 || srcFormat == IMG_PIXFMT_INDEXED8 || !srcRaster) both(IMG_PIXFMT_BGR24);
        else both(IMG_PIXFMT_BGRA32);
        break;
    case IMG_PIXFMT_BGRA32:
        if (srcFormat == IMG_PIXFMT_BGRA32) routine = BlendRecords;
        else both(srcRaster ? IMG_PIXFMT_BGRA32 : IMG_PIXFMT_BGR24);
        break;
    default: both(IMG_PIXFMT_BGR24); break;
    }
    if (routine) d = dstFormat, s = srcFormat;
    if (suggestedDst) *suggestedDst = d;
    if (suggestedSrc) *suggestedSrc = s;
    return routine;
}

extern "C" IMG_API IMG_RESULT IMG_PageBlend(IMG_PAGE dstHandle, const RECT* rect, IMG_PAGE srcHandle, uint32_t srcX,
                                            uint32_t srcY, uint32_t mode, uint32_t /*reserved*/) {
    ComposeCall<BlendRoutine> call;
    IMG_RESULT status;
    // The export requires a rectangle, although the routine itself takes null as the whole
    // destination.
    auto ownChecks = [rect]() -> IMG_RESULT { return rect ? 0 : IMG_E_INVALID_ARG; };
    if (!EnterComposeCall(dstHandle, srcHandle, PixelCheckOrder::SourceFirst, SelectBlendRoutine, ownChecks, &call, &status))
        return status;
    // The selector never sees the mode, so one above 10 is refused only inside the routine.
    return call.routine(&call.pages.dst->rec, &call.pages.src->rec, rect, srcX, srcY, mode, &call.pages.dst->callback);
}
