// scale_reference.h: the resampling formulas written out plainly, one destination pixel at a
// time, in 64-bit sums: what the scaling tests hold the library's rows against.
#ifndef VLM_TESTS_GEOMETRY_SCALE_REFERENCE_H
#define VLM_TESTS_GEOMETRY_SCALE_REFERENCE_H

#include <cmath>
#include <cstdint>
#include <vector>

#include "page_pixels.h"

namespace scale_ref {

// The weights total 1024, so a pixel with three equal channels keeps its value: 255 * 1024 >> 10
// is 255.
inline uint8_t Luma(uint32_t b, uint32_t g, uint32_t r) { return uint8_t((306 * r + 601 * g + 117 * b) >> 10); }

// Source pixel (x, y) as a destination pixel of dstFormat (3..6), with `constant` set when its
// alpha is the adapter's 255 rather than a source value.
struct Adapted {
    // Bytes in the destination format's own order; those the format lacks stay zero.
    uint8_t v[4];
    bool constant;
};

inline Adapted Adapt(const Raw& s, const std::vector<RGBQUAD>& pal, uint32_t x, uint32_t y, uint32_t dstFormat) {
    const uint8_t* row = s.Row(y);
    uint32_t b, g, r, a = 255, gray;
    bool alpha = false, grayKnown = false;
    switch (s.format) {
        case 1: {
            // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
            const RGBQUAD& e = pal[(row[x / 8] >> (7 - x % 8)) & 1];
            b = e.rgbBlue, g = e.rgbGreen, r = e.rgbRed;
            break;
        }
        case 2: {
            // The palette must have an entry for each index the source uses.
            const RGBQUAD& e = pal[row[x]];
            b = e.rgbBlue, g = e.rgbGreen, r = e.rgbRed;
            break;
        }
        case 3: b = g = r = gray = row[x], grayKnown = true; break;
        case 4: b = g = r = gray = row[2 * x], a = row[2 * x + 1], alpha = grayKnown = true; break;
        case 5: b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2]; break;
        default: b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2], a = row[4 * x + 3], alpha = true; break;
    }
    // A gray source keeps its stored level; only palette and colour sources go through Luma.
    if (!grayKnown) gray = Luma(b, g, r);
    Adapted out{{0, 0, 0, 0}, false};
    switch (dstFormat) {
        case 3: out.v[0] = uint8_t(gray); break;
        // The source has no alpha of its own here, so 255 was put in and Scale must keep it exact.
        case 4: out.v[0] = uint8_t(gray), out.v[1] = uint8_t(a), out.constant = !alpha; break;
        case 5: out.v[0] = uint8_t(b), out.v[1] = uint8_t(g), out.v[2] = uint8_t(r); break;
        default:
            out.v[0] = uint8_t(b), out.v[1] = uint8_t(g), out.v[2] = uint8_t(r), out.v[3] = uint8_t(a);
            out.constant = !alpha;
    }
    // Same-format scaling weighs every byte: an index or a stored alpha alike.
    if (dstFormat == s.format) out.constant = false;
    return out;
}

// One weighted source index of an axis.
struct Tap {
    int64_t index;
    int64_t weight;
};

// Area averaging along one axis: the source pixels each of the n samples of [a, b) covers.
inline std::vector<std::vector<Tap>> AreaAxis(double a, double b, uint32_t n) {
    std::vector<std::vector<Tap>> out(n);
    const double r = n / (b - a), step = (b - a) / n;
    const int64_t extent = int64_t(std::ceil(b) - std::floor(a));
    // Positions, and so the tap indices, count from floor(a); Scale adds that origin back. p is
    // advanced by adding step, not by multiplying, and its rounding error becomes part of the
    // result.
    double p = a - std::floor(a);
    if (r >= 1) {
        for (uint32_t i = 0; i < n; ++i, p += step) {
            const int64_t first = int64_t(std::floor(p));
            // A sample is at most one pixel wide when enlarging, so it touches two pixels at most.
            // For 2 pixels into 3, sample 1 covers 0.667 to 1.333 and weighs 2048 on either side.
            // The test against extent keeps drift in p from naming a pixel past the end.
            if (p + step > first + 1 && first + 1 < extent) {
                const int64_t w = int64_t((first + 1 - p) * 4096 * r + 0.5);
                out[i] = {{first, w}, {first + 1, 4096 - w}};
            } else {
                out[i] = {{first, 4096}};
            }
        }
        return out;
    }
    const double k = r * 4096;
    // u is the weight of a wholly covered pixel. Rounding up may make the whole pixels alone
    // exceed 4096: at 6 pixels a sample, 682.67 becomes 683 and 6 * 683 = 4098, so u drops to 682.
    int64_t u = int64_t(k + 0.5);
    if (std::floor(step) * u > 4096) u -= 1;
    for (uint32_t i = 0; i < n; ++i) {
        int64_t first = int64_t(std::floor(p));
        int64_t wl = int64_t((first + 1 - p) * k);
        p += step;
        // c is the distance from the first covered pixel to the last, so there are c - 1 whole
        // pixels between them.
        int64_t c = int64_t(std::ceil(p)) - first - 1;
        int64_t wr = int64_t((p - (first + c)) * k);
        // An end so thin that its weight truncates to 0 is dropped, and its whole neighbour
        // becomes the new end with weight u.
        if (wr == 0) c -= 1, wr = u;
        if (wl == 0) c -= 1, first += 1, wl = u;
        // With just two pixels the smaller weight absorbs the rounding, so that the pair totals
        // 4096.
        if (c == 1 && wl + wr != 4096) {
            if (wl <= wr) wl = 4096 - wr;
            else wr = 4096 - wl;
        }
        if (c >= 2) {
            // The two ends share what the whole pixels leave, in proportion to their weights. At 6
            // pixels a sample, u = 682 leaves 4096 - 4 * 682 = 1368; ends of 682 each become 684
            // each, and the total is 4096 again.
            const int64_t rest = 4096 - (c - 1) * u;
            if (wl + wr != rest) {
                if (wl == 0 && wr == 0) wr = rest >> 1, wl = rest - wr;
                else if (wl > wr) wr = (wr * rest + (wl + wr) / 2) / (wl + wr), wl = rest - wr;
                else wl = (wl * rest + (wl + wr) / 2) / (wl + wr), wr = rest - wl;
            }
        }
        if (c == 0) {
            out[i] = {{first, wl}};
        } else {
            out[i].push_back({first, wl});
            for (int64_t m = 1; m < c; ++m) out[i].push_back({first + m, u});
            out[i].push_back({first + c, wr});
        }
    }
    return out;
}

