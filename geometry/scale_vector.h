// scale_vector.h: the scalers' row loops that are chosen by processor tier: the vertical sums of
// source rows and of horizontal passes, the top bytes of the sums, and the B-spline's horizontal
// pass over 3- and 4-byte pixels. Every tier gives the portable body's values.
#ifndef VLM_GEOMETRY_SCALE_VECTOR_H
#define VLM_GEOMETRY_SCALE_VECTOR_H

#include <cstddef>
#include <cstdint>

#include "geometry/scale_tables.h"

// t[i] = row[i] * w (accumulate: t[i] += row[i] * w), for n bytes of a source row.
void WeighBytes(uint32_t* t, const uint8_t* row, uint32_t w, size_t n, bool accumulate);
// t[i] = the sum over r < rows of w[r] * (byte i of the row at first + r * pitch): the vertical
// sums of several rows of one lock in one pass.
void WeighRows(uint32_t* t, const uint8_t* first, int32_t pitch, const uint32_t* w, uint32_t rows, size_t n);
// acc[i] = h[i] * w (or +=), in 32-bit arithmetic.
void WeighWords(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n, bool accumulate);
// out[i] = the four rows' values by their four weights, in unsigned 32-bit arithmetic.
void CombineTaps(uint32_t* out, const uint32_t* const taps[4], const uint32_t w[4], size_t n);
// out[i] = acc[i] >> 24.
void TopBytes(uint8_t* out, const uint32_t* acc, size_t n);

// The B-spline's horizontal pass over pixels of B (3 or 4) bytes, the first C of them weighted:
// h[i * C + k]. h has room for 4 values past its end. rowBytes is what may be read of pixels.
template <uint32_t B, uint32_t C>
void SplineRowBytes(uint32_t* h, const uint8_t* pixels, const SplineEntry* table, uint32_t width, size_t rowBytes);

// Area averaging's horizontal pass over the vertical sums of pixels of B (3 or 4) values, the
// first C of them weighted: h[i * C + k]. Both t and h have room for 4 values past their ends.
template <uint32_t B, uint32_t C>
void AreaRowWords(uint32_t* h, const uint32_t* t, const AreaEntry* table, uint32_t unit, uint32_t width);

#endif
