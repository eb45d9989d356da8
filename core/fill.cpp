// fill.cpp: the fill routines: one row loop, and per format a writer of one span of a row. Spans
// of whole multi-byte pixels are stored from vector registers holding the repeated pixel where the
// processor's tier allows, with the same bytes as the portable copy of a prepared row.
#include "core/fill.h"

#include <cstring>

#include "core/colour_arg.h"
#include "core/cpu_dispatch.h"
#include "core/row_walker.h"
#include "core/pixel_format.h"
#include "core/rect.h"
#include "vlmcore.h"

namespace {

// Two periods of three vectors of 32 bytes: a whole number of pixels of 2, 3 and 4 bytes, so
// that a span's vectors can start at any phase of the pattern.
constexpr size_t kRepeatBytes = 192;

// Fills of more bytes than the last-level cache holds bypass it with streaming stores: the
// lines are not read first, and nothing the fill writes would stay in the cache anyway. Not into
// a store straight from the system, though: a new one faults its huge pages in as the fill
// reaches them, and the kernel's clearing leaves each in the cache, where plain stores are
// cheaper (streaming ones cost 60 % more there).
constexpr uint64_t kStreamFrom = uint64_t(32) << 20;

bool StreamInto(DFrameBuffer* fb, uint64_t bytes) {
    if (bytes < kStreamFrom) return false;
    return fb->GetType() != DFB_TYPE_MEMORY || !static_cast<DMemFrameBuffer*>(fb)->StoreFromSystem();
}

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), which will not inline the shared loop into a function of
// another target.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_FILL_AVX2 1
#  define VLM_AVX2 __attribute__((target("avx2")))
#endif

namespace {

struct Sse2 {
    using I = __m128i;
    static I Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const I*>(p)); }
    static void Store(uint8_t* p, I v) { _mm_store_si128(reinterpret_cast<I*>(p), v); }
    static void Stream(uint8_t* p, I v) { _mm_stream_si128(reinterpret_cast<I*>(p), v); }
};

#ifdef VLM_FILL_AVX2
struct Avx2 {
    using I = __m256i;
    VLM_AVX2 static I Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const I*>(p)); }
    VLM_AVX2 static void Store(uint8_t* p, I v) { _mm256_store_si256(reinterpret_cast<I*>(p), v); }
    VLM_AVX2 static void Stream(uint8_t* p, I v) { _mm256_stream_si256(reinterpret_cast<I*>(p), v); }
};
#endif

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// count bytes of the pattern `repeated` (which starts a pixel) from p: the bytes up to the vector
// alignment copied, then three aligned vectors at a time, whose period is a whole number of
// pixels, loaded at the phase the head left; the rest copied from that phase on.
template <class V, bool stream>
__attribute__((always_inline)) inline void RepeatBlocks(uint8_t* p, size_t count, const uint8_t* repeated) {
    using I = typename V::I;
    constexpr size_t W = sizeof(I), P = 3 * W;
    static_assert(2 * P <= kRepeatBytes);
    const size_t head = (W - (reinterpret_cast<uintptr_t>(p) & (W - 1))) & (W - 1);
    if (count <= head) {
        std::memcpy(p, repeated, count);
        return;
    }
    std::memcpy(p, repeated, head);
    p += head, count -= head, repeated += head;
    const I a = V::Load(repeated), b = V::Load(repeated + W), c = V::Load(repeated + 2 * W);
    for (; count >= P; count -= P, p += P) {
        if constexpr (stream) {
            V::Stream(p, a);
            V::Stream(p + W, b);
            V::Stream(p + 2 * W, c);
        } else {
            V::Store(p, a);
            V::Store(p + W, b);
            V::Store(p + 2 * W, c);
        }
    }
    std::memcpy(p, repeated, count);
}

void RepeatSse2(uint8_t* p, size_t count, const uint8_t* repeated, bool stream) {
    stream ? RepeatBlocks<Sse2, true>(p, count, repeated) : RepeatBlocks<Sse2, false>(p, count, repeated);
}
#ifdef VLM_FILL_AVX2
VLM_AVX2 void RepeatAvx2(uint8_t* p, size_t count, const uint8_t* repeated, bool stream) {
    stream ? RepeatBlocks<Avx2, true>(p, count, repeated) : RepeatBlocks<Avx2, false>(p, count, repeated);
}
#endif

