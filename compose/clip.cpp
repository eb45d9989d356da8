// clip.cpp: the clipping rule every compositing routine shares, and the scan that tells which
// bit values a 1-bit area holds.
#include "compose/place.h"
#include "core/row_walker.h"

bool ClipPlacement(uint32_t dstWidth, uint32_t dstHeight, uint32_t srcWidth, uint32_t srcHeight, RECT* rect,
                   RECT* source) {
    // 64-bit throughout: huge or negative coordinates must not wrap on their way to the edges.
    int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
    int64_t sx = source->left, sy = source->top;
    const int64_t dw = dstWidth, dh = dstHeight, sw = srcWidth, sh = srcHeight;
    if (!(left < dw && right > 0 && top < dh && bottom > 0 && sx < sw && sy < sh)) return false;
    if (left < 0) sx -= left, left = 0;
    if (top < 0) sy -= top, top = 0;
    if (right > dw) right = dw;
    if (bottom > dh) bottom = dh;
    int64_t sr = sx + (right > left ? right - left : left - right);
    int64_t sb = sy + (bottom > top ? bottom - top : top - bottom);
    if (sr > sw) right -= sr - sw, sr = sw;
    if (sb > sh) bottom -= sb - sh, sb = sh;
    if (!(right > left && bottom > top)) return false;
    // Everything left lies within both buffers, whose sizes fit 32 signed bits.
    *rect = RECT{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    *source = RECT{int32_t(sx), int32_t(sy), int32_t(sr), int32_t(sb)};
    return true;
}

int ScanBilevelArea(DFrameBuffer* fb, const RECT& rect, IMG_RESULT* status, bool* allZero) {
    const uint32_t first = uint32_t(rect.left) / 8, last = uint32_t(rect.right - 1) / 8;
    const uint8_t headMask = uint8_t(0xFF >> (rect.left & 7));
    const uint8_t tailMask = uint8_t(0xFF << (7 - ((rect.right - 1) & 7)));
    bool decided = false, zero = true;
    // A byte under mask must be all clear or all set, like the first one.
    auto same = [&](uint8_t byte, uint8_t mask) {
        uint8_t bits = byte & mask;
        if (!decided) {
            if (bits != 0 && bits != mask) return false;
            decided = true;
            zero = bits == 0;
            return true;
        }
        return bits == (zero ? 0 : mask);
    };
    // The scan ends at the first row that is not uniform.
    const IMG_RESULT r = WalkRows(fb, &rect, {.lockFlags = DLOCK_READ}, [&](const uint8_t* p, uint32_t) {
        if (first == last) return same(p[first], headMask & tailMask);
        bool uniform = same(p[first], headMask);
        for (uint32_t i = first + 1; uniform && i < last; ++i) uniform = same(p[i], 0xFF);
        return uniform && same(p[last], tailMask);
    });
    *status = r < 0 ? r : 0;
    if (r != 0) return r < 0 ? 0 : 2;
    *allZero = zero;
    return 1;
}
