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
// limiting, and a form within the margin of 0 shows as unsettled too.
struct Settled {
    __m256i value;
    __m256i ok;
};

VLM_AVX2 inline Settled Settle(__m256i form) {
    const __m256i m = _mm256_set1_epi32(kMargin);
    const __m256i hi = _mm256_srli_epi32(_mm256_add_epi32(form, m), 24);
    const __m256i lo = _mm256_srli_epi32(_mm256_sub_epi32(form, m), 24);
    return {hi, _mm256_cmpeq_epi32(hi, lo)};
}

VLM_AVX2 inline __m256i Form(__m256i b, __m256i g, __m256i r, const int32_t* k, int32_t offset) {
    __m256i s = _mm256_mullo_epi32(b, _mm256_set1_epi32(k[0]));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(g, _mm256_set1_epi32(k[1])));
    s = _mm256_add_epi32(s, _mm256_mullo_epi32(r, _mm256_set1_epi32(k[2])));
    return offset ? _mm256_add_epi32(s, _mm256_set1_epi32(offset)) : s;
}

template <uint32_t Stride>
VLM_AVX2 void YcbcrRowAvx2(const uint8_t* src, uint32_t count, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
    // Each 128-bit lane holds four pixels; the controls spread one channel of them into the low
    // bytes of four 32-bit words.
    constexpr int8_t s = int8_t(Stride);
    const __m256i cb = _mm256_setr_epi8(0, -1, -1, -1, s, -1, -1, -1, 2 * s, -1, -1, -1, 3 * s, -1, -1, -1, 0, -1, -1, -1, s,
                                        -1, -1, -1, 2 * s, -1, -1, -1, 3 * s, -1, -1, -1);
    const __m256i cg = _mm256_add_epi8(cb, _mm256_setr_epi8(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                                            0, 0, 1, 0, 0, 0, 1, 0, 0, 0));
    const __m256i cr = _mm256_add_epi8(cg, _mm256_setr_epi8(1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                                            0, 0, 1, 0, 0, 0, 1, 0, 0, 0));
    const __m256i gather = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // Eight pixels a step; a 24-bit step reads 28 bytes, a 32-bit one 32.
    constexpr uint32_t reach = Stride == 3 ? 10 : 8;
    uint32_t i = 0;
    for (; i + reach <= count; i += 8, src += 8 * Stride) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(src + 4 * Stride),
                                              reinterpret_cast<const __m128i*>(src));
        const __m256i b = _mm256_shuffle_epi8(v, cb), g = _mm256_shuffle_epi8(v, cg), r = _mm256_shuffle_epi8(v, cr);
        const Settled y = Settle(Form(b, g, r, kForms.y, 0));
        const Settled u = Settle(Form(b, g, r, kForms.cb, kForms.offset));
        const Settled w = Settle(Form(b, g, r, kForms.cr, kForms.offset));
        const __m256i ok = _mm256_and_si256(y.ok, _mm256_and_si256(u.ok, w.ok));
        if (_mm256_movemask_epi8(ok) != -1) {
            SplitPlanesRowPortable(kPlanesYcbcr, src, Stride, 8, p1 + i, p2 + i, p3 + i);
            continue;
        }
        // Per lane: Y of its four pixels, then Cb, Cr, Cr; lanes gathered to eight bytes a plane.
        const __m256i planes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packus_epi32(y.value, u.value), _mm256_packus_epi32(w.value, w.value)), gather);
        alignas(32) uint8_t out[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(out), planes);
        __builtin_memcpy(p1 + i, out, 8);
        __builtin_memcpy(p2 + i, out + 8, 8);
        __builtin_memcpy(p3 + i, out + 16, 8);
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
