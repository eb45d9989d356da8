// rank_network.cpp: the rank values of 3 x 3 and 5 x 5 windows (the 4th smallest of 9, the 12th
// of 25) by min/max networks, byte lanes side by side: portable, SSE2 and AVX2 bodies of one
// template.
#include <cstring>

#include "core/cpu_dispatch.h"
#include "filters/rank_filter.h"

#if defined(__SSE2__)
#  include <immintrin.h>
#endif

// Vectors of 256 bits pass by value between the inlined helpers; no call crosses the ABI. The
// compiler reports it where it emits the helpers, at the end of the file, so the note is off for
// all of it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// A lane type and its operations: one byte, or 16 or 32 bytes at a time.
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

#define VLM_RANK_INLINE __attribute__((always_inline)) inline

template <class T>
VLM_RANK_INLINE void Sort(typename T::V& a, typename T::V& b) {
    const typename T::V low = T::Min(a, b);
    b = T::Max(a, b);
    a = low;
}

// What a row of output needs: the window's rows (padded by r pixels each side), the output, the
// rule's threshold and kept lanes, and room for the sorted columns.
struct Rows {
    const uint8_t* const* in;  // 2r + 1 rows of count + 2r bpp bytes
    uint8_t* out;
    uint32_t count, bpp;
    uint8_t threshold;
    uint8_t keep[32];  // 0xFF where the lane keeps its centre, repeated by the pixel
    bool plain;        // threshold 0 and no lane kept
    uint8_t* sorted[5];  // the columns' smallest values to their largest, count + 2r bpp bytes each
    const uint8_t* ahead;  // the row the caller reads next (count bytes), or null
};

// ---- 3 x 3 ----------------------------------------------------------------------------------

// The columns of the three rows are sorted once (each sorted column serves three windows), then
// each window takes its candidates from the sorted rows: with columns sorted, sorting the rows of
// lows, middles and highs keeps the columns sorted, and the 4th smallest of the nine is then the
// 3rd smallest of {L1, L2, M0, M1, H0} (L0 lies below every other value, M2, H1 and H2 above at
// least five). L1 <= M1 and M0 <= M1 hold, so max(L1, M0) and L2, M1, H0 are left, of which the
// 2nd smallest is the answer: as max(L1, M0) <= M1, it is min(max(q, min(L2, H0)), M1, max(L2, H0)).
template <class T>
VLM_RANK_INLINE uint32_t SortColumns3(const Rows& r, uint32_t p, uint32_t to) {
    for (; p + T::lanes <= to; p += T::lanes) {
        auto x = T::Load(r.in[0] + p), y = T::Load(r.in[1] + p), z = T::Load(r.in[2] + p);
        Sort<T>(x, y), Sort<T>(y, z), Sort<T>(x, y);
        T::Store(r.sorted[0] + p, x), T::Store(r.sorted[1] + p, y), T::Store(r.sorted[2] + p, z);
    }
    return p;
}

template <class T>
VLM_RANK_INLINE typename T::V Rank3(const Rows& r, uint32_t j) {
    const uint8_t *lo = r.sorted[0] + j, *mid = r.sorted[1] + j, *hi = r.sorted[2] + j;
    const uint32_t b = r.bpp, c = 2 * r.bpp;
    auto x = T::Load(lo), y = T::Load(lo + b), z = T::Load(lo + c);
    auto mn = T::Min(x, y), mx = T::Max(x, y);
    const auto l1 = T::Max(mn, T::Min(mx, z)), l2 = T::Max(mx, z);
    x = T::Load(mid), y = T::Load(mid + b), z = T::Load(mid + c);
    mn = T::Min(x, y), mx = T::Max(x, y);
    const auto m0 = T::Min(mn, z), m1 = T::Max(mn, T::Min(mx, z));
    const auto h0 = T::Min(T::Min(T::Load(hi), T::Load(hi + b)), T::Load(hi + c));
    // The 2nd smallest of q, L2, M1 and H0, with q <= M1.
    const auto q = T::Max(l1, m0);
    return T::Min(T::Min(T::Max(q, T::Min(l2, h0)), m1), T::Max(l2, h0));
}

// ---- 5 x 5 ----------------------------------------------------------------------------------

// Columns of five sorted by the 9-comparator network; each window then merges its five sorted
// columns by odd-even merges, (0, 1) and ((2, 3), 4), keeping only the comparators on which the
// 12th smallest depends (a comparator whose one output is needed is a single min or max).
template <class T>
VLM_RANK_INLINE uint32_t SortColumns5(const Rows& r, uint32_t p, uint32_t to) {
    for (; p + T::lanes <= to; p += T::lanes) {
        typename T::V v[5];
        for (int i = 0; i < 5; ++i) v[i] = T::Load(r.in[i] + p);
        Sort<T>(v[0], v[1]), Sort<T>(v[3], v[4]), Sort<T>(v[2], v[4]);
        Sort<T>(v[2], v[3]), Sort<T>(v[0], v[3]), Sort<T>(v[0], v[2]);
        Sort<T>(v[1], v[4]), Sort<T>(v[1], v[3]), Sort<T>(v[1], v[2]);
        for (int i = 0; i < 5; ++i) T::Store(r.sorted[i] + p, v[i]);
    }
    return p;
}

