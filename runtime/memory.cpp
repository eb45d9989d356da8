// memory.cpp: the allocator every module shares (so a block may change hands across a module
// boundary), with a live-block count and a fault-injection hook for the tests.
#include "vlmrt.h"

#include <atomic>
#include <stdlib.h>

#include "platform/platform.h"

namespace {

std::atomic<int64_t> g_liveBlocks{0};
std::atomic<int64_t> g_failCountdown{-1};  // negative: no failure planned
std::atomic<int64_t> g_failures{0};
std::atomic<int64_t> g_failFrom{-1};  // allocations left before every one fails; negative: off
std::atomic<size_t> g_systemThreshold{kSystemBlockThreshold};
constexpr size_t kHeapHugePageMin = size_t(4) << 20;

// True when this allocation is the one the test hook asked to fail. The countdown is consumed
// with a compare-exchange so that, among concurrent allocations, exactly one sees zero.
bool ShouldFail() {
    if (g_failFrom.load(std::memory_order_relaxed) >= 0 && g_failFrom.fetch_sub(1, std::memory_order_relaxed) <= 0) {
        g_failFrom.store(0, std::memory_order_relaxed);
        g_failures.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    int64_t left = g_failCountdown.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (g_failCountdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left != 0) return false;
            g_failures.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// A request for nothing still gets a block of its own, so that null always means failure.
size_t AtLeastOne(size_t size) { return size ? size : 1; }

}  // namespace

void* MKallocI(size_t size, uint32_t flags) {
    if (ShouldFail()) return nullptr;
    void* block = malloc(AtLeastOne(size));
    if (block) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* MKcallocI(size_t size, uint32_t flags) {
    if (ShouldFail()) return nullptr;
    void* block = calloc(1, AtLeastOne(size));
    if (block) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* MKreallocI(void* block, size_t size, uint32_t flags) {
    if (!block) return MKallocI(size, flags);
    if (ShouldFail()) return nullptr;
    // realloc leaves the old block alone when it fails, which is the promise callers rely on.
    return realloc(block, AtLeastOne(size));
}

// A large store from the heap would be mapped by the C library all the same, and zeroed a second
// time by calloc where it reuses memory; from the system it is zero once, and huge pages can be
// asked for it.
void* MKallocStoreI(size_t size, bool zeroed, bool* fromSystem) {
    *fromSystem = false;
    if (ShouldFail()) return nullptr;
    void* block;
    if (size >= g_systemThreshold.load(std::memory_order_relaxed)) {
        block = vlmplat::ReserveMemory(AtLeastOne(size));
        *fromSystem = block != nullptr;
    } else {
        block = zeroed ? calloc(1, AtLeastOne(size)) : malloc(AtLeastOne(size));
        // A block of a few huge pages from the heap gets them too where it spans them whole: a
        // block the C library maps afresh is untouched until its creator writes it, and a reused
        // one keeps the pages it has.
        if (block && size >= kHeapHugePageMin) vlmplat::AdviseHugePages(block, size);
    }
    if (block) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void MKfreeStore(void* block, size_t size, bool fromSystem) {
    if (!block) return;
    if (!fromSystem) return MKfree(block);
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    vlmplat::ReleaseMemory(block, AtLeastOne(size));
}

void MKfree(void* block) {
    if (!block) return;
    g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

int64_t MKDebugFailFrom(int64_t countdown) {
    g_failFrom.store(countdown < 0 ? -1 : countdown, std::memory_order_relaxed);
    return g_failures.load(std::memory_order_relaxed);
}

int64_t MKDebugFailAfter(int64_t countdown) {
    g_failCountdown.store(countdown < 0 ? -1 : countdown, std::memory_order_relaxed);
    return g_failures.load(std::memory_order_relaxed);
}

size_t MKDebugSystemBlockThreshold(size_t bytes) {
    return g_systemThreshold.exchange(bytes ? bytes : kSystemBlockThreshold, std::memory_order_relaxed);
}

int64_t MKDebugLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }
