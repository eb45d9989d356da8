// test_row_walker.cpp: the row walker on a frame buffer that says how many rows a lock may hold
// and can fail an unlock: its bands, row order, progress, stop policy and statuses.
#include <utility>
#include <vector>

#include "core/banded_buffer.h"
#include "core/row_walker.h"

namespace {

// Progress events, with a stop request answered at one tick.
struct Progress {
    // Each event leaves its own trace: start stores the announced total, while progress and finish
    // are counted, so a finish reported twice would show as 2.
    uint32_t started = 0, ticks = 0, finished = 0;
    uint32_t stopAt = 0;  // 0: never
    // The callback carries this object's own address, so the object must stay where it was built:
    // a copy would go on counting into the original.
    DCallback cb{Event, int64_t(intptr_t(this))};
    static int32_t Event(uint32_t event, uint32_t value, int64_t user) {
        auto* p = reinterpret_cast<Progress*>(intptr_t(user));
        if (event == IMG_EVENT_START) p->started = value;
        if (event == IMG_EVENT_FINISH) ++p->finished;
        if (event != IMG_EVENT_PROGRESS) return 1;
        // The tick is counted before it is compared, so the first tick is 1 and a stopAt of 0
        // never matches. Returning 0 is the stop request, and it is given at that one tick only.
        return ++p->ticks == p->stopAt ? 0 : 1;
    }
};

using Bands = std::vector<std::pair<int32_t, int32_t>>;

// Both ends are included, so the result is never empty. The end test comes before the step, which
// lets Range(9, 0) return at 0 instead of wrapping the unsigned row below zero.
std::vector<uint32_t> Range(uint32_t from, uint32_t to) {  // from, from +- 1, ..., to
    std::vector<uint32_t> v;
    for (uint32_t y = from;; y = from < to ? y + 1 : y - 1) {
        v.push_back(y);
        if (y == to) return v;
    }
}

}  // namespace

