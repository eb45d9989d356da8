// rank_network.cpp: the 3 x 3 rank value (4th smallest of 9) of a row by min/max networks, byte
// lanes side by side: portable, SSE2 and AVX2 bodies of one template.
#include <cstring>

#include "core/cpu_dispatch.h"
#include "filters/rank_filter.h"

#if defined(__SSE2__)
#  include <immintrin.h>
#endif

namespace {

// The columns of the three rows are sorted once (each sorted column serves three windows), then
// each window takes its candidates from the sorted rows: with columns sorted, sorting the rows of
// lows, middles and highs keeps the columns sorted, and the 4th smallest of the nine is then the
// 3rd smallest of {L1, L2, M0, M1, H0} (L0 lies below every other value, M2, H1 and H2 above at
// least five). L1 <= M1 and M0 <= M1 hold, so max(L1, M0) and L2, M1, H0 are left, of which the
// 2nd smallest is the answer.
struct Scalar {
    using V = uint8_t;
    static constexpr uint32_t lanes = 1;
    static V Load(const uint8_t* p) { return *p; }
    static void Store(uint8_t* p, V v) { *p = v; }
    static V Min(V a, V b) { return a < b ? a : b; }
    static V Max(V a, V b) { return a > b ? a : b; }
    // The threshold rule: the rank value where it differs from the centre by more than t and the
    // lane is filtered, the centre otherwise.
    static V Pick(V rank, V centre, V t, V keep) {
        const int d = rank > centre ? rank - centre : centre - rank;
        return d > t && !keep ? rank : centre;
    }
    static V Splat(uint8_t v) { return v; }
};

#if defined(__SSE2__)
struct Sse2 {
    using V = __m128i;
    static constexpr uint32_t lanes = 16;
    static V Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Min(V a, V b) { return _mm_min_epu8(a, b); }
    static V Max(V a, V b) { return _mm_max_epu8(a, b); }
    static V Pick(V rank, V centre, V t, V keep) {
        const V d = _mm_or_si128(_mm_subs_epu8(rank, centre), _mm_subs_epu8(centre, rank));
        // Lanes to leave: the difference within t, or a kept (alpha) lane.
        const V stay = _mm_or_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128()), keep);
        return _mm_or_si128(_mm_and_si128(stay, centre), _mm_andnot_si128(stay, rank));
    }
    static V Splat(uint8_t v) { return _mm_set1_epi8(char(v)); }
};
#endif

// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang, which will not inline the shared row loops into a function of another target.
#if defined(__SSE2__) && !defined(_WIN32) && !defined(__clang__)
#  define VLM_RANK_AVX2 1
#  define VLM_AVX2 __attribute__((target("avx2")))
// Vectors of 256 bits pass by value between the inlined helpers; no call crosses the ABI.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wpsabi"
struct Avx2 {
    using V = __m256i;
    static constexpr uint32_t lanes = 32;
    VLM_AVX2 static V Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    VLM_AVX2 static void Store(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    VLM_AVX2 static V Min(V a, V b) { return _mm256_min_epu8(a, b); }
    VLM_AVX2 static V Max(V a, V b) { return _mm256_max_epu8(a, b); }
    VLM_AVX2 static V Pick(V rank, V centre, V t, V keep) {
        const V d = _mm256_or_si256(_mm256_subs_epu8(rank, centre), _mm256_subs_epu8(centre, rank));
        const V stay = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(d, t), _mm256_setzero_si256()), keep);
        return _mm256_blendv_epi8(rank, centre, stay);
    }
    VLM_AVX2 static V Splat(uint8_t v) { return _mm256_set1_epi8(char(v)); }
};
#endif

// Sorts the columns of bytes [from, to): lo <= mid <= hi.
template <class T>
__attribute__((always_inline)) inline uint32_t SortColumns(const uint8_t* a, const uint8_t* b, const uint8_t* c,
                                                           uint8_t* lo, uint8_t* mid, uint8_t* hi, uint32_t from,
                                                           uint32_t to) {
    uint32_t p = from;
    for (; p + T::lanes <= to; p += T::lanes) {
        const auto x = T::Load(a + p), y = T::Load(b + p), z = T::Load(c + p);
        const auto mn = T::Min(x, y), mx = T::Max(x, y);
        T::Store(lo + p, T::Min(mn, z));
        T::Store(hi + p, T::Max(mx, z));
        T::Store(mid + p, T::Max(mn, T::Min(mx, z)));
    }
    return p;
}

