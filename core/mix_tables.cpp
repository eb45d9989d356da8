// mix_tables.cpp: building the shared mixing tables.
#include "core/mix_tables.h"

#include <cstring>

uint16_t MulTable[65536];
uint8_t Div255Table[65536];
uint8_t UnmulTable[65536];

void BuildMixingTables() {
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t b = 0; b < 256; ++b) MulTable[(a << 8) | b] = uint16_t(a * b + 63);
    for (uint32_t x = 0; x < 65536; ++x) Div255Table[x] = uint8_t(x / 255 > 255 ? 255 : x / 255);

    // For each alpha the products v = (x*a + 126) / 255 come in runs of equal v; the middle of
    // a run is the straight value that best undoes the multiplication.
    std::memset(UnmulTable, 0, sizeof UnmulTable);
    for (uint32_t a = 0; a < 256; ++a) {
        uint32_t x = 0;
        while (x < 256) {
            uint32_t v = (x * a + 126) / 255, end = x + 1;
            while (end < 256 && (end * a + 126) / 255 == v) ++end;
            UnmulTable[(a << 8) | v] = uint8_t((x + end) / 2);
            x = end;
        }
    }
}
