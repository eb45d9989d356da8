// scale_vector.cpp: the portable, 128-bit (SSE2, SSSE3, SSE4.1) and AVX2 bodies of the scalers'
// tiered row loops. The integer sums are exact in all of them, so the tiers agree to the byte.
#include "geometry/scale_vector.h"

#include "core/cpu_dispatch.h"
#include "geometry/scale_kernels.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
// SSE2 is part of the x86-64 baseline, so the SSE2 bodies below need no target attribute and are
// compiled whenever this macro is set.
#  define VLM_SCALE_SSE 1
#  include <immintrin.h>
// The attribute turns on the instruction set for one function, so the file builds without global
// flags. Such a function may run only after ActiveCpuTier() has confirmed the tier; on an older
// processor it would raise an illegal instruction.
#  define VLM_SSSE3 __attribute__((target("ssse3")))
#  define VLM_SSE41 __attribute__((target("sse4.1")))
#endif
#if defined(VLM_SCALE_SSE) && !defined(_WIN32) && !defined(__clang__)
// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as for over-compositing.
#  define VLM_SCALE_AVX2 1
#  define VLM_AVX2 __attribute__((target("avx2")))
#endif

namespace {

// Serves both as the lowest tier and as the tail of the vector versions, so n may be smaller than
// a vector or zero. Without accumulate the old contents of t are overwritten, so the first row of
// a sum needs no cleared buffer.
void WeighBytesPortable(uint32_t* t, const uint8_t* row, uint32_t w, size_t n, bool accumulate) {
    if (accumulate)
        for (size_t i = 0; i < n; ++i) t[i] += row[i] * w;
    else
        for (size_t i = 0; i < n; ++i) t[i] = row[i] * w;
}

// Works down one column at a time, starting at column `from`, so a vector version can hand over
// the columns it did not reach. With bytes 10 and 20 under weights 1024 and 3072 the sum is 10240
// + 61440 = 71680. Zero rows give zero sums.
void WeighRowsPortable(uint32_t* t, const uint8_t* first, int32_t pitch, const uint32_t* w, uint32_t rows, size_t from,
                       size_t n) {
    for (size_t i = from; i < n; ++i) {
        uint32_t sum = 0;
        const uint8_t* p = first + i;
        for (uint32_t r = 0; r < rows; ++r, p += pitch) sum += *p * w[r];
        t[i] = sum;
    }
}

// Second weighting, applied to sums that already carry 12 fraction bits. The largest full-weight
// value, 255 * 4096 = 1044480, times 4096 is 4278190080, which still fits in 32 unsigned bits but
// not in 31, so these words must stay unsigned.
void WeighWordsPortable(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n, bool accumulate) {
    if (accumulate)
        for (size_t i = 0; i < n; ++i) acc[i] += h[i] * w;
    else
        for (size_t i = 0; i < n; ++i) acc[i] = h[i] * w;
}

// Blends four rows of words, column by column, from `from` onwards. The taps are only read, so the
// same row may stand in for several of them.
void CombinePortable(uint32_t* out, const uint32_t* const taps[4], const uint32_t w[4], size_t from, size_t n) {
    const uint32_t *a = taps[0], *b = taps[1], *c = taps[2], *d = taps[3];
    for (size_t i = from; i < n; ++i) out[i] = a[i] * w[0] + b[i] * w[1] + c[i] * w[2] + d[i] * w[3];
}

// The offsets in e.at are added to the byte pointer as they are, since the table has already
// multiplied them by its scale. C values are read per tap, so a 4-to-3 row leaves the fourth byte
// alone.
template <uint32_t B, uint32_t C>
inline void SplinePixel(uint32_t* h, const uint8_t* pixels, const SplineEntry& e) {
    const uint8_t *p0 = pixels + e.at[0], *p1 = pixels + e.at[1], *p2 = pixels + e.at[2], *p3 = pixels + e.at[3];
    for (uint32_t k = 0; k < C; ++k) h[k] = p0[k] * e.w[0] + p1[k] * e.w[1] + p2[k] * e.w[2] + p3[k] * e.w[3];
}

#ifdef VLM_SCALE_SSE

// The 128-bit bodies, for processors (and the Windows build) without the 256-bit ones: the same
// sums four or eight at a time. Bytes widen by unpacking with zero; (value, 0) or (row, next
// row) pairs of 16-bit lanes go through madd.
void WeighBytesSse2(uint32_t* t, const uint8_t* row, uint32_t w, size_t n, bool accumulate) {
    // Each 32-bit lane holds w in its low 16 bits and zero above. madd treats the halves as
    // signed, so w has to stay below 32768; 4096 does.
    const __m128i weight = _mm_set1_epi32(int32_t(w)), zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int32_t word;
        // Copies exactly four bytes, so the load needs no alignment and reads nothing beyond the
        // bytes being weighed.
        std::memcpy(&word, row + i, 4);
        const __m128i v = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero);
        __m128i p = _mm_madd_epi16(v, weight);
        __m128i* at = reinterpret_cast<__m128i*>(t + i);
        if (accumulate) p = _mm_add_epi32(p, _mm_loadu_si128(at));
        _mm_storeu_si128(at, p);
    }
    // The remaining zero to three bytes go through the plain loop with the same accumulate flag,
    // so the tail is added or overwritten just as the vector part was.
    WeighBytesPortable(t + i, row + i, w, n - i, accumulate);
}

