// test_memory_shortage.cpp: the tests' memory-shortage runner catches the faults it is there for
// (a leak on a failed run, a wrong status, a call that never gets through) and runs every
// allocation of a call.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "memory_shortage.h"
#include "test_util.h"

namespace {

// A call that makes three blocks and, like the library, gives them all back when one fails.
// The faulty kinds keep what they took, or report the shortage as something else.
enum class Fault { None, Leaks, WrongStatus };
std::vector<void*> g_kept;

IMG_RESULT ThreeBlocks(Fault fault) {
    void* blocks[3] = {};
    for (void*& b : blocks) {
        b = MKallocI(16, 0);
        if (!b) {
            for (void* taken : blocks)
                if (fault == Fault::Leaks) {
                    if (taken) g_kept.push_back(taken);
                } else {
                    MKfree(taken);
                }
            return fault == Fault::WrongStatus ? IMG_E_INVALID_ARG : IMG_E_OUT_OF_MEMORY;
        }
    }
    for (void* b : blocks) MKfree(b);
    return 0;
}

void FreeKept() {
    for (void* b : g_kept) MKfree(b);
    g_kept.clear();
}

// The failures the runner reports for `call`, caught instead of failing this test.
template <class Call>
std::vector<std::string> FailuresOf(Call call) {
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        ForEachFailedAllocation(call, [](IMG_RESULT) {});
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        const std::string m = results.GetTestPartResult(i).message();
        messages.push_back(m.substr(m.rfind('\n') + 1));  // the runner's own words
    }
    return messages;
}

}  // namespace

TEST(MemoryShortage, FaultsOfTheCallAreReported) {
    // The first run fails before anything is taken; the second and third leave one and two blocks.
    EXPECT_EQ(FailuresOf([] { return ThreeBlocks(Fault::Leaks); }),
              (std::vector<std::string>{"allocation 1: blocks leaked", "allocation 2: blocks leaked"}));
    FreeKept();
    EXPECT_EQ(FailuresOf([] { return ThreeBlocks(Fault::WrongStatus); }),
              (std::vector<std::string>{"allocation 0: status 0x82030001", "allocation 1: status 0x82030001",
                                        "allocation 2: status 0x82030001"}));
    EXPECT_EQ(FailuresOf([] { return IMG_E_OUT_OF_MEMORY; }),
              (std::vector<std::string>{"the call never got through in 200 runs short of memory"}));
    void* block = MKallocI(8, 0);  // both hooks are off again
    EXPECT_NE(block, nullptr);
    MKfree(block);
}

TEST(MemoryShortage, EveryAllocationFailsOnceInTurn) {
    for (Shortage shortage : {Shortage::OneAllocation, Shortage::FromThenOn}) {
        LeakCheck leaks;
        ShortageOptions options;
        options.shortage = shortage;
        std::vector<IMG_RESULT> seen;
        const int64_t failed = ForEachFailedAllocation([] { return ThreeBlocks(Fault::None); },
                                                       [&](IMG_RESULT r) { seen.push_back(r); }, options);
        EXPECT_EQ(failed, 3);
        EXPECT_EQ(seen, std::vector<IMG_RESULT>(3, IMG_E_OUT_OF_MEMORY));
    }
}

TEST(MemoryShortage, PastSuccessesRunsUntilNoAllocationFails) {
    // The second block only saves time: without it the call still gets through.
    auto call = [] {
        void* needed = MKallocI(8, 0);
        if (!needed) return IMG_E_OUT_OF_MEMORY;
        MKfree(MKallocI(8, 0));
        MKfree(needed);
        return IMG_RESULT(0);
    };
    ShortageOptions options;
    options.pastSuccesses = true;
    std::vector<std::pair<int64_t, bool>> runs;
    for (AllocationFailures r(options); r.Next();) {
        const int64_t n = r.Allocation();
        const IMG_RESULT status = r.Run(call);
        runs.push_back({n, status >= 0 && r.Reached()});
    }
    // Allocation 0 fails the call, allocation 1 is survived, allocation 2 never comes.
    EXPECT_EQ(runs, (std::vector<std::pair<int64_t, bool>>{{0, false}, {1, true}, {2, false}}));
}
