// pixel_format.h: the six raster pixel formats and what each one holds.
#ifndef VLM_CORE_PIXEL_FORMAT_H
#define VLM_CORE_PIXEL_FORMAT_H

#include "vlmcore.h"

struct PixelFormatInfo {
    uint32_t format;
    uint32_t bpp;
    uint32_t paletteSize;  // entries the palette exports work on
    bool gray;             // carries the gray ramp
    bool alpha;
    uint32_t createMode;   // colour-argument flags a new page is filled with
};

inline constexpr PixelFormatInfo kPixelFormats[] = {
    {IMG_PIXFMT_NONE, 0, 0, false, false, 0},
    {IMG_PIXFMT_INDEXED1, 1, 2, false, false, 3},
    {IMG_PIXFMT_INDEXED8, 8, 256, false, false, 3},
    {IMG_PIXFMT_GRAY8, 8, 256, true, false, 3},
    {IMG_PIXFMT_GRAYALPHA16, 16, 256, true, true, 7},
    {IMG_PIXFMT_BGR24, 24, 0, false, false, 3},
    {IMG_PIXFMT_BGRA32, 32, 0, false, true, 7},
};

inline bool IsRasterFormat(uint32_t format) { return format >= 1 && format <= 6; }

// Null for anything but the six raster formats.
inline const PixelFormatInfo* RasterFormatInfo(uint32_t format) {
    return IsRasterFormat(format) ? &kPixelFormats[format] : nullptr;
}

// Palette entries the palette exports work on; 0 for formats without a palette.
inline uint32_t PaletteSizeOf(uint32_t format) {
    return IsRasterFormat(format) ? kPixelFormats[format].paletteSize : 0;
}

inline void MakeGrayRamp(RGBQUAD* palette) {
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
}

#endif
