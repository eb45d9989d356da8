// free_rotate.h: rotation by any angle into a new frame buffer large enough for the whole
// result, sampled by nearest neighbour or bilinear interpolation; deskew calls it too.
#ifndef VLM_GEOMETRY_FREE_ROTATE_H
#define VLM_GEOMETRY_FREE_ROTATE_H

#include "core/frame_storage.h"

// The size of a w x h page turned by degrees; false when a side would not fit a page (2^31).
[[nodiscard]] bool RotatedSize(uint32_t w, uint32_t h, double degrees, uint32_t* rotatedW, uint32_t* rotatedH);

// Turns src (pixels of format, 8 to 32 bits each) by degrees counter-clockwise into *out, a new
// buffer of RotatedSize by the swap rules given; fill is one background pixel in the format's
// layout. The source is read a block at a time, so a swap file need not fit in memory. Progress
// ticks once per tile and does not stop.
[[nodiscard]] IMG_RESULT RotateFrameBuffer(DFrameBuffer* src, uint32_t format, double degrees, const uint8_t* fill,
                                           bool bilinear, const SwapParams& swap, DCallback* progress,
                                           DFrameBuffer** out);

// The same into dst, a buffer of RotatedSize the caller made.
[[nodiscard]] IMG_RESULT RotateInto(DFrameBuffer* src, DFrameBuffer* dst, uint32_t format, double degrees, const uint8_t* fill,
                                    bool bilinear, DCallback* progress);

#endif
