// tone_tables.h: the 256-entry tables of brightness, contrast and gamma that several
// operations build (tone curves, the converter's gamma, the decoders' fix-ups).
#ifndef VLM_FILTERS_TONE_TABLES_H
#define VLM_FILTERS_TONE_TABLES_H

#include <cstdint>

// gamma limited to 0.125..8, contrast to 0..2, brightness to -255..255.
void BuildCorrectionTable(double brightness, double contrast, double gamma, uint8_t table[256]);

#endif
