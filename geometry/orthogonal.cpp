// orthogonal.cpp: the routine families of the lossless rotations and flips: one template over
// the bytes of a pixel, a 1-bit variant, and the tables the selectors read.
#include "geometry/orthogonal.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#  include <immintrin.h>
#endif

#include "core/cpu_dispatch.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"

namespace {

// Side of the tiles the quarter turns move pixels in: 128 rows of 3-byte pixels on each side
// (96 KiB together) stay in the second-level cache and measured faster than 64 or 32.
constexpr uint32_t kTile = 128;

template <uint32_t B>
void ReversePixels(const uint8_t* src, uint8_t* dst, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + (width - 1 - x) * B, src + x * B, B);
}

#if defined(__x86_64__) && defined(__GNUC__)
// A chunk of 16 / B whole pixels (5 of 3 bytes) reversed by one byte shuffle. The chunk is the
// last bytes of a 16-byte load that ends where its pixels end, so no load reaches past the row;
// each store writes 16 bytes of which the chunk's are the first, and the next store (or the
// scalar tail) overwrites the rest, so none reaches past the row either.
template <uint32_t B>
struct ReverseMask {
    static constexpr uint32_t pixels = 16 / B, bytes = pixels * B;
    uint8_t m[16];
    constexpr ReverseMask() : m() {
        for (uint32_t j = 0; j < 16; ++j) m[j] = j < bytes ? uint8_t(16 - bytes + (pixels - 1 - j / B) * B + j % B) : 0x80;
    }
};

template <uint32_t B>
__attribute__((target("ssse3"))) void ReversePixelsSsse3(const uint8_t* src, uint8_t* dst, uint32_t width) {
    static constexpr ReverseMask<B> kMask;
    constexpr uint32_t P = ReverseMask<B>::pixels;
    const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMask.m));
    uint32_t x = 0;  // pixels written, from the left
    for (; width - x >= P && (width - x) * B >= 16; x += P) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(width - x) * B - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * B), _mm_shuffle_epi8(v, mask));
    }
    for (; x < width; ++x) std::memcpy(dst + size_t(x) * B, src + size_t(width - 1 - x) * B, B);
}

// A row mirrored in place: 48 bytes (a whole number of pixels of any size) from each end per
// step, each stored reversed at the other end, every output register gathered from the three
// input ones by byte shuffles. The middle, under two blocks, is swapped pixel by pixel.
template <uint32_t B>
struct MirrorMasks {
    uint8_t m[3][3][16];  // [output register][input register][byte]
    constexpr MirrorMasks() : m() {
        constexpr uint32_t pixels = 48 / B;
        for (uint32_t o = 0; o < 48; ++o) {
            const uint32_t from = (pixels - 1 - o / B) * B + o % B;
            for (uint32_t i = 0; i < 3; ++i) m[o / 16][i][o % 16] = from / 16 == i ? uint8_t(from % 16) : 0x80;
        }
    }
};

// Whether output register k takes any byte of input register i.
template <uint32_t B>
constexpr bool Takes(int k, int i) {
    constexpr MirrorMasks<B> masks;
    for (int j = 0; j < 16; ++j)
        if (masks.m[k][i][j] != 0x80) return true;
    return false;
}

template <uint32_t B, int k, int i>
__attribute__((target("ssse3"), always_inline)) inline __m128i Part(const __m128i (&mask)[3][3], const __m128i* in) {
    if constexpr (Takes<B>(k, i)) return _mm_shuffle_epi8(in[i], mask[k][i]);
    else return _mm_setzero_si128();
}

template <uint32_t B, int k>
__attribute__((target("ssse3"), always_inline)) inline void StoreReversed16(const __m128i (&mask)[3][3], const __m128i* in,
                                                                            uint8_t* to) {
    const __m128i v = _mm_or_si128(_mm_or_si128(Part<B, k, 0>(mask, in), Part<B, k, 1>(mask, in)), Part<B, k, 2>(mask, in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * k), v);
}

// The 48 bytes of in[] reversed pixel by pixel into to.
template <uint32_t B>
__attribute__((target("ssse3"), always_inline)) inline void StoreReversed48(const __m128i (&mask)[3][3], const __m128i* in,
                                                                            uint8_t* to) {
    StoreReversed16<B, 0>(mask, in, to);
    StoreReversed16<B, 1>(mask, in, to);
    StoreReversed16<B, 2>(mask, in, to);
}

