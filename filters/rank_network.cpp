// rank_network.cpp: the rank values of windows of 3 x 3 to 9 x 9 (the 4th smallest of 9, the 12th
// of 25, the 24th of 49, the 40th of 81) by min/max networks, byte lanes side by side: portable,
// SSE2 and AVX2 bodies of one template.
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
    uint8_t* sorted[9];  // the columns' smallest values to their largest, count + 2r bpp bytes each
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

// ---- 7 x 7 ----------------------------------------------------------------------------------

// Columns of seven sorted by the 16-comparator network; each window merges its seven sorted
// columns by odd-even merges, (0, (1, 2)) and ((3, 4), (5, 6)), pruned as for 5 x 5 to what the
// 24th smallest depends on (362 min/max).
template <class T>
VLM_RANK_INLINE uint32_t SortColumns7(const Rows& r, uint32_t p, uint32_t to) {
    for (; p + T::lanes <= to; p += T::lanes) {
        typename T::V v[7];
        for (int i = 0; i < 7; ++i) v[i] = T::Load(r.in[i] + p);
        Sort<T>(v[0], v[6]), Sort<T>(v[2], v[3]), Sort<T>(v[4], v[5]), Sort<T>(v[0], v[2]);
        Sort<T>(v[1], v[4]), Sort<T>(v[3], v[6]), Sort<T>(v[0], v[1]), Sort<T>(v[2], v[5]);
        Sort<T>(v[3], v[4]), Sort<T>(v[1], v[2]), Sort<T>(v[4], v[6]), Sort<T>(v[2], v[3]);
        Sort<T>(v[4], v[5]), Sort<T>(v[1], v[2]), Sort<T>(v[3], v[4]), Sort<T>(v[5], v[6]);
        for (int i = 0; i < 7; ++i) T::Store(r.sorted[i] + p, v[i]);
    }
    return p;
}

