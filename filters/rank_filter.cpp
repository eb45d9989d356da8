// rank_filter.cpp: the rank-filter engine: the border-padded copy, its walk in bands or blocks the
// copy can lock, the sliding histograms and their rank values, the progress of all three steps.
#include "filters/rank_filter.h"

#include <cstring>

#include "core/guards.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"

namespace {

// Progress in work units: one per copied image row, one per padding row, 2r + 1 per filtered
// row, reported in steps of q units so that the host sees about as many steps as the copy has
// rows. Every batch of units ticks, with the whole steps it completed (possibly none), so a stop
// request is heard after every row.
class RankProgress {
public:
    RankProgress(DCallback* cb, uint32_t height, uint32_t radius) : m_cb(cb) {
        const uint64_t units = (2 * uint64_t(radius) + 2) * height + 2 * uint64_t(radius);
        const uint64_t rows = uint64_t(height) + 2 * uint64_t(radius);
        m_q = (units + rows - 1) / rows;
        if (m_cb) m_cb->Start(uint32_t(units / m_q), 1u);
    }
    ~RankProgress() {
        if (m_cb) m_cb->Finish();
    }
    RankProgress(const RankProgress&) = delete;
    RankProgress& operator=(const RankProgress&) = delete;
    // False when the host asked to stop.
    [[nodiscard]] bool Add(uint64_t units) {
        m_units += units;
        const uint64_t steps = m_units / m_q;
        const uint32_t n = uint32_t(steps - m_reported);
        m_reported = steps;
        return !m_cb || m_cb->Tick(n) != 0;
    }

private:
    DCallback* m_cb;
    uint64_t m_q = 1, m_units = 0, m_reported = 0;
};

// ---- Histograms ---------------------------------------------------------------------------

// The window's histograms of the filtered channels (channel c = byte c of the pixel). The
// incremental form follows the rank level m of each channel and the count of values below it,
// so that a column moved in and out costs a few steps of m instead of a scan of 256 bins; it
// stops on the same level as the scan, the smallest m whose cumulative count reaches k.
template <uint32_t Bpp, uint32_t Filtered, bool Incremental>
struct Window {
    uint32_t h[Filtered][256];
    uint32_t m[Filtered], below[Filtered];
    uint32_t k;

    void Clear() {
        std::memset(h, 0, sizeof h);
        for (uint32_t c = 0; c < Filtered; ++c) m[c] = below[c] = 0;
    }
    void Add(const uint8_t* pixel, uint32_t times) {
        for (uint32_t c = 0; c < Filtered; ++c) {
            const uint8_t v = pixel[c];
            h[c][v] += times;
            if (Incremental && v < m[c]) below[c] += times;
        }
    }
    // Pixel `out` of every row leaves the window and `in` comes in (offsets from each row's
    // address). The levels and counts stay in locals meanwhile: a store to a bin could otherwise
    // be one to them, for all the compiler knows, and each would be read again after it.
    void Move(const uint8_t* const* rows, uint32_t count, size_t out, size_t in) {
        uint32_t level[Filtered], under[Filtered];
        for (uint32_t c = 0; c < Filtered; ++c) level[c] = m[c], under[c] = below[c];
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* row = rows[i];
            for (uint32_t c = 0; c < Filtered; ++c) {
                const uint8_t gone = row[out + c], come = row[in + c];
                --h[c][gone];
                ++h[c][come];
                if (Incremental) under[c] += uint32_t(come < level[c]) - uint32_t(gone < level[c]);
            }
        }
        for (uint32_t c = 0; c < Filtered; ++c) below[c] = under[c];
    }
    void Remove(const uint8_t* pixel) {
        for (uint32_t c = 0; c < Filtered; ++c) {
            const uint8_t v = pixel[c];
            --h[c][v];
            if (Incremental && v < m[c]) --below[c];
        }
    }
    uint32_t Rank(uint32_t c) {
        if constexpr (!Incremental) {
            return RankValue(h[c], k);
        } else {
            uint32_t level = m[c], under = below[c];
            const uint32_t* hc = h[c];
            while (under >= k) under -= hc[--level];
            while (under + hc[level] < k) under += hc[level++];
            m[c] = level, below[c] = under;
            return level;
        }
    }
};

