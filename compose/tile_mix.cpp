// tile_mix.cpp: the straight mix of a 32-bit tile onto a 32-bit page, every byte (alpha too)
// L(s, d, A) by the tile pixel's alpha A, and the scaling of a tile's bytes by an opacity. Vector
// paths take 16 (SSE2) or 32 (AVX2) bytes at a time as the processor's tier allows, in 16-bit
// lanes, with the tables' results exactly; the table loops take the rest of a row.
#include "compose/tile.h"

#include "core/cpu_dispatch.h"
#include "core/mix_tables.h"

namespace {

void MixScalar(uint8_t* __restrict d, const uint8_t* __restrict s, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i, d += 4, s += 4) {
        const uint32_t a = s[3];
        d[0] = MixValue(s[0], d[0], a);
        d[1] = MixValue(s[1], d[1], a);
        d[2] = MixValue(s[2], d[2], a);
        d[3] = MixValue(a, d[3], a);
    }
}

void ScaleScalar(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n, uint32_t opacity) {
    const uint16_t* products = MulTable + (opacity << 8);
    for (size_t i = 0; i < n; ++i) d[i] = Div255Table[products[s[i]]];
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// The block loop is inlined into each path's own function, which carries the path's target; the
// vector values never cross a call, so the warning about their calling convention is moot. It
// stays off to the end of the file, where the compiler emits the inlined templates.
#pragma GCC diagnostic ignored "-Wpsabi"

// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), which will not inline the shared block loop into a
// function of another target.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_TILE_MIX_AVX2 1
#endif

namespace {

struct Sse2 {
    using I = __m128i;
    static constexpr uint32_t pixels = 4;
    static I Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
    static void Store(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<I*>(p), v); }
    static I Set16(int16_t v) { return _mm_set1_epi16(v); }
    static I Lo(I v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static I Hi(I v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    static I Pack(I lo, I hi) { return _mm_packus_epi16(lo, hi); }
    static I Add(I a, I b) { return _mm_add_epi16(a, b); }
    static I Sub(I a, I b) { return _mm_sub_epi16(a, b); }
    static I Mul(I a, I b) { return _mm_mullo_epi16(a, b); }
    template <int n> static I Shr(I a) { return _mm_srli_epi16(a, n); }
    // Each pixel's fourth lane (its alpha) in all four of its lanes.
    static I Alphas(I v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); }
};

#ifdef VLM_TILE_MIX_AVX2
#  define VLM_AVX2 __attribute__((target("avx2")))
struct Avx2 {
    using I = __m256i;
    static constexpr uint32_t pixels = 8;
    VLM_AVX2 static I Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
    VLM_AVX2 static void Store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<I*>(p), v); }
    VLM_AVX2 static I Set16(int16_t v) { return _mm256_set1_epi16(v); }
    VLM_AVX2 static I Lo(I v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    VLM_AVX2 static I Hi(I v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    VLM_AVX2 static I Pack(I lo, I hi) { return _mm256_packus_epi16(lo, hi); }  // undoes Lo/Hi lane by lane
    VLM_AVX2 static I Add(I a, I b) { return _mm256_add_epi16(a, b); }
    VLM_AVX2 static I Sub(I a, I b) { return _mm256_sub_epi16(a, b); }
    VLM_AVX2 static I Mul(I a, I b) { return _mm256_mullo_epi16(a, b); }
    template <int n> VLM_AVX2 static I Shr(I a) { return _mm256_srli_epi16(a, n); }
    VLM_AVX2 static I Alphas(I v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xFF), 0xFF); }
};
#endif

// Two pixels' bytes in 16-bit lanes: x = A*s + (255 - A)*d + 126 is at most 65151, so it fits an
// unsigned lane, and x / 255 is (x + 1 + (x >> 8)) >> 8 exactly up to there. The alpha lane mixes
// the tile's alpha itself, which is its own source value.
template <class V>
__attribute__((always_inline)) inline typename V::I MixLanes(typename V::I s, typename V::I d) {
    using I = typename V::I;
    const I a = V::Alphas(s), c126 = V::Set16(126), one = V::Set16(1);
    const I x = V::Add(V::Add(V::Mul(a, s), V::Mul(V::Sub(V::Set16(255), a), d)), c126);
    return V::template Shr<8>(V::Add(V::Add(x, one), V::template Shr<8>(x)));
}