// Output bytes [from, to) from the sorted rows; keepPattern is the kept-lane mask repeated (its
// period, 1, 2 or 4 bytes, divides the lane count; 3-byte pixels keep nothing).
template <class T>
__attribute__((always_inline)) inline uint32_t SelectRow(const uint8_t* lo, const uint8_t* mid, const uint8_t* hi,
                                                         const uint8_t* centre, uint8_t* out, uint32_t bpp,
                                                         uint8_t threshold, const uint8_t* keepPattern, uint32_t from,
                                                         uint32_t to) {
    const auto t = T::Splat(threshold);
    const auto keep = T::Load(keepPattern);
    const uint32_t b = bpp, c = 2 * bpp;
    uint32_t j = from;
    for (; j + T::lanes <= to; j += T::lanes) {
        auto x = T::Load(lo + j), y = T::Load(lo + j + b), z = T::Load(lo + j + c);
        auto mn = T::Min(x, y), mx = T::Max(x, y);
        const auto l1 = T::Max(mn, T::Min(mx, z)), l2 = T::Max(mx, z);
        x = T::Load(mid + j), y = T::Load(mid + j + b), z = T::Load(mid + j + c);
        mn = T::Min(x, y), mx = T::Max(x, y);
        const auto m0 = T::Min(mn, z), m1 = T::Max(mn, T::Min(mx, z));
        const auto h0 = T::Min(T::Min(T::Load(hi + j), T::Load(hi + j + b)), T::Load(hi + j + c));
        const auto q = T::Max(l1, m0);
        const auto s1 = T::Min(q, l2), b1 = T::Max(q, l2), s2 = T::Min(m1, h0), b2 = T::Max(m1, h0);
        const auto rank = T::Min(T::Max(s1, s2), T::Min(b1, b2));
        T::Store(out + j, T::Pick(rank, T::Load(centre + j), t, keep));
    }
    return j;
}

struct Rows {
    const uint8_t *above, *middle, *below;
    uint8_t* out;
    uint32_t count, bpp;
    uint8_t threshold;
    uint8_t keep[32];  // 0xFF where the lane keeps its centre, repeated by the pixel
    uint8_t *lo, *mid, *hi;
};

template <class T>
__attribute__((always_inline)) inline void RunRows(const Rows& r, uint32_t& sorted, uint32_t& done) {
    sorted = SortColumns<T>(r.above, r.middle, r.below, r.lo, r.mid, r.hi, sorted, r.count + 2 * r.bpp);
    // An output byte reads sorted columns up to 2 pixels to its right.
    uint32_t upTo = sorted >= 2 * r.bpp ? sorted - 2 * r.bpp : 0;
    if (upTo > r.count) upTo = r.count;
    if (upTo > done) done = SelectRow<T>(r.lo, r.mid, r.hi, r.middle + r.bpp, r.out, r.bpp, r.threshold, r.keep, done, upTo);
}

#ifdef VLM_RANK_AVX2
VLM_AVX2 void RunRowsAvx2(const Rows& r, uint32_t& sorted, uint32_t& done) { RunRows<Avx2>(r, sorted, done); }
#  pragma GCC diagnostic pop
#endif

}  // namespace

void RankNetworkRow(const uint8_t* above, const uint8_t* middle, const uint8_t* below, uint8_t* out,
                    uint32_t count, uint32_t bpp, uint8_t threshold, const bool* keep, uint8_t* sorted) {
    const uint32_t padded = count + 2 * bpp;
    Rows r{above, middle, below, out, count, bpp, threshold, {}, sorted, sorted + padded, sorted + 2 * padded};
    for (uint32_t i = 0; i < 32; ++i) r.keep[i] = keep[i % bpp] && bpp != 3 ? 0xFF : 0;
    uint32_t sortedTo = 0, done = 0;
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_RANK_AVX2
    if (tier >= CpuTier::Avx2) RunRowsAvx2(r, sortedTo, done);
#endif
#if defined(__SSE2__)
    if (tier >= CpuTier::Sse2) RunRows<Sse2>(r, sortedTo, done);
#endif
    sortedTo = SortColumns<Scalar>(above, middle, below, r.lo, r.mid, r.hi, sortedTo, padded);
    for (uint32_t j = done; j < count; ++j) {
        const uint8_t keepLane = keep[j % bpp] ? 1 : 0;
        SelectRow<Scalar>(r.lo, r.mid, r.hi, middle + bpp, out, bpp, threshold, &keepLane, j, j + 1);
    }
    (void)tier;
}
