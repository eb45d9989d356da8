// convolve_blocks.cpp: the bodies that filter rows of the inner area: portable, SSE2, SSSE3 and
// AVX2. All of them compute the exact integer sums and quotients, so the tiers agree to the byte.
#include <algorithm>

#include "core/cpu_dispatch.h"
#include "filters/convolve.h"

#if defined(__x86_64__) && defined(__GNUC__)
#  define VLM_CONVOLVE_SSE 1
#  include <immintrin.h>
#  define VLM_SSSE3 __attribute__((target("ssse3")))
#endif
#if defined(VLM_CONVOLVE_SSE) && !defined(_WIN32) && !defined(__clang__)
// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as for the other AVX2 bodies.
#  define VLM_CONVOLVE_AVX2 1
#  define VLM_AVX2 __attribute__((target("avx2")))
#endif

namespace {

constexpr uint32_t kPieceValues = 32 * 4;  // bytes of 32 pixels of the widest format

inline uint8_t Saturate(int32_t sum, int32_t divisor, int32_t bias) {
    const int32_t v = sum / divisor + bias;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The vector bodies compute every byte of a pixel; a kept alpha byte is copied back after them.
void RestoreAlpha(const ConvolutionBlock& b, const uint8_t* s, uint8_t* d) {
    for (uint32_t x = 0; x < b.width; ++x) d[x * b.bytesPerPixel + b.keepAlpha] = s[x * b.bytesPerPixel + b.keepAlpha];
}

// The rule itself: each byte's sum over the taps, the quotient truncated toward zero, the bias,
// the byte range; rows in pieces of 32 pixels.
void BlockPortable(const ConvolutionBlock& b) {
    const ConvolutionKernel& k = *b.kernel;
    int32_t sum[kPieceValues];
    for (uint32_t r = 0; r < b.height; ++r) {
        const uint8_t* row = b.source + ptrdiff_t(r) * b.sourcePitch;
        uint8_t* out = b.destination + ptrdiff_t(r) * b.destinationPitch;
        for (uint32_t x = 0; x < b.width; x += 32) {
            const uint32_t n = std::min<uint32_t>(32, b.width - x) * b.bytesPerPixel;
            const uint8_t* s = row + size_t(x) * b.bytesPerPixel;
            uint8_t* d = out + size_t(x) * b.bytesPerPixel;
            std::fill(sum, sum + n, 0);
            for (uint32_t t = 0; t < k.taps; ++t) {
                const uint8_t* p = s + b.offsets[t];
                const int32_t c = k.coefficient[t];
                for (uint32_t i = 0; i < n; ++i) sum[i] += c * p[i];
            }
            for (uint32_t i = 0; i < n; ++i) d[i] = Saturate(sum[i], k.divisor, k.bias);
        }
        if (b.keepAlpha >= 0) RestoreAlpha(b, row, out);
    }
}

// Taps in pairs for the 16-bit multiply-adds: the offsets of both and their coefficients in one
// 32-bit word (the first in the low half). An odd last tap is paired with itself, weighted 0.
struct TapPairs {
    int32_t first[(kMaxKernelTaps + 1) / 2];
    int32_t second[(kMaxKernelTaps + 1) / 2];
    int32_t weights[(kMaxKernelTaps + 1) / 2];
    uint32_t count;
    explicit TapPairs(const ConvolutionBlock& b) : count((b.kernel->taps + 1) / 2) {
        const ConvolutionKernel& k = *b.kernel;
        for (uint32_t p = 0; p < count; ++p) {
            const uint32_t t = 2 * p;
            const bool pair = t + 1 < k.taps;
            first[p] = b.offsets[t];
            second[p] = pair ? b.offsets[t + 1] : b.offsets[t];
            const uint32_t c1 = pair ? uint32_t(k.coefficient[t + 1]) : 0;
            weights[p] = int32_t((uint32_t(k.coefficient[t]) & 0xFFFF) | (c1 << 16));
        }
    }
};

// The coefficients of the 16-bit bodies, each twice in a 32-bit word for one broadcast, negated
// for a negative divisor so that the quotient's divisor is positive. Products and sums wrap in
// 16 bits, which gives the exact sum whenever the sum itself fits, as the kernel says it does.
struct ShortTaps {
    int32_t words[kMaxKernelTaps];
    // Where every coefficient so signed fits a signed byte: the coefficient in the even bytes of
    // a word and in the odd ones, for byte multiply-adds that weigh the even or the odd bytes of
    // a vector alone (one product and a zero, so nothing saturates).
    int32_t evenBytes[kMaxKernelTaps], oddBytes[kMaxKernelTaps];
    bool bytes = true;
    explicit ShortTaps(const ConvolutionBlock& b) {
        const ConvolutionKernel& k = *b.kernel;
        for (uint32_t t = 0; t < k.taps; ++t) {
            const int32_t signed_ = k.quotient.negative ? -k.coefficient[t] : k.coefficient[t];
            const uint32_t c = uint16_t(signed_);
            words[t] = int32_t(c | (c << 16));
            if (signed_ < INT8_MIN || signed_ > INT8_MAX) bytes = false;
            const uint32_t c8 = uint8_t(signed_);
            evenBytes[t] = int32_t(c8 | (c8 << 16));
            oddBytes[t] = int32_t((c8 << 8) | (c8 << 24));
        }
    }
};

// How the vector bodies divide: not at all, in single precision (exact for sums below 2^24) or
// in double precision (exact for any 32-bit sum).
enum class Quotients { One, Float, Double };

#ifdef VLM_CONVOLVE_SSE

template <Quotients Q>
inline __m128i Divide128(__m128i s, __m128 fd, __m128d dd) {
    if constexpr (Q == Quotients::One) {
        return s;
    } else if constexpr (Q == Quotients::Float) {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(s), fd));
    } else {
        const __m128i lo = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(s), dd));
        const __m128i hi = _mm_cvttpd_epi32(_mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(s, 0xEE)), dd));
        return _mm_unpacklo_epi64(lo, hi);
    }
}

