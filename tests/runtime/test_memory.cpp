// Tests of the shared allocator: live-block accounting, fault injection, realloc on failure.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vlmrt.h"

namespace {

// Switches fault injection off again whatever a test leaves behind.
class MemoryTest : public ::testing::Test {
protected:
    void TearDown() override { MKDebugFailAfter(-1); }
};

TEST_F(MemoryTest, LiveBlocksFollowEveryEntryPoint) {
    const int64_t base = MKDebugLiveBlocks();
    void* a = MKallocI(0, 255);  // size 0 still gives a block of its own
    void* b = MKcallocI(64, 255);
    void* c = MKreallocI(nullptr, 10, 0);  // null block: a new allocation
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, c);
    EXPECT_EQ(MKDebugLiveBlocks(), base + 3);

    const uint8_t zeros[64] = {};
    EXPECT_EQ(memcmp(b, zeros, sizeof zeros), 0);

    c = MKreallocI(c, 4096, 0);  // moving a block does not change the count
    ASSERT_TRUE(c);
    EXPECT_EQ(MKDebugLiveBlocks(), base + 3);

    MKfree(nullptr);
    MKfree(a);
    MKfree(b);
    MKfree(c);
    EXPECT_EQ(MKDebugLiveBlocks(), base);
}

// The allocation `countdown` from now fails, once; the ones before and after succeed. Every
// entry point takes part in the count. Each kind replaces the block in its slot on success.
TEST_F(MemoryTest, FailAfterHitsExactlyTheChosenAllocation) {
    struct Kind {
        const char* name;
        bool (*replace)(void** slot);
    };
    const Kind kinds[] = {
        {"alloc", [](void** slot) {
             void* block = MKallocI(16, 255);
             if (!block) return false;
             MKfree(*slot);
             *slot = block;
             return true;
         }},
        {"calloc", [](void** slot) {
             void* block = MKcallocI(16, 255);
             if (!block) return false;
             MKfree(*slot);
             *slot = block;
             return true;
         }},
        {"realloc", [](void** slot) {
             void* block = MKreallocI(*slot, 4096, 0);
             if (!block) return false;
             *slot = block;
             return true;
         }},
    };
    for (const Kind& kind : kinds) {
        for (int countdown : {0, 1, 4}) {
            SCOPED_TRACE(testing::Message() << kind.name << " countdown " << countdown);
            const int64_t base = MKDebugLiveBlocks();
            void* slots[6];
            for (void*& slot : slots) slot = MKallocI(8, 255);
            const int64_t failedBefore = MKDebugFailAfter(countdown);
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(kind.replace(&slots[i]), i != countdown) << "allocation " << i;
            EXPECT_EQ(MKDebugFailAfter(-1), failedBefore + 1);
            for (void* slot : slots) MKfree(slot);
            EXPECT_EQ(MKDebugLiveBlocks(), base);
        }
    }
}

TEST_F(MemoryTest, NegativeCountdownCancelsAPlannedFailure) {
    const int64_t failedBefore = MKDebugFailAfter(2);
    MKDebugFailAfter(-1);
    for (int i = 0; i < 5; ++i) {
        void* block = MKallocI(8, 255);
        EXPECT_NE(block, nullptr);
        MKfree(block);
    }
    EXPECT_EQ(MKDebugFailAfter(-1), failedBefore);
}

TEST_F(MemoryTest, FailedReallocKeepsTheOldBlock) {
    const int64_t base = MKDebugLiveBlocks();
    uint8_t* block = (uint8_t*)MKallocI(16, 255);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 16; ++i) block[i] = (uint8_t)(i * 7 + 1);

    MKDebugFailAfter(0);
    EXPECT_EQ(MKreallocI(block, 1 << 20, 0), nullptr);
    EXPECT_EQ(MKDebugLiveBlocks(), base + 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], (uint8_t)(i * 7 + 1)) << i;

    uint8_t* grown = (uint8_t*)MKreallocI(block, 1 << 20, 0);
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], (uint8_t)(i * 7 + 1)) << i;
    MKfree(grown);
    EXPECT_EQ(MKDebugLiveBlocks(), base);
}

// Among allocations racing on several threads exactly one sees the planned failure, and the
// count of live blocks comes out right.
TEST_F(MemoryTest, CountdownIsConsumedOnceAcrossThreads) {
    const int64_t base = MKDebugLiveBlocks();
    const int64_t failedBefore = MKDebugFailAfter(1000);
    std::atomic<int> nulls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&nulls] {
            for (int i = 0; i < 500; ++i) {
                void* block = MKallocI(24, 255);
                if (!block) ++nulls;
                MKfree(block);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nulls.load(), 1);
    EXPECT_EQ(MKDebugFailAfter(-1), failedBefore + 1);
    EXPECT_EQ(MKDebugLiveBlocks(), base);
}

// A frame buffer's store takes part in the count and the planned failures whichever way it comes,
// and a store from the system is zero and writable to its last byte.
TEST_F(MemoryTest, StoresFromTheSystemAndTheHeapCountAndFailAlike) {
    const size_t before = MKDebugSystemBlockThreshold(5);
    EXPECT_EQ(MKDebugSystemBlockThreshold(0), 5u);  // 0 puts the default back
    EXPECT_EQ(MKDebugSystemBlockThreshold(before), kSystemBlockThreshold);
    const size_t bytes = (size_t(3) << 20) + 100;  // beyond a huge page, not a whole number of pages
    const std::vector<uint8_t> zeros(bytes, 0);
    for (const size_t threshold : {size_t(1), bytes, bytes + 1, SIZE_MAX}) {
        const size_t old = MKDebugSystemBlockThreshold(threshold);
        const bool system = threshold <= bytes;
        const int64_t base = MKDebugLiveBlocks();
        bool fromSystem = true;
        const int64_t failed = MKDebugFailAfter(0);
        EXPECT_EQ(MKallocStoreI(bytes, true, &fromSystem), nullptr) << threshold;
        EXPECT_FALSE(fromSystem);
        EXPECT_EQ(MKDebugFailAfter(-1), failed + 1);
        EXPECT_EQ(MKDebugLiveBlocks(), base);

        for (const bool zeroed : {false, true}) {
            uint8_t* block = (uint8_t*)MKallocStoreI(bytes, zeroed, &fromSystem);
            ASSERT_NE(block, nullptr);
            EXPECT_EQ(fromSystem, system) << threshold;
            EXPECT_EQ(MKDebugLiveBlocks(), base + 1);
            if (zeroed || system) {
                EXPECT_EQ(memcmp(block, zeros.data(), bytes), 0) << threshold;
            }
#ifdef __linux__
            if (system) {
                EXPECT_EQ((uintptr_t)block % (size_t(2) << 20), 0u) << "not on a huge-page boundary";
            }
#endif
            memset(block, 0x5A, bytes);
            MKfreeStore(block, bytes, fromSystem);
            EXPECT_EQ(MKDebugLiveBlocks(), base);
        }
        MKDebugSystemBlockThreshold(old);
    }
}

}  // namespace
