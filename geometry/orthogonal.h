// orthogonal.h: lossless rotations by multiples of 90 degrees and flips, per pixel format,
// chosen by selectors. The load pipeline applies them to freshly decoded pages.
#ifndef VLM_GEOMETRY_ORTHOGONAL_H
#define VLM_GEOMETRY_ORTHOGONAL_H

#include "vlmplugin.h"

// In place: direction 0 mirrors horizontally, any other value flips vertically.
typedef IMG_RESULT (*FlipRoutine)(DFrameBuffer* fb, DCallback* progress);
// Code 0: 90 degrees counter-clockwise, 2: clockwise (into destination, of swapped size);
// 1: 180 degrees in place (destination null).
typedef IMG_RESULT (*RotateRoutine)(DFrameBuffer* source, DFrameBuffer* destination, DCallback* progress);

// Null when there is no routine; *needed then names the format that has one.
FlipRoutine SelectFlip(uint32_t format, uint32_t direction, uint32_t* needed);
RotateRoutine SelectRotation(uint32_t format, uint32_t code, uint32_t* needed);

#endif
