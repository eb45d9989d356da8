// invert.cpp: inversion by palette for indexed pages and by rows for the others: every routine
// XORs a span of a row with a pattern (a whole number of 1- to 4-byte pixels) that holds 0xFF
// where a byte is inverted, so whole pages, alpha-sparing colour bytes and single channels
// share one loop: of vectors where the processor's tier allows, of 64-bit words in the
// portable body.
#include "filters/invert.h"

#include <cstring>

#include "core/cpu_dispatch.h"
#include "core/format_select.h"
#include "core/rect.h"
#include "core/row_walker.h"
#include "core/channel_ids.h"

namespace {

// A whole number of pixels of 1 to 4 bytes and of 32-byte vectors.
constexpr size_t kPatternBytes = 96;
constexpr size_t kWordPeriod = 24;  // of pixels of 1 to 4 bytes and of 64-bit words

struct InvertPattern {
    alignas(32) uint8_t bytes[kPatternBytes];
    uint64_t words[kWordPeriod / 8];
};

// The pattern of pixels of `pixelBytes` bytes in which the bytes marked in pixelMask (bit k:
// byte k of the pixel) are inverted.
InvertPattern MakePattern(uint32_t pixelBytes, uint32_t pixelMask) {
    InvertPattern p{};
    for (size_t i = 0; i < kPatternBytes; ++i) p.bytes[i] = (pixelMask >> (i % pixelBytes)) & 1 ? 0xFF : 0x00;
    std::memcpy(p.words, p.bytes, sizeof p.words);
    return p;
}

// The portable body: three 64-bit words at a time, then bytes. span starts at a pixel; the
// pattern's phase follows it through the words and the tail.
void InvertPortable(uint8_t* span, size_t bytes, const InvertPattern& p) {
    size_t i = 0;
    for (; i + kWordPeriod <= bytes; i += kWordPeriod) {
        uint64_t v[3];
        std::memcpy(v, span + i, kWordPeriod);
        v[0] ^= p.words[0], v[1] ^= p.words[1], v[2] ^= p.words[2];
        std::memcpy(span + i, v, kWordPeriod);
    }
    for (size_t k = 0; i < bytes; ++i, ++k) span[i] ^= p.bytes[k];
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// As for the fills: no 256-bit vectors on Windows (stack alignment) nor under clang.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_INVERT_AVX2 1
#endif

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Whole periods of the pattern from span on; the bytes done (a multiple of the period, so the
// portable body goes on at phase 0).
size_t InvertSse2(uint8_t* span, size_t bytes, const InvertPattern& p) {
    __m128i m[6];
    for (int k = 0; k < 6; ++k) m[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(p.bytes + 16 * k));
    size_t i = 0;
    for (; i + kPatternBytes <= bytes; i += kPatternBytes)
        for (int k = 0; k < 6; ++k) {
            __m128i* at = reinterpret_cast<__m128i*>(span + i + 16 * k);
            _mm_storeu_si128(at, _mm_xor_si128(_mm_loadu_si128(at), m[k]));
        }
    return i;
}

#ifdef VLM_INVERT_AVX2
__attribute__((target("avx2"))) size_t InvertAvx2(uint8_t* span, size_t bytes, const InvertPattern& p) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes + 32));
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.bytes + 64));
    size_t i = 0;
    for (; i + kPatternBytes <= bytes; i += kPatternBytes) {
        __m256i* at = reinterpret_cast<__m256i*>(span + i);
        _mm256_storeu_si256(at, _mm256_xor_si256(_mm256_loadu_si256(at), a));
        _mm256_storeu_si256(at + 1, _mm256_xor_si256(_mm256_loadu_si256(at + 1), b));
        _mm256_storeu_si256(at + 2, _mm256_xor_si256(_mm256_loadu_si256(at + 2), c));
    }
    return i;
}
#endif

#pragma GCC diagnostic pop

