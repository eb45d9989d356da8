// orthogonal.cpp: the routine families of the lossless rotations and flips: one template over
// the bytes of a pixel, a 1-bit variant, and the tables the selectors read.
#include "geometry/orthogonal.h"

#include <cstring>

#include "core/pixel_format.h"
#include "core/row_walker.h"

namespace {

// Side of the tiles the quarter turns move pixels in: 64 rows of 4-byte pixels on each side
// stay in a 32 KiB first-level cache.
constexpr uint32_t kTile = 64;

template <uint32_t B>
void ReversePixels(const uint8_t* src, uint8_t* dst, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) std::memcpy(dst + (width - 1 - x) * B, src + x * B, B);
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
void ReverseRow(const uint8_t* src, uint8_t* dst, uint32_t width) {
    if constexpr (B == 0) ReverseBits(src, dst, width);
    else ReversePixels<B>(src, dst, width);
}

template <uint32_t B>
IMG_RESULT Mirror(DFrameBuffer* fb, DCallback* progress) {
    const uint32_t w = fb->GetWidth(), pitch = fb->GetLineByteWidth();
    TempBuffer work(pitch);
    if (!work) return IMG_E_OUT_OF_MEMORY;
    const size_t used = B ? size_t(w) * B : (w + 7) / 8;
    return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* row, uint32_t) {
        ReverseRow<B>(row, work.get(), w);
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
    IMG_RESULT r = WalkRowsFromBothEnds(fb, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                                        [&](uint8_t* a, uint8_t* b) {
                                            ReverseRow<B>(a, work.get(), w);
                                            ReverseRow<B>(b, a, w);
                                            std::memcpy(b, work.get(), used);
                                        });
    if (r < 0 || !(h & 1)) return r;
    RowLock m(fb, h / 2, DLOCK_READWRITE);
    if (!m.get()) return m.status();
    ReverseRow<B>(m.get(), work.get(), w);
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
            const uint8_t* s = sb + int64_t(y0 - by) * sp + size_t(x - bx) * B;
            if constexpr (Clockwise) {
                uint8_t* d = drow + size_t(h - y0 - dLeft) * B;
                for (uint32_t y = y0; y < y1; ++y, s += sp) std::memcpy(d -= B, s, B);
            } else {
                uint8_t* d = drow + size_t(y0 - dLeft) * B;
                for (uint32_t y = y0; y < y1; ++y, s += sp, d += B) std::memcpy(d, s, B);
            }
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