void WeighRowsSse2(uint32_t* t, const uint8_t* first, int32_t pitch, const uint32_t* w, uint32_t rows, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i lo = zero, hi = zero;
        const uint8_t* p = first + i;
        // The step is widened to 64 bits before doubling, so a large pitch cannot overflow
        // int32_t; a negative pitch walks upwards in memory.
        for (uint32_t r = 0; r < rows; r += 2, p += 2 * int64_t(pitch)) {
            const bool pair = r + 1 < rows;
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            // For an odd last row, b repeats a rather than loading the row after it, which may lie
            // outside the image. Its weight is zero, so the repeated bytes add nothing.
            const __m128i b = pair ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)) : a;
            // The shift binds tighter than the OR, so the second weight lands in the upper 16
            // bits: 1024 and 3072 give 0x0C000400. That matches the interleaving below, where the
            // byte of row r is the lower half of each pair.
            const __m128i weights = _mm_set1_epi32(int32_t(w[r] | (pair ? w[r + 1] : 0) << 16));
            const __m128i ab = _mm_unpacklo_epi8(a, b);
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi8(ab, zero), weights));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi8(ab, zero), weights));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i + 4), hi);
    }
    // Takes the unshifted pointers plus the start column i, unlike the byte and word versions,
    // which advance their pointers and shorten n.
    WeighRowsPortable(t, first, pitch, w, rows, i, n);
}

// The top bytes are at most 255, so the signed 32-to-16 pack keeps them.
size_t TopBytesSse2(uint8_t* out, const uint32_t* acc, size_t n) {
    // Handles whole blocks of 16 and returns how many bytes were written, zero when n is below 16.
    // The caller has to finish the rest.
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
#define VLM_TOP(k) _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + i + (k))), 24)
        const __m128i lo = _mm_packs_epi32(VLM_TOP(0), VLM_TOP(4)), hi = _mm_packs_epi32(VLM_TOP(8), VLM_TOP(12));
#undef VLM_TOP
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    return i;
}

// The words in h can exceed 16 bits, so madd will not do and the 32-bit mullo of SSE4.1 is
// required. It keeps the low 32 bits, which are the same for signed and unsigned factors, so the
// result equals the plain uint32_t product.
VLM_SSE41 void WeighWordsSse41(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n, bool accumulate) {
    const __m128i weight = _mm_set1_epi32(int32_t(w));
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i p = _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)), weight);
        __m128i* at = reinterpret_cast<__m128i*>(acc + i);
        if (accumulate) p = _mm_add_epi32(p, _mm_loadu_si128(at));
        _mm_storeu_si128(at, p);
    }
    WeighWordsPortable(acc + i, h + i, w, n - i, accumulate);
}

