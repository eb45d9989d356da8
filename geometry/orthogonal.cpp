// orthogonal.cpp: the routine families of the lossless rotations and flips: one template over
// the bytes of a pixel, a 1-bit variant, and the tables the selectors read.
#include "geometry/orthogonal.h"

#include <cstring>

#include "core/pixel_format.h"
#include "core/row_walker.h"

namespace {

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

// 90-degree rotations: the source in bands of rows, each band landing in a band of destination
// columns; pixels move in square tiles so that both sides stay in cache.
template <uint32_t B, bool Clockwise>
IMG_RESULT Rotate90(DFrameBuffer* src, DFrameBuffer* dst, DCallback* progress) {
    const uint32_t w = src->GetWidth(), h = src->GetHeight();
    if (!dst || dst->GetWidth() != h || dst->GetHeight() != w) return IMG_E_INVALID_ARG;
    uint32_t band = src->GetMaxRows(0);
    if (band == 0) return IMG_E_OUT_OF_MEMORY;
    if (band > h) band = h;
    if constexpr (B == 0) {
        if (band >= 8) band &= ~7u;  // whole destination bytes per band
    }
    const uint32_t bands = (h + band - 1) / band;
    // One tick per band, and none at all when one band holds the page.
    ProgressScope scope(progress, bands > 1 ? bands : 0, w);
    const RECT whole{0, 0, int32_t(w), int32_t(h)};
    return WalkBands(src, whole, DLOCK_READ, [&](const RowBand& s) -> IMG_RESULT {
        const uint32_t y0 = s.top, y1 = s.top + s.rows;
        // Source rows y0..y1 become destination columns.
        RECT dr = Clockwise ? RECT{int32_t(h - y1), 0, int32_t(h - y0), int32_t(w)} : RECT{int32_t(y0), 0, int32_t(y1), int32_t(w)};
        RectLock d(dst, dr, DLOCK_READWRITE);
        if (d.status() < 0) return d.status();
        const uint8_t* sb = s.bits;
        uint8_t* db = d.bits();
        const int32_t sp = s.pitch, dp = d.pitch();
        // Locks of fewer than 8 bits per pixel start at the byte that holds their left edge.
        const uint32_t dLeft = B == 0 ? uint32_t(dr.left) & ~7u : uint32_t(dr.left);
        for (uint32_t ty = y0; ty < y1; ty += kTile) {
            const uint32_t tyEnd = ty + kTile < y1 ? ty + kTile : y1;
            for (uint32_t tx = 0; tx < w; tx += kTile) {
                const uint32_t txEnd = tx + kTile < w ? tx + kTile : w;
                for (uint32_t y = ty; y < tyEnd; ++y) {
                    const uint8_t* srow = sb + int64_t(y - y0) * sp;
                    for (uint32_t x = tx; x < txEnd; ++x) {
                        // ccw: (x, y) -> (y, w-1-x); cw: (x, y) -> (h-1-y, x)
                        uint32_t dx = Clockwise ? h - 1 - y : y;
                        uint32_t dy = Clockwise ? x : w - 1 - x;
                        uint8_t* drow = db + int64_t(dy) * dp;
                        if constexpr (B == 0) {
                            uint32_t bit = dx - dLeft;
                            uint8_t m = uint8_t(0x80 >> (bit & 7));
                            if (srow[x >> 3] & (0x80 >> (x & 7))) drow[bit >> 3] |= m;
                            else drow[bit >> 3] &= uint8_t(~m);
                        } else {
                            std::memcpy(drow + (dx - dLeft) * B, srow + x * B, B);
                        }
                    }
                }
            }
        }
        if (IMG_RESULT u = d.Unlock(); u < 0) return u;
        scope.Tick();
        return 0;
    }, false, band);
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
