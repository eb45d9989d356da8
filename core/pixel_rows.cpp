// pixel_rows.cpp: the plain moves between 24-bit, 32-bit and gray rows: a portable body each,
// and SSE2, SSSE3 (byte shuffles) and AVX2 blocks that take what whole blocks of a row they can,
// leaving the rest to the tier below and finally to the portable body.
#include "core/pixel_rows.h"

#include <cstring>

#include "core/cpu_dispatch.h"
#include "core/pixel_traits.h"

namespace {

// The colour formats hold B, G, R in their first three bytes, and alpha in the fourth.
static_assert(PixelTraits<IMG_PIXFMT_BGR24>::blue == 0 && PixelTraits<IMG_PIXFMT_BGRA32>::blue == 0 &&
                  PixelTraits<IMG_PIXFMT_BGRA32>::alpha == 3,
              "colour pixels share their first three bytes");

// ---- Portable bodies ------------------------------------------------------------------------

template <bool Swap>
void Bgr24ToBgra32Plain(const uint8_t* __restrict s, uint8_t* __restrict d, uint32_t n) {
    constexpr uint32_t b = Swap ? 2 : 0, r = 2 - b;
    for (uint32_t x = 0; x < n; ++x, s += 3, d += 4) d[0] = s[b], d[1] = s[1], d[2] = s[r], d[3] = 255;
}

template <bool Swap>
void Bgra32ToBgr24Plain(const uint8_t* __restrict s, uint8_t* __restrict d, uint32_t n) {
    constexpr uint32_t b = Swap ? 2 : 0, r = 2 - b;
    for (uint32_t x = 0; x < n; ++x, s += 4, d += 3) d[0] = s[b], d[1] = s[1], d[2] = s[r];
}

// The luminance weights times every byte value, so that a pixel costs three loads instead of
// three multiplications: R, G, B.
struct LuminanceTables {
    uint32_t t[3][256];
    constexpr LuminanceTables() : t{} {
        for (uint32_t v = 0; v < 256; ++v) t[0][v] = kLumaRed * v, t[1][v] = kLumaGreen * v, t[2][v] = kLumaBlue * v;
    }
};
constexpr LuminanceTables kLuminance;

template <uint32_t N>
void GrayFromColourPlain(const uint8_t* __restrict s, uint8_t* __restrict d, uint32_t n) {
    constexpr uint32_t r = 2, g = 1, b = 0;
    const auto& t = kLuminance.t;
    uint32_t x = 0;
    for (; x + 4 <= n; x += 4, s += 4 * N) {
        d[x] = uint8_t((t[0][s[r]] + t[1][s[g]] + t[2][s[b]]) >> kLumaShift);
        d[x + 1] = uint8_t((t[0][s[N + r]] + t[1][s[N + g]] + t[2][s[N + b]]) >> kLumaShift);
        d[x + 2] = uint8_t((t[0][s[2 * N + r]] + t[1][s[2 * N + g]] + t[2][s[2 * N + b]]) >> kLumaShift);
        d[x + 3] = uint8_t((t[0][s[3 * N + r]] + t[1][s[3 * N + g]] + t[2][s[3 * N + b]]) >> kLumaShift);
    }
    for (; x < n; ++x, s += N) d[x] = uint8_t((t[0][s[r]] + t[1][s[g]] + t[2][s[b]]) >> kLumaShift);
}

template <uint32_t N>
void GrayToColourPlain(const uint8_t* __restrict s, uint8_t* __restrict d, uint32_t n) {
    for (uint32_t x = 0; x < n; ++x, d += N) {
        d[0] = d[1] = d[2] = s[x];
        if constexpr (N == 4) d[3] = 255;
    }
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VLM_ROWS_X86 1
// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as in the other tiered families.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_ROWS_AVX2 1
#endif

#define VLM_SSSE3 __attribute__((target("ssse3")))
#define VLM_AVX2 __attribute__((target("avx2")))
#define VLM_INLINE __attribute__((always_inline)) inline

namespace {

// Every vector value stays inside the functions of its own target.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

VLM_INLINE __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
VLM_INLINE void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Shuffle masks (-1: a zero byte). The 24-bit blocks read four pixels from the 12 bytes at
// offset o of a 16-byte load, o = 0 or 4, so that no load reaches past the block's pixels.
inline __m128i Spread3To4(char o, bool swap) {  // 4 pixels of 3 bytes into 4 of 4, alpha 0
    const char b = char(o + (swap ? 2 : 0)), r = char(o + (swap ? 0 : 2)), g = char(o + 1);
    return _mm_setr_epi8(b, g, r, -1, char(b + 3), char(g + 3), char(r + 3), -1, char(b + 6), char(g + 6),
                         char(r + 6), -1, char(b + 9), char(g + 9), char(r + 9), -1);
}
inline __m128i Pack4To3(bool swap) {  // 4 pixels of 4 bytes into the low 12 bytes
    const char b = swap ? 2 : 0, r = char(2 - b);
    return _mm_setr_epi8(b, 1, r, char(b + 4), 5, char(r + 4), char(b + 8), 9, char(r + 8), char(b + 12), 13,
                         char(r + 12), -1, -1, -1, -1);
}
inline __m128i BlueGreenWords(char o) {  // B and G of 4 pixels of 3 bytes as 16-bit pairs
    return _mm_setr_epi8(o, -1, char(o + 1), -1, char(o + 3), -1, char(o + 4), -1, char(o + 6), -1, char(o + 7), -1,
                         char(o + 9), -1, char(o + 10), -1);
}
inline __m128i RedWords(char o) {  // R of 4 pixels of 3 bytes, a 32-bit lane each
    return _mm_setr_epi8(char(o + 2), -1, -1, -1, char(o + 5), -1, -1, -1, char(o + 8), -1, -1, -1, char(o + 11), -1,
                         -1, -1);
}
// Output bytes from + j of a gray row widened to 3 bytes a pixel, from the 16 gray bytes that
// start at gray `first`.
inline __m128i Widen1To3(int from, int first) {
    char m[16];
    for (int j = 0; j < 16; ++j) m[j] = char((from + j) / 3 - first);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
}

// The luminance of 32-bit lanes that hold B + G << 16 (bg) and R (r), exact: the products and
// their sums stay far inside 32 bits.
inline __m128i LumaWeightsBG() { return _mm_set1_epi32(int32_t(kLumaBlue | kLumaGreen << 16)); }

// ---- SSE2 -----------------------------------------------------------------------------------

// Four pixels' luminance at once: each pixel's B, G, R (and a fourth byte) in a 32-bit lane,
// widened to 16 bits, multiplied by the weights and summed in pairs.
inline uint32_t Luminance4(__m128i px) {
    const __m128i zero = _mm_setzero_si128();
    constexpr short b = kLumaBlue, g = kLumaGreen, r = kLumaRed;
    const __m128i weights = _mm_setr_epi16(b, g, r, 0, b, g, r, 0);
    const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(px, zero), weights));
    const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(px, zero), weights));
    const __m128i blueGreen = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i red = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
    __m128i gray = _mm_srli_epi32(_mm_add_epi32(blueGreen, red), kLumaShift);
    gray = _mm_packs_epi32(gray, gray);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(gray, gray)));
}

