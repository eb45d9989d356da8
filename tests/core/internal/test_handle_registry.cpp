// test_handle_registry.cpp: the set of live handles on its own (keys by kind, removal inside
// probe runs, growing and shrinking, memory shortage, threads) and page creation's use of it.
#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "core/handle_registry.h"
#include "memory_shortage.h"
#include "test_util.h"

namespace {

// Record-like addresses: 16-aligned, at a regular stride as an allocator would place them.
const void* Address(size_t i) { return reinterpret_cast<const void*>(uintptr_t(0x10000000) + i * 48); }

struct SmallSet {
    HandleSet::Slot base[4] = {};
    HandleSet set{base, 4};
};

}  // namespace

TEST(HandleSet, KeepsExactlyTheKeysLeftAfterRandomInsertsAndErases) {
    // Many keys in a small table make long probe runs that wrap around the end, and erasing
    // from their middle is where a wrong backward shift loses a key.
    LeakCheck leaks;
    SmallSet s;
    std::vector<bool> in(3000);
    std::mt19937 random(7);
    for (int step = 0; step < 40000; ++step) {
        const size_t k = random() % in.size();
        const HandleKind kind = k % 2 ? HandleKind::Page : HandleKind::Image;
        if (in[k]) {
            s.set.Erase(Address(k), kind);
            in[k] = false;
        } else {
            ASSERT_TRUE(s.set.Insert(Address(k), kind));
            in[k] = true;
        }
        if (step % 997 == 0) {
            for (size_t j = 0; j < in.size(); ++j)
                ASSERT_EQ(s.set.Contains(Address(j), j % 2 ? HandleKind::Page : HandleKind::Image), bool(in[j]))
                    << "key " << j << " at step " << step;
        }
    }
    EXPECT_EQ(s.set.Count(), size_t(std::count(in.begin(), in.end(), true)));
    for (size_t j = 0; j < in.size(); ++j)
        if (in[j]) s.set.Erase(Address(j), j % 2 ? HandleKind::Page : HandleKind::Image);
    EXPECT_EQ(s.set.Count(), 0u);
    EXPECT_EQ(s.set.Capacity(), 4u);  // back in its base table: the grown ones were given back
}

TEST(HandleSet, TheKindIsPartOfTheKey) {
    SmallSet s;
    ASSERT_TRUE(s.set.Insert(Address(1), HandleKind::Page));
    EXPECT_TRUE(s.set.Contains(Address(1), HandleKind::Page));
    EXPECT_FALSE(s.set.Contains(Address(1), HandleKind::Image));
    s.set.Erase(Address(1), HandleKind::Image);  // not there: nothing happens
    EXPECT_TRUE(s.set.Contains(Address(1), HandleKind::Page));
    ASSERT_TRUE(s.set.Insert(Address(1), HandleKind::Page));  // twice is once
    EXPECT_EQ(s.set.Count(), 1u);
    s.set.Erase(Address(1), HandleKind::Page);
    EXPECT_EQ(s.set.Count(), 0u);
}

TEST(HandleSet, RemembersWhatItLetGoOfUntilItIsHandedOutAgain) {
    SmallSet s;
    ASSERT_TRUE(s.set.Insert(Address(1), HandleKind::Page));
    EXPECT_FALSE(s.set.IsRetired(Address(1)));
    s.set.Erase(Address(1), HandleKind::Page);
    EXPECT_TRUE(s.set.IsRetired(Address(1)));
    ASSERT_TRUE(s.set.Insert(Address(1), HandleKind::Image));  // the same address, made again
    EXPECT_FALSE(s.set.IsRetired(Address(1)));
    s.set.Erase(Address(1), HandleKind::Image);
    // The memory is bounded: the oldest addresses are forgotten first.
    for (size_t i = 2; i < 2 + HandleSet::kRetired; ++i) {
        ASSERT_TRUE(s.set.Insert(Address(i), HandleKind::Page));
        s.set.Erase(Address(i), HandleKind::Page);
    }
    EXPECT_FALSE(s.set.IsRetired(Address(1)));
    EXPECT_TRUE(s.set.IsRetired(Address(2 + HandleSet::kRetired - 1)));
    EXPECT_FALSE(s.set.IsRetired(nullptr));
}