template <uint32_t B>
__attribute__((target("ssse3"))) void MirrorInPlaceSsse3(uint8_t* row, uint32_t width) {
    static constexpr MirrorMasks<B> kMasks;
    __m128i mask[3][3];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i) mask[k][i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMasks.m[k][i]));
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    size_t l = 0, r = size_t(width) * B;
    for (; l + 96 <= r; l += 48, r -= 48) {
        const __m128i a[3] = {load(row + l), load(row + l + 16), load(row + l + 32)};
        const __m128i b[3] = {load(row + r - 48), load(row + r - 32), load(row + r - 16)};
        StoreReversed48<B>(mask, b, row + l);
        StoreReversed48<B>(mask, a, row + r - 48);
    }
    for (uint8_t *p = row + l, *q = row + r - B; p < q; p += B, q -= B) {
        uint8_t t[B];
        std::memcpy(t, p, B);
        std::memcpy(p, q, B);
        std::memcpy(q, t, B);
    }
}
#endif

// The row reversal of the tier in force, chosen once per call.
using ReversePixelsBody = void (*)(const uint8_t*, uint8_t*, uint32_t);

template <uint32_t B>
ReversePixelsBody SelectReversePixels() {
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (B > 0)
        if (CpuTierAtLeast(CpuTier::Ssse3)) return ReversePixelsSsse3<B>;
#endif
    return ReversePixels<B>;
}

// 1-bit rows rebuilt into a zeroed row, most significant bit first.
void ReverseBits(const uint8_t* src, uint8_t* dst, uint32_t width) {
    std::memset(dst, 0, (width + 7) / 8);
    for (uint32_t x = 0; x < width; ++x)
        if (src[x >> 3] & (0x80 >> (x & 7))) {
            uint32_t t = width - 1 - x;
            dst[t >> 3] |= uint8_t(0x80 >> (t & 7));
        }
}

template <uint32_t B>
void ReverseRow(ReversePixelsBody body, const uint8_t* src, uint8_t* dst, uint32_t width) {
    if constexpr (B == 0) ReverseBits(src, dst, width);
    else body(src, dst, width);
}

template <uint32_t B>
IMG_RESULT Mirror(DFrameBuffer* fb, DCallback* progress) {
    const uint32_t w = fb->GetWidth(), pitch = fb->GetLineByteWidth();
    TempBuffer work(pitch);
    if (!work) return IMG_E_OUT_OF_MEMORY;
    const size_t used = B ? size_t(w) * B : (w + 7) / 8;
#if defined(__x86_64__) && defined(__GNUC__)
    if constexpr (B > 0)
        if (CpuTierAtLeast(CpuTier::Ssse3))
            return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                            [&](uint8_t* row, uint32_t) { MirrorInPlaceSsse3<B>(row, w); });
#endif
    const ReversePixelsBody body = SelectReversePixels<B>();
    return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* row, uint32_t) {
        ReverseRow<B>(body, row, work.get(), w);
        std::memcpy(row, work.get(), used);
    });
}

// The rows y and h - 1 - y of one buffer exchanged (flip) or exchanged and each reversed (half
// turn), from the outside in.
IMG_RESULT FlipRows(DFrameBuffer* fb, DCallback* progress) {
    const uint32_t pitch = fb->GetLineByteWidth();
    TempBuffer work(pitch);
    if (!work) return IMG_E_OUT_OF_MEMORY;
    return WalkRowsFromBothEnds(fb, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* a, uint8_t* b) {
        std::memcpy(work.get(), a, pitch);
        std::memcpy(a, b, pitch);
        std::memcpy(b, work.get(), pitch);
    });
}