// Eight bytes a step; the last step of a row ends at its last byte, going over bytes the step
// before wrote (with the same values).
template <Quotients Q>
void BlockSse2(const ConvolutionBlock& b, const TapPairs& pairs) {
    const ConvolutionKernel& k = *b.kernel;
    const uint32_t n = b.width * b.bytesPerPixel;
    const __m128 fd = _mm_set1_ps(float(k.divisor));
    const __m128d dd = _mm_set1_pd(double(k.divisor));
    const __m128i bias = _mm_set1_epi32(k.bias), zero = _mm_setzero_si128();
    for (uint32_t r = 0; r < b.height; ++r) {
        const uint8_t* s = b.source + ptrdiff_t(r) * b.sourcePitch;
        uint8_t* d = b.destination + ptrdiff_t(r) * b.destinationPitch;
        for (uint32_t i = 0;; i += 8) {
            if (i + 8 > n) i = n - 8;
            const uint8_t* at = s + i;
            __m128i lo = zero, hi = zero;
            for (uint32_t p = 0; p < pairs.count; ++p) {
                const __m128i a =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + pairs.first[p])), zero);
                const __m128i c =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at + pairs.second[p])), zero);
                const __m128i w = _mm_set1_epi32(pairs.weights[p]);
                lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, c), w));
                hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, c), w));
            }
            lo = _mm_add_epi32(Divide128<Q>(lo, fd, dd), bias);
            hi = _mm_add_epi32(Divide128<Q>(hi, fd, dd), bias);
            const __m128i words = _mm_packs_epi32(lo, hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(words, words));
            if (i + 8 >= n) break;
        }
        if (b.keepAlpha >= 0) RestoreAlpha(b, s, d);
    }
}


