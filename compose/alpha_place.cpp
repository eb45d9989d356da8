// alpha_place.cpp: alpha placing: the same-format mix of every byte, the mixed-format row
// converters (one template over the two formats' traits), the selector and IMG_PageAlphaPlace.
#include "compose/alpha_place.h"

#include <array>

#include "compose/blend_rows.h"
#include "compose/compose_frame.h"
#include "core/mix_tables.h"

namespace {

// ---- Mixed formats --------------------------------------------------------------------------

// The constant-opacity mix of the mixed-format routines divides by 256, not 255:
// (MulTable[a][s] + MulTable[255 - a][d]) >> 8, so that 255 at full opacity over 0 gives 254.
struct ShiftMix {
    const uint16_t* over;   // MulTable row of the opacity
    const uint16_t* under;  // MulTable row of its complement
    uint8_t operator()(uint32_t s, uint32_t d) const { return uint8_t((over[s] + under[d]) >> 8); }
};

using MixedRow = void (*)(uint8_t* dst, const uint8_t* src, uint32_t count, const RGBQUAD* palette, uint32_t opacity);

// Source format S onto destination format D. With the flag and a source alpha, each pixel mixes
// by L with its effective alpha (opacity x alpha + 63) / 255; otherwise by the shift rule with the
// opacity. Destination alpha bytes are kept.
template <uint32_t D, uint32_t S, bool UseSource>
void MixRow(uint8_t* dst, const uint8_t* src, uint32_t count, const RGBQUAD* palette, uint32_t opacity) {
    using TD = PixelTraits<D>;
    using TS = PixelTraits<S>;
    constexpr bool perPixel = UseSource && TS::hasAlpha;
    const ShiftMix shift{MulTable + (opacity << 8), MulTable + ((255u - opacity) << 8)};
    if constexpr (D == IMG_PIXFMT_BGR24 && S == IMG_PIXFMT_BGRA32 && perPixel) {
        const uint32_t done = MixAlphaOntoBgrVectorPixels(dst, src, count, opacity);
        dst += size_t(done) * 3, src += size_t(done) * 4, count -= done;
    }
    for (uint32_t i = 0; i < count; ++i, dst += TD::bytes, src += TS::bytes) {
        uint8_t b, g, r;
        if constexpr (TS::hasPalette) {
            const RGBQUAD& p = palette[src[0]];
            b = p.rgbBlue, g = p.rgbGreen, r = p.rgbRed;
        } else if constexpr (TS::isGray) {
            b = g = r = src[TS::gray];
        } else {
            b = src[TS::blue], g = src[TS::green], r = src[TS::red];
        }
        [[maybe_unused]] uint32_t ea = 0;
        if constexpr (perPixel) ea = Div255Table[MulTable[(opacity << 8) | src[TS::alpha]]];
        auto mix = [&](uint8_t s, uint8_t d) -> uint8_t {
            if constexpr (perPixel) {
                return MixValue(s, d, ea);
            } else {
                return shift(s, d);
            }
        };
        if constexpr (TD::isGray) {
            // A gray source gives its level as it is; colours their luminance.
            const uint8_t y = TS::isGray ? g : Luminance(r, g, b);
            dst[TD::gray] = mix(y, dst[TD::gray]);
        } else {
            dst[TD::blue] = mix(b, dst[TD::blue]);
            dst[TD::green] = mix(g, dst[TD::green]);
            dst[TD::red] = mix(r, dst[TD::red]);
        }
    }
}

template <uint32_t D, uint32_t S>
constexpr std::array<MixedRow, 2> RowsFrom() {
    if constexpr (D == S) {
        return {nullptr, nullptr};  // the same-format routine's
    } else {
        return {MixRow<D, S, false>, MixRow<D, S, true>};
    }
}

template <uint32_t D>
constexpr std::array<std::array<MixedRow, 2>, 5> RowsTo() {
    return {RowsFrom<D, 2>(), RowsFrom<D, 3>(), RowsFrom<D, 4>(), RowsFrom<D, 5>(), RowsFrom<D, 6>()};
}

// [destination 3..6][source 2..6][flag].
constexpr std::array<std::array<std::array<MixedRow, 2>, 5>, 4> kMixedRows = {RowsTo<3>(), RowsTo<4>(), RowsTo<5>(),
                                                                               RowsTo<6>()};

IMG_RESULT AlphaPlaceMixed(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX, uint32_t srcY,
                           uint8_t opacity, uint32_t flags) {
    MixArea area;
    IMG_RESULT status;
    if (!PrepareMixArea(dst, src, rect, srcX, srcY, &area, &status)) return status;
    const MixedRow row = kMixedRows[dst->format - 3][src->format - 2][(flags & ALPHA_USE_SOURCE) ? 1 : 0];
    const size_t dstOffset = size_t(uint32_t(area.rect.left)) * (dst->Bpp() / 8);
    const size_t srcOffset = size_t(uint32_t(area.source.left)) * (src->Bpp() / 8);
    const uint32_t width = area.Width();
    const RGBQUAD* palette = src->palette;
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return WalkMixRows(area, nullptr,
                       [&](uint8_t* d, const uint8_t* s) { row(d + dstOffset, s + srcOffset, width, palette, opacity); });
}

// ---- Equal formats --------------------------------------------------------------------------

IMG_RESULT AlphaPlaceSame(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX, uint32_t srcY,
                          uint8_t opacity, uint32_t) {
    MixArea area;
    IMG_RESULT status;
    if (!PrepareMixArea(dst, src, rect, srcX, srcY, &area, &status)) return status;
    // A buffer that can lend no rows at all (no store) is out of memory before anything changes.
    if (!area.dst->GetMaxRows(area.Width()) || !area.src->GetMaxRows(area.Width())) return IMG_E_OUT_OF_MEMORY;
    const uint32_t pixelBytes = dst->Bpp() / 8;
    const uint32_t bytes = area.Width() * pixelBytes;
    const size_t dstOffset = size_t(uint32_t(area.rect.left)) * pixelBytes;
    const size_t srcOffset = size_t(uint32_t(area.source.left)) * pixelBytes;
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return WalkMixRows(area, nullptr, [&](uint8_t* d, const uint8_t* s) {
        d += dstOffset, s += srcOffset;
        const uint32_t done = MixConstantVectorBytes(d, s, bytes, opacity);
        MixConstantBytes(d + done, s + done, bytes - done, opacity);
    });
}

}  // namespace

