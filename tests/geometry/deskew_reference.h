// deskew_reference.h: the skew search worked out plainly, pixel by pixel into f64 bins, and pages
// with lines of "text" tilted by a known angle, for the deskew tests.
#ifndef VLM_TESTS_GEOMETRY_DESKEW_REFERENCE_H
#define VLM_TESTS_GEOMETRY_DESKEW_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <vector>

// The row shift of column x for lines slanted by degrees.
inline int64_t ReferenceShift(uint32_t x, double degrees) {
    return int64_t(std::trunc(double(x) * std::tan(degrees * 3.14159265358979323846 / 180.0) + 0.5));
}

// w x h gray pixels, row after row.
struct GrayPixels {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> v;
    uint8_t& At(uint32_t x, uint32_t y) { return v[size_t(y) * w + x]; }
};

inline double ReferenceScore(const GrayPixels& g, double degrees) {
    const int64_t last = ReferenceShift(g.w - 1, degrees);
    const int64_t base = last < 0 ? -last : 0;
    std::vector<double> bins(size_t(g.h + (last < 0 ? -last : last)), 0.0);
    for (uint32_t y = 0; y < g.h; ++y)
        for (uint32_t x = 0; x < g.w; ++x) bins[size_t(int64_t(y) + ReferenceShift(x, degrees) + base)] += g.v[size_t(y) * g.w + x];
    double s = 0;
    for (size_t i = 1; i < bins.size(); ++i) s += (bins[i] - bins[i - 1]) * (bins[i] - bins[i - 1]);
    return s;
}

// The detected angle; g is inverted as the search inverts it.
inline double ReferenceSkew(GrayPixels g) {
    bool uniform = true;
    for (uint8_t p : g.v) uniform = uniform && p == g.v[0];
    if (uniform) return 0;  // a blank page has no lines, whatever its level
    double sum = 0;
    for (uint8_t p : g.v) sum += p;
    if (std::trunc(sum / (double(g.w) * g.h) + 0.5) > 128)
        for (uint8_t& p : g.v) p = uint8_t(255 - p);
    double best = 0, bestScore = 0;
    for (double a = -30; a <= 30; a += 1) {
        const double s = ReferenceScore(g, a);
        if (s > bestScore) best = a, bestScore = s;
    }
    for (double h = 0.5; h >= 0.01; h /= 2) {
        const double b = best, below = ReferenceScore(g, b - h), above = ReferenceScore(g, b + h);
        if (below > bestScore) best = b - h, bestScore = below;
        if (above > bestScore) best = b + h, bestScore = above;
    }
    return best;
}

// Lines two rows thick every `gap` rows across a w x h page, rising to the right by degrees
// (row 0 at the top), drawn along the same shifts the search sums along: ink where lines are,
// paper elsewhere. Lines that would leave the page are cut.
inline GrayPixels TiltedLines(uint32_t w, uint32_t h, double degrees, uint32_t gap, uint8_t ink, uint8_t paper) {
    GrayPixels g{w, h, std::vector<uint8_t>(size_t(w) * h, paper)};
    for (int64_t y0 = -int64_t(2 * h); y0 < int64_t(2 * h); y0 += gap)
        for (uint32_t x = 0; x < w; ++x)
            for (int64_t t = 0; t < 2; ++t) {
                const int64_t y = y0 + t - ReferenceShift(x, degrees);
                if (y >= 0 && y < int64_t(h)) g.At(x, uint32_t(y)) = ink;
            }
    return g;
}

#endif