template <uint32_t B>
IMG_RESULT Rotate180(DFrameBuffer* fb, DFrameBuffer*, DCallback* progress) {
    const uint32_t w = fb->GetWidth(), h = fb->GetHeight(), pitch = fb->GetLineByteWidth();
    const size_t used = B ? size_t(w) * B : (w + 7) / 8;
    TempBuffer work(pitch);
    if (!work) return IMG_E_OUT_OF_MEMORY;
    const ReversePixelsBody body = SelectReversePixels<B>();
    IMG_RESULT r = WalkRowsFromBothEnds(fb, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                                        [&](uint8_t* a, uint8_t* b) {
                                            ReverseRow<B>(body, a, work.get(), w);
                                            ReverseRow<B>(body, b, a, w);
                                            std::memcpy(b, work.get(), used);
                                        });
    if (r < 0 || !(h & 1)) return r;
    RowLock m(fb, h / 2, DLOCK_READWRITE);
    if (!m.get()) return m.status();
    ReverseRow<B>(body, m.get(), work.get(), w);
    std::memcpy(m.get(), work.get(), used);
    return m.Unlock();
}

// What one lock of fb may hold, in rows: a swap file's window, or the whole buffer in memory.
uint32_t LockRows(DFrameBuffer* fb) {
    const uint32_t rows = fb->GetMaxRows(0);
    return rows < fb->GetHeight() ? rows : fb->GetHeight();
}

// Source pixels of one tile: rows [y0, y1) and columns [x0, x1) of the block locked at (bx, by)
// moved to their turned places in the destination block locked at (dLeft, dTop).
template <uint32_t B, bool Clockwise>
inline void TurnTile(const uint8_t* sb, int32_t sp, uint32_t bx, uint32_t by, uint8_t* db, int32_t dp, uint32_t dLeft,
                     uint32_t dTop, uint32_t w, uint32_t h, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    for (uint32_t x = x0; x < x1; ++x) {
        // ccw: (x, y) -> (y, w-1-x); cw: (x, y) -> (h-1-y, x). One destination row per source
        // column, written left to right.
        const uint32_t dy = (Clockwise ? x : w - 1 - x) - dTop;
        uint8_t* drow = db + int64_t(dy) * dp;
        if constexpr (B == 0) {
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t* srow = sb + int64_t(y - by) * sp;
                const uint32_t bit = (Clockwise ? h - 1 - y : y) - dLeft, sx = x - bx;
                const uint8_t m = uint8_t(0x80 >> (bit & 7));
                if (srow[sx >> 3] & (0x80 >> (sx & 7))) drow[bit >> 3] |= m;
                else drow[bit >> 3] &= uint8_t(~m);
            }
        } else {
            // Destination pixels are written left to right, so 3-byte pixels can move as 4-byte
            // words: the byte too many lands where the next pixel goes. The last pixel of the
            // run, and pixels of the source's last column (no byte after them to read), move as
            // 3 bytes.
            constexpr bool kWide = B == 3;
            const bool wide = kWide && x + 1 < w;
            const int64_t step = Clockwise ? -int64_t(sp) : int64_t(sp);
            const uint8_t* s = sb + int64_t((Clockwise ? y1 - 1 : y0) - by) * sp + size_t(x - bx) * B;
            uint8_t* d = drow + size_t((Clockwise ? h - y1 : y0) - dLeft) * B;
            const uint32_t n = y1 - y0;
            uint32_t i = 0;
            if (wide)
                for (; i + 1 < n; ++i, s += step, d += B) std::memcpy(d, s, 4);
            for (; i < n; ++i, s += step, d += B) std::memcpy(d, s, B);
        }
    }
}

