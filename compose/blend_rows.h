// blend_rows.h: the clipped area and the row walk that blending and alpha placing share: both
// rewrite destination rows from themselves and source rows, and a page may be its own source.
#ifndef VLM_COMPOSE_BLEND_ROWS_H
#define VLM_COMPOSE_BLEND_ROWS_H

#include <cstring>

#include "compose/compose_frame.h"
#include "compose/place.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"

// The two buffers of a call and its clipped areas (the same size on both).
struct MixArea {
    DFrameBuffer* dst = nullptr;
    DFrameBuffer* src = nullptr;
    RECT rect{};    // destination
    RECT source{};  // source
    uint32_t Width() const { return uint32_t(rect.right - rect.left); }
    uint32_t Rows() const { return uint32_t(rect.bottom - rect.top); }
};

inline bool MixBufferMatches(const FormatRecord* rec) {
    const PixelFormatInfo* info = RasterFormatInfo(rec->format);
    return info && rec->frameBuffer && rec->frameBuffer->GetBPP() == info->bpp;
}

// Checks and clips a call. False with *status set when it ends here: an origin of 2^31 or more
// (refused, as placing refuses it), a record without matching pixels, or nothing left (0).
[[nodiscard]] inline bool PrepareMixArea(const FormatRecord* dst, const FormatRecord* src, const RECT* rect,
                                         uint32_t srcX, uint32_t srcY, MixArea* a, IMG_RESULT* status) {
    if (!MixBufferMatches(dst) || !MixBufferMatches(src)) {
        // The origin is refused first, as the clipping refuses it.
        *status = int32_t(srcX) < 0 || int32_t(srcY) < 0 ? IMG_E_INVALID_ARG : IMG_E_INVALID_PAGE_FORMAT;
        return false;
    }
    a->dst = dst->frameBuffer;
    a->src = src->frameBuffer;
    ComposeArea area;
    if (!ClipComposeArea(a->dst, a->src, rect, srcX, srcY, &area, status)) return false;
    a->rect = area.rect;
    a->source = area.source;
    return true;
}

// Visits the area's rows as body(uint8_t* dstRow, const uint8_t* srcRow), both from column 0, the
// destination locked for reading and writing. Two buffers go in bands both can lock. A page that
// is its own source sees its source as it was before the call: each source row is copied aside
// before the destination row is written, and rows run bottom-up when the destination lies lower,
// so that no row is read after it was rewritten (that walk locks a row at a time).
template <class Body>
[[nodiscard]] IMG_RESULT WalkMixRows(const MixArea& a, DCallback* progress, Body&& body) {
    if (a.dst != a.src) {
        return WalkRowPairs(a.dst, &a.rect, a.src, a.source.top, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                            [&](uint8_t* d, const uint8_t* s, uint32_t) { body(d, s); });
    }
    const uint32_t pitch = a.src->GetLineByteWidth();
    TempBuffer aside(pitch);
    if (!aside) return IMG_E_OUT_OF_MEMORY;
    const uint32_t rows = a.Rows();
    ProgressScope scope(progress, rows, a.Width());
    const bool upward = a.rect.top > a.source.top;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t k = upward ? rows - 1 - i : i;
        RowLock s(a.src, uint32_t(a.source.top) + k, DLOCK_READ);
        if (!s.get()) return s.status();
        std::memcpy(aside.get(), s.get(), pitch);
        if (IMG_RESULT u = s.Unlock(); u < 0) return u;
        RowLock d(a.dst, uint32_t(a.rect.top) + k, DLOCK_READWRITE);
        if (!d.get()) return d.status();
        body(d.get(), static_cast<const uint8_t*>(aside.get()));
        if (IMG_RESULT u = d.Unlock(); u < 0) return u;
        scope.Tick(1);
    }
    return 0;
}

#endif
