// tone_tables.cpp: the correction table, and its exported builder.
#include "filters/tone_tables.h"

#include <cmath>

#include "vlmcore.h"

namespace {
// Builds a 256-byte lookup table by limiting the three settings, then putting each level through
// gamma, contrast and brightness in that order; the exported builder adds only a null check.
double Limit(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
}  // namespace

void BuildCorrectionTable(double brightness, double contrast, double gamma, uint8_t table[256]) {
    const double g = Limit(gamma, 0.125, 8.0), c = Limit(contrast, 0.0, 2.0), b = Limit(brightness, -255.0, 255.0);
    for (int i = 0; i < 256; ++i) {
        double t = g != 1.0 ? 255.0 * std::pow(i / 255.0, 1.0 / g) : double(i);
        // Contrast turns about 127.5: level 100 at contrast 2 gives 72.5, which the rounding below
        // stores as 73.
        if (c != 1.0) t = (t - 127.5) * c + 127.5;
        if (b != 0.0) t += b;
        table[i] = t < 0 ? 0 : uint8_t(std::fmin(255.0, std::floor(t + 0.5)));
    }
}

// Ordinal 198 on Windows.
extern "C" IMG_ORDINAL_API IMG_RESULT IMG_BuildCorrectionTable(double brightness, double contrast, double gamma,
                                                               uint8_t* table) {
    if (!table) return IMG_E_INVALID_ARG;
    BuildCorrectionTable(brightness, contrast, gamma, table);
    return 0;
}