size_t InvertVector(uint8_t* span, size_t bytes, const InvertPattern& p, CpuTier tier) {
#ifdef VLM_INVERT_AVX2
    if (tier >= CpuTier::Avx2) return InvertAvx2(span, bytes, p);
#endif
    return tier >= CpuTier::Sse2 ? InvertSse2(span, bytes, p) : 0;
}

}  // namespace

#else
namespace {
size_t InvertVector(uint8_t*, size_t, const InvertPattern&, CpuTier) { return 0; }
}  // namespace
#endif

namespace {

// The widest body the tier allows, the rest portable.
void InvertSpan(uint8_t* span, size_t bytes, const InvertPattern& p, CpuTier tier) {
    const size_t done = InvertVector(span, bytes, p, tier);
    InvertPortable(span + done, bytes - done, p);
}

// Bytes of a pixel of traits F that hold colour (every byte but alpha).
template <class F>
constexpr uint32_t ColourBytesMask() {
    const uint32_t all = (1u << F::bytes) - 1;
    if constexpr (F::hasAlpha) return all & ~(1u << F::alpha);
    return all;
}

template <class F>
IMG_RESULT InvertRows(FormatRecord* rec, const RECT* rect, uint32_t pixelMask, DCallback* progress) {
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    RECT rc;
    if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &rc)) return 0;
    const InvertPattern pattern = MakePattern(F::bytes, pixelMask);
    const size_t first = size_t(rc.left) * F::bytes, bytes = size_t(rc.right - rc.left) * F::bytes;
    const CpuTier tier = ActiveCpuTier();
    // A row that cannot be locked or stored is reported: a half-inverted page is no success.
    return WalkRows(fb, &rc, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                    [&](uint8_t* row, uint32_t) { InvertSpan(row + first, bytes, pattern, tier); });
}

}  // namespace

IMG_RESULT InvertRecord(FormatRecord* rec, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            for (RGBQUAD& e : rec->palette) {
                e.rgbBlue ^= 0xFF;
                e.rgbGreen ^= 0xFF;
                e.rgbRed ^= 0xFF;
            }
            return 0;
        } else {
            return InvertRows<F>(rec, nullptr, ColourBytesMask<F>(), progress);
        }
    });
}

IMG_RESULT InvertRecordRect(FormatRecord* rec, const RECT* rect, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            return IMG_E_INVALID_PAGE_FORMAT;
        } else {
            return InvertRows<F>(rec, rect, ColourBytesMask<F>(), progress);
        }
    });
}

IMG_RESULT InvertRecordChannel(FormatRecord* rec, uint32_t channel, const RECT* rect, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        const int32_t offset = ChannelOffset<F>(channel);
        if (offset == kNoChannel) return IMG_E_INVALID_PAGE_FORMAT;
        if constexpr (F::hasPalette) {
            for (RGBQUAD& e : rec->palette) reinterpret_cast<uint8_t*>(&e)[offset] ^= 0xFF;
            return 0;
        } else {
            return InvertRows<F>(rec, rect, 1u << offset, progress);
        }
    });
}

bool SelectInvert(uint32_t format, bool withRect, uint32_t* needed) {
    const bool indexed = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8;
    const bool ok = IsRasterFormat(format) && !(withRect && indexed);
    if (!ok && needed) *needed = indexed ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    return ok;
}

bool SelectInvertChannel(uint32_t format, uint32_t channel, uint32_t* needed) {
    if (ChannelOffsetOf(format, channel) != kNoChannel) return true;
    if (needed) {
        *needed = IMG_PIXFMT_BGRA32;
        if (format == IMG_PIXFMT_GRAY8 && channel == kChannelAlpha) *needed = IMG_PIXFMT_GRAYALPHA16;
        if (format == IMG_PIXFMT_GRAY8 && (channel == kChannelGreen || channel == kChannelRed)) *needed = IMG_PIXFMT_BGR24;
    }
    return false;
}
