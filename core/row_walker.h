// row_walker.h: the one way pixel loops visit the rows of frame buffers: in bands as large as a
// lock may hold, every unlock checked, progress one row at a time.
#ifndef VLM_CORE_ROW_WALKER_H
#define VLM_CORE_ROW_WALKER_H

#include <type_traits>

#include "core/guards.h"

// What a walk does when its progress asks to stop: carry on (the operation is not asked), or end
// with IMG_E_CANCELLED, the rows visited so far staying as the visitor left them.
enum class OnStop { Ignore, Cancel };

// What WalkRows and WalkRowPairs return when a visitor ended the walk early by returning false.
constexpr IMG_RESULT kWalkEnded = 1;

// How to walk: the lock the rows need, who hears of each row, and in which order rows come.
// Bottom-up walks visit the last row first (bands too), for writers that produce rows in the
// other order and for copies within one buffer.
struct RowWalk {
    uint32_t lockFlags = DLOCK_READ;
    DCallback* progress = nullptr;
    OnStop onStop = OnStop::Ignore;
    bool bottomUp = false;
};

// One locked band: rows [top, top + rows) of the walked area, whole rows from column 0.
struct RowBand {
    uint8_t* bits;
    int32_t pitch;
    uint32_t top, rows;
    uint8_t* Row(uint32_t i) const { return bits + int64_t(i) * pitch; }
};

namespace row_walker {

// The answer of the walkers' own band visitors, passed through as it is: an early end or a
// cancellation inside a band must reach the walk's caller.
struct Outcome {
    IMG_RESULT status;
};

// A visitor returns nothing (it cannot fail), a bool (false ends the walk early) or a status
// (negative fails the walk; anything else carries on, so that a routine's own success codes
// need no translation).
template <class Visit, class... Args>
[[nodiscard]] inline IMG_RESULT Call(Visit& visit, Args... args) {
    using R = std::invoke_result_t<Visit&, Args...>;
    if constexpr (std::is_same_v<R, Outcome>) {
        return visit(args...).status;
    } else if constexpr (std::is_void_v<R>) {
        visit(args...);
        return 0;
    } else if constexpr (std::is_same_v<R, bool>) {
        return visit(args...) ? 0 : kWalkEnded;
    } else {
        const IMG_RESULT r = visit(args...);
        return r < 0 ? r : 0;
    }
}

// Rows per band: what one lock may hold. A buffer that cannot say (no store) is walked one row
// at a time, so that the lock itself reports why it fails.
inline uint32_t BandRows(DFrameBuffer* fb, uint32_t rows) {
    const uint32_t most = fb->GetMaxRows(0);
    const uint32_t band = most ? most : 1;
    return band < rows ? band : rows;
}

inline RECT Whole(DFrameBuffer* fb) { return RECT{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())}; }

// Rows [top, top + rows) as one whole-row lock.
inline RECT BandRect(DFrameBuffer* fb, int32_t top, uint32_t rows) {
    return RECT{0, top, int32_t(fb->GetWidth()), top + int32_t(rows)};
}

// The first failure wins: the visitor's, then the unlocks' in the order given.
[[nodiscard]] inline IMG_RESULT FirstFailure(IMG_RESULT visited, IMG_RESULT unlocked) {
    if (visited < 0) return visited;
    if (unlocked < 0) return unlocked;
    return visited;
}

}  // namespace row_walker

// Locks rows area.top .. area.bottom - 1 of fb (whole rows) in bands of up to what one lock may
// hold (or bandRows, when that is fewer), hands each band to visit(const RowBand&) and unlocks
// it, checking the unlock: a band that could not be written back is the walk's status. The
// visitor answers like a row visitor (nothing, bool or status). Progress is the caller's: bands
// come in varying sizes.
template <class Visit>
[[nodiscard]] IMG_RESULT WalkBands(DFrameBuffer* fb, const RECT& area, uint32_t lockFlags, Visit&& visit, bool bottomUp = false,
                                   uint32_t bandRows = 0) {
    const uint32_t rows = area.bottom > area.top ? uint32_t(area.bottom - area.top) : 0;
    uint32_t band = row_walker::BandRows(fb, rows);
    if (bandRows && bandRows < band) band = bandRows;
    for (uint32_t done = 0; done < rows;) {
        const uint32_t n = rows - done < band ? rows - done : band;
        const int32_t top = bottomUp ? area.bottom - int32_t(done + n) : area.top + int32_t(done);
        RectLock lock(fb, row_walker::BandRect(fb, top, n), lockFlags);
        if (lock.status() < 0) return lock.status();
        if (!lock.bits()) return IMG_E_FRAME_ACCESS;
        const IMG_RESULT v = row_walker::Call(visit, RowBand{lock.bits(), lock.pitch(), uint32_t(top), n});
        if (IMG_RESULT r = row_walker::FirstFailure(v, lock.Unlock()); r != 0) return r;
        done += n;
    }
    return 0;
}