#pragma GCC diagnostic pop

// The widest path the tier allows; false when capped to portable.
bool RepeatVector(uint8_t* p, size_t count, const uint8_t* repeated, bool stream) {
    const CpuTier tier = ActiveCpuTier();
#ifdef VLM_FILL_AVX2
    if (tier >= CpuTier::Avx2) {
        RepeatAvx2(p, count, repeated, stream);
        return true;
    }
#endif
    if (tier < CpuTier::Sse2) return false;
    RepeatSse2(p, count, repeated, stream);
    return true;
}

// Streaming stores are ordered with the ones after them only by a fence.
void EndStreaming() { _mm_sfence(); }

}  // namespace

#else
namespace {
bool RepeatVector(uint8_t*, size_t, const uint8_t*, bool) { return false; }
void EndStreaming() {}
}  // namespace
#endif

namespace {

// A writer knows its format, which lock its rows need and how to fill the span [left, right)
// of one row with the resolved colour. Writers that copy a prepared pattern make it once.
struct Bilevel {
    uint8_t fill = 0;
    uint32_t LockFlags() const { return DLOCK_READWRITE; }
    bool Prepare(const ResolvedColour& c, uint32_t, uint32_t) {
        fill = (c.c[0] & 1) ? 0xFF : 0x00;
        return true;
    }
    void Write(uint8_t* row, uint32_t left, uint32_t right) const {
        uint32_t first = left / 8, last = (right - 1) / 8;
        uint8_t headMask = uint8_t(0xFF >> (left % 8));
        uint8_t tailMask = uint8_t(0xFF << (7 - (right - 1) % 8));
        auto put = [&](uint32_t i, uint8_t mask) { row[i] = uint8_t((row[i] & ~mask) | (fill & mask)); };
        if (first == last) {
            put(first, headMask & tailMask);
            return;
        }
        put(first, headMask);
        if (last > first + 1) std::memset(row + first + 1, fill, last - first - 1);
        put(last, tailMask);
    }
};

struct Byte {
    uint8_t value = 0;
    uint32_t LockFlags() const { return DLOCK_WRITE; }
    bool Prepare(const ResolvedColour& c, uint32_t, uint32_t) {
        value = c.c[0];
        return true;
    }
    void Write(uint8_t* row, uint32_t left, uint32_t right) const {
        std::memset(row + left, value, right - left);
    }
};

// Pixels of N bytes. With whole pixels the span is stored from the repeated pixel (portable: a
// copy of a prepared row); otherwise only the colour bytes are written and the alpha byte (the
// last) stays.
template <uint32_t N>
struct Multi {
    static_assert(kRepeatBytes % N == 0);
    uint8_t pixel[N] = {};
    bool whole = true;
    bool stream = false;
    TempBuffer* pattern = nullptr;
    uint8_t repeated[kRepeatBytes] = {};
    uint32_t LockFlags() const { return whole ? DLOCK_WRITE : DLOCK_READWRITE; }
    void Write(uint8_t* row, uint32_t left, uint32_t right) const {
        uint8_t* p = row + size_t(left) * N;
        if (whole) {
            const size_t count = size_t(right - left) * N;
            if (!RepeatVector(p, count, repeated, stream)) std::memcpy(p, pattern->get(), count);
            return;
        }
        for (uint32_t x = left; x < right; ++x, p += N)
            for (uint32_t k = 0; k + 1 < N; ++k) p[k] = pixel[k];
    }
};

struct GrayAlpha : Multi<2> {
    bool Prepare(const ResolvedColour& c, uint32_t flags, uint32_t) {
        pixel[0] = c.c[0];
        pixel[1] = c.c[3];
        whole = (flags & IMG_COLOR_ALPHA) != 0;
        return true;
    }
};

struct Bgr : Multi<3> {
    bool Prepare(const ResolvedColour& c, uint32_t, uint32_t) {
        pixel[0] = c.c[2], pixel[1] = c.c[1], pixel[2] = c.c[0];
        return true;
    }
};

struct Bgra : Multi<4> {
    bool Prepare(const ResolvedColour& c, uint32_t flags, uint32_t) {
        pixel[0] = c.c[2], pixel[1] = c.c[1], pixel[2] = c.c[0], pixel[3] = c.c[3];
        whole = (flags & IMG_COLOR_ALPHA) != 0;
        return true;
    }
};

// Multi-byte writers copy a prepared row; 24-bit pages have no alpha to keep, so always whole.
template <class W>
bool PreparePattern(W& w, TempBuffer& buffer, uint32_t width) {
    if constexpr (requires { w.pattern; }) {
        if (!w.whole) return true;
        constexpr uint32_t n = sizeof(w.pixel);
        if (!buffer) return false;
        uint8_t* p = buffer.get();
        for (uint32_t x = 0; x < width; ++x, p += n) std::memcpy(p, w.pixel, n);
        w.pattern = &buffer;
        for (size_t i = 0; i < kRepeatBytes; i += n) std::memcpy(w.repeated + i, w.pixel, n);
    }
    return true;
}

template <class W>
constexpr uint32_t PixelBytes() {
    if constexpr (requires(W w) { w.pixel; })
        return sizeof(W{}.pixel);
    else
        return 1;
}

template <class W, uint32_t Format, uint32_t Room>
IMG_RESULT FillWith(DFrameBuffer* fb, const RECT* rect, uint32_t* colour, uint32_t colourFlags,
                    RGBQUAD* palette, uint32_t* paletteCount, DCallback* callback) {
    RECT rc;
    if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &rc)) return 0;

    ResolvedColour resolved;
    IMG_RESULT r = ResolveColourArgument(Format, *colour, colourFlags, palette,
                                         paletteCount ? *paletteCount : 0, Room, &resolved);
    if (r < 0) return r;

    const uint32_t width = uint32_t(rc.right - rc.left);
    W writer;
    writer.Prepare(resolved, colourFlags, width);
    TempBuffer pattern(PixelBytes<W>() > 1 ? size_t(width) * PixelBytes<W>() : 0);
    if (!PreparePattern(writer, pattern, width)) return IMG_E_OUT_OF_MEMORY;
    if constexpr (requires { writer.stream; })
        writer.stream = StreamInto(fb, uint64_t(width) * PixelBytes<W>() * uint32_t(rc.bottom - rc.top));

    if (fb->GetMaxRows(0) == 0) return IMG_E_OUT_OF_MEMORY;
    const uint32_t left = uint32_t(rc.left), right = uint32_t(rc.right);
    r = WalkRows(fb, &rc, {.lockFlags = writer.LockFlags(), .progress = callback, .onStop = OnStop::Cancel},
                 [&](uint8_t* row, uint32_t) { writer.Write(row, left, right); });
    if constexpr (requires { writer.stream; }) {
        if (writer.stream) EndStreaming();
    }
    // Rows filled before a cancellation or a failed lock may hold an appended entry's index.
    if (paletteCount) *paletteCount = resolved.paletteCount;
    if (r < 0) return r;
    *colour = uint32_t(resolved.c[0]) | uint32_t(resolved.c[1]) << 8 | uint32_t(resolved.c[2]) << 16 |
              uint32_t(resolved.c[3]) << 24;
    return 0;
}

