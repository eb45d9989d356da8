// scale_adapters.cpp: the per-pixel adapters of the converting scalers, one template over the
// source and destination traits, and the table they are chosen from.
#include <cstring>

#include "core/pixel_format.h"
#include "geometry/scale.h"

namespace {

// Writes one destination pixel of format D from a gray level or a colour, and an alpha.
template <uint32_t D>
inline void PutGray(uint8_t* d, uint8_t g, uint8_t a) {
    using T = PixelTraits<D>;
    if constexpr (T::isGray) {
        d[T::gray] = g;
    } else {
        d[T::blue] = g, d[T::green] = g, d[T::red] = g;
    }
    if constexpr (T::hasAlpha) d[T::alpha] = a;
}

template <uint32_t D>
inline void PutColour(uint8_t* d, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    using T = PixelTraits<D>;
    if constexpr (T::isGray) {
        // The luminance of each source pixel, before any weighting.
        d[T::gray] = Luminance(r, g, b);
    } else {
        d[T::blue] = b, d[T::green] = g, d[T::red] = r;
    }
    if constexpr (T::hasAlpha) d[T::alpha] = a;
}

template <uint32_t S, uint32_t D>
void Adapt(uint8_t* out, const uint8_t* row, uint32_t bit, uint32_t count, const uint8_t (*lut)[4]) {
    using ST = PixelTraits<S>;
    constexpr uint32_t db = PixelTraits<D>::bytes, sb = ST::bytes;
    if constexpr (S == IMG_PIXFMT_INDEXED1) {
        for (uint32_t i = 0, at = bit; i < count; ++i, ++at, out += db)
            std::memcpy(out, lut[(row[at >> 3] >> (7 - (at & 7))) & 1], db);
    } else if constexpr (ST::hasPalette) {
        for (uint32_t i = 0; i < count; ++i, out += db) std::memcpy(out, lut[row[i]], db);
    } else if constexpr (S == D) {
        std::memcpy(out, row, size_t(count) * db);
    } else {
        for (uint32_t i = 0; i < count; ++i, out += db, row += sb) {
            if constexpr (ST::isGray)
                PutGray<D>(out, row[ST::gray], AlphaOf<ST>(row));
            else
                PutColour<D>(out, row[ST::blue], row[ST::green], row[ST::red], AlphaOf<ST>(row));
        }
    }
}

template <uint32_t D>
constexpr PixelAdapter kAdaptersTo[6] = {Adapt<1, D>, Adapt<2, D>, Adapt<3, D>, Adapt<4, D>, Adapt<5, D>, Adapt<6, D>};

// [destination 3..6][source 1..6]
constexpr const PixelAdapter* kAdapters[4] = {kAdaptersTo<3>, kAdaptersTo<4>, kAdaptersTo<5>, kAdaptersTo<6>};

// The source format a bit depth stands for: 8 bits are gray unless they come with a palette.
uint32_t SourceFormatOf(uint32_t bits, bool palette) {
    switch (bits) {
        case 1: return palette ? IMG_PIXFMT_INDEXED1 : 0;
        case 8: return palette ? IMG_PIXFMT_INDEXED8 : IMG_PIXFMT_GRAY8;
        case 16: return palette ? 0 : IMG_PIXFMT_GRAYALPHA16;
        case 24: return palette ? 0 : IMG_PIXFMT_BGR24;
        case 32: return palette ? 0 : IMG_PIXFMT_BGRA32;
        default: return 0;
    }
}

}  // namespace

PixelAdapter SelectPixelAdapter(uint32_t sourceBits, uint32_t destinationBits, bool sourcePalette) {
    const uint32_t s = SourceFormatOf(sourceBits, sourcePalette);
    if (!s || destinationBits % 8 || destinationBits < 8 || destinationBits > 32) return nullptr;
    return kAdapters[destinationBits / 8 - 1][s - 1];
}

void BuildAdapterLut(const RGBQUAD* palette, uint32_t entries, uint32_t destinationBits, uint8_t (*lut)[4]) {
    for (uint32_t i = 0; i < entries; ++i) {
        const RGBQUAD& e = palette[i];
        uint8_t* d = lut[i];
        switch (destinationBits) {
            case 8: PutColour<IMG_PIXFMT_GRAY8>(d, e.rgbBlue, e.rgbGreen, e.rgbRed, 255); break;
            case 16: PutColour<IMG_PIXFMT_GRAYALPHA16>(d, e.rgbBlue, e.rgbGreen, e.rgbRed, 255); break;
            case 24: PutColour<IMG_PIXFMT_BGR24>(d, e.rgbBlue, e.rgbGreen, e.rgbRed, 255); break;
            default: PutColour<IMG_PIXFMT_BGRA32>(d, e.rgbBlue, e.rgbGreen, e.rgbRed, 255); break;
        }
    }
}