inline int32_t Load32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// 24-bit pixels gathered four bytes at a time, the last reaching one byte into the next pixel,
// which must therefore exist.
uint32_t Bgr24ToGraySse2(const uint8_t* s, uint8_t* d, uint32_t n) {
    uint32_t x = 0;
    for (; x + 5 <= n; x += 4, s += 12) {
        const __m128i first = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(s)), _mm_cvtsi32_si128(Load32(s + 3)));
        const __m128i second = _mm_unpacklo_epi32(_mm_cvtsi32_si128(Load32(s + 6)), _mm_cvtsi32_si128(Load32(s + 9)));
        const uint32_t gray = Luminance4(_mm_unpacklo_epi64(first, second));
        std::memcpy(d + x, &gray, 4);
    }
    return x;
}

// B and R of a 32-bit pixel are the low bytes of its two 16-bit halves, G and alpha the high
// ones: two multiply-adds give the weighted sum.
VLM_INLINE __m128i Gray4Of32(__m128i px) {
    const __m128i low = _mm_set1_epi32(0x00FF00FF);
    const __m128i br = _mm_madd_epi16(_mm_and_si128(px, low), _mm_set1_epi32(int32_t(kLumaBlue | kLumaRed << 16)));
    const __m128i g = _mm_madd_epi16(_mm_srli_epi16(px, 8), _mm_set1_epi32(int32_t(kLumaGreen)));
    return _mm_srli_epi32(_mm_add_epi32(br, g), kLumaShift);
}

uint32_t Bgra32ToGraySse2(const uint8_t* s, uint8_t* d, uint32_t n) {
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, s += 64) {
        const __m128i a = _mm_packs_epi32(Gray4Of32(Load(s)), Gray4Of32(Load(s + 16)));
        const __m128i b = _mm_packs_epi32(Gray4Of32(Load(s + 32)), Gray4Of32(Load(s + 48)));
        Store(d + x, _mm_packus_epi16(a, b));
    }
    return x;
}

