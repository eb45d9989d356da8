// memory_shortage.h: runs a call short of memory at each of its allocations in turn, and checks
// that every run that fails reports the shortage and gives back all that it took.
#ifndef VLM_TESTS_COMMON_MEMORY_SHORTAGE_H
#define VLM_TESTS_COMMON_MEMORY_SHORTAGE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "vlmrt.h"
#include "vlmtypes.h"

// How a run is short of memory: one allocation fails (MKDebugFailAfter), or memory runs out at
// one allocation and every later one fails too (MKDebugFailFrom).
enum class Shortage { OneAllocation, FromThenOn };

struct ShortageOptions {
    Shortage shortage = Shortage::OneAllocation;
    // What a failed run may report; empty: any failure status.
    std::vector<IMG_RESULT> statuses = {IMG_E_OUT_OF_MEMORY};
    // Whether a failed run gives back its blocks as it returns. Off where the objects the call
    // worked on may keep some until they go: the caller's LeakCheck counts them then.
    bool blocksBackAtOnce = true;
    // Runs before the call counts as never getting through.
    int64_t limit = 200;
    // Calls whose blocks only save time may succeed with one of them missing: then the runs go
    // on past successes until one meets no failing allocation at all.
    bool pastSuccesses = false;
    // Calls that make hundreds of blocks: from allocation `thinFrom` on only every `thinStep`-th
    // one is made to fail.
    int64_t thinFrom = INT64_MAX, thinStep = 1;
};

// Runs `call` once with allocation `n` from now (0: the next one) failing as `shortage` says, and
// switches the failures off again. A failed run must report one of `statuses` and (unless
// told otherwise) leave the allocator holding as many blocks as before it; `*reached` tells whether the failing
// allocation came at all.
template <class Call>
IMG_RESULT RunShortOfMemory(const ShortageOptions& options, int64_t n, Call&& call, bool* reached = nullptr) {
    const int64_t blocks = MKDebugLiveBlocks();
    const bool from = options.shortage == Shortage::FromThenOn;
    const int64_t failuresBefore = from ? MKDebugFailFrom(n) : MKDebugFailAfter(n);
    const IMG_RESULT status = call();
    const int64_t failuresAfter = from ? MKDebugFailFrom(-1) : MKDebugFailAfter(-1);
    if (reached) *reached = failuresAfter != failuresBefore;
    if (status < 0) {
        const auto& allowed = options.statuses;
        EXPECT_TRUE(allowed.empty() || std::find(allowed.begin(), allowed.end(), status) != allowed.end())
            << "allocation " << n << ": status 0x" << std::hex << uint32_t(status);
        if (options.blocksBackAtOnce) {
            EXPECT_EQ(MKDebugLiveBlocks(), blocks) << "allocation " << n << ": blocks leaked";
        }
    }
    return status;
}

// The runs of a call with its first, second, ... allocation failing, until one gets through.
// Whatever a run needs made before memory gets short is made in the loop's body:
//
//     for (AllocationFailures runs; runs.Next();) {
//         PageHolder page(8, 8, IMG_PIXFMT_BGR24, 0);
//         if (runs.Run([&] { return IMG_PageConvertToFormat(page, IMG_PIXFMT_GRAY8); }) < 0) ...
//     }
//
// A call that never gets through within the limit is a test failure.
class AllocationFailures {
public:
    explicit AllocationFailures(ShortageOptions options = {}) : m_options(std::move(options)) {}

    bool Next() {
        if (m_runs > 0) {
            const bool done = m_options.pastSuccesses ? !m_reached : m_lastStatus >= 0;
            if (done) return false;
            m_n += m_n < m_options.thinFrom ? 1 : m_options.thinStep;
        }
        if (m_runs == m_options.limit) {
            ADD_FAILURE() << "the call never got through in " << m_runs << " runs short of memory";
            return false;
        }
        ++m_runs;
        return true;
    }

    template <class Call>
    IMG_RESULT Run(Call&& call) {
        m_lastStatus = RunShortOfMemory(m_options, m_n, call, &m_reached);
        if (m_lastStatus < 0) ++m_failedRuns;
        return m_lastStatus;
    }

    int64_t Allocation() const { return m_n; }         // the one failing in this run
    int64_t FailedRuns() const { return m_failedRuns; }
    bool Reached() const { return m_reached; }        // the last run met its failing allocation

private:
    ShortageOptions m_options;
    int64_t m_n = 0, m_runs = 0, m_failedRuns = 0;
    IMG_RESULT m_lastStatus = IMG_E_OUT_OF_MEMORY;
    bool m_reached = false;
};

// The common form: `call` runs short of memory at each allocation in turn until it gets
// through, and `onFailure(status)` checks after every failed run that the objects are as they
// were. Returns how many runs failed.
template <class Call, class OnFailure>
int64_t ForEachFailedAllocation(Call&& call, OnFailure&& onFailure, ShortageOptions options = {}) {
    AllocationFailures runs(std::move(options));
    while (runs.Next()) {
        const IMG_RESULT status = runs.Run(call);
        if (status < 0) {
            SCOPED_TRACE(testing::Message() << "allocation " << runs.Allocation());
            onFailure(status);
        }
    }
    return runs.FailedRuns();
}

#endif