// Where the copy's rows of a window lie: row i of the window (copy row y + i) has padded column
// px at rows[i] + (px - left) * Bpp, left being the first column the lock holds.
struct WindowRows {
    const uint8_t* const* rows;
    uint32_t count;  // 2r + 1
    uint32_t left;
};

// Output columns [x0, x1) of one row: column x reads padded columns x .. x + 2r. Column 0's
// window is set up when x0 is 0; later calls go on sliding the same histograms.
template <uint32_t Bpp, uint32_t Filtered, bool Incremental>
void FilterColumns(Window<Bpp, Filtered, Incremental>& win, const WindowRows& w, uint32_t radius, uint8_t* pageRow,
                   uint32_t x0, uint32_t x1, int threshold) {
    const uint32_t r = radius;
    auto at = [&](uint32_t i, uint32_t px) { return w.rows[i] + size_t(px - w.left) * Bpp; };
    if (x0 == 0) {
        win.Clear();
        // Padded columns 0 .. r all hold the row's first pixel: column r counts r + 1 times.
        for (uint32_t i = 0; i < w.count; ++i) {
            win.Add(at(i, r), r + 1);
            for (uint32_t px = r + 1; px + 1 < 2 * r + 1; ++px) win.Add(at(i, px), 1);
        }
    }
    if (x0 >= x1) return;
    for (uint32_t i = 0; i < w.count; ++i) win.Add(at(i, x0 + 2 * r), 1);
    for (uint32_t x = x0;; ++x) {
        uint8_t* p = pageRow + size_t(x) * Bpp;
        for (uint32_t c = 0; c < Filtered; ++c) {
            const int m = int(win.Rank(c)), v = p[c];
            if (v > m + threshold || v < m - threshold) p[c] = uint8_t(m);
        }
        // Column x leaves the window; column x + 1 + 2r comes in when there is a next column here.
        if (x + 1 == x1) {
            for (uint32_t i = 0; i < w.count; ++i) win.Remove(at(i, x));
            return;
        }
        win.Move(w.rows, w.count, size_t(x - w.left) * Bpp, size_t(x + 1 + 2 * r - w.left) * Bpp);
    }
}

struct Geometry {
    uint32_t width, height, bpp, radius, filtered;
    uint32_t paddedWidth, paddedHeight;
};

// ---- The padded copy ----------------------------------------------------------------------

// One image row into a copy row: at column r, with r copies of its first and last pixel beside.
void PadRow(uint8_t* dst, const uint8_t* src, const Geometry& g) {
    const size_t bytes = size_t(g.width) * g.bpp;
    std::memcpy(dst + size_t(g.radius) * g.bpp, src, bytes);
    for (uint32_t i = 0; i < g.radius; ++i) {
        std::memcpy(dst + size_t(i) * g.bpp, src, g.bpp);
        std::memcpy(dst + size_t(g.radius + g.width + i) * g.bpp, src + bytes - g.bpp, g.bpp);
    }
}

[[nodiscard]] IMG_RESULT CopyRow(DFrameBuffer* copy, uint32_t from, uint32_t to, size_t bytes) {
    RowLock src(copy, from, DLOCK_READ);
    if (src.status() < 0) return src.status();
    RowLock dst(copy, to, DLOCK_WRITE);
    if (dst.status() < 0) return dst.status();
    std::memcpy(dst.get(), src.get(), bytes);
    const IMG_RESULT ud = dst.Unlock(), us = src.Unlock();
    return ud < 0 ? ud : us;
}

