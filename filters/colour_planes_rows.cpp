// colour_planes_rows.cpp: the split's row body by processor tier. YCbCr, the model the split is
// used for most, has an AVX2 body that works in 32-bit fixed point (24 fraction bits) and checks
// that each result lies clear of a whole number by more than the fixed point can be off; a block
// of eight pixels where one does not is done again in double precision, so that the bytes are
// those of the double formulas exactly. The other models take the plain loop.
#include "core/cpu_dispatch.h"
#include "filters/colour_planes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) && !defined(__clang__)
// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as for over-compositing.
#  define VLM_PLANES_AVX2 1
#  include <immintrin.h>
#  define VLM_AVX2 __attribute__((target("avx2")))
#endif

#ifdef VLM_PLANES_AVX2
namespace {

// The three planes as linear forms of B, G and R with 2^24 as one, each coefficient the nearest
// integer to the real product of the formulas' constants (long double: exact to far below a
// unit). A form is off its real value by at most half a unit per coefficient and channel level,
// 3 * 255 / 2 < 400 units, and the real value is within 10^-12 of the double evaluation, far
// below one unit (2^-24 = 6 * 10^-8).
struct FixedForms {
    int32_t y[3], cb[3], cr[3];  // coefficients of B, G, R
    int32_t offset;              // 128
};

int32_t Fixed(long double v) {
    const long double scaled = v * 16777216.0L;
    return int32_t(scaled < 0 ? scaled - 0.5L : scaled + 0.5L);
}

FixedForms MakeForms() {
    const long double yb = 0.114, yg = 0.587, yr = 0.299, kb = 0.565, kr = 0.713;
    FixedForms f;
    f.y[0] = Fixed(yb), f.y[1] = Fixed(yg), f.y[2] = Fixed(yr);
    // Cb = (B - Y) * 0.565 + 128 and Cr = (R - Y) * 0.713 + 128, Y expanded.
    f.cb[0] = Fixed(kb * (1 - yb)), f.cb[1] = Fixed(-kb * yg), f.cb[2] = Fixed(-kb * yr);
    f.cr[0] = Fixed(-kr * yb), f.cr[1] = Fixed(-kr * yg), f.cr[2] = Fixed(kr * (1 - yr));
    f.offset = int32_t(128u << 24);
    return f;
}

const FixedForms kForms = MakeForms();
constexpr int32_t kMargin = 400;

// Every value lies in [0, 256) * 2^24 (Y in 0..255, Cb in 0.35..255.65, Cr in 0.54..255.45), so
// the sums wrap around 2^32 only on the way and end exact; none reaches 256, so no result needs
// limiting. The forms are kept raised by the margin: a form is settled when its fraction is at
// least twice the margin (the real value then lies in the same whole number as the form), and
// the smallest fraction of all three planes of a block tells whether they all are. A form
// within the margin of 0 wraps, and shows as unsettled too.
VLM_AVX2 inline __m256i Form(__m256i b, __m256i g, __m256i r, const int32_t* k, int32_t offset) {
    __m256i s = _mm256_mullo_epi32(b, _mm256_set1_epi32(k[0]));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(g, _mm256_set1_epi32(k[1])));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(r, _mm256_set1_epi32(k[2])));
    return _mm256_add_epi32(s, _mm256_set1_epi32(offset + kMargin));
}

// The three raised forms of eight pixels (four in each 128-bit lane) and their least fraction.
struct EightPixels {
    __m256i y, cb, cr, fraction;
};

template <uint32_t Stride>
VLM_AVX2 inline EightPixels Forms(const uint8_t* src, __m256i cb, __m256i cg, __m256i cr) {
    const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 4 * Stride),
                                          reinterpret_cast<const __m128i*>(src));
    const __m256i b = _mm256_shuffle_epi8(v, cb), g = _mm256_shuffle_epi8(v, cg), r = _mm256_shuffle_epi8(v, cr);
    const __m256i fractions = _mm256_set1_epi32(0xFFFFFF);
    EightPixels e;
    e.y = Form(b, g, r, kForms.y, 0);
    e.cb = Form(b, g, r, kForms.cb, kForms.offset);
    e.cr = Form(b, g, r, kForms.cr, kForms.offset);
    e.fraction = _mm256_min_epu32(_mm256_and_si256(e.y, fractions),
                                  _mm256_min_epu32(_mm256_and_si256(e.cb, fractions), _mm256_and_si256(e.cr, fractions)));
    return e;
}