uint32_t GrayToBgra32Sse2(const uint8_t* s, uint8_t* d, uint32_t n) {
    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, d += 64) {
        const __m128i g = Load(s + x);
        const __m128i lo = _mm_unpacklo_epi8(g, g), hi = _mm_unpackhi_epi8(g, g);
        Store(d, _mm_or_si128(_mm_unpacklo_epi16(lo, lo), alpha));
        Store(d + 16, _mm_or_si128(_mm_unpackhi_epi16(lo, lo), alpha));
        Store(d + 32, _mm_or_si128(_mm_unpacklo_epi16(hi, hi), alpha));
        Store(d + 48, _mm_or_si128(_mm_unpackhi_epi16(hi, hi), alpha));
    }
    return x;
}

// ---- SSSE3 ----------------------------------------------------------------------------------

// 16 pixels a block: groups of four at bytes 0, 12 and 24 read from offset 0 of their loads,
// the last (bytes 36..47) from offset 4 of the load at 32.
VLM_SSSE3 uint32_t Bgr24ToBgra32Ssse3(const uint8_t* s, uint8_t* d, uint32_t n, bool swap) {
    const __m128i m0 = Spread3To4(0, swap), m4 = Spread3To4(4, swap), alpha = _mm_set1_epi32(int32_t(0xFF000000u));
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, s += 48, d += 64) {
        Store(d, _mm_or_si128(_mm_shuffle_epi8(Load(s), m0), alpha));
        Store(d + 16, _mm_or_si128(_mm_shuffle_epi8(Load(s + 12), m0), alpha));
        Store(d + 32, _mm_or_si128(_mm_shuffle_epi8(Load(s + 24), m0), alpha));
        Store(d + 48, _mm_or_si128(_mm_shuffle_epi8(Load(s + 32), m4), alpha));
    }
    return x;
}

// 16 pixels a block: each load packed to 12 bytes, the four joined into three stores.
VLM_SSSE3 uint32_t Bgra32ToBgr24Ssse3(const uint8_t* s, uint8_t* d, uint32_t n, bool swap) {
    const __m128i m = Pack4To3(swap);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, s += 64, d += 48) {
        const __m128i a = _mm_shuffle_epi8(Load(s), m), b = _mm_shuffle_epi8(Load(s + 16), m);
        const __m128i c = _mm_shuffle_epi8(Load(s + 32), m), e = _mm_shuffle_epi8(Load(s + 48), m);
        Store(d, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        Store(d + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        Store(d + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
    }
    return x;
}

VLM_SSSE3 VLM_INLINE __m128i Gray4Of24(__m128i px, __m128i bgMask, __m128i rMask) {
    const __m128i bg = _mm_madd_epi16(_mm_shuffle_epi8(px, bgMask), LumaWeightsBG());
    const __m128i r = _mm_madd_epi16(_mm_shuffle_epi8(px, rMask), _mm_set1_epi32(int32_t(kLumaRed)));
    return _mm_srli_epi32(_mm_add_epi32(bg, r), kLumaShift);
}

VLM_SSSE3 uint32_t Bgr24ToGraySsse3(const uint8_t* s, uint8_t* d, uint32_t n) {
    const __m128i bg0 = BlueGreenWords(0), r0 = RedWords(0), bg4 = BlueGreenWords(4), r4 = RedWords(4);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, s += 48) {
        const __m128i a = _mm_packs_epi32(Gray4Of24(Load(s), bg0, r0), Gray4Of24(Load(s + 12), bg0, r0));
        const __m128i b = _mm_packs_epi32(Gray4Of24(Load(s + 24), bg0, r0), Gray4Of24(Load(s + 32), bg4, r4));
        Store(d + x, _mm_packus_epi16(a, b));
    }
    return x;
}

VLM_SSSE3 uint32_t GrayToBgr24Ssse3(const uint8_t* s, uint8_t* d, uint32_t n) {
    const __m128i m0 = Widen1To3(0, 0), m1 = Widen1To3(16, 0), m2 = Widen1To3(32, 0);
    uint32_t x = 0;
    for (; x + 16 <= n; x += 16, d += 48) {
        const __m128i g = Load(s + x);
        Store(d, _mm_shuffle_epi8(g, m0));
        Store(d + 16, _mm_shuffle_epi8(g, m1));
        Store(d + 32, _mm_shuffle_epi8(g, m2));
    }
    return x;
}

// ---- AVX2 -----------------------------------------------------------------------------------

#ifdef VLM_ROWS_AVX2
VLM_AVX2 VLM_INLINE __m256i Load256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VLM_AVX2 VLM_INLINE void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
VLM_AVX2 VLM_INLINE __m256i Lanes(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
// Eight 24-bit pixels: the first four from offset 0 of the low lane, the next four from offset
// 4 of the high one, loaded 8 bytes on; nothing past the 24 bytes is read.
VLM_AVX2 VLM_INLINE __m256i Load8Of24(const uint8_t* p) { return Lanes(Load(p), Load(p + 8)); }

VLM_AVX2 uint32_t Bgr24ToBgra32Avx2(const uint8_t* s, uint8_t* d, uint32_t n, bool swap) {
    const __m256i m = Lanes(Spread3To4(0, swap), Spread3To4(4, swap)), alpha = _mm256_set1_epi32(int32_t(0xFF000000u));
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8, s += 24, d += 32) Store256(d, _mm256_or_si256(_mm256_shuffle_epi8(Load8Of24(s), m), alpha));
    return x;
}

// Eight pixels packed to 24 bytes at the bottom of the vector; a whole store where more of the
// row follows (its last 8 bytes are written again by the next block or the tail), else 16 + 8.
VLM_AVX2 uint32_t Bgra32ToBgr24Avx2(const uint8_t* s, uint8_t* d, uint32_t n, bool swap) {
    const __m256i m = Lanes(Pack4To3(swap), Pack4To3(swap)), join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    uint32_t x = 0;
    for (; x + 8 <= n; x += 8, s += 32, d += 24) {
        const __m256i v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(Load256(s), m), join);
        if (x + 11 <= n) {
            Store256(d, v);
        } else {
            Store(d, _mm256_castsi256_si128(v));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_extracti128_si256(v, 1));
        }
    }
    return x;
}

