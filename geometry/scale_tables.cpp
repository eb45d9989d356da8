// scale_tables.cpp: the axis tables of area averaging and the cubic B-spline, worked out in f64
// and rounded to 12-bit weights exactly once per entry.
#include "geometry/scale_tables.h"

#include <cmath>

namespace {

// a * b / d rounded to the nearest integer (halves away from zero); all three are positive here.
uint32_t MulDivRound(uint32_t a, uint32_t b, uint32_t d) {
    return uint32_t((uint64_t(a) * b + d / 2) / d);
}

// Reduction: every sample covers more than one source pixel.
uint32_t BuildReducing(double start, double step, double r, uint32_t n, uint32_t extent, AreaEntry* out) {
    const double k = r * double(kScaleOne);
    uint32_t u = uint32_t(k + 0.5);
    if (std::floor(step) * u > double(kScaleOne)) --u;
    double p = start;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t first = int64_t(std::floor(p));
        int64_t wl = int64_t((double(first + 1) - p) * k);
        p += step;
        int64_t c = int64_t(std::ceil(p)) - first - 1;
        int64_t wr = int64_t((p - double(first + c)) * k);
        if (wr == 0) --c, wr = u;
        if (wl == 0) --c, ++first, wl = u;
        if (c == 1) {
            if (wl + wr != kScaleOne) {
                if (wl <= wr)
                    wl = kScaleOne - wr;
                else
                    wr = kScaleOne - wl;
            }
        } else if (c >= 2) {
            const int64_t rest = int64_t(kScaleOne) - (c - 1) * int64_t(u);
            if (wl + wr != rest) {
                if (wl == 0 && wr == 0) {
                    wr = rest >> 1;
                    wl = rest - wr;
                } else if (wl > wr) {
                    wr = MulDivRound(uint32_t(wr), uint32_t(rest), uint32_t(wl + wr));
                    wl = rest - wr;
                } else {
                    wl = MulDivRound(uint32_t(wl), uint32_t(rest), uint32_t(wl + wr));
                    wr = rest - wl;
                }
            }
        } else if (c < 0) {
            // Both edges came out empty (a span a rounding step wider than one pixel): the one
            // pixel left carries the whole sample instead of a negative run.
            c = 0, wl = kScaleOne;
        }
        // Rounding at the far end must not reach past the extent.
        const int64_t last = int64_t(extent) - 1;
        if (first > last) first = last;
        if (first < 0) first = 0;
        if (first + c > last) c = last - first;
        out[i] = AreaEntry{uint32_t(first), uint32_t(c), uint32_t(wl), uint32_t(wr)};
    }
    return u;
}

}  // namespace

uint32_t BuildAreaTable(double a, double b, uint32_t n, uint32_t extent, AreaEntry* out) {
    const double span = b - a;
    const double r = double(n) / span, step = span / double(n);
    const double start = a - std::floor(a);
    if (r < 1) return BuildReducing(start, step, r, n, extent, out);
    double p = start;
    for (uint32_t i = 0; i < n; ++i, p += step) {
        uint32_t first = uint32_t(std::floor(p));
        if (first >= extent) first = extent - 1;
        if (p + step > double(first + 1) && first + 1 < extent) {
            const uint32_t w = uint32_t((double(first + 1) - p) * double(kScaleOne) * r + 0.5);
            out[i] = AreaEntry{first, 1, w, kScaleOne - w};
        } else {
            out[i] = AreaEntry{first, 0, kScaleOne, 0};
        }
    }
    return kScaleOne;
}

double SplineKernel(double x) {
    double v = 0;
    if (x > 1) v = -4 * (x - 1) * (x - 1) * (x - 1);
    if (x > 0) v += 6 * x * x * x;
    if (x > -1) v -= 4 * (x + 1) * (x + 1) * (x + 1);
    if (x > -2) v += (x + 2) * (x + 2) * (x + 2);
    return v / 6;
}

void BuildSplineTable(double a, double b, uint32_t n, uint32_t extent, uint32_t scale, SplineAxis axis,
                      SplineEntry* out) {
    const double step = (b - a) / double(n);
    const double offset = (a - std::floor(a)) + step * 0.5 - 0.5;
    const int64_t last = int64_t(extent) - 1;
    for (uint32_t i = 0; i < n; ++i) {
        const double p = double(i) * step + offset;
        const double kf = std::floor(p);
        const double f = p - kf;
        const int64_t k = int64_t(kf);
        SplineEntry& e = out[i];
        for (int t = 0; t < 4; ++t) {
            int64_t at = k - 1 + t;
            at = at < 0 ? 0 : at > last ? last : at;
            e.at[t] = uint32_t(at) * scale;
            const double d = axis == SplineAxis::Horizontal ? f + 1 - t : double(t - 1) - f;
            e.w[t] = uint32_t(SplineKernel(d) * double(kScaleOne) + 0.5);
        }
    }
}
