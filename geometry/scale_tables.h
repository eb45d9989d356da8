// scale_tables.h: the axis tables of the resamplers: nearest-neighbour offsets, the spans and
// edge weights of area averaging and the four taps of the cubic B-spline, all 12-bit fixed point.
#ifndef VLM_GEOMETRY_SCALE_TABLES_H
#define VLM_GEOMETRY_SCALE_TABLES_H

#include <cstdint>

// One on each axis: 4096 is a weight of 1.0, so a horizontal and a vertical weight multiply to 24
// bits and a sum of 255-valued products still fits in 32.
inline constexpr uint32_t kScaleOne = 4096;
inline constexpr uint32_t kScaleShift = 24;

// The source index (relative to the span's integer start) that sample i of n reads, with
// start the span's fraction (a - floor(a)) and step its source pixels per sample.
inline int64_t NearestIndex(uint32_t i, double step, double start) {
    return int64_t(double(i) * step + (start + step * 0.5));
}

// Area averaging: pixel `first` weighs `wFirst`; with count >= 1 pixel first + count weighs
// `wLast` and those between weigh the table's unit weight.
struct AreaEntry {
    uint32_t first;
    uint32_t count;
    uint32_t wFirst, wLast;
};

// For the span [a, b) (a >= 0 relative to nothing: only its fraction and length matter) and n
// samples. `extent` is the span's integer length, ceil(b) - floor(a); every index stays below it.
// Returns the unit weight.
uint32_t BuildAreaTable(double a, double b, uint32_t n, uint32_t extent, AreaEntry* out);

// The cubic B-spline: four taps (as offsets: pixel indices times `scale`, clamped into the
// extent so that edge pixels repeat) and their weights.
struct SplineEntry {
    uint32_t at[4];
    uint32_t w[4];
};

double SplineKernel(double x);

// Horizontal tables take the kernel at f + 1 .. f - 2, vertical ones at -1 - f .. 2 - f; the
// kernel is even, so both give the same weights, but each is taken as written so that the
// rounding is the same one in every case.
enum class SplineAxis { Horizontal, Vertical };
void BuildSplineTable(double a, double b, uint32_t n, uint32_t extent, uint32_t scale, SplineAxis axis,
                      SplineEntry* out);

#endif
