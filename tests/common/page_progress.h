// page_progress.h: what suites of page operations share to watch a call: a log of the progress
// events a page reports (answering "stop" from a chosen tick on), and pages moved into swap files
// of a folder of their own.
#ifndef VLM_TESTS_PAGE_PROGRESS_H
#define VLM_TESTS_PAGE_PROGRESS_H

#include <cstdint>

#include "test_util.h"

// Counts the progress events a page reports; answers "stop" from tick stopAfter on.
struct ProgressLog {
    uint32_t starts = 0, steps = 0, ticks = 0, finishes = 0, stopAfter = UINT32_MAX;
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user) {
        auto* log = reinterpret_cast<ProgressLog*>(user);
        if (event == 1) ++log->starts, log->steps = value;
        if (event == 3) ++log->finishes;
        if (event == 2 && ++log->ticks >= log->stopAfter) return 0;
        return 1;
    }
    void Attach(IMG_PAGE page) { EXPECT_EQ(IMG_PageSetCallback(page, Callback, reinterpret_cast<int64_t>(this)), 0); }
};

// Pages in swap files of a folder of their own, one lock holding at most a 64 KiB window.
struct SwapFolder {
    TempFolder folder;
    void Swap(IMG_PAGE page) {
        const auto wide = folder.Wide();
        ASSERT_EQ(IMG_PageSetSwapParamsW(page, wide.c_str(), 0x10000, 0, 1), 0);
        ASSERT_EQ(IMG_PageSwapToDisk(page, 1), 0);
        EXPECT_FALSE(InMemory(page));
    }
    static bool InMemory(IMG_PAGE page) {
        uint32_t inMemory = 2;
        EXPECT_EQ(IMG_PageIsInMemory(page, &inMemory), 0);
        return inMemory != 0;
    }
};

#endif