template <class T>
VLM_RANK_INLINE typename T::V Rank7(const Rows& r, uint32_t j) {
    // v[7 b + i]: the i-th smallest of the window's column b.
    typename T::V v[49];
    for (uint32_t b = 0; b < 7; ++b)
        for (uint32_t i = 0; i < 7; ++i) v[7 * b + i] = T::Load(r.sorted[i] + j + b * r.bpp);
    Sort<T>(v[7], v[14]); Sort<T>(v[11], v[18]); Sort<T>(v[11], v[14]); Sort<T>(v[9], v[16]);
    Sort<T>(v[13], v[20]); Sort<T>(v[13], v[16]); Sort<T>(v[9], v[11]); Sort<T>(v[13], v[14]);
    Sort<T>(v[16], v[18]); Sort<T>(v[8], v[15]); Sort<T>(v[12], v[19]); Sort<T>(v[12], v[15]);
    Sort<T>(v[10], v[17]); Sort<T>(v[10], v[12]); Sort<T>(v[17], v[15]); Sort<T>(v[8], v[9]);
    Sort<T>(v[10], v[11]); Sort<T>(v[12], v[13]); Sort<T>(v[17], v[14]); Sort<T>(v[15], v[16]);
    Sort<T>(v[19], v[18]); Sort<T>(v[0], v[7]); Sort<T>(v[14], v[7]); Sort<T>(v[4], v[11]);
    Sort<T>(v[18], v[11]); Sort<T>(v[4], v[14]); Sort<T>(v[18], v[7]); Sort<T>(v[2], v[9]);
    Sort<T>(v[16], v[9]); Sort<T>(v[6], v[13]); Sort<T>(v[6], v[16]); Sort<T>(v[13], v[9]);
    Sort<T>(v[2], v[4]); Sort<T>(v[6], v[14]); Sort<T>(v[16], v[18]); Sort<T>(v[13], v[7]);
    Sort<T>(v[9], v[11]); Sort<T>(v[1], v[8]); Sort<T>(v[15], v[8]); Sort<T>(v[5], v[12]);
    Sort<T>(v[20], v[12]); Sort<T>(v[5], v[15]); Sort<T>(v[20], v[8]); Sort<T>(v[3], v[10]);
    Sort<T>(v[19], v[10]); Sort<T>(v[17], v[19]); Sort<T>(v[3], v[5]); Sort<T>(v[17], v[15]);
    Sort<T>(v[19], v[20]); Sort<T>(v[10], v[8]); Sort<T>(v[1], v[2]); Sort<T>(v[3], v[4]);
    Sort<T>(v[5], v[6]); Sort<T>(v[17], v[14]); Sort<T>(v[15], v[16]); Sort<T>(v[19], v[18]);
    Sort<T>(v[20], v[13]); Sort<T>(v[10], v[7]); Sort<T>(v[8], v[9]); Sort<T>(v[12], v[11]);
    Sort<T>(v[21], v[28]); Sort<T>(v[25], v[32]); Sort<T>(v[25], v[28]); Sort<T>(v[23], v[30]);
    Sort<T>(v[27], v[34]); Sort<T>(v[27], v[30]); Sort<T>(v[23], v[25]); Sort<T>(v[27], v[28]);
    Sort<T>(v[30], v[32]); Sort<T>(v[22], v[29]); Sort<T>(v[26], v[33]); Sort<T>(v[26], v[29]);
    Sort<T>(v[24], v[31]); Sort<T>(v[24], v[26]); Sort<T>(v[31], v[29]); Sort<T>(v[22], v[23]);
    Sort<T>(v[24], v[25]); Sort<T>(v[26], v[27]); Sort<T>(v[31], v[28]); Sort<T>(v[29], v[30]);
    Sort<T>(v[33], v[32]); Sort<T>(v[35], v[42]); Sort<T>(v[39], v[46]); Sort<T>(v[39], v[42]);
    Sort<T>(v[37], v[44]); Sort<T>(v[41], v[48]); Sort<T>(v[41], v[44]); Sort<T>(v[37], v[39]);
    Sort<T>(v[41], v[42]); Sort<T>(v[44], v[46]); Sort<T>(v[36], v[43]); Sort<T>(v[40], v[47]);
    Sort<T>(v[40], v[43]); Sort<T>(v[38], v[45]); Sort<T>(v[38], v[40]); Sort<T>(v[45], v[43]);
    Sort<T>(v[36], v[37]); Sort<T>(v[38], v[39]); Sort<T>(v[40], v[41]); Sort<T>(v[45], v[42]);
    Sort<T>(v[43], v[44]); Sort<T>(v[47], v[46]); Sort<T>(v[21], v[35]); Sort<T>(v[28], v[42]);
    Sort<T>(v[28], v[35]); Sort<T>(v[25], v[39]); Sort<T>(v[32], v[46]); Sort<T>(v[32], v[39]);
    Sort<T>(v[25], v[28]); Sort<T>(v[32], v[35]); Sort<T>(v[39], v[42]); Sort<T>(v[23], v[37]);
    Sort<T>(v[30], v[44]); Sort<T>(v[30], v[37]); Sort<T>(v[27], v[41]); Sort<T>(v[27], v[30]);
    Sort<T>(v[41], v[37]); Sort<T>(v[23], v[25]); Sort<T>(v[27], v[28]); Sort<T>(v[30], v[32]);
    Sort<T>(v[41], v[35]); Sort<T>(v[37], v[39]); Sort<T>(v[44], v[42]); Sort<T>(v[22], v[36]);
    Sort<T>(v[29], v[43]); Sort<T>(v[29], v[36]); Sort<T>(v[26], v[40]); Sort<T>(v[34], v[48]);
    Sort<T>(v[34], v[40]); Sort<T>(v[26], v[29]); Sort<T>(v[34], v[36]); Sort<T>(v[40], v[43]);
    Sort<T>(v[24], v[38]); Sort<T>(v[33], v[47]); Sort<T>(v[33], v[38]); Sort<T>(v[31], v[45]);
    Sort<T>(v[31], v[33]); Sort<T>(v[45], v[38]); Sort<T>(v[24], v[26]); Sort<T>(v[31], v[29]);
    Sort<T>(v[33], v[34]); Sort<T>(v[45], v[36]); Sort<T>(v[38], v[40]); Sort<T>(v[47], v[43]);
    Sort<T>(v[22], v[23]); Sort<T>(v[24], v[25]); Sort<T>(v[26], v[27]); Sort<T>(v[31], v[28]);
    Sort<T>(v[29], v[30]); Sort<T>(v[33], v[32]); Sort<T>(v[34], v[41]); Sort<T>(v[45], v[35]);
    Sort<T>(v[36], v[37]); Sort<T>(v[38], v[39]); Sort<T>(v[40], v[44]); Sort<T>(v[47], v[42]);
    Sort<T>(v[43], v[46]); v[21] = T::Max(v[0], v[21]); v[7] = T::Min(v[7], v[35]); v[21] = T::Max(v[7], v[21]);
    v[28] = T::Max(v[14], v[28]); v[42] = T::Min(v[42], v[28]); v[42] = T::Min(v[42], v[21]); v[25] = T::Max(v[4], v[25]);
    v[11] = T::Min(v[11], v[39]); v[11] = T::Min(v[11], v[25]); v[18] = T::Min(v[18], v[32]); v[11] = T::Max(v[18], v[11]);
    v[42] = T::Max(v[11], v[42]); v[23] = T::Max(v[2], v[23]); v[9] = T::Min(v[9], v[37]); v[23] = T::Max(v[9], v[23]);
    v[30] = T::Max(v[16], v[30]); v[46] = T::Min(v[46], v[30]); v[46] = T::Min(v[46], v[23]); v[27] = T::Max(v[6], v[27]);
    v[44] = T::Min(v[44], v[27]); v[13] = T::Min(v[13], v[41]); v[44] = T::Max(v[13], v[44]); v[44] = T::Min(v[44], v[46]);
    v[42] = T::Max(v[44], v[42]); v[22] = T::Max(v[1], v[22]); v[8] = T::Min(v[8], v[36]); v[22] = T::Max(v[8], v[22]);
    v[29] = T::Max(v[15], v[29]); v[43] = T::Min(v[43], v[29]); v[43] = T::Min(v[43], v[22]); v[26] = T::Max(v[5], v[26]);
    v[40] = T::Min(v[40], v[26]); v[20] = T::Min(v[20], v[34]); v[40] = T::Max(v[20], v[40]); v[43] = T::Max(v[40], v[43]);
    v[24] = T::Max(v[3], v[24]); v[12] = T::Min(v[12], v[38]); v[24] = T::Max(v[12], v[24]); v[33] = T::Max(v[19], v[33]);
    v[48] = T::Min(v[48], v[33]); v[48] = T::Min(v[48], v[24]); v[31] = T::Max(v[17], v[31]); v[47] = T::Min(v[47], v[31]);
    v[10] = T::Min(v[10], v[45]); v[47] = T::Max(v[10], v[47]); v[47] = T::Min(v[47], v[48]); v[47] = T::Min(v[47], v[43]);
    v[47] = T::Min(v[47], v[42]);
    return v[47];
}

