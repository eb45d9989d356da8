// over_composite.cpp: over-compositing, the one mix that divides. Vector paths work on 4 (SSE2)
// or 8 (AVX2) pixels at a time, as the processor's tier allows, and give the scalar path's results
// exactly; the scalar path takes the rest of a row.
#include "compose/over_composite.h"

#include <cstring>

#include "core/cpu_dispatch.h"

namespace {

void OverScalar(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, d += 4, s += 4) {
        const int32_t A = s[3], D = d[3];
        const int32_t outA = (255 * A + (255 - A) * D + 126) / 255;  // L(255, D, A)
        d[3] = uint8_t(outA);
        if (outA == 0) continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t c = ((A * s[k] + 63) * 255 + ((255 - A) * d[k] + 63) * D) / (outA * 255);
            d[k] = uint8_t(c > 255 ? 255 : c);
        }
    }
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), which will not inline the shared block loop into a
// function of another target.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_OVER_AVX2 1
#endif

namespace {

// The operations the vector path needs, over 32-bit lanes. Products of two bytes fit 16 bits, so
// the 16-bit multiplies give them whole; Mul16x16 forms a full 32-bit product of two 16-bit values.
struct Sse2 {
    using I = __m128i;
    using F = __m128;
    static constexpr uint32_t lanes = 4;
    static I Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
    static void Store(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<I*>(p), v); }
    static I Set(int32_t v) { return _mm_set1_epi32(v); }
    static F SetF(float v) { return _mm_set1_ps(v); }
    static I And(I a, I b) { return _mm_and_si128(a, b); }
    static I AndNot(I a, I b) { return _mm_andnot_si128(a, b); }
    static I Or(I a, I b) { return _mm_or_si128(a, b); }
    static I Add(I a, I b) { return _mm_add_epi32(a, b); }
    static I Sub(I a, I b) { return _mm_sub_epi32(a, b); }
    template <int n> static I Shr(I a) { return _mm_srli_epi32(a, n); }
    template <int n> static I Shl(I a) { return _mm_slli_epi32(a, n); }
    static I MulLo16(I a, I b) { return _mm_mullo_epi16(a, b); }
    static I MulHi16(I a, I b) { return _mm_mulhi_epu16(a, b); }
    static I Min16(I a, I b) { return _mm_min_epi16(a, b); }
    static I CmpEq(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    static I CmpGt(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static F ToF(I a) { return _mm_cvtepi32_ps(a); }
    static I Truncate(F a) { return _mm_cvttps_epi32(a); }
    static I Round(F a) { return _mm_cvtps_epi32(a); }
    static F MulF(F a, F b) { return _mm_mul_ps(a, b); }
    static F DivF(F a, F b) { return _mm_div_ps(a, b); }
};

#ifdef VLM_OVER_AVX2
#  define VLM_AVX2 __attribute__((target("avx2")))
struct Avx2 {
    using I = __m256i;
    using F = __m256;
    static constexpr uint32_t lanes = 8;
    VLM_AVX2 static I Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
    VLM_AVX2 static void Store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<I*>(p), v); }
    VLM_AVX2 static I Set(int32_t v) { return _mm256_set1_epi32(v); }
    VLM_AVX2 static F SetF(float v) { return _mm256_set1_ps(v); }
    VLM_AVX2 static I And(I a, I b) { return _mm256_and_si256(a, b); }
    VLM_AVX2 static I AndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
    VLM_AVX2 static I Or(I a, I b) { return _mm256_or_si256(a, b); }
    VLM_AVX2 static I Add(I a, I b) { return _mm256_add_epi32(a, b); }
    VLM_AVX2 static I Sub(I a, I b) { return _mm256_sub_epi32(a, b); }
    template <int n> VLM_AVX2 static I Shr(I a) { return _mm256_srli_epi32(a, n); }
    template <int n> VLM_AVX2 static I Shl(I a) { return _mm256_slli_epi32(a, n); }
    VLM_AVX2 static I MulLo16(I a, I b) { return _mm256_mullo_epi16(a, b); }
    VLM_AVX2 static I MulHi16(I a, I b) { return _mm256_mulhi_epu16(a, b); }
    VLM_AVX2 static I Min16(I a, I b) { return _mm256_min_epi16(a, b); }
    VLM_AVX2 static I CmpEq(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    VLM_AVX2 static I CmpGt(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    VLM_AVX2 static F ToF(I a) { return _mm256_cvtepi32_ps(a); }
    VLM_AVX2 static I Truncate(F a) { return _mm256_cvttps_epi32(a); }
    VLM_AVX2 static I Round(F a) { return _mm256_cvtps_epi32(a); }
    VLM_AVX2 static F MulF(F a, F b) { return _mm256_mul_ps(a, b); }
    VLM_AVX2 static F DivF(F a, F b) { return _mm256_div_ps(a, b); }
};
#endif

// The block loop is inlined into each path's own function, which carries the path's target;
// the vector values never cross a call, so the warning about their calling convention is moot.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// x*255 as (x << 8) - x.
#define VLM_TIMES255(x) V::Sub(V::template Shl<8>(x), (x))

// One colour channel (bits k..k+7) of a block: the numerator n = (A*s + 63)*255 + (inv*d + 63)*D
// (below 2^25), divided by q = outA*255. The float quotient is the true one or one off; its
// product with q, exact in floats once the quotient is held to 256 (a larger one gives 255
// anyway), tells which way to correct.
#define VLM_OVER_CHANNEL(k)                                                                                 \
    {                                                                                                       \
        const I sc = V::And(V::template Shr<k>(sp), byte), dc = V::And(V::template Shr<k>(dp), byte);     \
        const I x = V::Add(V::MulLo16(A, sc), c63), y = V::Add(V::MulLo16(inv, dc), c63);                  \
        const I yD = V::Or(V::And(V::MulLo16(y, D), low16), V::template Shl<16>(V::MulHi16(y, D)));        \
        const I n = V::Add(VLM_TIMES255(x), yD);                                                           \
        I c = V::Min16(V::Truncate(V::MulF(V::ToF(n), rq)), c256);                                         \
        const I cq = V::Round(V::MulF(V::ToF(c), qf));                                                     \
        c = V::Add(c, V::CmpGt(cq, n));                                /* c*q > n: one less */              \
        c = V::Sub(c, V::CmpGt(V::Add(n, one), V::Add(cq, q)));        /* n >= (c+1)*q: one more */         \
        out = V::Or(out, V::template Shl<k>(V::Min16(c, c255)));                                           \
    }

template <class V>
__attribute__((always_inline)) inline uint32_t OverBlocks(uint8_t* __restrict d, const uint8_t* __restrict s,
                                                          uint32_t count) {
    using I = typename V::I;
    using F = typename V::F;
    const I byte = V::Set(0xFF), low16 = V::Set(0xFFFF), c63 = V::Set(63), c126 = V::Set(126), c255 = V::Set(255),
            c256 = V::Set(256), one = V::Set(1), zero = V::Set(0), colours = V::Set(0x00FFFFFF);
    const F fone = V::SetF(1.0f);
    uint32_t i = 0;
    for (; i + V::lanes <= count; i += V::lanes) {
        const I sp = V::Load(s + 4 * i), dp = V::Load(d + 4 * i);
        const I A = V::template Shr<24>(sp), D = V::template Shr<24>(dp), inv = V::Sub(c255, A);
        // outA = (255*A + inv*D + 126) / 255, the division as (x + 1 + (x >> 8)) >> 8, exact up to 65151.
        const I t = V::Add(V::Add(VLM_TIMES255(A), V::MulLo16(inv, D)), c126);
        const I outA = V::template Shr<8>(V::Add(V::Add(t, one), V::template Shr<8>(t)));
        const I none = V::CmpEq(outA, zero);
        const I q = V::Or(VLM_TIMES255(outA), V::And(none, c255));  // no division by 0 where outA is 0
        const F qf = V::ToF(q);
        const F rq = V::DivF(fone, qf);
        I out = V::template Shl<24>(outA);
        VLM_OVER_CHANNEL(0)
        VLM_OVER_CHANNEL(8)
        VLM_OVER_CHANNEL(16)
        out = V::Or(V::AndNot(none, out), V::And(none, V::And(dp, colours)));
        V::Store(d + 4 * i, out);
    }
    return i;
}

#undef VLM_OVER_CHANNEL
#undef VLM_TIMES255

uint32_t OverSse2(uint8_t* d, const uint8_t* s, uint32_t count) { return OverBlocks<Sse2>(d, s, count); }
#ifdef VLM_OVER_AVX2
VLM_AVX2 uint32_t OverAvx2(uint8_t* d, const uint8_t* s, uint32_t count) { return OverBlocks<Avx2>(d, s, count); }
#endif

#pragma GCC diagnostic pop

// The widest path the tier allows; 0 pixels done (the scalar path takes the row) when it is capped
// to portable.
uint32_t OverVector(uint8_t* d, const uint8_t* s, uint32_t count) {
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_OVER_AVX2
    if (tier >= CpuTier::Avx2) return OverAvx2(d, s, count);
#endif
    return tier >= CpuTier::Sse2 ? OverSse2(d, s, count) : 0;
}

}  // namespace

#else
namespace {
uint32_t OverVector(uint8_t*, const uint8_t*, uint32_t) { return 0; }
}  // namespace
#endif

void OverComposite(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t, const RGBQUAD*) {
    const uint32_t done = OverVector(dst, src, count);
    OverScalar(dst + size_t(done) * 4, src + size_t(done) * 4, count - done);
}