// Adds the products in pairs rather than left to right. Unsigned sums modulo 2^32 do not depend on
// order, so the result still matches CombinePortable.
VLM_SSE41 void CombineSse41(uint32_t* out, const uint32_t* const taps[4], const uint32_t w[4], size_t n) {
    const __m128i w0 = _mm_set1_epi32(int32_t(w[0])), w1 = _mm_set1_epi32(int32_t(w[1])),
                  w2 = _mm_set1_epi32(int32_t(w[2])), w3 = _mm_set1_epi32(int32_t(w[3]));
    const uint32_t *a = taps[0], *b = taps[1], *c = taps[2], *d = taps[3];
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
#define VLM_AT(p) _mm_loadu_si128(reinterpret_cast<const __m128i*>((p) + i))
        const __m128i ab = _mm_add_epi32(_mm_mullo_epi32(VLM_AT(a), w0), _mm_mullo_epi32(VLM_AT(b), w1));
        const __m128i cd = _mm_add_epi32(_mm_mullo_epi32(VLM_AT(c), w2), _mm_mullo_epi32(VLM_AT(d), w3));
#undef VLM_AT
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(ab, cd));
    }
    CombinePortable(out, taps, w, i, n);
}

// One pixel's channels in the four lanes, each tap's four values (the next pixel's first in
// lane 3 for 3-value pixels, unused) by its weight.
template <uint32_t B, uint32_t C>
VLM_SSE41 void AreaRowWordsSse41(uint32_t* h, const uint32_t* t, const AreaEntry* table, uint32_t unit, uint32_t width) {
    const __m128i u = _mm_set1_epi32(int32_t(unit));
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const AreaEntry& e = table[i];
        // e.first counts pixels and is scaled to words here, unlike the spline offsets, which
        // arrive already scaled. Each load takes four words, so with B of 3 the buffer t must be
        // readable one word past its last pixel.
        const uint32_t* p = t + size_t(e.first) * B;
#define VLM_AT(q) _mm_loadu_si128(reinterpret_cast<const __m128i*>(q))
        __m128i s = _mm_mullo_epi32(VLM_AT(p), _mm_set1_epi32(int32_t(e.wFirst)));
        // With count 0 the sample lies in one pixel and wLast is not used. With count 3, pixel 0
        // takes wFirst, pixels 1 and 2 take the unit weight and pixel 3 takes wLast.
        if (e.count) {
            for (uint32_t m = 1; m < e.count; ++m) s = _mm_add_epi32(s, _mm_mullo_epi32(VLM_AT(p + m * B), u));
            s = _mm_add_epi32(s, _mm_mullo_epi32(VLM_AT(p + e.count * B), _mm_set1_epi32(int32_t(e.wLast))));
        }
#undef VLM_AT
        // Writes four words even when C is 3. The next pixel overwrites the surplus one, so pixels
        // must be produced left to right, and h needs room for one word after the last pixel.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), s);
    }
}

// Four neighbouring pixels' bytes with each channel's pairs side by side: (p0, p1) by (w0, w1)
// and (p2, p3) by (w2, w3), added.
template <uint32_t B, uint32_t C>
VLM_SSSE3 void SplineRowSsse3(uint32_t* h, const uint8_t* pixels, const SplineEntry* table, uint32_t width,
                              size_t rowBytes) {
    // An index of -1 makes the shuffle write a zero byte. For 3-byte pixels this blanks the fourth
    // lane, so the neighbouring pixel's byte does not leak into the sums.
    const __m128i pairs = B == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1)
                                 : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const SplineEntry& e = table[i];
        // A clamped tap shortens the distance between first and last: with B of 4, offsets 0, 0,
        // 4, 8 span 8 instead of 12. The second test guards the 16-byte load: in a 30-byte row of
        // 3-byte pixels, taps from offset 15 end at byte 27, but the load would reach 31.
        if (e.at[3] != e.at[0] + 3 * B || e.at[0] + 16 > rowBytes) {
            SplinePixel<B, C>(h, pixels, e);
            continue;
        }
        const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + e.at[0])), pairs);
        // Both weights of a pair share one 32-bit lane, which works because the kernel peaks at
        // 2/3, about 2731 of 4096, well inside a signed 16-bit half.
        const __m128i w01 = _mm_set1_epi32(int32_t(e.w[0] | e.w[1] << 16)), w23 = _mm_set1_epi32(int32_t(e.w[2] | e.w[3] << 16));
        const __m128i sum = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(px, zero), w01),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), w23));
        // As in the area row, four words are stored for C values, so h needs one spare word at its
        // end when C is 3.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), sum);
    }
}