// ---- 9 x 9 ----------------------------------------------------------------------------------

// Columns of nine sorted by an odd-even merge sort (26 comparators, its smallest-to-largest order
// ending on the wires of kOrder9); windows merge their nine columns by (((0, 1), (2, 3)),
// ((4, 5), (6, (7, 8)))), pruned to what the 40th smallest depends on (802 min/max).
template <class T>
VLM_RANK_INLINE uint32_t SortColumns9(const Rows& r, uint32_t p, uint32_t to) {
    static constexpr uint8_t kOrder9[9] = {0, 1, 2, 3, 6, 5, 7, 8, 4};
    for (; p + T::lanes <= to; p += T::lanes) {
        typename T::V v[9];
        for (int i = 0; i < 9; ++i) v[i] = T::Load(r.in[i] + p);
        Sort<T>(v[0], v[1]), Sort<T>(v[2], v[3]), Sort<T>(v[0], v[2]), Sort<T>(v[1], v[3]);
        Sort<T>(v[1], v[2]), Sort<T>(v[4], v[5]), Sort<T>(v[7], v[8]), Sort<T>(v[6], v[7]);
        Sort<T>(v[8], v[7]), Sort<T>(v[4], v[6]), Sort<T>(v[7], v[6]), Sort<T>(v[5], v[8]);
        Sort<T>(v[5], v[7]), Sort<T>(v[8], v[6]), Sort<T>(v[0], v[4]), Sort<T>(v[6], v[4]);
        Sort<T>(v[2], v[7]), Sort<T>(v[2], v[6]), Sort<T>(v[7], v[4]), Sort<T>(v[1], v[5]);
        Sort<T>(v[3], v[8]), Sort<T>(v[3], v[5]), Sort<T>(v[1], v[2]), Sort<T>(v[3], v[6]);
        Sort<T>(v[5], v[7]), Sort<T>(v[8], v[4]);
        for (int i = 0; i < 9; ++i) T::Store(r.sorted[i] + p, v[kOrder9[i]]);
    }
    return p;
}