TEST(HandleSet, AGrowthThatFindsNoMemoryAddsNothing) {
    LeakCheck leaks;
    SmallSet s;
    ASSERT_TRUE(s.set.Insert(Address(0), HandleKind::Page));
    ASSERT_TRUE(s.set.Insert(Address(1), HandleKind::Page));  // half full: the next one grows
    MKDebugFailAfter(0);
    const bool added = s.set.Insert(Address(2), HandleKind::Page);
    MKDebugFailAfter(-1);
    EXPECT_FALSE(added);
    EXPECT_FALSE(s.set.Contains(Address(2), HandleKind::Page));
    EXPECT_TRUE(s.set.Contains(Address(0), HandleKind::Page));
    EXPECT_TRUE(s.set.Contains(Address(1), HandleKind::Page));
    EXPECT_EQ(s.set.Count(), 2u);
    ASSERT_TRUE(s.set.Insert(Address(2), HandleKind::Page));
    EXPECT_EQ(s.set.Capacity(), 8u);
    for (size_t i = 0; i < 3; ++i) s.set.Erase(Address(i), HandleKind::Page);
}

namespace {

// Four threads, each with keys of its own that it inserts, finds, erases and misses again and
// again, while the others' changes move keys about in the same probe runs. The answer for a
// thread's own keys must never be wrong.
void CheckFromFourThreadsAtOnce(HandleSet& set) {
    constexpr size_t kThreads = 4, kKeys = 200;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (size_t k = 0; k < kKeys; ++k)
                    if (!set.Insert(Address(t * kKeys + k), HandleKind::Page)) ++wrong[t];
                for (size_t k = 0; k < kKeys; ++k)
                    if (!set.Contains(Address(t * kKeys + k), HandleKind::Page)) ++wrong[t];
                for (size_t k = 0; k < kKeys; ++k) {
                    set.Erase(Address(t * kKeys + k), HandleKind::Page);
                    if (k + 1 < kKeys && !set.Contains(Address(t * kKeys + k + 1), HandleKind::Page)) ++wrong[t];
                }
                for (size_t k = 0; k < kKeys; ++k)
                    if (set.Contains(Address(t * kKeys + k), HandleKind::Page)) ++wrong[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(set.Count(), 0u);
}

}  // namespace

TEST(HandleSet, ThreadsInsertLookUpAndEraseAtOnce) {
    // In a table that grows and shrinks under them (lookups take the lock there) ...
    SmallSet small;
    CheckFromFourThreadsAtOnce(small.set);
    // ... and in a base table that never needs to grow, where lookups go without the lock.
    std::vector<HandleSet::Slot> base(2048);
    HandleSet large(base.data(), base.size());
    CheckFromFourThreadsAtOnce(large);
    EXPECT_EQ(large.Capacity(), 2048u);
}

TEST(HandleSet, PageCreationShortOfMemoryLeavesNothingRegistered) {
    // Fill the process's set to the point where the next page makes it grow, so that the
    // registration itself is among the allocations that fail.
    std::vector<IMG_PAGE> held;
    while ((LiveHandles().Count() + 1) * 2 <= LiveHandles().Capacity()) {
        held.push_back(nullptr);
        ASSERT_EQ(IMG_PageCreateNew(1, 1, IMG_PIXFMT_GRAY8, 0, &held.back()), 0);
    }
    const size_t before = LiveHandles().Count(), capacity = LiveHandles().Capacity();
    IMG_PAGE page = nullptr;
    const int64_t failed = ForEachFailedAllocation(
        [&] { return IMG_PageCreateNew(2, 2, IMG_PIXFMT_BGR24, 0, &page); },
        [&](IMG_RESULT) {
            EXPECT_EQ(page, nullptr);
            EXPECT_EQ(LiveHandles().Count(), before);
        },
        // A run that fails after the growth keeps the grown table, for the handles still live.
        ShortageOptions{.blocksBackAtOnce = false});
    // Every allocation failed once in turn, the table's growth among them.
    EXPECT_GT(failed, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_GT(LiveHandles().Capacity(), capacity);
    EXPECT_EQ(IMG_IsValidPageHandle(page), 0);
    EXPECT_EQ(IMG_PageDestroy(page), 0);
    EXPECT_EQ(IMG_IsValidPageHandle(page), IMG_E_INVALID_ARG);
    for (IMG_PAGE p : held) EXPECT_EQ(IMG_PageDestroy(p), 0);
    EXPECT_EQ(LiveHandles().Capacity(), capacity);  // back down once they are gone
}
