// noise.h: uniform random noise added to the colour bytes of a rectangle, from a generator of
// the calling thread's own, the same numbers on every platform.
#ifndef VLM_FILTERS_NOISE_H
#define VLM_FILTERS_NOISE_H

#include "vlmplugin.h"

constexpr uint32_t kNoiseSameForChannels = 1;  // one offset for B, G and R of a pixel

// Levels and colours (3 to 6); palette indices ask for 24-bit colour, others for 32-bit.
[[nodiscard]] bool SelectNoise(uint32_t format, uint32_t* needed);

// Each colour byte of rect (clipped; null: the whole page) gets the offset
// trunc((r / 32767.0 - 0.5) * amount), clamped to 0..255, r the thread's next random number:
// pixels left to right, rows top to bottom, bytes 0, 1, 2 a draw each unless flags holds
// kNoiseSameForChannels. Progress one tick a row (a stop request is not heeded). r comes from
// the C run-time's linear congruential generator (state * 214013 + 2531011, 15 bits from bit
// 16), one state per thread, starting at 1 and never reseeded.
[[nodiscard]] IMG_RESULT AddNoise(DFrameBuffer* fb, uint32_t format, const RECT* rect, int32_t amount, uint32_t flags,
                                  DCallback* progress);

#endif
