// blend_vector.cpp: vector bodies of the blend modes that need no division by a pixel value, of
// the constant-opacity mix of equal formats (16 bytes a step with SSE2, 32 with AVX2) and of
// 32-bit pixels placed through their alpha onto 24-bit ones (SSSE3), all in 16-bit lanes and
// giving the plain bodies' results exactly. Rows end in the plain bodies.
#include <cstring>

#include "compose/alpha_place.h"
#include "compose/blend.h"
#include "core/cpu_dispatch.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as for the other AVX2 bodies.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_BLEND_AVX2 1
#endif

namespace {

struct Sse2 {
    using I = __m128i;
    static constexpr uint32_t bytes = 16;
    static I Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
    static void Store(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<I*>(p), v); }
    static I Set16(int v) { return _mm_set1_epi16(short(v)); }
    static I Zero() { return _mm_setzero_si128(); }
    static I Lo(I a) { return _mm_unpacklo_epi8(a, _mm_setzero_si128()); }
    static I Hi(I a) { return _mm_unpackhi_epi8(a, _mm_setzero_si128()); }
    static I Pack(I lo, I hi) { return _mm_packus_epi16(lo, hi); }
    static I Add(I a, I b) { return _mm_add_epi16(a, b); }
    static I Sub(I a, I b) { return _mm_sub_epi16(a, b); }
    static I MulLo(I a, I b) { return _mm_mullo_epi16(a, b); }
    static I MulHi(I a, I b) { return _mm_mulhi_epu16(a, b); }
    template <int n> static I Shr(I a) { return _mm_srli_epi16(a, n); }
    static I CmpGt(I a, I b) { return _mm_cmpgt_epi16(a, b); }
    static I And(I a, I b) { return _mm_and_si128(a, b); }
    static I AndNot(I a, I b) { return _mm_andnot_si128(a, b); }
    static I Or(I a, I b) { return _mm_or_si128(a, b); }
    static I Xor(I a, I b) { return _mm_xor_si128(a, b); }
    static I MinU8(I a, I b) { return _mm_min_epu8(a, b); }
    static I Negative8(I a) { return _mm_cmpgt_epi8(_mm_setzero_si128(), a); }  // bytes of 128 and more
};

#ifdef VLM_BLEND_AVX2
#  define VLM_AVX2 __attribute__((target("avx2")))
// unpacklo/hi and packus work within each 128-bit half, so a pack undoes the unpacks' order.
struct Avx2 {
    using I = __m256i;
    static constexpr uint32_t bytes = 32;
    VLM_AVX2 static I Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
    VLM_AVX2 static void Store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<I*>(p), v); }
    VLM_AVX2 static I Set16(int v) { return _mm256_set1_epi16(short(v)); }
    VLM_AVX2 static I Zero() { return _mm256_setzero_si256(); }
    VLM_AVX2 static I Lo(I a) { return _mm256_unpacklo_epi8(a, _mm256_setzero_si256()); }
    VLM_AVX2 static I Hi(I a) { return _mm256_unpackhi_epi8(a, _mm256_setzero_si256()); }
    VLM_AVX2 static I Pack(I lo, I hi) { return _mm256_packus_epi16(lo, hi); }
    VLM_AVX2 static I Add(I a, I b) { return _mm256_add_epi16(a, b); }
    VLM_AVX2 static I Sub(I a, I b) { return _mm256_sub_epi16(a, b); }
    VLM_AVX2 static I MulLo(I a, I b) { return _mm256_mullo_epi16(a, b); }
    VLM_AVX2 static I MulHi(I a, I b) { return _mm256_mulhi_epu16(a, b); }
    template <int n> VLM_AVX2 static I Shr(I a) { return _mm256_srli_epi16(a, n); }
    VLM_AVX2 static I CmpGt(I a, I b) { return _mm256_cmpgt_epi16(a, b); }
    VLM_AVX2 static I And(I a, I b) { return _mm256_and_si256(a, b); }
    VLM_AVX2 static I AndNot(I a, I b) { return _mm256_andnot_si256(a, b); }
    VLM_AVX2 static I Or(I a, I b) { return _mm256_or_si256(a, b); }
    VLM_AVX2 static I Xor(I a, I b) { return _mm256_xor_si256(a, b); }
    VLM_AVX2 static I MinU8(I a, I b) { return _mm256_min_epu8(a, b); }
    VLM_AVX2 static I Negative8(I a) { return _mm256_cmpgt_epi8(_mm256_setzero_si256(), a); }
};
#endif

// The bodies are inlined into each tier's own function, which carries its target; vector values
// never cross a call, so the warning about their calling convention is moot. It stays off to the
// end of the file, where the compiler makes the templates and would give it.
#pragma GCC diagnostic ignored "-Wpsabi"

// t / 255 for t up to 65,151 as (t + 1 + (t >> 8)) >> 8, in 16-bit lanes.
template <class V>
__attribute__((always_inline)) inline typename V::I Div255(typename V::I t) {
    return V::template Shr<8>(V::Add(V::Add(t, V::Set16(1)), V::template Shr<8>(t)));
}

