// fill.h: filling a rectangle of a frame buffer with one colour, one routine per format.
#ifndef VLM_CORE_FILL_H
#define VLM_CORE_FILL_H

#include "vlmrt.h"

// colour: in, the colour argument; out, the resolved colour value (index or level in the low
// bytes for indexed and gray pages). paletteCount: in/out, raised when the colour was appended,
// also by a fill that stopped or failed once it had begun writing rows.
using FillRoutine = IMG_RESULT (*)(DFrameBuffer* fb, const RECT* rect, uint32_t* colour,
                                   uint32_t colourFlags, RGBQUAD* palette, uint32_t* paletteCount,
                                   DCallback* callback);

// The fill routine of a format, or null; needed receives the format given.
FillRoutine SelectFillRoutine(uint32_t format, uint32_t* neededFormat, uint32_t colourFlags);

#endif