template <class T>
VLM_RANK_INLINE typename T::V Rank5(const Rows& r, uint32_t j) {
    // v[5 b + i]: the i-th smallest of the window's column b.
    typename T::V v[25];
    for (uint32_t b = 0; b < 5; ++b)
        for (uint32_t i = 0; i < 5; ++i) v[5 * b + i] = T::Load(r.sorted[i] + j + b * r.bpp);
    Sort<T>(v[0], v[5]); Sort<T>(v[4], v[9]); Sort<T>(v[4], v[5]); Sort<T>(v[2], v[7]);
    Sort<T>(v[2], v[4]); Sort<T>(v[7], v[5]); Sort<T>(v[1], v[6]); Sort<T>(v[3], v[8]);
    Sort<T>(v[3], v[6]); Sort<T>(v[1], v[2]); Sort<T>(v[3], v[4]); Sort<T>(v[6], v[7]);
    Sort<T>(v[8], v[5]); Sort<T>(v[10], v[15]); Sort<T>(v[14], v[19]); Sort<T>(v[14], v[15]);
    Sort<T>(v[12], v[17]); Sort<T>(v[12], v[14]); Sort<T>(v[17], v[15]); Sort<T>(v[11], v[16]);
    Sort<T>(v[13], v[18]); Sort<T>(v[13], v[16]); Sort<T>(v[11], v[12]); Sort<T>(v[13], v[14]);
    Sort<T>(v[16], v[17]); Sort<T>(v[18], v[15]); Sort<T>(v[10], v[20]); Sort<T>(v[15], v[20]);
    Sort<T>(v[14], v[24]); Sort<T>(v[14], v[15]); Sort<T>(v[24], v[20]); Sort<T>(v[12], v[22]);
    Sort<T>(v[17], v[22]); Sort<T>(v[12], v[14]); Sort<T>(v[17], v[15]); Sort<T>(v[22], v[24]);
    Sort<T>(v[11], v[21]); Sort<T>(v[19], v[21]); Sort<T>(v[16], v[19]); Sort<T>(v[13], v[23]);
    Sort<T>(v[18], v[23]); Sort<T>(v[13], v[16]); Sort<T>(v[18], v[19]); Sort<T>(v[23], v[21]);
    Sort<T>(v[11], v[12]); Sort<T>(v[13], v[14]); Sort<T>(v[16], v[17]); Sort<T>(v[18], v[15]);
    Sort<T>(v[19], v[22]); Sort<T>(v[23], v[24]); v[21] = T::Min(v[21], v[20]); v[10] = T::Max(v[0], v[10]);
    v[5] = T::Min(v[5], v[15]); v[10] = T::Max(v[5], v[10]); v[14] = T::Max(v[4], v[14]); v[24] = T::Min(v[24], v[14]);
    v[24] = T::Min(v[24], v[10]); v[12] = T::Max(v[2], v[12]); v[22] = T::Min(v[22], v[12]); v[7] = T::Min(v[7], v[17]);
    v[22] = T::Max(v[7], v[22]); v[24] = T::Max(v[22], v[24]); v[11] = T::Max(v[1], v[11]); v[9] = T::Min(v[9], v[19]);
    v[11] = T::Max(v[9], v[11]); v[16] = T::Max(v[6], v[16]); v[21] = T::Min(v[21], v[16]); v[21] = T::Min(v[21], v[11]);
    v[13] = T::Max(v[3], v[13]); v[23] = T::Min(v[23], v[13]); v[8] = T::Min(v[8], v[18]); v[23] = T::Max(v[8], v[23]);
    v[23] = T::Min(v[23], v[21]); v[23] = T::Min(v[23], v[24]);
    return v[23];
}

// ---- Rows -----------------------------------------------------------------------------------

template <class T, uint32_t R>
VLM_RANK_INLINE uint32_t SortColumns(const Rows& r, uint32_t p, uint32_t to) {
    if constexpr (R == 1) return SortColumns3<T>(r, p, to);
    else return SortColumns5<T>(r, p, to);
}

// Output bytes [j, to), vectors only. Plain: no threshold and no kept lane, so the rank value is
// the output (where it equals the centre, either is).
template <class T, uint32_t R, bool Plain>
VLM_RANK_INLINE uint32_t SelectRow(const Rows& r, uint32_t j, uint32_t to, const uint8_t* keepPattern) {
    const auto t = T::Splat(r.threshold);
    const auto keep = T::Load(keepPattern);
    const uint8_t* centre = r.in[R] + R * r.bpp;
    for (; j + T::lanes <= to; j += T::lanes) {
        typename T::V rank;
        if constexpr (R == 1) rank = Rank3<T>(r, j);
        else rank = Rank5<T>(r, j);
        if constexpr (Plain) T::Store(r.out + j, rank);
        else T::Store(r.out + j, T::Pick(rank, T::Load(centre + j), t, keep));
    }
    return j;
}