// Visits the rows of area (null: all of fb) with visit(uint8_t* row, uint32_t y): row points at
// column 0 of row y, whatever the area's left edge, so that the visitor addresses its columns
// as it would in the whole row. Progress starts with one step per row, as wide as the area, and
// ticks after every row.
template <class Visit>
[[nodiscard]] IMG_RESULT WalkRows(DFrameBuffer* fb, const RECT* area, const RowWalk& how, Visit&& visit) {
    const RECT rect = area ? *area : row_walker::Whole(fb);
    const uint32_t rows = rect.bottom > rect.top ? uint32_t(rect.bottom - rect.top) : 0;
    ProgressScope progress(how.progress, rows, uint32_t(rect.right - rect.left));
    return WalkBands(
        fb, rect, how.lockFlags,
        [&](const RowBand& band) -> row_walker::Outcome {
            for (uint32_t i = 0; i < band.rows; ++i) {
                const uint32_t k = how.bottomUp ? band.rows - 1 - i : i;
                if (IMG_RESULT r = row_walker::Call(visit, band.Row(k), band.top + k); r != 0) return {r};
                if (!progress.Tick() && how.onStop == OnStop::Cancel) return {IMG_E_CANCELLED};
            }
            return {0};
        },
        how.bottomUp);
}

// Two buffers walked together, top-down: rows area.top .. area.bottom - 1 of dst (locked with
// how.lockFlags) with the rows of src from srcTop on (locked for reading), in bands both can
// lock, as visit(uint8_t* dstRow, const uint8_t* srcRow, uint32_t i) with i counted from the
// area's top. Both rows point at column 0. The two buffers must not be one: a buffer copied
// onto itself needs the order of its overlap, which only its caller knows. Progress as WalkRows.
template <class Visit>
[[nodiscard]] IMG_RESULT WalkRowPairs(DFrameBuffer* dst, const RECT* area, DFrameBuffer* src, int32_t srcTop, const RowWalk& how,
                                      Visit&& visit) {
    const RECT rect = area ? *area : row_walker::Whole(dst);
    const uint32_t rows = rect.bottom > rect.top ? uint32_t(rect.bottom - rect.top) : 0;
    const uint32_t dstBand = row_walker::BandRows(dst, rows), srcBand = row_walker::BandRows(src, rows);
    const uint32_t band = dstBand < srcBand ? dstBand : srcBand;
    ProgressScope progress(how.progress, rows, uint32_t(rect.right - rect.left));
    for (uint32_t done = 0; done < rows;) {
        const uint32_t n = rows - done < band ? rows - done : band;
        RectLock d(dst, row_walker::BandRect(dst, rect.top + int32_t(done), n), how.lockFlags);
        if (d.status() < 0) return d.status();
        RectLock s(src, row_walker::BandRect(src, srcTop + int32_t(done), n), DLOCK_READ);
        if (s.status() < 0) return s.status();
        if (!d.bits() || !s.bits()) return IMG_E_FRAME_ACCESS;
        IMG_RESULT v = 0;
        uint8_t* dp = d.bits();
        const uint8_t* sp = s.bits();
        for (uint32_t i = 0; i < n && v == 0; ++i, dp += d.pitch(), sp += s.pitch()) {
            v = row_walker::Call(visit, dp, sp, done + i);
            if (v == 0 && !progress.Tick() && how.onStop == OnStop::Cancel) v = IMG_E_CANCELLED;
        }
        // The destination's write-back is the one that matters most; its failure is reported first.
        const IMG_RESULT us = s.Unlock(), ud = d.Unlock();
        if (IMG_RESULT r = row_walker::FirstFailure(v, ud < 0 ? ud : us); r != 0) return r;
        done += n;
    }
    return 0;
}

// Rows y and h - 1 - y of one buffer, for y below h / 2, as visit(uint8_t* upper, uint8_t* lower):
// the flips and the half turn, which exchange rows from the outside in. The pairs come in two
// bands at a time, one from each end, as large as one lock may hold. A middle row (odd heights)
// is the caller's. Progress has one step per pair and ticks after each.
template <class Visit>
[[nodiscard]] IMG_RESULT WalkRowsFromBothEnds(DFrameBuffer* fb, const RowWalk& how, Visit&& visit) {
    const uint32_t h = fb->GetHeight(), pairs = h / 2;
    const uint32_t band = row_walker::BandRows(fb, pairs);
    ProgressScope progress(how.progress, pairs, fb->GetWidth());
    for (uint32_t done = 0; done < pairs;) {
        const uint32_t n = pairs - done < band ? pairs - done : band;
        RectLock upper(fb, row_walker::BandRect(fb, int32_t(done), n), how.lockFlags);
        if (upper.status() < 0) return upper.status();
        RectLock lower(fb, row_walker::BandRect(fb, int32_t(h - done - n), n), how.lockFlags);
        if (lower.status() < 0) return lower.status();
        if (!upper.bits() || !lower.bits()) return IMG_E_FRAME_ACCESS;
        IMG_RESULT v = 0;
        for (uint32_t i = 0; i < n && v == 0; ++i) {
            v = row_walker::Call(visit, upper.bits() + int64_t(i) * upper.pitch(),
                                 lower.bits() + int64_t(n - 1 - i) * lower.pitch());
            if (v == 0 && !progress.Tick() && how.onStop == OnStop::Cancel) v = IMG_E_CANCELLED;
        }
        const IMG_RESULT ul = lower.Unlock(), uu = upper.Unlock();
        if (IMG_RESULT r = row_walker::FirstFailure(v, uu < 0 ? uu : ul); r != 0) return r;
        done += n;
    }
    return 0;
}

#endif