[[nodiscard]] IMG_RESULT FillCopy(DFrameBuffer* fb, DFrameBuffer* copy, const Geometry& g, RankProgress& progress) {
    for (uint32_t y = 0; y < g.height; ++y) {
        RowLock src(fb, y, DLOCK_READ);
        if (src.status() < 0) return src.status();
        RowLock dst(copy, y + g.radius, DLOCK_WRITE);
        if (dst.status() < 0) return dst.status();
        PadRow(dst.get(), src.get(), g);
        const IMG_RESULT ud = dst.Unlock(), us = src.Unlock();
        if (ud < 0) return ud;
        if (us < 0) return us;
        if (!progress.Add(1)) return IMG_E_CANCELLED;
    }
    const size_t bytes = size_t(g.paddedWidth) * g.bpp;
    for (uint32_t i = 0; i < g.radius; ++i) {
        if (IMG_RESULT r = CopyRow(copy, g.radius, i, bytes); r < 0) return r;
        if (!progress.Add(1)) return IMG_E_CANCELLED;
        if (IMG_RESULT r = CopyRow(copy, g.radius + g.height - 1, g.radius + g.height + i, bytes); r < 0) return r;
        if (!progress.Add(1)) return IMG_E_CANCELLED;
    }
    return 0;
}

// ---- The walk over the copy ---------------------------------------------------------------

template <uint32_t Bpp, uint32_t Filtered, bool Incremental>
[[nodiscard]] IMG_RESULT FilterFromCopy(DFrameBuffer* fb, DFrameBuffer* copy, const Geometry& g, uint8_t threshold,
                                        RankProgress& progress) {
    const uint32_t r = g.radius, span = 2 * r + 1;
    // What the copy can lock decides the shape: full-width bands when a lock one window high
    // holds whole rows, otherwise blocks one window high and as wide as a lock may be.
    const uint32_t columns = copy->GetMaxColumns(span);
    if (columns < span) return IMG_E_INVALID_ARG;
    const bool bands = columns >= g.paddedWidth;
    uint32_t bandRows = span;
    if (bands) {
        bandRows = copy->GetMaxRows(g.paddedWidth);
        if (bandRows < span) return IMG_E_UNAVAILABLE;
    }
    TempBuffer rowTable(sizeof(const uint8_t*) * span);
    if (!rowTable) return IMG_E_OUT_OF_MEMORY;
    const uint8_t** rows = reinterpret_cast<const uint8_t**>(rowTable.get());
    Window<Bpp, Filtered, Incremental> win;
    win.k = 2 * r * (r + 1);
    // One output row: its page row locked for reading and writing, its columns from `filter`.
    auto outputRow = [&](uint32_t y, auto&& filter) -> IMG_RESULT {
        RowLock page(fb, y, DLOCK_READWRITE);
        if (page.status() < 0) return page.status();
        if (IMG_RESULT f = filter(page.get()); f < 0) return f;
        if (IMG_RESULT u = page.Unlock(); u < 0) return u;
        return progress.Add(span) ? 0 : IMG_E_CANCELLED;
    };
    if (bands) {
        // Copy rows [y, y + n) in one lock serve output rows y .. y + n - span.
        for (uint32_t y = 0; y < g.height;) {
            const uint32_t n = g.paddedHeight - y < bandRows ? g.paddedHeight - y : bandRows;
            const uint32_t outputs = n - span + 1;
            RectLock band(copy, RECT{0, int32_t(y), int32_t(g.paddedWidth), int32_t(y + n)}, DLOCK_READ);
            if (band.status() < 0) return band.status();
            if (!band.bits()) return IMG_E_FRAME_ACCESS;
            for (uint32_t o = 0; o < outputs; ++o) {
                IMG_RESULT s = outputRow(y + o, [&](uint8_t* pageRow) -> IMG_RESULT {
                    for (uint32_t i = 0; i < span; ++i) rows[i] = band.bits() + int64_t(o + i) * band.pitch();
                    FilterColumns(win, WindowRows{rows, span, 0}, r, pageRow, 0, g.width, threshold);
                    return 0;
                });
                if (s < 0) return s;
            }
            if (IMG_RESULT u = band.Unlock(); u < 0) return u;
            y += outputs;
        }
        return 0;
    }
    // Blocks one window high and `columns` wide, overlapping by 2r columns, from left to right;
    // the histograms slide on from one block into the next.
    for (uint32_t y = 0; y < g.height; ++y) {
        IMG_RESULT s = outputRow(y, [&](uint8_t* pageRow) -> IMG_RESULT {
            for (uint32_t left = 0, x = 0; x < g.width; left += columns - 2 * r) {
                const uint32_t right = left + columns < g.paddedWidth ? left + columns : g.paddedWidth;
                RectLock block(copy, RECT{int32_t(left), int32_t(y), int32_t(right), int32_t(y + span)}, DLOCK_READ);
                if (block.status() < 0) return block.status();
                if (!block.bits()) return IMG_E_FRAME_ACCESS;
                for (uint32_t i = 0; i < span; ++i) rows[i] = block.bits() + int64_t(i) * block.pitch();
                // Column x reads padded columns up to x + 2r, all inside the block.
                const uint32_t end = right - 2 * r < g.width ? right - 2 * r : g.width;
                FilterColumns(win, WindowRows{rows, span, left}, r, pageRow, x, end, threshold);
                x = end;
                if (IMG_RESULT u = block.Unlock(); u < 0) return u;
            }
            return 0;
        });
        if (s < 0) return s;
    }
    return 0;
}

