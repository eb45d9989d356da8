// tone_tables.cpp: the correction, shift, stretch and lightness tables, and the correction
// table's exported builder.
#include "core/tone_tables.h"

#include <cmath>

#include "vlmcore.h"

namespace {
double Limit(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Truncation toward zero limited to 0..255, without converting an out-of-range double.
uint8_t TruncatedByte(double v) {
    // Written as a negated test so that a NaN, which fails the comparison, gives 0 and never
    // reaches the int conversion.
    if (!(v > 0.0)) return 0;
    return v >= 255.0 ? 255 : uint8_t(int(v));
}
}  // namespace

void BuildCorrectionTable(double brightness, double contrast, double gamma, uint8_t table[256]) {
    const double g = Limit(gamma, 0.125, 8.0), c = Limit(contrast, 0.0, 2.0), b = Limit(brightness, -255.0, 255.0);
    for (int i = 0; i < 256; ++i) {
        // A gamma above 1 lifts the middle levels and keeps 0 and 255: with gamma 2, level 64
        // becomes 127.75 and is stored as 128.
        double t = g != 1.0 ? 255.0 * std::pow(i / 255.0, 1.0 / g) : double(i);
        // The pivot is mid-scale, so contrast 0 sends every level to 127.5, stored as 128 if
        // brightness adds nothing.
        if (c != 1.0) t = (t - 127.5) * c + 127.5;
        if (b != 0.0) t += b;
        table[i] = t < 0 ? 0 : uint8_t(std::fmin(255.0, std::floor(t + 0.5)));
    }
}

void BuildShiftTable(int32_t shift, uint8_t table[256]) {
    // Limiting the shift first keeps i + v from overflowing; at 255 either way the table is
    // already flat.
    const int32_t v = shift < -255 ? -255 : shift > 255 ? 255 : shift;
    for (int32_t i = 0; i < 256; ++i) {
        const int32_t t = i + v;
        table[i] = uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
    }
}

void BuildStretchTable(uint32_t lo, uint32_t hi, uint8_t table[256]) {
    // Filled before the range check, so an early return still leaves a complete table.
    for (uint32_t i = 0; i < 256; ++i) table[i] = uint8_t(i);
    if (hi <= lo || hi > 255) return;
    // For lo 50 and hi 150 the step is 167772: level 100 gives 127 and level 150 gives 255. A span
    // that divides evenly, such as 128, reaches 256 at hi, hence the cap below.
    const uint32_t step = 16777216u / (hi - lo);
    for (uint32_t v = lo; v <= hi; ++v) {
        const uint32_t t = uint32_t((uint64_t(step) * (v - lo)) >> 16);
        table[v] = uint8_t(t < 255 ? t : 255);
    }
}

void BuildLightnessTable(double b, uint8_t table[256]) {
    for (int i = 0; i < 256; ++i)
        table[i] = TruncatedByte(b >= 0 ? (i * (1.0 - b) / 255.0 + b) * 255.0 : i * (1.0 + b));
}

// Ordinal 198 on Windows. A NaN would slip through every limit and fill the table with 255s.
extern "C" IMG_ORDINAL_API IMG_RESULT IMG_BuildCorrectionTable(double brightness, double contrast, double gamma,
                                                               uint8_t* table) {
    // Infinities pass this check and end at the limits.
    if (!table || std::isnan(brightness) || std::isnan(contrast) || std::isnan(gamma)) return IMG_E_INVALID_ARG;
    BuildCorrectionTable(brightness, contrast, gamma, table);
    return 0;
}
