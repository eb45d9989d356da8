// swap_channels.cpp: channel permutation, one routine over the pixel stride and a table of the
// six orders; rows of 24- and 32-bit pixels go through byte shuffles where the processor has
// them (SSSE3; AVX2 for 32-bit pixels), with the plain loop always there for the rest.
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

// A block of 16 pixels of 3 bytes is three vectors, and a pixel lies across two of them at most:
// output vector j takes its bytes from input vectors j - 1, j and j + 1 through one shuffle
// each (control bit 7 clears the bytes that come from another vector), and nothing a later block
// loads is stored before it is loaded.
struct BlockShuffles24 {
    __m128i c[3][3];  // [output vector][input vector]
};

BlockShuffles24 MakeBlockShuffles24(const uint8_t* order) {
    alignas(16) uint8_t control[3][3][16];
    for (uint32_t k = 0; k < 48; ++k) {
        const uint32_t from = k / 3 * 3 + order[k % 3];
        for (uint32_t v = 0; v < 3; ++v) control[k / 16][v][k % 16] = uint8_t(from / 16 == v ? from % 16 : 0x80);
    }
    BlockShuffles24 s;
    for (int j = 0; j < 3; ++j)
        for (int v = 0; v < 3; ++v) s.c[j][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(control[j][v]));
    return s;
}

VLM_SSSE3 void Permute24Ssse3(uint8_t* p, uint32_t count, const uint8_t* order) {
    const BlockShuffles24 s = MakeBlockShuffles24(order);
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16, p += 48) {
        __m128i* at = reinterpret_cast<__m128i*>(p);
        const __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1), c = _mm_loadu_si128(at + 2);
        const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, s.c[0][0]), _mm_shuffle_epi8(b, s.c[0][1]));
        const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, s.c[1][0]), _mm_shuffle_epi8(b, s.c[1][1])),
                                        _mm_shuffle_epi8(c, s.c[1][2]));
        const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, s.c[2][1]), _mm_shuffle_epi8(c, s.c[2][2]));
        _mm_storeu_si128(at, o0);
        _mm_storeu_si128(at + 1, o1);
        _mm_storeu_si128(at + 2, o2);
    }
    Permute<3>(p, count - i, order);
}

// The shuffle of 16 bytes that permutes four 4-byte pixels, the fourth byte of each kept.
void ShuffleControl32(uint8_t control[16], const uint8_t* order) {
    for (uint32_t k = 0; k < 16; ++k) control[k] = uint8_t(k % 4 < 3 ? k / 4 * 4 + order[k % 4] : k);
}

VLM_SSSE3 void Permute32Ssse3(uint8_t* p, uint32_t count, const uint8_t* order) {
    alignas(16) uint8_t control[16];
    ShuffleControl32(control, order);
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

VLM_AVX2 void Permute32Avx2(uint8_t* p, uint32_t count, const uint8_t* order) {
    alignas(16) uint8_t control[16];
    ShuffleControl32(control, order);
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
    if (stride == 4 && CpuTierAtLeast(CpuTier::Avx2)) return Permute32Avx2(row, count, order);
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