// 90-degree rotations in blocks both buffers can lock: a block of the source is as many rows as
// the source may lock by as many columns as the destination may lock (its rows), so a swap file
// on either side is read and written a window at a time. Inside a block pixels move in square
// tiles that keep both sides in cache.
template <uint32_t B, bool Clockwise>
IMG_RESULT Rotate90(DFrameBuffer* src, DFrameBuffer* dst, DCallback* progress) {
    const uint32_t w = src->GetWidth(), h = src->GetHeight();
    if (!dst || dst->GetWidth() != h || dst->GetHeight() != w) return IMG_E_INVALID_ARG;
    uint32_t rows = LockRows(src), cols = LockRows(dst);
    if (rows == 0 || cols == 0) return IMG_E_OUT_OF_MEMORY;
    if constexpr (B == 0) {
        // Whole bytes on both sides: block heights become destination columns and block widths
        // source columns, and a lock of fewer than 8 bits per pixel starts at a byte.
        rows = rows > 256 ? 256 : rows;
        cols = cols > 2048 ? 2048 : cols;
        if (rows >= 8 && rows < h) rows &= ~7u;
        if (cols >= 8 && cols < w) cols &= ~7u;
    }
    const uint64_t blocks = uint64_t((h + rows - 1) / rows) * ((w + cols - 1) / cols);
    // One tick per block, and none at all when one block holds the page.
    ProgressScope scope(progress, blocks > 1 ? uint32_t(blocks < UINT32_MAX ? blocks : UINT32_MAX) : 0, w);
    const uint32_t dstFlags = B == 0 ? DLOCK_READWRITE : DLOCK_WRITE;  // 1-bit blocks share bytes
    for (uint32_t by = 0; by < h; by += rows) {
        const uint32_t by1 = h - by < rows ? h : by + rows;
        for (uint32_t bx = 0; bx < w; bx += cols) {
            const uint32_t bx1 = w - bx < cols ? w : bx + cols;
            const RECT sr{int32_t(bx), int32_t(by), int32_t(bx1), int32_t(by1)};
            const RECT dr = Clockwise ? RECT{int32_t(h - by1), int32_t(bx), int32_t(h - by), int32_t(bx1)}
                                      : RECT{int32_t(by), int32_t(w - bx1), int32_t(by1), int32_t(w - bx)};
            RectLock s(src, sr, DLOCK_READ);
            if (s.status() < 0) return s.status();
            RectLock d(dst, dr, dstFlags);
            if (d.status() < 0) return d.status();
            if (!s.bits() || !d.bits()) return IMG_E_FRAME_ACCESS;
            // Locks of fewer than 8 bits per pixel start at the byte that holds their left edge.
            const uint32_t dLeft = B == 0 ? uint32_t(dr.left) & ~7u : uint32_t(dr.left);
            const uint32_t sLeft = B == 0 ? bx & ~7u : bx;
            for (uint32_t ty = by; ty < by1; ty += kTile) {
                const uint32_t ty1 = by1 - ty < kTile ? by1 : ty + kTile;
                for (uint32_t tx = bx; tx < bx1; tx += kTile) {
                    const uint32_t tx1 = bx1 - tx < kTile ? bx1 : tx + kTile;
                    TurnTile<B, Clockwise>(s.bits(), s.pitch(), sLeft, by, d.bits(), d.pitch(), dLeft, uint32_t(dr.top), w, h,
                                           tx, tx1, ty, ty1);
                }
            }
            // The destination's write-back is the one that matters most; its failure comes first.
            const IMG_RESULT ud = d.Unlock(), us = s.Unlock();
            if (ud < 0) return ud;
            if (us < 0) return us;
            scope.Tick();
        }
    }
    return 0;
}

// The family of a raster format (its callers have checked it is one).
uint32_t BytesOf(uint32_t format) { return BytesPerPixel(format); }

struct Family {
    FlipRoutine mirror;
    RotateRoutine ccw, half, cw;
};

template <uint32_t B>
constexpr Family MakeFamily() {
    return {Mirror<B>, Rotate90<B, false>, Rotate180<B>, Rotate90<B, true>};
}

// Indexed by bytes per pixel, 0 for 1-bit pixels.
constexpr Family kFamilies[] = {MakeFamily<0>(), MakeFamily<1>(), MakeFamily<2>(), MakeFamily<3>(), MakeFamily<4>()};

}  // namespace

FlipRoutine SelectFlip(uint32_t format, uint32_t direction, uint32_t* needed) {
    if (needed) *needed = IMG_PIXFMT_BGRA32;
    if (direction != kFlipMirror) return (format >= 1 && format <= 6) ? FlipRows : nullptr;
    if (format < 1 || format > 6) return nullptr;
    return kFamilies[BytesOf(format)].mirror;
}

RotateRoutine SelectRotation(uint32_t format, uint32_t code, uint32_t* needed) {
    if (needed) *needed = IMG_PIXFMT_BGRA32;
    if (format < 1 || format > 6) return nullptr;
    const Family& f = kFamilies[BytesOf(format)];
    switch (code) {
        case kTurnQuarterCcw: return f.ccw;
        case kTurnHalf: return f.half;
        case kTurnQuarterCw: return f.cw;
        default: return nullptr;
    }
}
