// pixel_traits.h: the layout of each raster pixel format, written once as compile-time traits
// for the per-format templates, and the luminance rule every colour-to-gray step uses.
#ifndef VLM_CORE_PIXEL_TRAITS_H
#define VLM_CORE_PIXEL_TRAITS_H

#include <cstdint>

#include "vlmcore.h"

// ---- Luminance ------------------------------------------------------------------------------

// Y = (306 R + 601 G + 117 B) >> 10. The weights sum to 1024, so that white stays 255 and a gray
// triple gives its own level; the SSE2 rows and the lookup tables multiply by these same three.
inline constexpr uint32_t kLumaRed = 306, kLumaGreen = 601, kLumaBlue = 117;
inline constexpr uint32_t kLumaShift = 10;
static_assert(kLumaRed + kLumaGreen + kLumaBlue == 1u << kLumaShift, "weights of a gray triple");

constexpr uint8_t Luminance(uint32_t r, uint32_t g, uint32_t b) {
    return uint8_t((kLumaRed * r + kLumaGreen * g + kLumaBlue * b) >> kLumaShift);
}

// ---- Pixel traits ---------------------------------------------------------------------------

// Byte offsets within a pixel; kNoChannel where the format has no such byte.
inline constexpr int32_t kNoChannel = -1;

// What one raster format holds. Indexed formats store palette indices (1-bit ones eight to a
// byte, most significant bit first); gray formats store levels and carry the gray ramp as their
// palette; colour formats store B, G, R in that order.
template <uint32_t Bits, bool Indexed, int32_t Gray, int32_t Blue, int32_t Alpha>
struct PixelLayout {
    static constexpr uint32_t bits = Bits;
    static constexpr uint32_t bytes = Bits / 8;  // 0 for 1-bit pixels
    static constexpr bool hasPalette = Indexed;
    static constexpr bool isGray = Gray != kNoChannel;
    static constexpr bool hasAlpha = Alpha != kNoChannel;
    static constexpr int32_t gray = Gray;
    static constexpr int32_t blue = Blue;
    static constexpr int32_t green = Blue == kNoChannel ? kNoChannel : Blue + 1;
    static constexpr int32_t red = Blue == kNoChannel ? kNoChannel : Blue + 2;
    static constexpr int32_t alpha = Alpha;
    // Entries the palette exports work on: an index's whole range, or the gray ramp.
    static constexpr uint32_t paletteSize = Indexed ? 1u << Bits : isGray ? 256 : 0;
    // Colour-argument flags a new page of the format is filled with: colour, and alpha if held.
    static constexpr uint32_t createMode = hasAlpha ? 7 : 3;

    static_assert(Indexed + isGray + (Blue != kNoChannel) == 1, "a pixel is an index, a level or a colour");
    static_assert(Bits == 1 || Bits % 8 == 0, "pixels are bits or whole bytes");
    static_assert(gray < int32_t(bytes) && red < int32_t(bytes) && alpha < int32_t(bytes), "channels in the pixel");
    static_assert(!hasAlpha || (alpha != gray && alpha != blue && alpha != green && alpha != red), "alpha on its own");
};

template <uint32_t Format>
struct PixelTraits;  // defined for the six raster formats only

// Bits per pixel; indices or not; the byte offsets of the gray level, of blue (green and red
// follow it) and of alpha.
//                                                               bits  index  gray  blue  alpha
template <> struct PixelTraits<IMG_PIXFMT_INDEXED1>    : PixelLayout<1,  true,   -1,   -1,   -1> {};
template <> struct PixelTraits<IMG_PIXFMT_INDEXED8>    : PixelLayout<8,  true,   -1,   -1,   -1> {};
template <> struct PixelTraits<IMG_PIXFMT_GRAY8>       : PixelLayout<8,  false,   0,   -1,   -1> {};
template <> struct PixelTraits<IMG_PIXFMT_GRAYALPHA16> : PixelLayout<16, false,   0,   -1,    1> {};
template <> struct PixelTraits<IMG_PIXFMT_BGR24>       : PixelLayout<24, false,  -1,    0,   -1> {};
template <> struct PixelTraits<IMG_PIXFMT_BGRA32>      : PixelLayout<32, false,  -1,    0,    3> {};

// The alpha byte of a pixel of traits T; opaque for formats without one.
template <class T>
constexpr uint8_t AlphaOf(const uint8_t* pixel) {
    if constexpr (T::hasAlpha)
        return pixel[T::alpha];
    else
        return 255;
}

inline constexpr uint32_t kFirstRasterFormat = IMG_PIXFMT_INDEXED1, kLastRasterFormat = IMG_PIXFMT_BGRA32;
inline constexpr uint32_t kRasterFormatCount = kLastRasterFormat - kFirstRasterFormat + 1;

constexpr bool IsRasterFormat(uint32_t format) { return format >= kFirstRasterFormat && format <= kLastRasterFormat; }

#endif