template <bool Incremental>
[[nodiscard]] IMG_RESULT FilterFromCopy(DFrameBuffer* fb, DFrameBuffer* copy, const Geometry& g, uint8_t threshold,
                                        RankProgress& progress) {
    switch (g.bpp * 8 + g.filtered) {
        case 8 + 1: return FilterFromCopy<1, 1, Incremental>(fb, copy, g, threshold, progress);
        case 16 + 1: return FilterFromCopy<2, 1, Incremental>(fb, copy, g, threshold, progress);
        case 16 + 2: return FilterFromCopy<2, 2, Incremental>(fb, copy, g, threshold, progress);
        case 24 + 3: return FilterFromCopy<3, 3, Incremental>(fb, copy, g, threshold, progress);
        case 32 + 3: return FilterFromCopy<4, 3, Incremental>(fb, copy, g, threshold, progress);
        case 32 + 4: return FilterFromCopy<4, 4, Incremental>(fb, copy, g, threshold, progress);
        default: return IMG_E_INVALID_PAGE_FORMAT;
    }
}

// ---- The selection networks ----------------------------------------------------------------

// Radii 1 to 4 without a copy: the 2r + 1 original rows a window needs are kept padded in a ring
// of rows in memory (a row is saved before its page row is written), so the page is read and
// written once. The progress is the copy's: its rows are counted first, as the copy would be
// filled, so that every tick and every stop falls where it falls on the histogram route.
[[nodiscard]] IMG_RESULT FilterByNetwork(DFrameBuffer* fb, const Geometry& g, uint8_t threshold, RankProgress& progress) {
    const uint32_t r = g.radius, span = 2 * r + 1;
    const size_t padded = size_t(g.paddedWidth) * g.bpp;
    // The ring and the sorted columns, row by row.
    TempBuffer scratch(2 * span * padded);
    if (!scratch) return IMG_E_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < g.height + 2 * r; ++i)
        if (!progress.Add(1)) return IMG_E_CANCELLED;
    auto ring = [&](uint32_t row) { return scratch.get() + size_t(row % span) * padded; };
    uint8_t* sorted = scratch.get() + span * padded;
    bool keep[4] = {false, false, false, false};
    if (g.filtered < g.bpp) keep[g.bpp - 1] = true;
    const uint32_t last = g.height - 1;
    uint32_t loaded = 0;  // rows below this one are in the ring
    const uint8_t* rows[2 * kMaxNetworkRadius + 1];
    return WalkBands(fb, RECT{0, 0, int32_t(g.width), int32_t(g.height)}, DLOCK_READWRITE,
                     [&](const RowBand& band) -> IMG_RESULT {
        for (uint32_t i = 0; i < band.rows; ++i) {
            const uint32_t y = band.top + i;
            // The rows down to y + r, unfiltered yet: from this band, or from a lock of their own.
            for (const uint32_t need = y + r < last ? y + r : last; loaded <= need; ++loaded) {
                if (loaded < band.top + band.rows) {
                    PadRow(ring(loaded), band.Row(loaded - band.top), g);
                } else {
                    RowLock next(fb, loaded, DLOCK_READ);
                    if (next.status() < 0) return next.status();
                    PadRow(ring(loaded), next.get(), g);
                    if (IMG_RESULT u = next.Unlock(); u < 0) return u;
                }
            }
            for (uint32_t k = 0; k < span; ++k) {
                const int64_t row = int64_t(y) + k - r;
                rows[k] = ring(uint32_t(row < 0 ? 0 : row > last ? last : row));
            }
            // Row y + r + 1 is the next to be saved.
            const uint8_t* ahead = i + r + 1 < band.rows ? band.Row(i + r + 1) : nullptr;
            RankNetworkRow(rows, r, band.Row(i), g.width * g.bpp, g.bpp, threshold, keep, sorted, ahead);
            if (!progress.Add(span)) return IMG_E_CANCELLED;
        }
        return 0;
    });
}

}  // namespace

