// bench_rotate.cpp: quarter turns, flips and free rotation of a 4000 x 3000 24-bit page, with
// the page in memory and in a swap file, in both memory modes, beside memcpy of the page's bytes.
#include <benchmark/benchmark.h>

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

enum Where : int64_t { kMemory = 0, kSwapFile = 1 };

// A page of hashed bytes, in memory or moved to a swap file (new pages it makes go there too).
IMG_PAGE HashedPage(Where where) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth * 3; ++x) {
            uint32_t h = (y * kWidth * 3 + x) * 2654435761u;
            bits.bits[ptrdiff_t(y) * bits.pitch + x] = uint8_t((h ^ (h >> 15)) >> 24);
        }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    if (where == kSwapFile) {
        if (IMG_PageSetSwapParamsA(page, "/tmp/", 0x400000, 0x10000, 1) < 0 || IMG_PageSwapToDisk(page, 1) < 0) return nullptr;
    }
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }
Where WhereOf(const benchmark::State& state) { return Where(state.range(1)); }

void Label(benchmark::State& state) {
    state.SetLabel(std::string(MemoryModeName(ModeOf(state))) + (WhereOf(state) == kSwapFile ? ", swap file" : ", memory"));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// Args: memory mode (0 warm, 1 fresh), where the page is, the code or direction.
void BM_Rotate(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = HashedPage(WhereOf(state));
    for (auto _ : state)
        if (IMG_PageRotate(page, uint32_t(state.range(2))) != 0) state.SkipWithError("rotate");
    Label(state);
    IMG_PageDestroy(page);
}

void BM_Flip(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = HashedPage(WhereOf(state));
    for (auto _ : state)
        if (IMG_PageFlip(page, uint32_t(state.range(2))) != 0) state.SkipWithError("flip");
    Label(state);
    IMG_PageDestroy(page);
}

// Args: memory mode, where, interpolation. Each turn starts from a copy made outside the timing.
void BM_FreeRotate30(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = HashedPage(WhereOf(state));
    for (auto _ : state) {
        state.PauseTiming();
        IMG_PAGE copy = nullptr;
        if (IMG_PageClone(page, &copy, nullptr) < 0) state.SkipWithError("clone");
        state.ResumeTiming();
        if (IMG_PageFreeRotate(copy, 30, 0, uint32_t(state.range(2)), 0) != 0) state.SkipWithError("free rotate");
        state.PauseTiming();
        IMG_PageDestroy(copy);
        state.ResumeTiming();
    }
    Label(state);
    IMG_PageDestroy(page);
}

// The baseline of the flips: memcpy of the page's bytes, once over, between two warm blocks.
void BM_MemcpyPage(benchmark::State& state) {
    std::vector<uint8_t> from(kPageBytes, 0x5A), to(kPageBytes, 0xA5);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kPageBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes));
}

void Modes(benchmark::internal::Benchmark* b, std::vector<int64_t> lasts) {
    for (int64_t where : {kMemory, kSwapFile})
        for (int64_t mode : {0, 1})
            for (int64_t last : lasts) b->Args({mode, where, last});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Rotate)->Apply([](benchmark::internal::Benchmark* b) { Modes(b, {0, 1, 2}); });
BENCHMARK(BM_Flip)->Apply([](benchmark::internal::Benchmark* b) { Modes(b, {0, 1}); });
BENCHMARK(BM_FreeRotate30)->Apply([](benchmark::internal::Benchmark* b) { Modes(b, {0, 1}); });
BENCHMARK(BM_MemcpyPage)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    std::vector<Goal> goals = {
        {"horizontal flip in memory within 2x memcpy of the page (warm)", "BM_Flip/0/0/0/real_time", "BM_MemcpyPage/real_time", 2.0},
        {"vertical flip in memory within 2x memcpy of the page (warm)", "BM_Flip/0/0/1/real_time", "BM_MemcpyPage/real_time", 2.0},
    };
    return RunWithGoals(argc, argv, goals, {});
}