#endif

#ifdef VLM_SCALE_AVX2

VLM_AVX2 void WeighBytesAvx2(uint32_t* t, const uint8_t* row, uint32_t w, size_t n, bool accumulate) {
    // madd of (byte, 0) pairs with (w, 0): one exact 32-bit product per lane.
    const __m256i weight = _mm256_set1_epi32(int32_t(w));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Loads just eight bytes and widens them straight to eight 32-bit lanes in order, so no
        // lane fix-up is needed.
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i)));
        __m256i p = _mm256_madd_epi16(v, weight);
        __m256i* at = reinterpret_cast<__m256i*>(t + i);
        if (accumulate) p = _mm256_add_epi32(p, _mm256_loadu_si256(at));
        _mm256_storeu_si256(at, p);
    }
    WeighBytesPortable(t + i, row + i, w, n - i, accumulate);
}

// Two rows at a time: their bytes interleaved and widened to 16 bits, multiplied-and-added by
// the pair of their weights; an odd last row is paired with weight 0.
VLM_AVX2 void WeighRowsAvx2(uint32_t* t, const uint8_t* first, int32_t pitch, const uint32_t* w, uint32_t rows,
                            size_t n) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        const uint8_t* p = first + i;
        for (uint32_t r = 0; r < rows; r += 2, p += 2 * int64_t(pitch)) {
            const bool pair = r + 1 < rows;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch)) : a;
            const __m256i weights = _mm256_set1_epi32(int32_t(w[r] | (pair ? w[r + 1] : 0) << 16));
            // The bytes are interleaved in 128-bit registers and only then widened. Unpacking
            // 256-bit registers would work within each half and leave the columns out of order;
            // this way lo holds columns 0 to 7 and hi 8 to 15.
            lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), weights));
            hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)), weights));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + i + 8), hi);
    }
    WeighRowsPortable(t, first, pitch, w, rows, i, n);
}

// Same low-32-bit multiplication as the SSE4.1 body, eight words at a time, with up to seven left
// for the plain loop.
VLM_AVX2 void WeighWordsAvx2(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n, bool accumulate) {
    const __m256i weight = _mm256_set1_epi32(int32_t(w));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i p = _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i)), weight);
        __m256i* at = reinterpret_cast<__m256i*>(acc + i);
        if (accumulate) p = _mm256_add_epi32(p, _mm256_loadu_si256(at));
        _mm256_storeu_si256(at, p);
    }
    WeighWordsPortable(acc + i, h + i, w, n - i, accumulate);
}

// Has to give the same words as CombinePortable, which finishes the columns after the last full
// group of eight.
VLM_AVX2 void CombineAvx2(uint32_t* out, const uint32_t* const taps[4], const uint32_t w[4], size_t n) {
    const __m256i w0 = _mm256_set1_epi32(int32_t(w[0])), w1 = _mm256_set1_epi32(int32_t(w[1])),
                  w2 = _mm256_set1_epi32(int32_t(w[2])), w3 = _mm256_set1_epi32(int32_t(w[3]));
    const uint32_t *a = taps[0], *b = taps[1], *c = taps[2], *d = taps[3];
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
#define VLM_AT(p) _mm256_loadu_si256(reinterpret_cast<const __m256i*>((p) + i))
        const __m256i ab = _mm256_add_epi32(_mm256_mullo_epi32(VLM_AT(a), w0), _mm256_mullo_epi32(VLM_AT(b), w1));
        const __m256i cd = _mm256_add_epi32(_mm256_mullo_epi32(VLM_AT(c), w2), _mm256_mullo_epi32(VLM_AT(d), w3));
        const __m256i s = _mm256_add_epi32(ab, cd);
#undef VLM_AT
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), s);
    }
    CombinePortable(out, taps, w, i, n);
}

