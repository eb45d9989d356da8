// scale.h: the resampling engine: scalers that resample a rectangle of one frame buffer into a
// rectangle of another (nearest neighbour, area averaging, cubic B-spline), and their selector.
// The scaling exports, the drawing bridge and the dialog preview call them.
#ifndef VLM_GEOMETRY_SCALE_H
#define VLM_GEOMETRY_SCALE_H

#include "vlmplugin.h"

inline constexpr uint32_t kScaleNearest = 0;
inline constexpr uint32_t kScaleArea = 1;
inline constexpr uint32_t kScaleSpline = 2;
inline constexpr uint32_t kScaleMethods = 3;

// Resamples [left, right) x [top, bottom) of source (f64, within its integer extent) into
// destRect of destination; only pixels inside destRect are written. One progress tick per
// destination row; a stop request ends it with IMG_E_CANCELLED. palette is the source's when
// the source is indexed (formats 1 and 2), else null.
using PixelScaler = IMG_RESULT (*)(DFrameBuffer* source, double left, double top, double right, double bottom,
                                   DFrameBuffer* destination, const RECT* destRect, DCallback* progress,
                                   const RGBQUAD* palette);

// The scaler for the pair and method, or null with the formats the source and destination
// would need in *needSource and *needDestination (which start as the formats given).
PixelScaler SelectScaler(uint32_t sourceFormat, uint32_t destinationFormat, uint32_t method, uint32_t* needSource,
                         uint32_t* needDestination);

// Converting scalers pass each source pixel through an adapter first: count pixels of a source
// row (a 1-bit row from bit `bit` of its first byte) into destination-format pixels, a constant
// alpha of 255 where the source has none. lut holds the destination pixel of each palette index
// (indexed sources only), made once per call by BuildAdapterLut.
using PixelAdapter = void (*)(uint8_t* out, const uint8_t* row, uint32_t bit, uint32_t count, const uint8_t (*lut)[4]);

// Chosen by the source and destination bits per pixel (destinations of 8, 16, 24 or 32) and
// whether the source has a palette; null for anything else.
PixelAdapter SelectPixelAdapter(uint32_t sourceBits, uint32_t destinationBits, bool sourcePalette);
void BuildAdapterLut(const RGBQUAD* palette, uint32_t entries, uint32_t destinationBits, uint8_t (*lut)[4]);

#endif