void MixConstantBytes(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t alpha) {
    for (uint32_t i = 0; i < count; ++i) dst[i] = MixValue(src[i], dst[i], alpha);
}

AlphaPlaceRoutine SelectAlphaPlaceRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat,
                                          uint32_t* suggestedSrc) {
    uint32_t d = dstFormat, s = srcFormat;
    AlphaPlaceRoutine routine = nullptr;
    if (dstFormat == IMG_PIXFMT_INDEXED1 || dstFormat == IMG_PIXFMT_INDEXED8) {
        if (srcFormat == IMG_PIXFMT_BGR24 || srcFormat == IMG_PIXFMT_BGRA32) d = srcFormat;
        else d = s = IMG_PIXFMT_BGR24;
    } else if (IsRasterFormat(dstFormat)) {
        if (srcFormat == IMG_PIXFMT_INDEXED1) s = IMG_PIXFMT_INDEXED8;
        else if (srcFormat == dstFormat) routine = AlphaPlaceSame;
        else if (IsRasterFormat(srcFormat)) routine = AlphaPlaceMixed;
        else s = IMG_PIXFMT_BGRA32;
    }
    if (suggestedDst) *suggestedDst = d;
    if (suggestedSrc) *suggestedSrc = s;
    return routine;
}

extern "C" IMG_API IMG_RESULT IMG_PageAlphaPlace(IMG_PAGE dstHandle, const RECT* rect, IMG_PAGE srcHandle,
                                                 uint32_t srcX, uint32_t srcY, uint8_t opacity, uint32_t flags) {
    ComposeCall<AlphaPlaceRoutine> call;
    IMG_RESULT status;
    if (!EnterComposeCall(dstHandle, srcHandle, PixelCheckOrder::DestinationFirst, SelectAlphaPlaceRoutine, NoOwnChecks,
                          &call, &status))
        return status;
    return call.routine(&call.pages.dst->rec, &call.pages.src->rec, rect, srcX, srcY, opacity, flags);
}