TEST(RowWalker, BandsOrderProgressStopsAndUnlocks) {
    struct Case {
        const char* what;
        // 0 stands for a buffer that gives no limit, and the walk then locks single rows.
        uint32_t maxRows;
        // bottom is exclusive: 3 and 9 walk rows 3 to 8, cut by a limit of 4 into {3, 7} and {7,
        // 9}.
        int32_t top, bottom;  // rows walked of a 10-row buffer
        bool bottomUp;
        OnStop onStop;
        uint32_t stopAt;  // the tick that asks to stop, 0: none
        // Unlocks are counted from 0, so 1 fails the second band, after its rows have been
        // visited.
        int failUnlock;   // the unlock that fails, -1: none
        int stopRow;      // the visitor ends the walk after visiting this row, -1: never
        // A failed unlock replaces kWalkEnded, but a cancelled walk keeps its own status even when
        // the unlock fails too.
        IMG_RESULT status;
        // Half-open row ranges in the order they are locked. Bottom-up bands are cut from the last
        // row, so the short one, {0, 2}, is at the top and comes last.
        Bands bands;
        std::vector<uint32_t> rows;
    } cases[] = {
        {"one lock for all", 10, 0, 10, false, OnStop::Ignore, 0, -1, -1, 0, {{0, 10}}, Range(0, 9)},
        {"bands of 4", 4, 0, 10, false, OnStop::Ignore, 0, -1, -1, 0, {{0, 4}, {4, 8}, {8, 10}}, Range(0, 9)},
        {"an area's rows only", 4, 3, 9, false, OnStop::Ignore, 0, -1, -1, 0, {{3, 7}, {7, 9}}, Range(3, 8)},
        {"bottom-up", 4, 0, 10, true, OnStop::Ignore, 0, -1, -1, 0, {{6, 10}, {2, 6}, {0, 2}}, Range(9, 0)},
        {"no answer: row by row", 0, 0, 3, false, OnStop::Ignore, 0, -1, -1, 0, {{0, 1}, {1, 2}, {2, 3}}, Range(0, 2)},
        {"stop request ignored", 4, 0, 10, false, OnStop::Ignore, 5, -1, -1, 0, {{0, 4}, {4, 8}, {8, 10}},
         Range(0, 9)},
        {"stop request cancels", 4, 0, 10, false, OnStop::Cancel, 5, -1, -1, IMG_E_CANCELLED, {{0, 4}, {4, 8}},
         Range(0, 4)},
        {"cancelled at a band's last row", 4, 0, 10, false, OnStop::Cancel, 4, -1, -1, IMG_E_CANCELLED, {{0, 4}},
         Range(0, 3)},
        {"the only unlock fails", 10, 0, 10, false, OnStop::Ignore, 0, 0, -1, IMG_E_FRAME_ACCESS, {{0, 10}},
         Range(0, 9)},
        {"a middle band's unlock fails", 4, 0, 10, false, OnStop::Ignore, 0, 1, -1, IMG_E_FRAME_ACCESS,
         {{0, 4}, {4, 8}}, Range(0, 7)},
        {"the visitor ends it", 4, 0, 10, false, OnStop::Ignore, 0, -1, 5, kWalkEnded, {{0, 4}, {4, 8}}, Range(0, 5)},
        {"ended, then the unlock fails", 4, 0, 10, false, OnStop::Ignore, 0, 1, 5, IMG_E_FRAME_ACCESS,
         {{0, 4}, {4, 8}}, Range(0, 5)},
        {"cancelled, then the unlock fails", 4, 0, 10, false, OnStop::Cancel, 2, 0, -1, IMG_E_CANCELLED, {{0, 4}},
         Range(0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BandedBuffer fb(6, 10, 8, c.maxRows, c.failUnlock);
        // Column 0 of each row holds the row's number, so the visitor can tell from the pointer
        // alone which row it was given.
        for (uint32_t y = 0; y < 10; ++y) fb.Set(0, y, uint8_t(y));
        Progress progress;
        progress.stopAt = c.stopAt;
        // The area starts at column 2, yet the visitor must still get a pointer to column 0: the
        // area narrows the rows, not the row pointer.
        const RECT area{2, c.top, 5, c.bottom};
        std::vector<uint32_t> rows;
        const RowWalk how{.lockFlags = DLOCK_READWRITE, .progress = &progress.cb, .onStop = c.onStop,
                          .bottomUp = c.bottomUp};
        IMG_RESULT r = WalkRows(&fb, &area, how, [&](uint8_t* row, uint32_t y) {
            rows.push_back(y);
            EXPECT_EQ(row[0], uint8_t(y)) << "the row handed over is row y, from column 0";
            // The high bit marks the row as written, so even row 0 differs from an untouched zero.
            // Column 1 is used to keep the row numbers in column 0 intact.
            row[1] = uint8_t(0x80 | y);
            return int(y) != c.stopRow;
        });
        EXPECT_EQ(r, c.status);
        EXPECT_EQ(fb.locks, c.bands);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(fb.GetLockedBlocksCount(), 0u) << "every band unlocked on every way out";
        for (uint32_t y : c.rows) EXPECT_EQ(fb.At(1, y), 0x80 | y) << "row " << y << " written through its band";
        // One step per row of the area, one tick per row visited (a stopped progress reports no
        // more), and the progress finished.
        size_t ticks = c.stopRow >= 0 ? c.rows.size() - 1 : c.rows.size();
        // With stopAt 5 and the stop ignored, ten rows are visited but only 5 ticks arrive. A
        // visitor that ends the walk at row 5 has visited six rows, and the last one gives no
        // tick.
        if (c.stopAt && c.stopAt < ticks) ticks = c.stopAt;
        // The total is announced for the whole area, even when the walk ends early.
        EXPECT_EQ(progress.started, uint32_t(c.bottom - c.top));
        EXPECT_EQ(progress.ticks, ticks);
        EXPECT_EQ(progress.finished, 1u);
    }
}

TEST(RowWalker, VisitorStatusesAndLockFailures) {
    // A failing visitor ends the walk with its status, and its band is still unlocked.
    BandedBuffer fb(4, 6, 8, 4, 0);
    // Row 2 lies in the first band, whose unlock is set to fail as well, so two failures compete
    // for the result. The null area means the whole buffer.
    IMG_RESULT r = WalkRows(&fb, nullptr, {.lockFlags = DLOCK_READ}, [](const uint8_t*, uint32_t y) {
        return y == 2 ? IMG_E_INVALID_ARG : IMG_RESULT(0);
    });
    EXPECT_EQ(r, IMG_E_INVALID_ARG) << "the visitor's failure comes before the unlock's";
    EXPECT_EQ(fb.GetLockedBlocksCount(), 0u);

    // A routine's own success codes carry on.
    BandedBuffer ok(4, 6, 8, 4);
    uint32_t visited = 0;
    // The visitor's 7 neither ends the walk nor becomes its result: all six rows are visited and
    // the walk answers 0.
    EXPECT_EQ(WalkRows(&ok, nullptr, {.lockFlags = DLOCK_READ}, [&](const uint8_t*, uint32_t) {
                  ++visited;
                  return IMG_RESULT(7);
              }),
              0);
    EXPECT_EQ(visited, 6u);

    // A buffer without pixels: the lock's own status, before any row is visited.
    DMemFrameBuffer empty;
    visited = 0;
    // An explicit area gives the walk one row to ask for, although the buffer has no pixels.
    const RECT row{0, 0, 1, 1};
    EXPECT_LT(WalkRows(&empty, &row, {.lockFlags = DLOCK_READ}, [&](const uint8_t*, uint32_t) { ++visited; }), 0);
    EXPECT_EQ(visited, 0u);
}

TEST(RowWalker, BandsAsLargeAsBothBuffersLock) {
    struct Case {
        const char* what;
        // The smaller limit sets the height of both bands: 8 and 3 give three rows at a time on
        // each side.
        uint32_t dstRows, srcRows;
        int failDst, failSrc;  // the unlock of each that fails, -1: none
        uint32_t stopAt;
        IMG_RESULT status;
        // Each list is in its own buffer's rows, so the source's bands sit one row lower: {1, 4}
        // is paired with {2, 5}.
        Bands dstBands, srcBands;
        uint32_t copied;  // rows written before the walk ended
    } cases[] = {
        {"the source locks less", 8, 3, -1, -1, 0, 0, {{1, 4}, {4, 7}}, {{2, 5}, {5, 8}}, 6},
        {"the destination locks less", 2, 8, -1, -1, 0, 0, {{1, 3}, {3, 5}, {5, 7}}, {{2, 4}, {4, 6}, {6, 8}}, 6},
        {"the destination's unlock fails", 4, 4, 0, -1, 0, IMG_E_FRAME_ACCESS, {{1, 5}}, {{2, 6}}, 4},
        {"the source's unlock fails", 4, 4, -1, 1, 0, IMG_E_FRAME_ACCESS, {{1, 5}, {5, 7}}, {{2, 6}, {6, 8}}, 6},
        {"both fail: the destination's status", 4, 4, 0, 0, 0, IMG_E_FRAME_ACCESS, {{1, 5}}, {{2, 6}}, 4},
        {"a stop request cancels", 4, 4, -1, -1, 5, IMG_E_CANCELLED, {{1, 5}, {5, 7}}, {{2, 6}, {6, 8}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BandedBuffer dst(5, 8, 8, c.dstRows, c.failDst), src(5, 9, 8, c.srcRows, c.failSrc);
        // Source row y holds 10 + y, so destination row 1 + i, fed from source row 2 + i, must end
        // up with 12 + i.
        for (uint32_t y = 0; y < 9; ++y) src.Set(3, y, uint8_t(10 + y));
        Progress progress;
        progress.stopAt = c.stopAt;
        const RECT area{3, 1, 4, 7};  // rows 1..6 of dst from rows 2..7 of src
        std::vector<uint32_t> seen;
        // The 2 is the source row that goes with the area's top row. The visitor's i counts pairs
        // from 0 and is a row number in neither buffer.
        IMG_RESULT r = WalkRowPairs(&dst, &area, &src, 2,
                                    {.lockFlags = DLOCK_WRITE, .progress = &progress.cb, .onStop = OnStop::Cancel},
                                    [&](uint8_t* d, const uint8_t* s, uint32_t i) {
                                        seen.push_back(i);
                                        d[3] = s[3];
                                    });
        EXPECT_EQ(r, c.status);
        EXPECT_EQ(dst.locks, c.dstBands);
        EXPECT_EQ(src.locks, c.srcBands);
        EXPECT_EQ(dst.GetLockedBlocksCount() + src.GetLockedBlocksCount(), 0u);
        // Range cannot express an empty list, and 0 - 1 would wrap, so a count of zero is handled
        // apart.
        EXPECT_EQ(seen, c.copied ? Range(0, c.copied - 1) : std::vector<uint32_t>{});
        // Rows past the end of the walk must still be 0: after a cancel at the fifth tick, rows 1
        // to 5 hold 12 to 16 and row 6 is untouched.
        for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(dst.At(3, 1 + i), i < c.copied ? 12 + i : 0) << i;
        EXPECT_EQ(progress.started, 6u);
        EXPECT_EQ(progress.ticks, c.copied);
    }
}

TEST(RowWalker, RowPairsFromBothEnds) {
    struct Case {
        int failUnlock;
        IMG_RESULT status;
        // Each step locks an upper band and then its mirror image below. Five pairs under a limit
        // of three rows make a step of 3 and a step of 2.
        Bands bands;
        size_t pairs;
    } cases[] = {
        {-1, 0, {{0, 3}, {8, 11}, {3, 5}, {6, 8}}, 5},
        {2, IMG_E_FRAME_ACCESS, {{0, 3}, {8, 11}, {3, 5}, {6, 8}}, 5},  // the second band's lower half
    };
    for (const Case& c : cases) {
        // An odd height leaves a middle row without a partner.
        BandedBuffer fb(3, 11, 8, 3, c.failUnlock);
        for (uint32_t y = 0; y < 11; ++y) fb.Set(0, y, uint8_t(y));
        Progress progress;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        IMG_RESULT r = WalkRowsFromBothEnds(&fb, {.lockFlags = DLOCK_READ, .progress = &progress.cb},
                                            [&](uint8_t* upper, uint8_t* lower) { pairs.push_back({upper[0], lower[0]}); });
        EXPECT_EQ(r, c.status);
        EXPECT_EQ(fb.locks, c.bands) << "the middle row 5 is left to the caller";
        const std::vector<std::pair<uint32_t, uint32_t>> want = {{0, 10}, {1, 9}, {2, 8}, {3, 7}, {4, 6}};
        EXPECT_EQ(pairs, want);
        EXPECT_EQ(fb.GetLockedBlocksCount(), 0u);
        // Progress counts pairs, not rows: 11 rows make 5 steps.
        EXPECT_EQ(progress.started, 5u);
        EXPECT_EQ(progress.ticks, c.pairs);
    }
}
