// scale_frame.h: what every scaler shares: the checked geometry of a call, the source rows it
// reads in bands, the adapted rows of the converting scalers and the walk over destination rows.
#ifndef VLM_GEOMETRY_SCALE_FRAME_H
#define VLM_GEOMETRY_SCALE_FRAME_H

#include "core/guards.h"
#include "core/row_walker.h"
#include "geometry/scale.h"

// The geometry of one call: the f64 source rectangle, its integer extent [x0, x0 + extentW) x
// [y0, y0 + extentH), and the destination rectangle with its size.
struct ScaleCall {
    DFrameBuffer* src;
    DFrameBuffer* dst;
    double left, top, right, bottom;
    int32_t x0, y0;
    uint32_t extentW, extentH;
    RECT rect;  // left <= right, top <= bottom
    uint32_t width, height;
    double StepX() const { return (right - left) / double(width); }
    double StepY() const { return (bottom - top) / double(height); }
    double FractionX() const { return left - double(x0); }
    double FractionY() const { return top - double(y0); }
};

// Checks a scaler's arguments: buffers of the bits the scaler works on (0: any), a finite source
// rectangle with a nonempty extent inside the source, a nonempty destination rectangle inside the
// destination (its corners in either order). IMG_E_INVALID_ARG or IMG_E_INVALID_PAGE_FORMAT.
[[nodiscard]] IMG_RESULT PrepareScaleCall(DFrameBuffer* src, double left, double top, double right, double bottom,
                                          DFrameBuffer* dst, const RECT* destRect, uint32_t srcBits, uint32_t dstBits,
                                          ScaleCall* call);

// The rows of the source extent, locked in bands as large as one lock may hold: a row asked for
// outside the band held moves the band to start there. Rows are counted from the extent's top;
// a row's pointer is at the extent's left edge (the byte holding it, for 1-bit rows) and lasts
// until the next row outside the band is asked for.
class SourceRows {
public:
    explicit SourceRows(const ScaleCall& call);
    ~SourceRows() { (void)Release(); }  // a caller that needs the status releases first
    SourceRows(const SourceRows&) = delete;
    SourceRows& operator=(const SourceRows&) = delete;
    [[nodiscard]] IMG_RESULT Get(uint32_t row, const uint8_t** bits);
    // Rows first .. first + count - 1 from one lock, *pitch apart; *bits null (and success) when
    // one lock cannot hold them all.
    [[nodiscard]] IMG_RESULT Span(uint32_t first, uint32_t count, const uint8_t** bits, int32_t* pitch);
    [[nodiscard]] IMG_RESULT Release();

private:
    DFrameBuffer* m_fb;
    RECT m_columns;  // left and right of every lock
    uint32_t m_rows, m_band;
    uint32_t m_top = 0, m_held = 0;
    DBitsData m_bits{};
    bool m_locked = false;
};

// Rows of destination-format pixels for the kernels: the source's own rows for the same-format
// scalers, rows passed through the adapter for the converting ones. Pixels start at the
// extent's left edge.
class ScaleFeed {
public:
    ScaleFeed(const ScaleCall& call, PixelAdapter adapter, uint32_t dstBytes);
    // False when a working buffer could not be had.
    [[nodiscard]] bool Ready() const { return !m_adapter || (m_row && m_lut); }
    uint8_t (*Lut() const)[4] { return reinterpret_cast<uint8_t(*)[4]>(m_lut.get()); }
    [[nodiscard]] IMG_RESULT Get(uint32_t row, const uint8_t** pixels);
    // The same-format scalers' rows straight from the lock, as SourceRows::Span; null for the
    // converting ones, whose rows are adapted one at a time.
    [[nodiscard]] IMG_RESULT Span(uint32_t first, uint32_t count, const uint8_t** bits, int32_t* pitch) {
        *bits = nullptr;
        return m_adapter ? 0 : m_rows.Span(first, count, bits, pitch);
    }
    [[nodiscard]] IMG_RESULT Release() { return m_rows.Release(); }

private:
    SourceRows m_rows;
    PixelAdapter m_adapter;
    uint32_t m_bit, m_count;
    TempBuffer m_row, m_lut;
};

// Visits the destination rows of the call as body(uint8_t* row, uint32_t j, const uint8_t* above):
// row at column 0 of destination row rect.top + j, above the row before it when the same lock
// holds it (else null), in bands; one tick per row, a stop request cancels.
template <class Body>
[[nodiscard]] IMG_RESULT ForEachDestinationRow(const ScaleCall& c, uint32_t lockFlags, DCallback* progress, Body&& body) {
    ProgressScope scope(progress, c.height, c.width);
    const RECT rows{0, c.rect.top, int32_t(c.dst->GetWidth()), c.rect.bottom};
    return WalkBands(c.dst, rows, lockFlags, [&](const RowBand& band) -> IMG_RESULT {
        for (uint32_t i = 0; i < band.rows; ++i) {
            const uint8_t* above = i ? band.Row(i - 1) : nullptr;
            if (IMG_RESULT r = body(band.Row(i), band.top - uint32_t(c.rect.top) + i, above); r < 0) return r;
            if (!scope.Tick()) return IMG_E_CANCELLED;
        }
        return 0;
    });
}

#endif