// Sixteen bytes a step as two vectors of 16-bit sums, the even bytes' and the odd bytes', so that
// no byte is shuffled: the even ones are masked out of each word, the odd ones shifted down, and
// the results go back the same way.
template <bool Divides>
inline __m128i FinishShort128(__m128i s, __m128i multiplier, __m128i shift, __m128i bias1, __m128i bias2) {
    if constexpr (Divides) {
        const __m128i sign = _mm_srai_epi16(s, 15);
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(s, sign), sign);
        const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(magnitude, multiplier), shift);
        s = _mm_sub_epi16(_mm_xor_si128(q, sign), sign);
    }
    s = _mm_adds_epi16(_mm_adds_epi16(s, bias1), bias2);
    return _mm_max_epi16(_mm_min_epi16(s, _mm_set1_epi16(255)), _mm_setzero_si128());
}

template <bool Divides>
void BlockShortSse2(const ConvolutionBlock& b, const ShortTaps& taps) {
    const ConvolutionKernel& k = *b.kernel;
    const ShortQuotient& sq = k.quotient;
    const uint32_t n = b.width * b.bytesPerPixel;
    const __m128i low = _mm_set1_epi16(0x00FF), multiplier = _mm_set1_epi16(int16_t(sq.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(sq.shift);
    const __m128i bias1 = _mm_set1_epi16(sq.bias1), bias2 = _mm_set1_epi16(sq.bias2);
    for (uint32_t r = 0; r < b.height; ++r) {
        const uint8_t* s = b.source + ptrdiff_t(r) * b.sourcePitch;
        uint8_t* d = b.destination + ptrdiff_t(r) * b.destinationPitch;
        for (uint32_t i = 0;; i += 16) {
            if (i + 16 > n) i = n - 16;
            const uint8_t* at = s + i;
            __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
            for (uint32_t t = 0; t < k.taps; ++t) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + b.offsets[t]));
                const __m128i c = _mm_set1_epi32(taps.words[t]);
                even = _mm_add_epi16(even, _mm_mullo_epi16(_mm_and_si128(v, low), c));
                odd = _mm_add_epi16(odd, _mm_mullo_epi16(_mm_srli_epi16(v, 8), c));
            }
            even = FinishShort128<Divides>(even, multiplier, shift, bias1, bias2);
            odd = FinishShort128<Divides>(odd, multiplier, shift, bias1, bias2);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(even, _mm_slli_epi16(odd, 8)));
            if (i + 16 >= n) break;
        }
        if (b.keepAlpha >= 0) RestoreAlpha(b, s, d);
    }
}

// The SSE2 body with byte multiply-adds (SSSE3), where every coefficient fits a byte.
template <bool Divides>
VLM_SSSE3 void BlockShortSsse3(const ConvolutionBlock& b, const ShortTaps& taps) {
    const ConvolutionKernel& k = *b.kernel;
    const ShortQuotient& sq = k.quotient;
    const uint32_t n = b.width * b.bytesPerPixel;
    const __m128i multiplier = _mm_set1_epi16(int16_t(sq.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(sq.shift);
    const __m128i bias1 = _mm_set1_epi16(sq.bias1), bias2 = _mm_set1_epi16(sq.bias2);
    const __m128i top = _mm_set1_epi16(255), zero = _mm_setzero_si128();
    for (uint32_t r = 0; r < b.height; ++r) {
        const uint8_t* s = b.source + ptrdiff_t(r) * b.sourcePitch;
        uint8_t* d = b.destination + ptrdiff_t(r) * b.destinationPitch;
        for (uint32_t i = 0;; i += 16) {
            if (i + 16 > n) i = n - 16;
            const uint8_t* at = s + i;
            __m128i even = zero, odd = zero;
            for (uint32_t t = 0; t < k.taps; ++t) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + b.offsets[t]));
                even = _mm_add_epi16(even, _mm_maddubs_epi16(v, _mm_set1_epi32(taps.evenBytes[t])));
                odd = _mm_add_epi16(odd, _mm_maddubs_epi16(v, _mm_set1_epi32(taps.oddBytes[t])));
            }
            __m128i halves[2] = {even, odd};
            for (__m128i& h : halves) {
                if constexpr (Divides) {
                    const __m128i q = _mm_srl_epi16(_mm_mulhi_epu16(_mm_abs_epi16(h), multiplier), shift);
                    h = _mm_sign_epi16(q, h);
                }
                h = _mm_adds_epi16(_mm_adds_epi16(h, bias1), bias2);
                h = _mm_max_epi16(_mm_min_epi16(h, top), zero);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(halves[0], _mm_slli_epi16(halves[1], 8)));
            if (i + 16 >= n) break;
        }
        if (b.keepAlpha >= 0) RestoreAlpha(b, s, d);
    }
}

