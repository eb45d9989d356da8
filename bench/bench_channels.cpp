// bench_channels.cpp: the channel operations on a 4000 x 3000 24-bit page of hashed bytes, in
// both memory modes: the permutation of red and blue, the split into YCbCr (and RGB) planes, the
// fill of a channel and the copy of one channel into another page's, each beside a memcpy of the
// page's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr size_t kPageBytes = size_t(kWidth) * 3 * kHeight;

uint8_t HashByte(uint32_t i, uint32_t seed) {
    uint32_t h = (i + seed * 0x9E3779B9u) * 2654435761u;
    h ^= h >> 15;
    return uint8_t(h >> 24);
}

IMG_PAGE HashedPage(uint32_t seed) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth * 3; ++x) bits.bits[ptrdiff_t(y) * bits.pitch + x] = HashByte(y * kWidth * 3 + x, seed);
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

// The in-place operations: warm, on one page over and over; fresh, on a new page for every run,
// made and filled outside the timing (the operation itself makes no block).
template <class Op>
void InPlace(benchmark::State& state, Op&& op) {
    const MemoryMode mode = ModeOf(state);
    UseMemoryMode(mode);
    IMG_PAGE page = HashedPage(1);
    for (auto _ : state) {
        if (mode == MemoryMode::Fresh) {
            state.PauseTiming();
            IMG_PageDestroy(page);
            page = HashedPage(1);
            state.ResumeTiming();
        }
        if (op(page) != 0) state.SkipWithError("call");
    }
    state.SetLabel(MemoryModeName(mode));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(page);
}

void BM_SwapChannels(benchmark::State& state) {
    InPlace(state, [](IMG_PAGE page) { return IMG_PageSwapChannels(page, IMG_SWAP_210); });
}

void BM_FillChannel(benchmark::State& state) {
    InPlace(state, [](IMG_PAGE page) { return IMG_PageFillChannel(page, nullptr, 1, 7); });
}

void BM_CopyChannel(benchmark::State& state) {
    IMG_PAGE source = HashedPage(2);
    InPlace(state, [source](IMG_PAGE page) { return IMG_PageCopyChannel(page, 2, source, 0, nullptr, nullptr); });
    IMG_PageDestroy(source);
}

// Args: memory mode, model. The three new pages are destroyed outside the timing; in the warm
// mode their stores come back from the heap where the last ones were.
void BM_Split(benchmark::State& state) {
    const MemoryMode mode = ModeOf(state);
    UseMemoryMode(mode);
    IMG_PAGE page = HashedPage(1);
    for (auto _ : state) {
        IMG_PAGE planes[3] = {};
        if (IMG_PageSplit3(page, &planes[0], &planes[1], &planes[2], uint32_t(state.range(1))) != 0)
            state.SkipWithError("split");
        state.PauseTiming();
        for (IMG_PAGE p : planes) IMG_PageDestroy(p);
        state.ResumeTiming();
    }
    state.SetLabel(MemoryModeName(mode));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(page);
}

// The baseline: memcpy of the page's bytes into a block copied into before (warm) or a new block
// each run (fresh).
void BM_MemcpyPage(benchmark::State& state) {
    const MemoryMode mode = ModeOf(state);
    UseMemoryMode(mode);
    std::vector<uint8_t> from(kPageBytes, 0x5A), to(kPageBytes, 0xA5);
    for (auto _ : state) {
        uint8_t* block = mode == MemoryMode::Warm ? to.data() : static_cast<uint8_t*>(std::malloc(kPageBytes));
        std::memcpy(block, from.data(), kPageBytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        if (mode == MemoryMode::Fresh) std::free(block);
    }
    state.SetLabel(MemoryModeName(mode));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes));
}

void Modes(benchmark::internal::Benchmark* b) {
    // The fresh runs first: the warm ones leave large free blocks in the heap.
    for (int64_t mode : {1, 0}) b->Args({mode});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_SwapChannels)->Apply(Modes);
BENCHMARK(BM_FillChannel)->Apply(Modes);
BENCHMARK(BM_CopyChannel)->Apply(Modes);
BENCHMARK(BM_Split)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {1, 0})
        for (int64_t model : {int64_t(IMG_SPLIT_YCBCR), int64_t(IMG_SPLIT_RGB)}) b->Args({mode, model});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_MemcpyPage)->Apply(Modes);

int main(int argc, char** argv) {
    // Pages stay in memory up to 1 GiB, as the peers' arrays do.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    // An in-place pass over the page reads and writes its bytes, as a copy does.
    const std::vector<Goal> goals = {
        {"swap of red and blue within 1.25x memcpy of the page (warm)", "BM_SwapChannels/0/real_time",
         "BM_MemcpyPage/0/real_time", 1.25},
        {"fill of a channel within 1.25x memcpy of the page (warm)", "BM_FillChannel/0/real_time",
         "BM_MemcpyPage/0/real_time", 1.25},
        {"copy of a channel from another page within 1.5x memcpy of the page (warm)", "BM_CopyChannel/0/real_time",
         "BM_MemcpyPage/0/real_time", 1.5},
    };
    return RunWithGoals(argc, argv, goals, {});
}
