// tone_tables.h: the 256-entry tables that the tone adjustments and several other operations
// build (tone curves, the converter's gamma, the decoders' fix-ups).
#ifndef VLM_CORE_TONE_TABLES_H
#define VLM_CORE_TONE_TABLES_H

#include <cstdint>

// gamma limited to 0.125..8, contrast to 0..2, brightness to -255..255, in that order of steps;
// results rounded half up and limited to 0..255. NaN arguments are the callers' to refuse.
void BuildCorrectionTable(double brightness, double contrast, double gamma, uint8_t table[256]);

// i + shift limited to 0..255, the shift limited to -255..255.
void BuildShiftTable(int32_t shift, uint8_t table[256]);

// The identity outside lo..hi; inside, lo..hi spread over 0..255 in 16.16 fixed point
// (entry v = (16777216 / (hi - lo) * (v - lo)) >> 16, at most 255). Nothing but the identity
// when hi <= lo.
void BuildStretchTable(uint32_t lo, uint32_t hi, uint8_t table[256]);

// The lightness table of the hue, lightness and saturation adjustment: b >= 0 moves every level
// toward 255 by b, b < 0 toward 0; values truncated and limited to 0..255 (b beyond -1..1 would
// leave that range). b must be finite.
void BuildLightnessTable(double b, uint8_t table[256]);

#endif