bool SelectRankRoutine(uint32_t format, uint32_t* suggested) {
    if (format >= IMG_PIXFMT_GRAY8 && format <= IMG_PIXFMT_BGRA32) return true;
    *suggested = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    return false;
}

uint32_t RankValue(const uint32_t* histogram, uint32_t k) {
    uint32_t sum = 0;
    for (uint32_t m = 0; m < 256; ++m)
        if ((sum += histogram[m]) >= k) return m;
    return 255;
}

IMG_RESULT RankFilterFrame(DFrameBuffer* fb, uint32_t format, const SwapParams& swap, const RankFilterArgs& args,
                           DCallback* progress, RankRoute route, DFrameBuffer* paddedCopy) {
    uint32_t suggested = 0;
    if (!fb || !SelectRankRoutine(format, &suggested)) return IMG_E_INVALID_PAGE_FORMAT;
    if (args.radius == 0 || args.radius > kMaxRankRadius) return IMG_E_INVALID_ARG;
    Geometry g{};
    g.width = fb->GetWidth(), g.height = fb->GetHeight(), g.bpp = BytesPerPixel(format), g.radius = args.radius;
    if (!g.width || !g.height || fb->GetBPP() != g.bpp * 8) return IMG_E_INVALID_PAGE_FORMAT;
    // The alpha byte of gray+alpha and 32-bit pixels only when asked for.
    g.filtered = g.bpp % 2 == 0 && !(args.flags & kRankFilterAlpha) ? g.bpp - 1 : g.bpp;
    const uint64_t pw = uint64_t(g.width) + 2 * uint64_t(g.radius), ph = uint64_t(g.height) + 2 * uint64_t(g.radius);
    if (pw > uint64_t(INT32_MAX) || ph > uint64_t(INT32_MAX)) return IMG_E_INVALID_ARG;
    g.paddedWidth = uint32_t(pw), g.paddedHeight = uint32_t(ph);

    if (route == RankRoute::Fastest && g.radius <= kMaxNetworkRadius && !paddedCopy) {
        RankProgress ticks(progress, g.height, g.radius);
        return FilterByNetwork(fb, g, args.threshold, ticks);
    }
    FrameBufferGuard made;
    DFrameBuffer* copy = paddedCopy;
    if (!copy) {
        if (IMG_RESULT r = CreateFrameBuffer(swap, g.paddedWidth, g.paddedHeight, g.bpp * 8, 4, made.out(),
                                             NewPixels::Overwritten);
            r < 0)
            return r;
        copy = made.get();
    }
    RankProgress ticks(progress, g.height, g.radius);
    if (IMG_RESULT r = FillCopy(fb, copy, g, ticks); r < 0) return r;
    return route == RankRoute::Literal ? FilterFromCopy<false>(fb, copy, g, args.threshold, ticks)
                                       : FilterFromCopy<true>(fb, copy, g, args.threshold, ticks);
}