// Packing two lanes at a time leaves the groups of four in the order 0, 2, 4, 6, 1, 3, 5, 7.
VLM_AVX2 VLM_INLINE __m256i PackGray(__m256i a, __m256i b, __m256i c, __m256i e) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, e));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

VLM_AVX2 VLM_INLINE __m256i Gray8Of24(const uint8_t* p, __m256i bgMask, __m256i rMask) {
    const __m256i px = Load8Of24(p);
    const __m256i bg = _mm256_madd_epi16(_mm256_shuffle_epi8(px, bgMask), _mm256_set1_epi32(int32_t(kLumaBlue | kLumaGreen << 16)));
    const __m256i r = _mm256_madd_epi16(_mm256_shuffle_epi8(px, rMask), _mm256_set1_epi32(int32_t(kLumaRed)));
    return _mm256_srli_epi32(_mm256_add_epi32(bg, r), kLumaShift);
}

VLM_AVX2 uint32_t Bgr24ToGrayAvx2(const uint8_t* s, uint8_t* d, uint32_t n) {
    const __m256i bg = Lanes(BlueGreenWords(0), BlueGreenWords(4)), r = Lanes(RedWords(0), RedWords(4));
    uint32_t x = 0;
    for (; x + 32 <= n; x += 32, s += 96)
        Store256(d + x, PackGray(Gray8Of24(s, bg, r), Gray8Of24(s + 24, bg, r), Gray8Of24(s + 48, bg, r),
                                 Gray8Of24(s + 72, bg, r)));
    return x;
}

VLM_AVX2 VLM_INLINE __m256i Gray8Of32(const uint8_t* p) {
    const __m256i px = Load256(p);
    const __m256i br = _mm256_madd_epi16(_mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF)),
                                         _mm256_set1_epi32(int32_t(kLumaBlue | kLumaRed << 16)));
    const __m256i g = _mm256_madd_epi16(_mm256_srli_epi16(px, 8), _mm256_set1_epi32(int32_t(kLumaGreen)));
    return _mm256_srli_epi32(_mm256_add_epi32(br, g), kLumaShift);
}

VLM_AVX2 uint32_t Bgra32ToGrayAvx2(const uint8_t* s, uint8_t* d, uint32_t n) {
    uint32_t x = 0;
    for (; x + 32 <= n; x += 32, s += 128)
        Store256(d + x, PackGray(Gray8Of32(s), Gray8Of32(s + 32), Gray8Of32(s + 64), Gray8Of32(s + 96)));
    return x;
}

