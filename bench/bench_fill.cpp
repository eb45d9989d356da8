// bench_fill.cpp: invert, fill, mosaic and noise of a 4000 x 3000 24-bit page in place, in both
// memory modes, beside memcpy and memset of the page's bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr size_t kPageBytes = size_t(kWidth) * 3 * kHeight;

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

// A page of hashed bytes, made in the benchmark's memory mode (fresh: its store straight from the
// system, as a new page's is by default).
IMG_PAGE MakePage() {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth * 3; ++x) {
            const uint32_t h = (y * kWidth * 3 + x) * 2654435761u;
            bits.bits[ptrdiff_t(y) * bits.pitch + x] = uint8_t((h ^ (h >> 15)) >> 24);
        }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

// Runs call on one page, in place, as the operations work; bytes: what one call touches.
template <class Call>
void InPlace(benchmark::State& state, Call&& call) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = MakePage();
    if (!page) state.SkipWithError("page");
    for (auto _ : state)
        if (call(page) != 0) state.SkipWithError("call");
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes));
    IMG_PageDestroy(page);
}

void BM_Invert(benchmark::State& state) {
    InPlace(state, [](IMG_PAGE p) { return IMG_PageInvert(p, nullptr); });
}
void BM_Fill(benchmark::State& state) {
    InPlace(state, [](IMG_PAGE p) { return IMG_PageFill(p, nullptr, 0x00336699, 0); });
}
// Args: mode, block side, mosaic mode.
void BM_Mosaic(benchmark::State& state) {
    const uint32_t side = uint32_t(state.range(1)), how = uint32_t(state.range(2));
    InPlace(state, [&](IMG_PAGE p) { return IMG_PageFilterMosaic(p, side, side, how); });
}
// Args: mode, flags.
void BM_Noise(benchmark::State& state) {
    const uint32_t flags = uint32_t(state.range(1));
    InPlace(state, [&](IMG_PAGE p) { return IMG_PageFilterNoise(p, nullptr, 64, flags); });
}

// The baselines: the page's bytes copied into (memcpy) or set in (memset) a block of the mode:
// warm, one block used again; fresh, a new block from the system each time.
void BM_Memcpy(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    uint8_t* from = static_cast<uint8_t*>(std::malloc(kPageBytes));
    std::memset(from, 0x5A, kPageBytes);
    uint8_t* warm = ModeOf(state) == MemoryMode::Warm ? static_cast<uint8_t*>(std::malloc(kPageBytes)) : nullptr;
    if (warm) std::memset(warm, 0, kPageBytes);
    for (auto _ : state) {
        uint8_t* to = warm ? warm : static_cast<uint8_t*>(std::malloc(kPageBytes));
        std::memcpy(to, from, kPageBytes);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        if (!warm) std::free(to);
    }
    std::free(warm);
    std::free(from);
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes));
}

void BM_Memset(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    uint8_t* warm = ModeOf(state) == MemoryMode::Warm ? static_cast<uint8_t*>(std::malloc(kPageBytes)) : nullptr;
    if (warm) std::memset(warm, 0, kPageBytes);
    for (auto _ : state) {
        uint8_t* to = warm ? warm : static_cast<uint8_t*>(std::malloc(kPageBytes));
        std::memset(to, 0x66, kPageBytes);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        if (!warm) std::free(to);
    }
    std::free(warm);
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes));
}

void Modes(benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1}) b->Args({mode});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Invert)->Apply(Modes);
BENCHMARK(BM_Fill)->Apply(Modes);
BENCHMARK(BM_Mosaic)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t side : {8, 32})
            for (int64_t how : {IMG_MOSAIC_SAMPLE, IMG_MOSAIC_AVERAGE}) b->Args({mode, side, how});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_Noise)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t flags : {0, 1}) b->Args({mode, flags});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_Memcpy)->Apply(Modes);
BENCHMARK(BM_Memset)->Apply(Modes);

int main(int argc, char** argv) {
    // Pages stay in memory up to 1 GiB, as the peers' arrays do.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    std::vector<Goal> goals;
    for (const char* mode : {"0", "1"}) {
        const std::string m = mode, name = m == "0" ? " (warm)" : " (fresh)";
        goals.push_back({"invert within 2x memcpy of the page" + name, "BM_Invert/" + m + "/real_time", "BM_Memcpy/" + m + "/real_time", 2.0});
        goals.push_back({"fill within 2x memcpy of the page" + name, "BM_Fill/" + m + "/real_time", "BM_Memcpy/" + m + "/real_time", 2.0});
        goals.push_back({"fill 1.25x faster than memset of its bytes" + name, "BM_Fill/" + m + "/real_time", "BM_Memset/" + m + "/real_time", 0.8});
    }
    return RunWithGoals(argc, argv, goals, {});
}
