// channel_rows.cpp: the row bodies of the channel fill and of the copy between pixels of one
// layout: plain loops, and 128-bit masked blocks of 48 bytes (a whole number of 2-, 3- and
// 4-byte pixels) in which the channel's bytes are replaced and every other byte is kept.
#include <cstring>

#include "compose/channels.h"
#include "core/cpu_dispatch.h"

#if defined(__x86_64__) && defined(__GNUC__)
#  define VLM_CHANNEL_SSE2 1
#  include <emmintrin.h>
#endif

void FillChannelRowPortable(uint8_t* row, uint32_t count, uint32_t stride, uint32_t byte, uint8_t value) {
    uint8_t* p = row + byte;
    for (uint32_t i = 0; i < count; ++i, p += stride) *p = value;
}

void MoveChannelRowPortable(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t stride, uint32_t byte,
                            uint32_t from) {
    uint8_t* d = dst + byte;
    const uint8_t* s = src + from;
    for (uint32_t i = 0; i < count; ++i, d += stride, s += stride) *d = *s;
}

#ifdef VLM_CHANNEL_SSE2
namespace {

constexpr uint32_t kBlock = 48;

// The three 16-byte masks of a block: 0xFF on the channel's bytes.
struct BlockMasks {
    __m128i m[3];
    BlockMasks(uint32_t stride, uint32_t byte) {
        alignas(16) uint8_t bytes[kBlock];
        for (uint32_t k = 0; k < kBlock; ++k) bytes[k] = k % stride == byte ? 0xFF : 0;
        for (int j = 0; j < 3; ++j) m[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * j));
    }
};

inline __m128i Select(__m128i mask, __m128i wanted, __m128i kept) {
    return _mm_or_si128(_mm_and_si128(mask, wanted), _mm_andnot_si128(mask, kept));
}

void FillChannelRowSse2(uint8_t* row, uint32_t count, uint32_t stride, uint32_t byte, uint8_t value) {
    const BlockMasks masks(stride, byte);
    const __m128i v = _mm_set1_epi8(char(value));
    const size_t total = size_t(count) * stride;
    size_t b = 0;
    const __m128i m0 = masks.m[0], m1 = masks.m[1], m2 = masks.m[2];
    for (; b + kBlock <= total; b += kBlock) {
        __m128i* at = reinterpret_cast<__m128i*>(row + b);
        const __m128i x0 = _mm_loadu_si128(at), x1 = _mm_loadu_si128(at + 1), x2 = _mm_loadu_si128(at + 2);
        _mm_storeu_si128(at, Select(m0, v, x0));
        _mm_storeu_si128(at + 1, Select(m1, v, x1));
        _mm_storeu_si128(at + 2, Select(m2, v, x2));
    }
    const uint32_t done = uint32_t(b / stride);
    FillChannelRowPortable(row + b, count - done, stride, byte, value);
}

// Byte k of the destination block takes byte k - shift of the source, which is the channel byte
// `from` of the same pixel exactly where the mask is set.
void MoveChannelRowSse2(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t stride, uint32_t byte,
                        uint32_t from) {
    const BlockMasks masks(stride, byte);
    const ptrdiff_t shift = ptrdiff_t(byte) - ptrdiff_t(from);
    const size_t total = size_t(count) * stride;
    // A first block that would read before the row is left to the plain loop, as are the blocks
    // whose source bytes run past its end.
    size_t b = shift > 0 ? kBlock : 0;
    const size_t first = b;
    const __m128i m0 = masks.m[0], m1 = masks.m[1], m2 = masks.m[2];
    for (; b + kBlock <= total && ptrdiff_t(b + kBlock) - shift <= ptrdiff_t(total); b += kBlock) {
        __m128i* at = reinterpret_cast<__m128i*>(dst + b);
        const __m128i* from = reinterpret_cast<const __m128i*>(src + ptrdiff_t(b) - shift);
        const __m128i s0 = _mm_loadu_si128(from), s1 = _mm_loadu_si128(from + 1), s2 = _mm_loadu_si128(from + 2);
        const __m128i x0 = _mm_loadu_si128(at), x1 = _mm_loadu_si128(at + 1), x2 = _mm_loadu_si128(at + 2);
        _mm_storeu_si128(at, Select(m0, s0, x0));
        _mm_storeu_si128(at + 1, Select(m1, s1, x1));
        _mm_storeu_si128(at + 2, Select(m2, s2, x2));
    }
    if (b == first) {
        MoveChannelRowPortable(dst, src, count, stride, byte, from);
        return;
    }
    const uint32_t head = uint32_t(first / stride), done = uint32_t(b / stride);
    MoveChannelRowPortable(dst, src, head, stride, byte, from);
    MoveChannelRowPortable(dst + b, src + b, count - done, stride, byte, from);
}

}  // namespace
#endif

void FillChannelRow(uint8_t* row, uint32_t count, uint32_t stride, uint32_t byte, uint8_t value) {
    if (stride == 1) {
        std::memset(row, value, count);
        return;
    }
#ifdef VLM_CHANNEL_SSE2
    if (CpuTierAtLeast(CpuTier::Sse2)) return FillChannelRowSse2(row, count, stride, byte, value);
#endif
    FillChannelRowPortable(row, count, stride, byte, value);
}

void MoveChannelRow(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t stride, uint32_t byte, uint32_t from) {
    if (stride == 1) {
        std::memcpy(dst, src, count);
        return;
    }
#ifdef VLM_CHANNEL_SSE2
    if (CpuTierAtLeast(CpuTier::Sse2)) return MoveChannelRowSse2(dst, src, count, stride, byte, from);
#endif
    MoveChannelRowPortable(dst, src, count, stride, byte, from);
}