template <class T>
VLM_RANK_INLINE typename T::V Rank9(const Rows& r, uint32_t j) {
    // v[9 b + i]: the i-th smallest of the window's column b.
    typename T::V v[81];
    for (uint32_t b = 0; b < 9; ++b)
        for (uint32_t i = 0; i < 9; ++i) v[9 * b + i] = T::Load(r.sorted[i] + j + b * r.bpp);
    Sort<T>(v[0], v[9]); Sort<T>(v[8], v[17]); Sort<T>(v[8], v[9]); Sort<T>(v[4], v[13]);
    Sort<T>(v[4], v[8]); Sort<T>(v[13], v[9]); Sort<T>(v[2], v[11]); Sort<T>(v[6], v[15]);
    Sort<T>(v[6], v[11]); Sort<T>(v[2], v[4]); Sort<T>(v[6], v[8]); Sort<T>(v[11], v[13]);
    Sort<T>(v[15], v[9]); Sort<T>(v[1], v[10]); Sort<T>(v[5], v[14]); Sort<T>(v[5], v[10]);
    Sort<T>(v[3], v[12]); Sort<T>(v[7], v[16]); Sort<T>(v[7], v[12]); Sort<T>(v[3], v[5]);
    Sort<T>(v[7], v[10]); Sort<T>(v[12], v[14]); Sort<T>(v[1], v[2]); Sort<T>(v[3], v[4]);
    Sort<T>(v[5], v[6]); Sort<T>(v[7], v[8]); Sort<T>(v[10], v[11]); Sort<T>(v[12], v[13]);
    Sort<T>(v[14], v[15]); Sort<T>(v[16], v[9]); Sort<T>(v[18], v[27]); Sort<T>(v[26], v[35]);
    Sort<T>(v[26], v[27]); Sort<T>(v[22], v[31]); Sort<T>(v[22], v[26]); Sort<T>(v[31], v[27]);
    Sort<T>(v[20], v[29]); Sort<T>(v[24], v[33]); Sort<T>(v[24], v[29]); Sort<T>(v[20], v[22]);
    Sort<T>(v[24], v[26]); Sort<T>(v[29], v[31]); Sort<T>(v[33], v[27]); Sort<T>(v[19], v[28]);
    Sort<T>(v[23], v[32]); Sort<T>(v[23], v[28]); Sort<T>(v[21], v[30]); Sort<T>(v[25], v[34]);
    Sort<T>(v[25], v[30]); Sort<T>(v[21], v[23]); Sort<T>(v[25], v[28]); Sort<T>(v[30], v[32]);
    Sort<T>(v[19], v[20]); Sort<T>(v[21], v[22]); Sort<T>(v[23], v[24]); Sort<T>(v[25], v[26]);
    Sort<T>(v[28], v[29]); Sort<T>(v[30], v[31]); Sort<T>(v[32], v[33]); Sort<T>(v[34], v[27]);
    Sort<T>(v[0], v[18]); Sort<T>(v[9], v[27]); Sort<T>(v[9], v[18]); Sort<T>(v[8], v[26]);
    Sort<T>(v[8], v[9]); Sort<T>(v[26], v[18]); Sort<T>(v[4], v[22]); Sort<T>(v[13], v[31]);
    Sort<T>(v[13], v[22]); Sort<T>(v[4], v[8]); Sort<T>(v[13], v[9]); Sort<T>(v[22], v[26]);
    Sort<T>(v[31], v[18]); Sort<T>(v[2], v[20]); Sort<T>(v[11], v[29]); Sort<T>(v[11], v[20]);
    Sort<T>(v[6], v[24]); Sort<T>(v[15], v[33]); Sort<T>(v[15], v[24]); Sort<T>(v[6], v[11]);
    Sort<T>(v[15], v[20]); Sort<T>(v[24], v[29]); Sort<T>(v[2], v[4]); Sort<T>(v[6], v[8]);
    Sort<T>(v[11], v[13]); Sort<T>(v[15], v[9]); Sort<T>(v[20], v[22]); Sort<T>(v[24], v[26]);
    Sort<T>(v[29], v[31]); Sort<T>(v[33], v[18]); Sort<T>(v[1], v[19]); Sort<T>(v[17], v[35]);
    Sort<T>(v[17], v[19]); Sort<T>(v[10], v[28]); Sort<T>(v[10], v[17]); Sort<T>(v[28], v[19]);
    Sort<T>(v[5], v[23]); Sort<T>(v[14], v[32]); Sort<T>(v[14], v[23]); Sort<T>(v[5], v[10]);
    Sort<T>(v[14], v[17]); Sort<T>(v[23], v[28]); Sort<T>(v[32], v[19]); Sort<T>(v[3], v[21]);
    Sort<T>(v[12], v[30]); Sort<T>(v[12], v[21]); Sort<T>(v[7], v[25]); Sort<T>(v[16], v[34]);
    Sort<T>(v[16], v[25]); Sort<T>(v[7], v[12]); Sort<T>(v[16], v[21]); Sort<T>(v[25], v[30]);
    Sort<T>(v[3], v[5]); Sort<T>(v[7], v[10]); Sort<T>(v[12], v[14]); Sort<T>(v[16], v[17]);
    Sort<T>(v[21], v[23]); Sort<T>(v[25], v[28]); Sort<T>(v[30], v[32]); Sort<T>(v[34], v[19]);
    Sort<T>(v[1], v[2]); Sort<T>(v[3], v[4]); Sort<T>(v[5], v[6]); Sort<T>(v[7], v[8]);
    Sort<T>(v[10], v[11]); Sort<T>(v[12], v[13]); Sort<T>(v[14], v[15]); Sort<T>(v[16], v[9]);
    Sort<T>(v[17], v[20]); Sort<T>(v[21], v[22]); Sort<T>(v[23], v[24]); Sort<T>(v[25], v[26]);
    Sort<T>(v[28], v[29]); Sort<T>(v[30], v[31]); Sort<T>(v[32], v[33]); Sort<T>(v[34], v[18]);
    Sort<T>(v[19], v[27]); Sort<T>(v[36], v[45]); Sort<T>(v[44], v[53]); Sort<T>(v[44], v[45]);
    Sort<T>(v[40], v[49]); Sort<T>(v[40], v[44]); Sort<T>(v[49], v[45]); Sort<T>(v[38], v[47]);
    Sort<T>(v[42], v[51]); Sort<T>(v[42], v[47]); Sort<T>(v[38], v[40]); Sort<T>(v[42], v[44]);
    Sort<T>(v[47], v[49]); Sort<T>(v[51], v[45]); Sort<T>(v[37], v[46]); Sort<T>(v[41], v[50]);
    Sort<T>(v[41], v[46]); Sort<T>(v[39], v[48]); Sort<T>(v[43], v[52]); Sort<T>(v[43], v[48]);
    Sort<T>(v[39], v[41]); Sort<T>(v[43], v[46]); Sort<T>(v[48], v[50]); Sort<T>(v[37], v[38]);
    Sort<T>(v[39], v[40]); Sort<T>(v[41], v[42]); Sort<T>(v[43], v[44]); Sort<T>(v[46], v[47]);
    Sort<T>(v[48], v[49]); Sort<T>(v[50], v[51]); Sort<T>(v[52], v[45]); Sort<T>(v[63], v[72]);
    Sort<T>(v[71], v[80]); Sort<T>(v[71], v[72]); Sort<T>(v[67], v[76]); Sort<T>(v[67], v[71]);
    Sort<T>(v[76], v[72]); Sort<T>(v[65], v[74]); Sort<T>(v[69], v[78]); Sort<T>(v[69], v[74]);
    Sort<T>(v[65], v[67]); Sort<T>(v[69], v[71]); Sort<T>(v[74], v[76]); Sort<T>(v[78], v[72]);
    Sort<T>(v[64], v[73]); Sort<T>(v[68], v[77]); Sort<T>(v[68], v[73]); Sort<T>(v[66], v[75]);
    Sort<T>(v[70], v[79]); Sort<T>(v[70], v[75]); Sort<T>(v[66], v[68]); Sort<T>(v[70], v[73]);
    Sort<T>(v[75], v[77]); Sort<T>(v[64], v[65]); Sort<T>(v[66], v[67]); Sort<T>(v[68], v[69]);
    Sort<T>(v[70], v[71]); Sort<T>(v[73], v[74]); Sort<T>(v[75], v[76]); Sort<T>(v[77], v[78]);
    Sort<T>(v[79], v[72]); Sort<T>(v[54], v[63]); Sort<T>(v[72], v[63]); Sort<T>(v[62], v[71]);
    Sort<T>(v[62], v[72]); Sort<T>(v[71], v[63]); Sort<T>(v[58], v[67]); Sort<T>(v[76], v[67]);
    Sort<T>(v[58], v[62]); Sort<T>(v[76], v[72]); Sort<T>(v[67], v[71]); Sort<T>(v[56], v[65]);
    Sort<T>(v[74], v[65]); Sort<T>(v[60], v[69]); Sort<T>(v[78], v[69]); Sort<T>(v[60], v[74]);
    Sort<T>(v[78], v[65]); Sort<T>(v[56], v[58]); Sort<T>(v[60], v[62]); Sort<T>(v[74], v[76]);
    Sort<T>(v[78], v[72]); Sort<T>(v[65], v[67]); Sort<T>(v[69], v[71]); Sort<T>(v[55], v[64]);
    Sort<T>(v[80], v[64]); Sort<T>(v[73], v[80]); Sort<T>(v[59], v[68]); Sort<T>(v[77], v[68]);
    Sort<T>(v[59], v[73]); Sort<T>(v[77], v[80]); Sort<T>(v[68], v[64]); Sort<T>(v[57], v[66]);
    Sort<T>(v[75], v[66]); Sort<T>(v[61], v[70]); Sort<T>(v[79], v[70]); Sort<T>(v[61], v[75]);
    Sort<T>(v[79], v[66]); Sort<T>(v[57], v[59]); Sort<T>(v[61], v[73]); Sort<T>(v[75], v[77]);
    Sort<T>(v[79], v[80]); Sort<T>(v[66], v[68]); Sort<T>(v[70], v[64]); Sort<T>(v[55], v[56]);
    Sort<T>(v[57], v[58]); Sort<T>(v[59], v[60]); Sort<T>(v[61], v[62]); Sort<T>(v[73], v[74]);
    Sort<T>(v[75], v[76]); Sort<T>(v[77], v[78]); Sort<T>(v[79], v[72]); Sort<T>(v[80], v[65]);
    Sort<T>(v[66], v[67]); Sort<T>(v[68], v[69]); Sort<T>(v[70], v[71]); Sort<T>(v[64], v[63]);
    Sort<T>(v[36], v[54]); Sort<T>(v[45], v[72]); Sort<T>(v[45], v[54]); Sort<T>(v[44], v[62]);
    Sort<T>(v[71], v[62]); Sort<T>(v[44], v[45]); Sort<T>(v[71], v[54]); Sort<T>(v[62], v[72]);
    Sort<T>(v[40], v[58]); Sort<T>(v[67], v[58]); Sort<T>(v[49], v[76]); Sort<T>(v[49], v[67]);
    Sort<T>(v[76], v[58]); Sort<T>(v[40], v[44]); Sort<T>(v[49], v[45]); Sort<T>(v[67], v[71]);
    Sort<T>(v[76], v[54]); Sort<T>(v[58], v[62]); Sort<T>(v[38], v[56]); Sort<T>(v[65], v[56]);
    Sort<T>(v[47], v[74]); Sort<T>(v[63], v[74]); Sort<T>(v[47], v[65]); Sort<T>(v[63], v[56]);
    Sort<T>(v[42], v[60]); Sort<T>(v[69], v[60]); Sort<T>(v[51], v[78]); Sort<T>(v[51], v[69]);
    Sort<T>(v[78], v[60]); Sort<T>(v[42], v[47]); Sort<T>(v[51], v[65]); Sort<T>(v[69], v[63]);
    Sort<T>(v[78], v[56]); Sort<T>(v[60], v[74]); Sort<T>(v[38], v[40]); Sort<T>(v[42], v[44]);
    Sort<T>(v[47], v[49]); Sort<T>(v[51], v[45]); Sort<T>(v[65], v[67]); Sort<T>(v[69], v[71]);
    Sort<T>(v[63], v[76]); Sort<T>(v[78], v[54]); Sort<T>(v[56], v[58]); Sort<T>(v[60], v[62]);
    Sort<T>(v[74], v[72]); Sort<T>(v[37], v[55]); Sort<T>(v[53], v[80]); Sort<T>(v[53], v[55]);
    Sort<T>(v[46], v[73]); Sort<T>(v[64], v[73]); Sort<T>(v[46], v[53]); Sort<T>(v[64], v[55]);
    Sort<T>(v[73], v[80]); Sort<T>(v[41], v[59]); Sort<T>(v[68], v[59]); Sort<T>(v[50], v[77]);
    Sort<T>(v[50], v[68]); Sort<T>(v[77], v[59]); Sort<T>(v[41], v[46]); Sort<T>(v[50], v[53]);
    Sort<T>(v[68], v[64]); Sort<T>(v[77], v[55]); Sort<T>(v[59], v[73]); Sort<T>(v[39], v[57]);
    Sort<T>(v[66], v[57]); Sort<T>(v[48], v[75]); Sort<T>(v[48], v[66]); Sort<T>(v[75], v[57]);
    Sort<T>(v[43], v[61]); Sort<T>(v[70], v[61]); Sort<T>(v[52], v[79]); Sort<T>(v[52], v[70]);
    Sort<T>(v[79], v[61]); Sort<T>(v[43], v[48]); Sort<T>(v[52], v[66]); Sort<T>(v[70], v[75]);
    Sort<T>(v[79], v[57]); Sort<T>(v[39], v[41]); Sort<T>(v[43], v[46]); Sort<T>(v[48], v[50]);
    Sort<T>(v[52], v[53]); Sort<T>(v[66], v[68]); Sort<T>(v[70], v[64]); Sort<T>(v[75], v[77]);
    Sort<T>(v[79], v[55]); Sort<T>(v[57], v[59]); Sort<T>(v[61], v[73]); Sort<T>(v[37], v[38]);
    Sort<T>(v[39], v[40]); Sort<T>(v[41], v[42]); Sort<T>(v[43], v[44]); Sort<T>(v[46], v[47]);
    Sort<T>(v[48], v[49]); Sort<T>(v[50], v[51]); Sort<T>(v[52], v[45]); Sort<T>(v[53], v[65]);
    Sort<T>(v[66], v[67]); Sort<T>(v[68], v[69]); Sort<T>(v[70], v[71]); Sort<T>(v[64], v[63]);
    Sort<T>(v[75], v[76]); Sort<T>(v[77], v[78]); Sort<T>(v[79], v[54]); Sort<T>(v[55], v[56]);
    Sort<T>(v[57], v[58]); Sort<T>(v[59], v[60]); Sort<T>(v[61], v[62]); Sort<T>(v[73], v[74]);
    Sort<T>(v[80], v[72]); v[36] = T::Max(v[0], v[36]); v[18] = T::Min(v[18], v[54]); v[36] = T::Max(v[18], v[36]);
    v[45] = T::Max(v[9], v[45]); v[45] = T::Min(v[45], v[36]); v[44] = T::Max(v[8], v[44]); v[62] = T::Min(v[62], v[44]);
    v[26] = T::Min(v[26], v[71]); v[62] = T::Max(v[26], v[62]); v[62] = T::Min(v[62], v[45]); v[40] = T::Max(v[4], v[40]);
    v[58] = T::Min(v[58], v[40]); v[22] = T::Min(v[22], v[67]); v[58] = T::Max(v[22], v[58]); v[49] = T::Max(v[13], v[49]);
    v[72] = T::Min(v[72], v[49]); v[31] = T::Min(v[31], v[76]); v[31] = T::Min(v[31], v[72]); v[58] = T::Max(v[31], v[58]);
    v[62] = T::Max(v[58], v[62]); v[38] = T::Max(v[2], v[38]); v[27] = T::Min(v[27], v[56]); v[38] = T::Max(v[27], v[38]);
    v[65] = T::Max(v[20], v[65]); v[65] = T::Min(v[65], v[38]); v[47] = T::Max(v[11], v[47]); v[74] = T::Min(v[74], v[47]);
    v[29] = T::Min(v[29], v[63]); v[74] = T::Max(v[29], v[74]); v[74] = T::Min(v[74], v[65]); v[42] = T::Max(v[6], v[42]);
    v[60] = T::Min(v[60], v[42]); v[24] = T::Min(v[24], v[69]); v[60] = T::Max(v[24], v[60]); v[51] = T::Max(v[15], v[51]);
    v[33] = T::Min(v[33], v[78]); v[33] = T::Min(v[33], v[51]); v[60] = T::Max(v[33], v[60]); v[60] = T::Min(v[60], v[74]);
    v[62] = T::Max(v[60], v[62]); v[37] = T::Max(v[1], v[37]); v[19] = T::Min(v[19], v[55]); v[37] = T::Max(v[19], v[37]);
    v[53] = T::Max(v[17], v[53]); v[53] = T::Min(v[53], v[37]); v[46] = T::Max(v[10], v[46]); v[73] = T::Min(v[73], v[46]);
    v[28] = T::Min(v[28], v[64]); v[73] = T::Max(v[28], v[73]); v[73] = T::Min(v[73], v[53]); v[41] = T::Max(v[5], v[41]);
    v[59] = T::Min(v[59], v[41]); v[23] = T::Min(v[23], v[68]); v[59] = T::Max(v[23], v[59]); v[50] = T::Max(v[14], v[50]);
    v[32] = T::Min(v[32], v[77]); v[32] = T::Min(v[32], v[50]); v[59] = T::Max(v[32], v[59]); v[73] = T::Max(v[59], v[73]);
    v[39] = T::Max(v[3], v[39]); v[35] = T::Min(v[35], v[57]); v[39] = T::Max(v[35], v[39]); v[66] = T::Max(v[21], v[66]);
    v[66] = T::Min(v[66], v[39]); v[48] = T::Max(v[12], v[48]); v[80] = T::Min(v[80], v[48]); v[30] = T::Min(v[30], v[75]);
    v[80] = T::Max(v[30], v[80]); v[80] = T::Min(v[80], v[66]); v[43] = T::Max(v[7], v[43]); v[61] = T::Min(v[61], v[43]);
    v[25] = T::Min(v[25], v[70]); v[61] = T::Max(v[25], v[61]); v[52] = T::Max(v[16], v[52]); v[34] = T::Min(v[34], v[79]);
    v[34] = T::Min(v[34], v[52]); v[61] = T::Max(v[34], v[61]); v[61] = T::Min(v[61], v[80]); v[61] = T::Min(v[61], v[73]);
    v[61] = T::Min(v[61], v[62]);
    return v[61];
}

