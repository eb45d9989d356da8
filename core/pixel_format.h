// pixel_format.h: the run-time view of the raster pixel formats, one row per format made from
// its traits, and the lookups that code choosing by a format number reads.
#ifndef VLM_CORE_PIXEL_FORMAT_H
#define VLM_CORE_PIXEL_FORMAT_H

#include "core/pixel_traits.h"

struct PixelFormatInfo {
    uint32_t format;
    uint32_t bpp;
    uint32_t paletteSize;  // entries the palette exports work on
    bool gray;             // carries the gray ramp
    bool alpha;
    bool indexed;          // pixels are palette indices
    uint32_t createMode;   // colour-argument flags a new page is filled with
};

template <uint32_t F>
constexpr PixelFormatInfo MakePixelFormatInfo() {
    using T = PixelTraits<F>;
    return {F, T::bits, T::paletteSize, T::isGray, T::hasAlpha, T::hasPalette, T::createMode};
}

// Indexed by format number; row 0 stands for IMG_PIXFMT_NONE.
inline constexpr PixelFormatInfo kPixelFormats[] = {
    {IMG_PIXFMT_NONE, 0, 0, false, false, false, 0},
    MakePixelFormatInfo<IMG_PIXFMT_INDEXED1>(),
    MakePixelFormatInfo<IMG_PIXFMT_INDEXED8>(),
    MakePixelFormatInfo<IMG_PIXFMT_GRAY8>(),
    MakePixelFormatInfo<IMG_PIXFMT_GRAYALPHA16>(),
    MakePixelFormatInfo<IMG_PIXFMT_BGR24>(),
    MakePixelFormatInfo<IMG_PIXFMT_BGRA32>(),
};
static_assert(sizeof kPixelFormats / sizeof kPixelFormats[0] == kLastRasterFormat + 1, "one row per format");

// Null for anything but the six raster formats.
constexpr const PixelFormatInfo* RasterFormatInfo(uint32_t format) {
    return IsRasterFormat(format) ? &kPixelFormats[format] : nullptr;
}

// Bits per pixel; 0 for anything but the raster formats.
constexpr uint32_t BitsPerPixel(uint32_t format) { return IsRasterFormat(format) ? kPixelFormats[format].bpp : 0; }

// Whole bytes per pixel: 0 for 1-bit pixels and for anything but the raster formats.
constexpr uint32_t BytesPerPixel(uint32_t format) { return BitsPerPixel(format) / 8; }

// Palette entries the palette exports work on; 0 for formats without a palette.
constexpr uint32_t PaletteSizeOf(uint32_t format) {
    return IsRasterFormat(format) ? kPixelFormats[format].paletteSize : 0;
}

inline void MakeGrayRamp(RGBQUAD* palette) {
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
}

#endif