VLM_AVX2 size_t TopBytesAvx2(uint8_t* out, const uint32_t* acc, size_t n) {
    // The 256-bit packs work on each half separately, so the groups of four bytes come out as 0,
    // 8, 16, 24, 4, 12, 20, 28 by first index. This permutation puts them back in ascending order;
    // without it the pixels would be shuffled.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
#define VLM_TOP(k) _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + i + (k))), 24)
        const __m256i lo = _mm256_packus_epi32(VLM_TOP(0), VLM_TOP(8));
        const __m256i hi = _mm256_packus_epi32(VLM_TOP(16), VLM_TOP(24));
#undef VLM_TOP
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), bytes);
    }
    return i;
}

// Four neighbouring pixels' bytes, each channel's pair side by side, widened to 16 bits and
// multiplied-and-added by the pairs of weights: (p0, p1) by (w0, w1) in the low half, (p2, p3) by
// (w2, w3) in the high half; the halves added give the four channels.
template <uint32_t B, uint32_t C>
VLM_AVX2 void SplineRowAvx2(uint32_t* h, const uint8_t* pixels, const SplineEntry* table, uint32_t width,
                            size_t rowBytes) {
    const __m128i pairs = B == 3 ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, -1, -1, 6, 9, 7, 10, 8, 11, -1, -1)
                                 : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (uint32_t i = 0; i < width; ++i, h += C) {
        const SplineEntry& e = table[i];
        // Taps clamped at an edge, or 16 bytes that would read past the row: the plain sums.
        if (e.at[3] != e.at[0] + 3 * B || e.at[0] + 16 > rowBytes) {
            SplinePixel<B, C>(h, pixels, e);
            continue;
        }
        const __m128i px = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + e.at[0])), pairs);
        // The first four lanes carry w0 and w1, the last four w2 and w3, because widening px puts
        // the bytes of pixels 0 and 1 in the low half and those of 2 and 3 in the high half.
        const __m256i w = _mm256_setr_epi32(int32_t(e.w[0] | e.w[1] << 16), int32_t(e.w[0] | e.w[1] << 16),
                                            int32_t(e.w[0] | e.w[1] << 16), int32_t(e.w[0] | e.w[1] << 16),
                                            int32_t(e.w[2] | e.w[3] << 16), int32_t(e.w[2] | e.w[3] << 16),
                                            int32_t(e.w[2] | e.w[3] << 16), int32_t(e.w[2] | e.w[3] << 16));
        const __m256i s = _mm256_madd_epi16(_mm256_cvtepu8_epi16(px), w);
        const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), sum);
    }
}

#endif

}  // namespace

// There is no separate AVX2 body: the test is "at least SSE4.1", so the AVX2 tier takes the
// 128-bit one too. Callers must allow for its four-word loads and stores whichever tier runs.
template <uint32_t B, uint32_t C>
void AreaRowWords(uint32_t* h, const uint32_t* t, const AreaEntry* table, uint32_t unit, uint32_t width) {
#ifdef VLM_SCALE_SSE
    if (ActiveCpuTier() >= CpuTier::Sse41) return AreaRowWordsSse41<B, C>(h, t, table, unit, width);
#endif
    AreaRow<B, C>(h, t, table, unit, width);
}

// The template body lives in this source file, so other files can link only against the pixel
// layouts instantiated here. A new pair of B and C needs its own line.
template void AreaRowWords<3, 3>(uint32_t*, const uint32_t*, const AreaEntry*, uint32_t, uint32_t);
template void AreaRowWords<4, 4>(uint32_t*, const uint32_t*, const AreaEntry*, uint32_t, uint32_t);
template void AreaRowWords<4, 3>(uint32_t*, const uint32_t*, const AreaEntry*, uint32_t, uint32_t);

// Tiers are tested from widest to narrowest. Since each test is "at least", putting SSE2 first
// would keep the AVX2 body from ever being chosen.
void WeighBytes(uint32_t* t, const uint8_t* row, uint32_t w, size_t n, bool accumulate) {
#ifdef VLM_SCALE_AVX2
    if (ActiveCpuTier() >= CpuTier::Avx2) return WeighBytesAvx2(t, row, w, n, accumulate);
#endif
#ifdef VLM_SCALE_SSE
    if (ActiveCpuTier() >= CpuTier::Sse2) return WeighBytesSse2(t, row, w, n, accumulate);
#endif
    WeighBytesPortable(t, row, w, n, accumulate);
}