// Bytes of output a pass takes at a time, so that the sorted columns it reads stay in the
// first-level cache from being written to being read.
constexpr uint32_t kChunk = 2048;

// As far as vectors of T reach, chunk by chunk: the columns sorted, then the outputs whose columns
// are. Answers where the outputs stop.
template <class T, uint32_t R, bool Plain>
VLM_RANK_INLINE uint32_t RunChunks(const Rows& r, uint32_t from) {
    const uint32_t reach = 2 * R * r.bpp;  // an output byte reads sorted columns up to 2r pixels right
    uint32_t c0 = from;
    while (c0 < r.count) {
        const uint32_t c1 = r.count - c0 < kChunk ? r.count : c0 + kChunk;
        // The next row's bytes come in from memory while this chunk is worked out: the caller's
        // copy of them then finds them in the cache instead of waiting for each line.
        if (r.ahead)
            for (uint32_t p = c0; p < c1; p += 64) __builtin_prefetch(r.ahead + p);
        const uint32_t sorted = SortColumns<T, R>(r, c0, c1 + reach);
        const uint32_t upTo = sorted - c0 >= reach ? (sorted - reach < c1 ? sorted - reach : c1) : c0;
        const uint32_t done = SelectRow<T, R, Plain>(r, c0, upTo, r.keep);
        if (done == c0) break;  // less than a vector left, or its columns reach past the row
        c0 = done;
    }
    // The rest: the columns sorted to the row's end, the last vector of them ending there, then the
    // outputs, the last vector ending with the row. Outputs and sorted columns depend on the rows
    // alone, so bytes worked out twice come out the same. That last start is a multiple of the
    // pixel wherever kept lanes repeat in a vector (1-, 2- and 4-byte pixels).
    if (c0 < r.count && r.count >= T::lanes) {
        const uint32_t padded = r.count + reach;
        SortColumns<T, R>(r, c0, padded);
        SortColumns<T, R>(r, padded - T::lanes, padded);
        SelectRow<T, R, Plain>(r, c0, r.count, r.keep);
        SelectRow<T, R, Plain>(r, r.count - T::lanes, r.count, r.keep);
        c0 = r.count;
    }
    return c0 < r.count ? c0 : r.count;
}

template <class T, uint32_t R>
VLM_RANK_INLINE uint32_t RunRows(const Rows& r, uint32_t from) {
    return r.plain ? RunChunks<T, R, true>(r, from) : RunChunks<T, R, false>(r, from);
}

#ifdef VLM_RANK_AVX2
VLM_AVX2 uint32_t RunRowsAvx2(const Rows& r, uint32_t radius, uint32_t from) {
    return radius == 1 ? RunRows<Avx2, 1>(r, from) : RunRows<Avx2, 2>(r, from);
}
#endif

// The bytes from `from` on, one at a time (their columns sorted again: the vectors may have
// stopped short of them).
template <uint32_t R>
void RunPortable(const Rows& r, uint32_t from, const bool* keep) {
    SortColumns<Scalar, R>(r, from, r.count + 2 * R * r.bpp);
    for (uint32_t j = from; j < r.count; ++j) {
        const uint8_t keepLane = keep[j % r.bpp] ? 1 : 0;
        SelectRow<Scalar, R, false>(r, j, j + 1, &keepLane);
    }
}

}  // namespace

void RankNetworkRow(const uint8_t* const* rows, uint32_t radius, uint8_t* out, uint32_t count, uint32_t bpp,
                    uint8_t threshold, const bool* keep, uint8_t* sorted, const uint8_t* ahead) {
    const uint32_t padded = count + 2 * radius * bpp;
    Rows r{rows, out, count, bpp, threshold, {}, threshold == 0, {}, ahead};
    for (uint32_t i = 0; i < 2 * radius + 1; ++i) r.sorted[i] = sorted + size_t(i) * padded;
    // The kept lanes repeat with the pixel; 3-byte pixels have no alpha to keep.
    for (uint32_t i = 0; i < 32; ++i) {
        r.keep[i] = bpp != 3 && keep[i % bpp] ? 0xFF : 0;
        if (r.keep[i]) r.plain = false;
    }
    uint32_t done = 0;
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_RANK_AVX2
    if (tier >= CpuTier::Avx2) done = RunRowsAvx2(r, radius, done);
#endif
#if defined(__SSE2__)
    if (tier >= CpuTier::Sse2) {
        done = radius == 1 ? RunRows<Sse2, 1>(r, done) : RunRows<Sse2, 2>(r, done);
    }
#endif
    (void)tier;
    if (radius == 1) RunPortable<1>(r, done, keep);
    else RunPortable<2>(r, done, keep);
}