// (2 p) / 255 for p up to 65,025 (2 p does not fit 16 bits): q = p / 255 by the reciprocal
// 0x8081 / 2^23, exact for every 16-bit p, then 2 q plus one when the remainder is 128 or more.
template <class V>
__attribute__((always_inline)) inline typename V::I TwiceDiv255(typename V::I p) {
    using I = typename V::I;
    const I q = V::template Shr<7>(V::MulHi(p, V::Set16(0x8081)));
    const I r = V::Sub(p, V::MulLo(q, V::Set16(255)));
    return V::Sub(V::Add(q, q), V::CmpGt(r, V::Set16(127)));
}

// One mode over 16-bit lanes of destination and source bytes.
template <class V, uint32_t Mode>
__attribute__((always_inline)) inline typename V::I BlendLanes(typename V::I d, typename V::I s) {
    using I = typename V::I;
    const I c255 = V::Set16(255);
    if constexpr (Mode == kBlendMultiply) {
        return Div255<V>(V::Add(V::MulLo(d, s), V::Set16(63)));
    } else if constexpr (Mode == kBlendScreen) {
        return V::Sub(c255, Div255<V>(V::Add(V::MulLo(V::Sub(c255, d), V::Sub(c255, s)), V::Set16(63))));
    } else {
        static_assert(Mode == kBlendExclusion, "the modes with 16-bit bodies");
        return V::Sub(V::Add(d, s), TwiceDiv255<V>(V::MulLo(d, s)));
    }
}

// Overlay and hard light: where the choosing byte (d for overlay, s for hard light) is 128 or
// more the result is 255 - (2 (255 - s)(255 - d)) / 255, else (2 d s) / 255. As 255 - x is x ^ 255
// for a byte, both are one product of the bytes flipped under the mask, its (2 p) / 255 flipped
// back: a single product and division for either side.
template <class V, uint32_t Mode>
__attribute__((always_inline)) inline typename V::I LightBytes(typename V::I d, typename V::I s) {
    using I = typename V::I;
    const I high = V::Negative8(Mode == kBlendOverlay ? d : s);
    const I x = V::Xor(d, high), y = V::Xor(s, high);
    const I lo = TwiceDiv255<V>(V::MulLo(V::Lo(x), V::Lo(y))), hi = TwiceDiv255<V>(V::MulLo(V::Hi(x), V::Hi(y)));
    return V::Xor(V::Pack(lo, hi), high);
}

template <class V, uint32_t Mode>
__attribute__((always_inline)) inline uint32_t BlendBlocks(uint8_t* __restrict d, const uint8_t* __restrict s,
                                                           uint32_t count) {
    using I = typename V::I;
    uint32_t i = 0;
    for (; i + V::bytes <= count; i += V::bytes) {
        const I dv = V::Load(d + i), sv = V::Load(s + i);
        I out;
        if constexpr (Mode == kBlendDarken) {
            out = V::MinU8(dv, sv);
        } else if constexpr (Mode == kBlendXor) {
            out = V::Xor(dv, sv);
        } else if constexpr (Mode == kBlendOverlay || Mode == kBlendHardLight) {
            out = LightBytes<V, Mode>(dv, sv);
        } else {
            out = V::Pack(BlendLanes<V, Mode>(V::Lo(dv), V::Lo(sv)), BlendLanes<V, Mode>(V::Hi(dv), V::Hi(sv)));
        }
        V::Store(d + i, out);
    }
    return i;
}

// (a s + (255 - a) d + 126) / 255 per byte.
template <class V>
__attribute__((always_inline)) inline typename V::I MixLanes(typename V::I d, typename V::I s, typename V::I a,
                                                             typename V::I inv) {
    return Div255<V>(V::Add(V::Add(V::MulLo(s, a), V::MulLo(d, inv)), V::Set16(126)));
}

template <class V>
__attribute__((always_inline)) inline uint32_t MixBlocks(uint8_t* __restrict d, const uint8_t* __restrict s,
                                                         uint32_t count, uint32_t alpha) {
    using I = typename V::I;
    const I a = V::Set16(int(alpha)), inv = V::Set16(int(255 - alpha));
    uint32_t i = 0;
    for (; i + V::bytes <= count; i += V::bytes) {
        const I dv = V::Load(d + i), sv = V::Load(s + i);
        V::Store(d + i, V::Pack(MixLanes<V>(V::Lo(dv), V::Lo(sv), a, inv), MixLanes<V>(V::Hi(dv), V::Hi(sv), a, inv)));
    }
    return i;
}

using BlockBody = uint32_t (*)(uint8_t*, const uint8_t*, uint32_t);

template <uint32_t Mode>
uint32_t BlendSse2(uint8_t* d, const uint8_t* s, uint32_t count) {
    return BlendBlocks<Sse2, Mode>(d, s, count);
}
uint32_t MixSse2(uint8_t* d, const uint8_t* s, uint32_t count, uint32_t alpha) {
    return MixBlocks<Sse2>(d, s, count, alpha);
}