void WeighRows(uint32_t* t, const uint8_t* first, int32_t pitch, const uint32_t* w, uint32_t rows, size_t n) {
#ifdef VLM_SCALE_AVX2
    if (ActiveCpuTier() >= CpuTier::Avx2) return WeighRowsAvx2(t, first, pitch, w, rows, n);
#endif
#ifdef VLM_SCALE_SSE
    if (ActiveCpuTier() >= CpuTier::Sse2) return WeighRowsSse2(t, first, pitch, w, rows, n);
#endif
    WeighRowsPortable(t, first, pitch, w, rows, 0, n);
}

// The 128-bit body needs SSE4.1 for its multiplication, so the SSE2 and SSSE3 tiers run the
// portable loop here, unlike in WeighBytes and WeighRows.
void WeighWords(uint32_t* acc, const uint32_t* h, uint32_t w, size_t n, bool accumulate) {
#ifdef VLM_SCALE_AVX2
    if (ActiveCpuTier() >= CpuTier::Avx2) return WeighWordsAvx2(acc, h, w, n, accumulate);
#endif
#ifdef VLM_SCALE_SSE
    if (ActiveCpuTier() >= CpuTier::Sse41) return WeighWordsSse41(acc, h, w, n, accumulate);
#endif
    WeighWordsPortable(acc, h, w, n, accumulate);
}

void CombineTaps(uint32_t* out, const uint32_t* const taps[4], const uint32_t w[4], size_t n) {
#ifdef VLM_SCALE_AVX2
    if (ActiveCpuTier() >= CpuTier::Avx2) return CombineAvx2(out, taps, w, n);
#endif
#ifdef VLM_SCALE_SSE
    if (ActiveCpuTier() >= CpuTier::Sse41) return CombineSse41(out, taps, w, n);
#endif
    CombinePortable(out, taps, w, 0, n);
}

void TopBytes(uint8_t* out, const uint32_t* acc, size_t n) {
    size_t i = 0;
#ifdef VLM_SCALE_AVX2
    if (ActiveCpuTier() >= CpuTier::Avx2) i = TopBytesAvx2(out, acc, n);
#endif
#ifdef VLM_SCALE_SSE
    // TopBytesSse2 starts at index 0, so it is tried only if nothing has been written yet. For n =
    // 20 on AVX2 the wide loop does nothing, this one writes 16 and the plain loop 4; for n = 40
    // the wide loop writes 32 and the plain loop the other 8.
    if (!i && ActiveCpuTier() >= CpuTier::Sse2) i = TopBytesSse2(out, acc, n);
#endif
    // Drops the 24 fraction bits without rounding: 4278190080, full white at full weight, gives
    // exactly 255.
    for (; i < n; ++i) out[i] = uint8_t(acc[i] >> kScaleShift);
}

// rowBytes is the number of bytes readable from `pixels`. Too large a value would let the 16-byte
// loads run past the row; a smaller one merely sends more pixels through SplinePixel, with the
// same sums.
template <uint32_t B, uint32_t C>
void SplineRowBytes(uint32_t* h, const uint8_t* pixels, const SplineEntry* table, uint32_t width, size_t rowBytes) {
#ifdef VLM_SCALE_AVX2
    if (ActiveCpuTier() >= CpuTier::Avx2) return SplineRowAvx2<B, C>(h, pixels, table, width, rowBytes);
#endif
#ifdef VLM_SCALE_SSE
    if (ActiveCpuTier() >= CpuTier::Ssse3) return SplineRowSsse3<B, C>(h, pixels, table, width, rowBytes);
#endif
    (void)rowBytes;  // the plain sums read only the taps
    for (uint32_t i = 0; i < width; ++i, h += C) SplinePixel<B, C>(h, pixels, table[i]);
}

template void SplineRowBytes<3, 3>(uint32_t*, const uint8_t*, const SplineEntry*, uint32_t, size_t);
template void SplineRowBytes<4, 4>(uint32_t*, const uint8_t*, const SplineEntry*, uint32_t, size_t);
template void SplineRowBytes<4, 3>(uint32_t*, const uint8_t*, const SplineEntry*, uint32_t, size_t);