#endif

#ifdef VLM_CONVOLVE_AVX2

template <Quotients Q>
VLM_AVX2 inline __m256i Divide256(__m256i s, __m256 fd, __m256d dd) {
    if constexpr (Q == Quotients::One) {
        return s;
    } else if constexpr (Q == Quotients::Float) {
        return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(s), fd));
    } else {
        const __m128i lo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(s)), dd));
        const __m128i hi = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(s, 1)), dd));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
}

// Sixteen bytes a step. The word interleave and the packs both work within 128-bit lanes, so the
// sums come out of the packs in the bytes' own order.
template <Quotients Q>
VLM_AVX2 void BlockAvx2(const ConvolutionBlock& b, const TapPairs& pairs) {
    const ConvolutionKernel& k = *b.kernel;
    const uint32_t n = b.width * b.bytesPerPixel;
    const __m256 fd = _mm256_set1_ps(float(k.divisor));
    const __m256d dd = _mm256_set1_pd(double(k.divisor));
    const __m256i bias = _mm256_set1_epi32(k.bias);
    for (uint32_t r = 0; r < b.height; ++r) {
        const uint8_t* s = b.source + ptrdiff_t(r) * b.sourcePitch;
        uint8_t* d = b.destination + ptrdiff_t(r) * b.destinationPitch;
        for (uint32_t i = 0;; i += 16) {
            if (i + 16 > n) i = n - 16;
            const uint8_t* at = s + i;
            __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
            for (uint32_t p = 0; p < pairs.count; ++p) {
                const __m256i a =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + pairs.first[p])));
                const __m256i c =
                    _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + pairs.second[p])));
                const __m256i w = _mm256_set1_epi32(pairs.weights[p]);
                lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, c), w));
                hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, c), w));
            }
            lo = _mm256_add_epi32(Divide256<Q>(lo, fd, dd), bias);
            hi = _mm256_add_epi32(Divide256<Q>(hi, fd, dd), bias);
            const __m256i words = _mm256_packs_epi32(lo, hi);
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm256_castsi256_si128(bytes));
            if (i + 16 >= n) break;
        }
        if (b.keepAlpha >= 0) RestoreAlpha(b, s, d);
    }
}


template <bool Divides>
VLM_AVX2 inline __m256i FinishShort256(__m256i s, __m256i multiplier, __m128i shift, __m256i bias1, __m256i bias2) {
    if constexpr (Divides) {
        const __m256i q = _mm256_srl_epi16(_mm256_mulhi_epu16(_mm256_abs_epi16(s), multiplier), shift);
        s = _mm256_sign_epi16(q, s);
    }
    s = _mm256_adds_epi16(_mm256_adds_epi16(s, bias1), bias2);
    return _mm256_max_epi16(_mm256_min_epi16(s, _mm256_set1_epi16(255)), _mm256_setzero_si256());
}