#ifdef VLM_BLEND_AVX2
template <uint32_t Mode>
VLM_AVX2 uint32_t BlendAvx2(uint8_t* d, const uint8_t* s, uint32_t count) {
    return BlendBlocks<Avx2, Mode>(d, s, count);
}
VLM_AVX2 uint32_t MixAvx2(uint8_t* d, const uint8_t* s, uint32_t count, uint32_t alpha) {
    return MixBlocks<Avx2>(d, s, count, alpha);
}
#endif

// [mode]: the bodies of each tier; null where the mode has none (dodge, burn and soft light
// divide by a pixel value or work in doubles, and go through their table).
constexpr BlockBody kSse2Bodies[kLastBlendMode + 1] = {
    nullptr,         BlendSse2<kBlendMultiply>,  BlendSse2<kBlendScreen>,    BlendSse2<kBlendDarken>,
    nullptr,         nullptr,                    BlendSse2<kBlendExclusion>, BlendSse2<kBlendOverlay>,
    BlendSse2<kBlendHardLight>, nullptr,         BlendSse2<kBlendXor>,
};
#ifdef VLM_BLEND_AVX2
constexpr BlockBody kAvx2Bodies[kLastBlendMode + 1] = {
    nullptr,         BlendAvx2<kBlendMultiply>,  BlendAvx2<kBlendScreen>,    BlendAvx2<kBlendDarken>,
    nullptr,         nullptr,                    BlendAvx2<kBlendExclusion>, BlendAvx2<kBlendOverlay>,
    BlendAvx2<kBlendHardLight>, nullptr,         BlendAvx2<kBlendXor>,
};
#endif

BlockBody BodyFor(uint32_t mode) {
    if (mode > kLastBlendMode) return nullptr;
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_BLEND_AVX2
    if (tier >= CpuTier::Avx2) return kAvx2Bodies[mode];
#endif
    return tier >= CpuTier::Sse2 ? kSse2Bodies[mode] : nullptr;
}

// 32-bit pixels through their alpha onto 24-bit ones, four a step: the destination's 12 bytes
// spread to four 4-byte pixels by a shuffle, each pixel's effective alpha (opacity x A + 63) / 255
// copied to its four lanes, the mix in 16-bit lanes, and the 12 bytes gathered back. The 12 bytes
// move as 8 and 4, never more: a wider store would overlap the next step's load, which then waits
// for the store to reach the cache.
__attribute__((target("ssse3"))) uint32_t MixAlphaOntoBgrSsse3(uint8_t* __restrict d, const uint8_t* __restrict s,
                                                                uint32_t count, uint32_t opacity) {
    const __m128i toQuads = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i toTriples = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i zero = _mm_setzero_si128(), a = _mm_set1_epi16(short(opacity)), c63 = _mm_set1_epi16(63),
                  c126 = _mm_set1_epi16(126), c255 = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
    auto div255 = [&](__m128i t) { return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, one), _mm_srli_epi16(t, 8)), 8); };
    auto mix = [&](__m128i sv, __m128i dv) {
        const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(sv, 0xFF), 0xFF);
        const __m128i ea = div255(_mm_add_epi16(_mm_mullo_epi16(alpha, a), c63));
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(sv, ea), _mm_mullo_epi16(dv, _mm_sub_epi16(c255, ea)));
        return div255(_mm_add_epi16(t, c126));
    };
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        uint8_t* at = d + 3 * size_t(i);
        int32_t last;
        std::memcpy(&last, at + 8, 4);
        const __m128i loaded = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), _mm_cvtsi32_si128(last));
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * size_t(i)));
        const __m128i dv = _mm_shuffle_epi8(loaded, toQuads);
        const __m128i lo = mix(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
        const __m128i hi = mix(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
        const __m128i out = _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), toTriples);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), out);
        last = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
        std::memcpy(at + 8, &last, 4);
    }
    return i;
}

}  // namespace

uint32_t MixAlphaOntoBgrVectorPixels(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t opacity) {
    return ActiveCpuTier() >= CpuTier::Ssse3 ? MixAlphaOntoBgrSsse3(dst, src, count, opacity) : 0;
}

bool BlendHasVectorBody(uint32_t mode) { return BodyFor(mode) != nullptr; }

uint32_t BlendVectorBytes(uint32_t mode, uint8_t* dst, const uint8_t* src, uint32_t count) {
    const BlockBody body = BodyFor(mode);
    return body ? body(dst, src, count) : 0;
}

uint32_t MixConstantVectorBytes(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t alpha) {
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_BLEND_AVX2
    if (tier >= CpuTier::Avx2) return MixAvx2(dst, src, count, alpha);
#endif
    return tier >= CpuTier::Sse2 ? MixSse2(dst, src, count, alpha) : 0;
}

#else
bool BlendHasVectorBody(uint32_t) { return false; }
uint32_t BlendVectorBytes(uint32_t, uint8_t*, const uint8_t*, uint32_t) { return 0; }
uint32_t MixConstantVectorBytes(uint8_t*, const uint8_t*, uint32_t, uint32_t) { return 0; }
uint32_t MixAlphaOntoBgrVectorPixels(uint8_t*, const uint8_t*, uint32_t, uint32_t) { return 0; }
#endif