// ---- Rows -----------------------------------------------------------------------------------

template <class T, uint32_t R>
VLM_RANK_INLINE uint32_t SortColumns(const Rows& r, uint32_t p, uint32_t to) {
    if constexpr (R == 1) return SortColumns3<T>(r, p, to);
    else if constexpr (R == 2) return SortColumns5<T>(r, p, to);
    else if constexpr (R == 3) return SortColumns7<T>(r, p, to);
    else return SortColumns9<T>(r, p, to);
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
        else if constexpr (R == 2) rank = Rank5<T>(r, j);
        else if constexpr (R == 3) rank = Rank7<T>(r, j);
        else rank = Rank9<T>(r, j);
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
// One function a radius, so that each window's loop is laid out and register-allocated on its own.
template <uint32_t R>
VLM_AVX2 __attribute__((noinline)) uint32_t RunRowsAvx2(const Rows& r, uint32_t from) {
    return RunRows<Avx2, R>(r, from);
}
#endif

#if defined(__SSE2__)
template <uint32_t R>
__attribute__((noinline)) uint32_t RunRowsSse2(const Rows& r, uint32_t from) {
    return RunRows<Sse2, R>(r, from);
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
    if (tier >= CpuTier::Avx2) {
        switch (radius) {
            case 1: done = RunRowsAvx2<1>(r, done); break;
            case 2: done = RunRowsAvx2<2>(r, done); break;
            case 3: done = RunRowsAvx2<3>(r, done); break;
            default: done = RunRowsAvx2<4>(r, done); break;
        }
    }
#endif
#if defined(__SSE2__)
    if (tier >= CpuTier::Sse2) {
        switch (radius) {
            case 1: done = RunRowsSse2<1>(r, done); break;
            case 2: done = RunRowsSse2<2>(r, done); break;
            case 3: done = RunRowsSse2<3>(r, done); break;
            default: done = RunRowsSse2<4>(r, done); break;
        }
    }
#endif
    (void)tier;
    switch (radius) {
        case 1: RunPortable<1>(r, done, keep); break;
        case 2: RunPortable<2>(r, done, keep); break;
        case 3: RunPortable<3>(r, done, keep); break;
        default: RunPortable<4>(r, done, keep); break;
    }
}