template <uint32_t Stride>
VLM_AVX2 void YcbcrRowAvx2(const uint8_t* src, uint32_t count, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
    // Each 128-bit lane holds four pixels; the controls spread one channel of them into the low
    // bytes of four 32-bit words.
    constexpr int8_t s = int8_t(Stride);
    const __m256i cb = _mm256_setr_epi8(0, -1, -1, -1, s, -1, -1, -1, 2 * s, -1, -1, -1, 3 * s, -1, -1, -1, 0, -1, -1, -1, s,
                                        -1, -1, -1, 2 * s, -1, -1, -1, 3 * s, -1, -1, -1);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i cg = _mm256_add_epi8(cb, one), cr = _mm256_add_epi8(cg, one);
    const __m256i least = _mm256_set1_epi32(2 * kMargin);
    // Lane order after packing sixteen pixels: (Y 0-3, Y 8-11, Cb 0-3, Cb 8-11 | Y 4-7, Y 12-15, ...)
    // as 32-bit groups, gathered to sixteen bytes a plane.
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Sixteen pixels a step; the second half of a 24-bit step reads 28 bytes from its start.
    constexpr uint32_t reach = Stride == 3 ? 18 : 16;
    uint32_t i = 0;
    for (; i + reach <= count; i += 16, src += 16 * Stride) {
        const EightPixels a = Forms<Stride>(src, cb, cg, cr), b = Forms<Stride>(src + 8 * Stride, cb, cg, cr);
        // Fractions are below 2^24, so the signed comparison is the unsigned one.
        const __m256i unsettled = _mm256_cmpgt_epi32(least, _mm256_min_epu32(a.fraction, b.fraction));
        if (!_mm256_testz_si256(unsettled, unsettled)) {
            SplitPlanesRowPortable(kPlanesYcbcr, src, Stride, 16, p1 + i, p2 + i, p3 + i);
            continue;
        }
        // The whole parts: none reaches 256, so the packs do not saturate.
        const __m256i ya = _mm256_srli_epi32(a.y, 24), yb = _mm256_srli_epi32(b.y, 24);
        const __m256i ua = _mm256_srli_epi32(a.cb, 24), ub = _mm256_srli_epi32(b.cb, 24);
        const __m256i wa = _mm256_srli_epi32(a.cr, 24), wb = _mm256_srli_epi32(b.cr, 24);
        // Per lane, 16-bit words: (Y a, Y b) and (Cb a, Cb b), (Cr a, Cr b); then bytes.
        const __m256i yu = _mm256_packus_epi16(_mm256_packus_epi32(ya, yb), _mm256_packus_epi32(ua, ub));
        const __m256i ww = _mm256_packus_epi16(_mm256_packus_epi32(wa, wb), _mm256_packus_epi32(wa, wb));
        const __m256i y16 = _mm256_permutevar8x32_epi32(yu, gather), w16 = _mm256_permutevar8x32_epi32(ww, gather);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p1 + i), _mm256_castsi256_si128(y16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p2 + i), _mm256_extracti128_si256(y16, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p3 + i), _mm256_castsi256_si128(w16));
    }
    SplitPlanesRowPortable(kPlanesYcbcr, src, Stride, count - i, p1 + i, p2 + i, p3 + i);
}

}  // namespace
#endif

void SplitPlanesRow(uint32_t model, const uint8_t* src, uint32_t stride, uint32_t count, uint8_t* plane1,
                    uint8_t* plane2, uint8_t* plane3) {
#ifdef VLM_PLANES_AVX2
    if (model == kPlanesYcbcr && CpuTierAtLeast(CpuTier::Avx2)) {
        if (stride == 3) return YcbcrRowAvx2<3>(src, count, plane1, plane2, plane3);
        return YcbcrRowAvx2<4>(src, count, plane1, plane2, plane3);
    }
#endif
    SplitPlanesRowPortable(model, src, stride, count, plane1, plane2, plane3);
}