template <class V>
__attribute__((always_inline)) inline uint32_t MixBlocks(uint8_t* __restrict d, const uint8_t* __restrict s,
                                                         uint32_t count) {
    uint32_t i = 0;
    for (; i + V::pixels <= count; i += V::pixels) {
        const typename V::I sp = V::Load(s + 4 * i), dp = V::Load(d + 4 * i);
        V::Store(d + 4 * i, V::Pack(MixLanes<V>(V::Lo(sp), V::Lo(dp)), MixLanes<V>(V::Hi(sp), V::Hi(dp))));
    }
    return i;
}

// Bytes in 16-bit lanes times the opacity plus 63, at most 65088, divided by 255 as above.
template <class V>
__attribute__((always_inline)) inline typename V::I ScaleLanes(typename V::I v, typename V::I opacity) {
    using I = typename V::I;
    const I x = V::Add(V::Mul(v, opacity), V::Set16(63));
    return V::template Shr<8>(V::Add(V::Add(x, V::Set16(1)), V::template Shr<8>(x)));
}

template <class V>
__attribute__((always_inline)) inline size_t ScaleBlocks(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n,
                                                         uint32_t opacity) {
    const typename V::I o = V::Set16(int16_t(opacity));
    size_t i = 0;
    for (; i + 4 * V::pixels <= n; i += 4 * V::pixels) {
        const typename V::I v = V::Load(s + i);
        V::Store(d + i, V::Pack(ScaleLanes<V>(V::Lo(v), o), ScaleLanes<V>(V::Hi(v), o)));
    }
    return i;
}

size_t ScaleSse2(uint8_t* d, const uint8_t* s, size_t n, uint32_t o) { return ScaleBlocks<Sse2>(d, s, n, o); }
#ifdef VLM_TILE_MIX_AVX2
VLM_AVX2 size_t ScaleAvx2(uint8_t* d, const uint8_t* s, size_t n, uint32_t o) { return ScaleBlocks<Avx2>(d, s, n, o); }
#endif

uint32_t MixSse2(uint8_t* d, const uint8_t* s, uint32_t count) { return MixBlocks<Sse2>(d, s, count); }
#ifdef VLM_TILE_MIX_AVX2
VLM_AVX2 uint32_t MixAvx2(uint8_t* d, const uint8_t* s, uint32_t count) { return MixBlocks<Avx2>(d, s, count); }
#endif

// The widest path the tier allows; 0 pixels done (the table loop takes the row) when it is capped
// to portable.
uint32_t MixVector(uint8_t* d, const uint8_t* s, uint32_t count) {
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_TILE_MIX_AVX2
    if (tier >= CpuTier::Avx2) return MixAvx2(d, s, count);
#endif
    return tier >= CpuTier::Sse2 ? MixSse2(d, s, count) : 0;
}

size_t ScaleVector(uint8_t* d, const uint8_t* s, size_t n, uint32_t opacity) {
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_TILE_MIX_AVX2
    if (tier >= CpuTier::Avx2) return ScaleAvx2(d, s, n, opacity);
#endif
    return tier >= CpuTier::Sse2 ? ScaleSse2(d, s, n, opacity) : 0;
}

}  // namespace

#else
namespace {
uint32_t MixVector(uint8_t*, const uint8_t*, uint32_t) { return 0; }
size_t ScaleVector(uint8_t*, const uint8_t*, size_t, uint32_t) { return 0; }
}  // namespace
#endif

void MixStraight32(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t, const RGBQUAD*) {
    const uint32_t done = MixVector(dst, src, count);
    MixScalar(dst + size_t(done) * 4, src + size_t(done) * 4, count - done);
}

void ScaleTileBytes(uint8_t* dst, const uint8_t* src, size_t count, uint32_t opacity) {
    const size_t done = ScaleVector(dst, src, count, opacity);
    ScaleScalar(dst + done, src + done, count - done, opacity);
}
