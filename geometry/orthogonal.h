// orthogonal.h: lossless rotations by multiples of 90 degrees and flips, per pixel format,
// chosen by selectors. The load pipeline applies them to freshly decoded pages.
#ifndef VLM_GEOMETRY_ORTHOGONAL_H
#define VLM_GEOMETRY_ORTHOGONAL_H

#include "vlmplugin.h"

// The directions of SelectFlip, in place: a mirror reverses every row, a flip turns the page
// upside down (any direction but the mirror's).
constexpr uint32_t kFlipMirror = 0;
constexpr uint32_t kFlipUpsideDown = 1;
typedef IMG_RESULT (*FlipRoutine)(DFrameBuffer* fb, DCallback* progress);

// The turns of SelectRotation: a quarter turn goes into a destination of swapped size, the half
// turn works in place (destination null).
constexpr uint32_t kTurnQuarterCcw = 0;
constexpr uint32_t kTurnHalf = 1;
constexpr uint32_t kTurnQuarterCw = 2;
typedef IMG_RESULT (*RotateRoutine)(DFrameBuffer* source, DFrameBuffer* destination, DCallback* progress);

// Null when there is no routine; *needed then names the format that has one.
FlipRoutine SelectFlip(uint32_t format, uint32_t direction, uint32_t* needed);
RotateRoutine SelectRotation(uint32_t format, uint32_t code, uint32_t* needed);

#endif
