// swap_channels.cpp: channel permutation, one routine over the pixel stride and a table of the
// six orders; rows of 24- and 32-bit pixels go through byte shuffles where the processor has
// them (SSSE3, AVX2), with the plain loop always there for the rest.
#include "compose/swap_channels.h"

#include <cstring>

#include "core/cpu_dispatch.h"
#include "core/format_select.h"
#include "core/row_walker.h"

#if defined(__x86_64__) && defined(__GNUC__)
#  define VLM_SWAP_SSSE3 1
#  include <immintrin.h>
#  define VLM_SSSE3 __attribute__((target("ssse3")))
#endif
#if defined(VLM_SWAP_SSSE3) && !defined(_WIN32) && !defined(__clang__)
// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as for over-compositing.
#  define VLM_SWAP_AVX2 1
#  define VLM_AVX2 __attribute__((target("avx2")))
#endif

namespace {

// New (b0, b1, b2) taken from these old positions.
constexpr uint8_t kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {1, 2, 0}};

template <uint32_t Stride>
void Permute(uint8_t* p, uint32_t count, const uint8_t* order) {
    for (uint32_t i = 0; i < count; ++i, p += Stride) {
        uint8_t old[3] = {p[0], p[1], p[2]};
        p[0] = old[order[0]];
        p[1] = old[order[1]];
        p[2] = old[order[2]];
    }
}

#ifdef VLM_SWAP_SSSE3

// The shuffle of 16 bytes that permutes the pixels of `stride` bytes they start with: every
// whole pixel within the first `span` bytes, and the bytes after them kept.
void ShuffleControl(uint8_t control[16], uint32_t stride, uint32_t span, const uint8_t* order) {
    for (uint32_t k = 0; k < 16; ++k) {
        const uint32_t pixel = k / stride, byte = k % stride;
        control[k] = uint8_t(k < span && byte < 3 ? pixel * stride + order[byte] : k);
    }
}

// Four 3-byte pixels a step: 16 bytes are loaded and stored back with the last 4 unchanged, so
// each step ends where the next one's load begins and rows stay in place.
VLM_SSSE3 void Permute24Ssse3(uint8_t* p, uint32_t count, const uint8_t* order) {
    alignas(16) uint8_t control[16];
    ShuffleControl(control, 3, 12, order);
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(control));
    uint32_t i = 0;
    for (; i + 6 <= count; i += 4, p += 12) {
        __m128i* at = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_loadu_si128(at), c));
    }
    Permute<3>(p, count - i, order);
}

VLM_SSSE3 void Permute32Ssse3(uint8_t* p, uint32_t count, const uint8_t* order) {
    alignas(16) uint8_t control[16];
    ShuffleControl(control, 4, 16, order);
    const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(control));
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4, p += 16) {
        __m128i* at = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_loadu_si128(at), c));
    }
    Permute<4>(p, count - i, order);
}

#endif

#ifdef VLM_SWAP_AVX2

// Eight 3-byte pixels a step: two groups of four, one in each 128-bit lane (bytes 0..15 and
// 12..27 of the step), shuffled within their lanes; the first lane's last four bytes are the
// second group's first, which the second lane's store writes.
VLM_AVX2 void Permute24Avx2(uint8_t* p, uint32_t count, const uint8_t* order) {
    alignas(16) uint8_t control[16];
    ShuffleControl(control, 3, 12, order);
    const __m128i half = _mm_load_si128(reinterpret_cast<const __m128i*>(control));
    const __m256i c = _mm256_broadcastsi128_si256(half);
    uint32_t i = 0;
    for (; i + 10 <= count; i += 8, p += 24) {
        const __m256i v = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
        const __m256i s = _mm256_shuffle_epi8(v, c);
        // The low lane's store comes first: its bytes 12..15 are rewritten by the high lane's.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(s, 1));
    }
    Permute<3>(p, count - i, order);
}

VLM_AVX2 void Permute32Avx2(uint8_t* p, uint32_t count, const uint8_t* order) {
    alignas(16) uint8_t control[16];
    ShuffleControl(control, 4, 16, order);
    const __m256i c = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(control)));
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8, p += 32) {
        __m256i* at = reinterpret_cast<__m256i*>(p);
        _mm256_storeu_si256(at, _mm256_shuffle_epi8(_mm256_loadu_si256(at), c));
    }
    Permute<4>(p, count - i, order);
}

#endif

}  // namespace

void PermuteChannelRowPortable(uint8_t* row, uint32_t count, uint32_t stride, uint32_t mode) {
    if (stride == 3)
        Permute<3>(row, count, kOrders[mode]);
    else
        Permute<4>(row, count, kOrders[mode]);
}

void PermuteChannelRow(uint8_t* row, uint32_t count, uint32_t stride, uint32_t mode) {
    const uint8_t* order = kOrders[mode];
#ifdef VLM_SWAP_AVX2
    if (CpuTierAtLeast(CpuTier::Avx2)) return stride == 3 ? Permute24Avx2(row, count, order) : Permute32Avx2(row, count, order);
#endif
#ifdef VLM_SWAP_SSSE3
    if (CpuTierAtLeast(CpuTier::Ssse3)) return stride == 3 ? Permute24Ssse3(row, count, order) : Permute32Ssse3(row, count, order);
#endif
    PermuteChannelRowPortable(row, count, stride, mode);
}

IMG_RESULT SwapRecordChannels(FormatRecord* rec, uint32_t mode, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            if (mode > 5) return 0;
            ProgressScope scope(progress, 256, 1);
            Permute<4>(reinterpret_cast<uint8_t*>(rec->palette), 256, kOrders[mode]);
            scope.Tick(256);
            rec->changeFlags |= IMG_CHANGE_PIXELS;
            return 0;
        } else if constexpr (F::isGray) {
            return 0;
        } else {
            DFrameBuffer* fb = rec->frameBuffer;
            if (!fb) return IMG_E_UNAVAILABLE;
            if (mode > 5) return IMG_E_INVALID_ARG;
            rec->changeFlags |= IMG_CHANGE_PIXELS;
            if (mode == 0) return 0;
            const uint32_t w = fb->GetWidth();
            return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                            [&](uint8_t* row, uint32_t) { PermuteChannelRow(row, w, F::bytes, mode); });
        }
    });
}
