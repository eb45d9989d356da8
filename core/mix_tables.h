// mix_tables.h: the process-wide read-only tables that mixing reads: the products a*b + 63,
// division by 255 and un-multiplication by alpha. Colour searches use colour_distance.h.
#ifndef VLM_CORE_MIX_TABLES_H
#define VLM_CORE_MIX_TABLES_H

#include <cstdint>

// Index a*256 + b: a*b + 63 for a, b in 0..255.
extern uint16_t MulTable[65536];
// Index x: x / 255, truncated.
extern uint8_t Div255Table[65536];
// Index a*256 + v: the straight value whose product with alpha a gives v (0 where none does).
extern uint8_t UnmulTable[65536];

// Fills the tables; the library object calls it once at load, before any page exists.
void BuildMixingTables();

// s over d with weight a: (a*s + (255 - a)*d + 126) / 255, through two products and one division.
inline uint8_t MixValue(uint32_t s, uint32_t d, uint32_t a) {
    return Div255Table[MulTable[(a << 8) | s] + MulTable[((255u - a) << 8) | d]];
}

#endif