// 32 gray bytes make 96: the first 32 from the low lane's bytes, the middle ones from both lanes
// as loaded, the last 32 from the high lane's.
VLM_AVX2 uint32_t GrayToBgr24Avx2(const uint8_t* s, uint8_t* d, uint32_t n) {
    const __m256i m0 = Lanes(Widen1To3(0, 0), Widen1To3(16, 0)), m1 = Lanes(Widen1To3(32, 0), Widen1To3(48, 16)),
                  m2 = Lanes(Widen1To3(64, 16), Widen1To3(80, 16));
    uint32_t x = 0;
    for (; x + 32 <= n; x += 32, d += 96) {
        const __m256i g = Load256(s + x);
        Store256(d, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(g, 0x44), m0));
        Store256(d + 32, _mm256_shuffle_epi8(g, m1));
        Store256(d + 64, _mm256_shuffle_epi8(_mm256_permute4x64_epi64(g, 0xEE), m2));
    }
    return x;
}
#endif

#pragma GCC diagnostic pop

}  // namespace
#endif

// ---- The entries: the widest blocks the tier allows, then the tiers below, then the rest -----

void RowBgr24ToBgra32(const uint8_t* s, uint8_t* d, uint32_t count, bool swapRedBlue) {
    uint32_t done = 0;
#ifdef VLM_ROWS_X86
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_ROWS_AVX2
    if (tier >= CpuTier::Avx2) done = Bgr24ToBgra32Avx2(s, d, count, swapRedBlue);
#endif
    if (tier >= CpuTier::Ssse3) done += Bgr24ToBgra32Ssse3(s + 3 * done, d + 4 * done, count - done, swapRedBlue);
#endif
    s += 3 * size_t(done), d += 4 * size_t(done);
    if (swapRedBlue)
        Bgr24ToBgra32Plain<true>(s, d, count - done);
    else
        Bgr24ToBgra32Plain<false>(s, d, count - done);
}

void RowBgra32ToBgr24(const uint8_t* s, uint8_t* d, uint32_t count, bool swapRedBlue) {
    uint32_t done = 0;
#ifdef VLM_ROWS_X86
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_ROWS_AVX2
    if (tier >= CpuTier::Avx2) done = Bgra32ToBgr24Avx2(s, d, count, swapRedBlue);
#endif
    if (tier >= CpuTier::Ssse3) done += Bgra32ToBgr24Ssse3(s + 4 * done, d + 3 * done, count - done, swapRedBlue);
#endif
    s += 4 * size_t(done), d += 3 * size_t(done);
    if (swapRedBlue)
        Bgra32ToBgr24Plain<true>(s, d, count - done);
    else
        Bgra32ToBgr24Plain<false>(s, d, count - done);
}

void RowBgr24ToGray(const uint8_t* s, uint8_t* d, uint32_t count) {
    uint32_t done = 0;
#ifdef VLM_ROWS_X86
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_ROWS_AVX2
    if (tier >= CpuTier::Avx2) done = Bgr24ToGrayAvx2(s, d, count);
#endif
    if (tier >= CpuTier::Ssse3) done += Bgr24ToGraySsse3(s + 3 * done, d + done, count - done);
    if (tier >= CpuTier::Sse2) done += Bgr24ToGraySse2(s + 3 * done, d + done, count - done);
#endif
    GrayFromColourPlain<3>(s + 3 * size_t(done), d + done, count - done);
}

void RowBgra32ToGray(const uint8_t* s, uint8_t* d, uint32_t count) {
    uint32_t done = 0;
#ifdef VLM_ROWS_X86
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_ROWS_AVX2
    if (tier >= CpuTier::Avx2) done = Bgra32ToGrayAvx2(s, d, count);
#endif
    if (tier >= CpuTier::Sse2) done += Bgra32ToGraySse2(s + 4 * done, d + done, count - done);
#endif
    GrayFromColourPlain<4>(s + 4 * size_t(done), d + done, count - done);
}

void RowGrayToBgr24(const uint8_t* s, uint8_t* d, uint32_t count) {
    uint32_t done = 0;
#ifdef VLM_ROWS_X86
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_ROWS_AVX2
    if (tier >= CpuTier::Avx2) done = GrayToBgr24Avx2(s, d, count);
#endif
    if (tier >= CpuTier::Ssse3) done += GrayToBgr24Ssse3(s + done, d + 3 * done, count - done);
#endif
    GrayToColourPlain<3>(s + done, d + 3 * size_t(done), count - done);
}

void RowGrayToBgra32(const uint8_t* s, uint8_t* d, uint32_t count) {
    uint32_t done = 0;
#ifdef VLM_ROWS_X86
    if (ActiveCpuTier() >= CpuTier::Sse2) done = GrayToBgra32Sse2(s, d, count);
#endif
    GrayToColourPlain<4>(s + done, d + 4 * size_t(done), count - done);
}
