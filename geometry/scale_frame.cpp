// scale_frame.cpp: the checks every scaler makes, the banded source rows and the adapted rows
// of the converting scalers.
#include "geometry/scale_frame.h"

#include <cmath>
#include <utility>

// Checks a scaler call and reduces it to a ScaleCall, then serves the source rows that call
// covers. SourceRows holds at most one read lock at a time and moves it when a row outside the
// held band is asked for. ScaleFeed sits on top, passing each row through the adapter if there is
// one. Row pointers therefore last only until a later Get or Span moves the band or refills the
// adapted row.
IMG_RESULT PrepareScaleCall(DFrameBuffer* src, double left, double top, double right, double bottom, DFrameBuffer* dst,
                            const RECT* destRect, uint32_t srcBits, uint32_t dstBits, ScaleCall* call) {
    if (!src || !dst || !destRect) return IMG_E_INVALID_ARG;
    if ((srcBits && src->GetBPP() != srcBits) || (dstBits && dst->GetBPP() != dstBits)) return IMG_E_INVALID_PAGE_FORMAT;
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return IMG_E_INVALID_ARG;
    // The extent is compared in f64 first, so that no huge coordinate is converted.
    const double fl = std::floor(left), ft = std::floor(top), cr = std::ceil(right), cb = std::ceil(bottom);
    if (!(right > left) || !(bottom > top) || fl < 0 || ft < 0 || cr > double(src->GetWidth()) ||
        cb > double(src->GetHeight()))
        return IMG_E_INVALID_ARG;
    RECT r = *destRect;
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    if (r.left < 0 || r.top < 0 || r.left == r.right || r.top == r.bottom || uint32_t(r.right) > dst->GetWidth() ||
        uint32_t(r.bottom) > dst->GetHeight())
        return IMG_E_INVALID_ARG;
    call->src = src;
    call->dst = dst;
    call->left = left, call->top = top, call->right = right, call->bottom = bottom;
    call->x0 = int32_t(fl), call->y0 = int32_t(ft);
    // A source span from 2.5 to 5.25 gives x0 = 2 and extentW = 6 - 2 = 4, so partly covered edge
    // pixels count as whole columns.
    call->extentW = uint32_t(cr - fl), call->extentH = uint32_t(cb - ft);
    call->rect = r;
    call->width = uint32_t(r.right - r.left), call->height = uint32_t(r.bottom - r.top);
    return 0;
}

SourceRows::SourceRows(const ScaleCall& call)
    : m_fb(call.src),
      m_columns{call.x0, call.y0, call.x0 + int32_t(call.extentW), call.y0},
      m_rows(call.extentH),
      m_band(0) {
    // A reported maximum of 0 still gives a band of one row, so Get always has something to try.
    const uint32_t most = m_fb->GetMaxRows(call.extentW);
    m_band = most ? (most < m_rows ? most : m_rows) : 1;
}

IMG_RESULT SourceRows::Get(uint32_t row, const uint8_t** bits) {
    if (m_locked && row >= m_top && row - m_top < m_held) {
        *bits = m_bits.bits + int64_t(row - m_top) * m_bits.pitch;
        return 0;
    }
    if (IMG_RESULT r = Release(); r < 0) return r;
    if (row >= m_rows) return IMG_E_INVALID_ARG;
    // The last band is cut short at the extent's end: with 10 rows and a band of 4, asking for row
    // 8 locks 2.
    const uint32_t held = m_rows - row < m_band ? m_rows - row : m_band;
    const RECT rect{m_columns.left, m_columns.top + int32_t(row), m_columns.right, m_columns.top + int32_t(row + held)};
    m_bits = DBitsData{};
    if (IMG_RESULT r = m_fb->LockRect(&rect, DLOCK_READ, &m_bits); r < 0) return r;
    // Set before the null check, so that Release still undoes a lock that gave no bits.
    m_locked = true;
    if (!m_bits.bits) return IMG_E_FRAME_ACCESS;
    m_top = row, m_held = held;
    *bits = m_bits.bits;
    return 0;
}

IMG_RESULT SourceRows::Span(uint32_t first, uint32_t count, const uint8_t** bits, int32_t* pitch) {
    *bits = nullptr;
    if (count > m_band) return 0;
    const uint8_t* last;
    if (!(m_locked && first >= m_top && first + count <= m_top + m_held)) {
        // A band from the first row on holds them all, as count is at most a band.
        if (IMG_RESULT r = Get(first, &last); r < 0) return r;
        // Get leaves the band where it is when it already holds the first row. With rows 0 to 3
        // held, Span(2, 3) needs row 4, so it returns null and the caller goes row by row.
        if (first + count > m_top + m_held) return 0;
    }
    *bits = m_bits.bits + int64_t(first - m_top) * m_bits.pitch;
    *pitch = m_bits.pitch;
    return 0;
}

IMG_RESULT SourceRows::Release() {
    if (!m_locked) return 0;
    // Cleared before unlocking, so a failed unlock is reported once and not repeated by the
    // destructor.
    m_locked = false;
    return m_fb->UnlockRect(&m_bits);
}

ScaleFeed::ScaleFeed(const ScaleCall& call, PixelAdapter adapter, uint32_t dstBytes)
    : m_rows(call),
      m_adapter(adapter),
      m_bit(uint32_t(call.x0) & 7),
      m_count(call.extentW),
      m_row(adapter ? size_t(call.extentW) * dstBytes : 0),
      m_lut(adapter ? 256 * 4 : 0) {}

// With an adapter that reads the palette table, the caller must fill Lut() before the first call.
IMG_RESULT ScaleFeed::Get(uint32_t row, const uint8_t** pixels) {
    const uint8_t* bits;
    if (IMG_RESULT r = m_rows.Get(row, &bits); r < 0) return r;
    if (!m_adapter) {
        *pixels = bits;
        return 0;
    }
    // 1-bit rows are locked from the byte that holds the extent's left edge.
    m_adapter(m_row.get(), bits, m_bit, m_count, Lut());
    *pixels = m_row.get();
    return 0;
}
