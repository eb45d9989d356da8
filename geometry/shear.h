// shear.h: shearing rows sideways or columns up and down by whole pixels or with a 10-bit
// sub-pixel blend, into a new frame buffer wide (or tall) enough for the whole result.
#ifndef VLM_GEOMETRY_SHEAR_H
#define VLM_GEOMETRY_SHEAR_H

#include <vector>

#include "core/frame_storage.h"

// Where each line (a row for the sideways shear, a column for the vertical one) of n starts,
// in pixels, and the 1/1024 of a pixel it moves on beyond that when blending; extent is how
// much the sheared side grows.
struct ShearTable {
    uint32_t* offset = nullptr;
    uint16_t* fraction = nullptr;
    uint32_t extent = 0;
};

// Fills a table of n lines for slope s (tan of the angle); the caller owns both arrays.
void BuildShearTable(double slope, uint32_t n, bool blend, ShearTable* table);

// Shears src (pixels of format, 8 to 32 bits each) by degrees (-45..45) into *out, a new buffer
// by the swap rules given; fill is one background pixel in the format's layout. Progress stops
// the work when asked (IMG_E_CANCELLED).
[[nodiscard]] IMG_RESULT ShearFrameBuffer(DFrameBuffer* src, uint32_t format, double degrees, bool vertical,
                                          const uint8_t* fill, bool blend, const SwapParams& swap, DCallback* progress,
                                          DFrameBuffer** out);

#endif