// The cubic B-spline as a sum of truncated cubes, non-zero between -2 and 2 and symmetric: 4/6 at
// 0 and 1/6 at -1 and 1.
inline double BSpline(double x) {
    double v = 0;
    if (x > 1) v = -4 * std::pow(x - 1, 3);
    if (x > 0) v += 6 * std::pow(x, 3);
    if (x > -1) v -= 4 * std::pow(x + 1, 3);
    if (x > -2) v += std::pow(x + 2, 3);
    return v / 6;
}

inline std::vector<std::vector<Tap>> SplineAxis(double a, double b, uint32_t n, bool vertical) {
    std::vector<std::vector<Tap>> out(n);
    const double step = (b - a) / n;
    const int64_t last = int64_t(std::ceil(b) - std::floor(a)) - 1;
    for (uint32_t i = 0; i < n; ++i) {
        // Sample centres are mapped to source pixel centres, hence half a step added and half a
        // pixel taken off. For 6 into 6 this gives p = i and f = 0.
        const double p = i * step + ((a - std::floor(a)) + step * 0.5 - 0.5);
        const int64_t k = int64_t(std::floor(p));
        const double f = p - std::floor(p);
        for (int t = 0; t < 4; ++t) {
            // The two forms are each other's negative, so the symmetric curve gives equal weights
            // in exact arithmetic. They are kept apart because the doubles may round differently.
            const double d = vertical ? (t - 1) - f : f + 1 - t;
            int64_t at = k - 1 + t;
            // Taps beyond the edge repeat the edge pixel, which then appears more than once with
            // its weights adding up.
            at = at < 0 ? 0 : at > last ? last : at;
            // Each weight is rounded on its own and nothing brings the total back to 4096: at f =
            // 0 they are 683, 2731, 683 and 0, which is 4097.
            out[i].push_back({at, int64_t(BSpline(d) * 4096 + 0.5)});
        }
    }
    return out;
}

inline std::vector<std::vector<Tap>> NearestAxis(double a, double b, uint32_t n) {
    std::vector<std::vector<Tap>> out(n);
    const double step = (b - a) / n;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = {{int64_t(i * step + (a - std::floor(a) + step * 0.5)), 4096}};
    return out;
}

// The destination pixels (dstFormat, w x h) of [l, r) x [t, b) of the source, row after row,
// BytesOf(dstFormat) bytes each (1-bit destinations: one byte per pixel, the bit).
inline std::vector<uint8_t> Scale(const Raw& s, const std::vector<RGBQUAD>& pal, double l, double t, double r, double b,
                                  uint32_t dstFormat, uint32_t w, uint32_t h, uint32_t method) {
    const auto xs = method == 0 ? NearestAxis(l, r, w) : method == 1 ? AreaAxis(l, r, w) : SplineAxis(l, r, w, false);
    const auto ys = method == 0 ? NearestAxis(t, b, h) : method == 1 ? AreaAxis(t, b, h) : SplineAxis(t, b, h, true);
    const int64_t x0 = int64_t(std::floor(l)), y0 = int64_t(std::floor(t));
    const uint32_t db = dstFormat == 1 ? 1 : BitsOf(dstFormat) / 8;
    std::vector<uint8_t> out;
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i) {
            // Only the first tap of each axis is read, as indices cannot be averaged; this branch
            // is meant for method 0.
            if (dstFormat <= 2) {  // nearest neighbour keeps indices
                const uint32_t x = uint32_t(x0 + xs[i][0].index), y = uint32_t(y0 + ys[j][0].index);
                const uint8_t* row = s.Row(y);
                out.push_back(dstFormat == 1 ? uint8_t((row[x / 8] >> (7 - x % 8)) & 1) : row[x]);
                continue;
            }
            uint64_t sum[4] = {};
            bool constant = false;
            for (const Tap& ty : ys[j])
                for (const Tap& tx : xs[i]) {
                    const Adapted p = Adapt(s, pal, uint32_t(x0 + tx.index), uint32_t(y0 + ty.index), dstFormat);
                    // Overwritten for each tap without harm: the flag depends on the two formats
                    // alone.
                    constant = p.constant;
                    // Weights of the two axes multiply to a scale of 2^24, which the shift by 24
                    // below removes. Two spline axes at 4097 each still turn 255 into 255, as 255
                    // * 4097 * 4097 stays below 256 * 2^24.
                    for (uint32_t c = 0; c < db; ++c) sum[c] += uint64_t(p.v[c]) * uint64_t(tx.weight * ty.weight);
                }
            for (uint32_t c = 0; c < db; ++c) out.push_back(uint8_t(sum[c] >> 24));
            // The byte just pushed is the alpha. Summing 255s with weights that total slightly
            // under 2^24 would give 254, so an alpha the source never had is set outright.
            if (constant) out.back() = 255;
        }
    return out;
}

}  // namespace scale_ref

#endif