struct FillEntry {
    uint32_t format;
    FillRoutine routine;
};

// 8-bit indexed and gray pages share one routine: the resolution differs by format, the
// writing does not.
constexpr FillEntry kFillRoutines[] = {
    {IMG_PIXFMT_INDEXED1, FillWith<Bilevel, IMG_PIXFMT_INDEXED1, 2>},
    {IMG_PIXFMT_INDEXED8, FillWith<Byte, IMG_PIXFMT_INDEXED8, 256>},
    {IMG_PIXFMT_GRAY8, FillWith<Byte, IMG_PIXFMT_GRAY8, 256>},
    {IMG_PIXFMT_GRAYALPHA16, FillWith<GrayAlpha, IMG_PIXFMT_GRAYALPHA16, 256>},
    {IMG_PIXFMT_BGR24, FillWith<Bgr, IMG_PIXFMT_BGR24, 0>},
    {IMG_PIXFMT_BGRA32, FillWith<Bgra, IMG_PIXFMT_BGRA32, 0>},
};

}  // namespace

FillRoutine SelectFillRoutine(uint32_t format, uint32_t* neededFormat, uint32_t colourFlags) {
    if (neededFormat) *neededFormat = format;
    for (const FillEntry& e : kFillRoutines)
        if (e.format == format) return e.routine;
    return nullptr;
}