// Thirty-two bytes a step, as the SSE2 body's sixteen; with byte coefficients each tap is two
// byte multiply-adds instead of a mask, a shift and two word multiplies.
template <bool Divides, bool Bytes>
VLM_AVX2 void BlockShortAvx2(const ConvolutionBlock& b, const ShortTaps& taps) {
    const ConvolutionKernel& k = *b.kernel;
    const ShortQuotient& sq = k.quotient;
    const uint32_t n = b.width * b.bytesPerPixel;
    const __m256i low = _mm256_set1_epi16(0x00FF), multiplier = _mm256_set1_epi16(int16_t(sq.multiplier));
    const __m128i shift = _mm_cvtsi32_si128(sq.shift);
    const __m256i bias1 = _mm256_set1_epi16(sq.bias1), bias2 = _mm256_set1_epi16(sq.bias2);
    for (uint32_t r = 0; r < b.height; ++r) {
        const uint8_t* s = b.source + ptrdiff_t(r) * b.sourcePitch;
        uint8_t* d = b.destination + ptrdiff_t(r) * b.destinationPitch;
        for (uint32_t i = 0;; i += 32) {
            if (i + 32 > n) i = n - 32;
            const uint8_t* at = s + i;
            __m256i even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
            for (uint32_t t = 0; t < k.taps; ++t) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + b.offsets[t]));
                if constexpr (Bytes) {
                    even = _mm256_add_epi16(even, _mm256_maddubs_epi16(v, _mm256_set1_epi32(taps.evenBytes[t])));
                    odd = _mm256_add_epi16(odd, _mm256_maddubs_epi16(v, _mm256_set1_epi32(taps.oddBytes[t])));
                } else {
                    const __m256i c = _mm256_set1_epi32(taps.words[t]);
                    even = _mm256_add_epi16(even, _mm256_mullo_epi16(_mm256_and_si256(v, low), c));
                    odd = _mm256_add_epi16(odd, _mm256_mullo_epi16(_mm256_srli_epi16(v, 8), c));
                }
            }
            even = FinishShort256<Divides>(even, multiplier, shift, bias1, bias2);
            odd = FinishShort256<Divides>(odd, multiplier, shift, bias1, bias2);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), _mm256_or_si256(even, _mm256_slli_epi16(odd, 8)));
            if (i + 32 >= n) break;
        }
        if (b.keepAlpha >= 0) RestoreAlpha(b, s, d);
    }
}

#endif

}  // namespace

void ConvolveBlock(const ConvolutionBlock& b) {
    const ConvolutionKernel& k = *b.kernel;
    const uint32_t n = b.width * b.bytesPerPixel;
    // Sums that fit 16 bits go in words; other 16-bit coefficients take the multiply-adds into
    // 32-bit sums, and larger ones the portable sums.
    if (k.shortSums) {
        const bool divides = k.quotient.divides;
#ifdef VLM_CONVOLVE_AVX2
        if (n >= 32 && CpuTierAtLeast(CpuTier::Avx2)) {
            const ShortTaps taps(b);
            if (taps.bytes)
                return divides ? BlockShortAvx2<true, true>(b, taps) : BlockShortAvx2<false, true>(b, taps);
            return divides ? BlockShortAvx2<true, false>(b, taps) : BlockShortAvx2<false, false>(b, taps);
        }
#endif
#ifdef VLM_CONVOLVE_SSE
        if (n >= 16 && CpuTierAtLeast(CpuTier::Sse2)) {
            const ShortTaps taps(b);
            if (taps.bytes && CpuTierAtLeast(CpuTier::Ssse3))
                return divides ? BlockShortSsse3<true>(b, taps) : BlockShortSsse3<false>(b, taps);
            return divides ? BlockShortSse2<true>(b, taps) : BlockShortSse2<false>(b, taps);
        }
#endif
        (void)divides;
    }
    if (k.wordCoefficients && n >= 8) {
        const Quotients q = k.divisor == 1 ? Quotients::One : k.floatQuotients ? Quotients::Float : Quotients::Double;
#ifdef VLM_CONVOLVE_AVX2
        if (n >= 16 && CpuTierAtLeast(CpuTier::Avx2)) {
            const TapPairs pairs(b);
            if (q == Quotients::One) return BlockAvx2<Quotients::One>(b, pairs);
            if (q == Quotients::Float) return BlockAvx2<Quotients::Float>(b, pairs);
            return BlockAvx2<Quotients::Double>(b, pairs);
        }
#endif
#ifdef VLM_CONVOLVE_SSE
        if (CpuTierAtLeast(CpuTier::Sse2)) {
            const TapPairs pairs(b);
            if (q == Quotients::One) return BlockSse2<Quotients::One>(b, pairs);
            if (q == Quotients::Float) return BlockSse2<Quotients::Float>(b, pairs);
            return BlockSse2<Quotients::Double>(b, pairs);
        }
#endif
        (void)q;
    }
    BlockPortable(b);
}
