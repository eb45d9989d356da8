// bench_filter.cpp: convolution of a 4000 x 3000 24-bit page with generic 3 x 3 and 5 x 5
// matrices, the built-in blur and sharpen kernels and Pillow's SMOOTH and SHARPEN kernels, in
// memory and in a swap file, in both memory modes; and the peak memory of filtering a page held in
// a swap file. The peers run in peers_filter.py.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

struct BenchKernel {
    const char* name;
    uint32_t n;
    std::vector<int32_t> c;
    int32_t divisor, bias;
};

// The kernels, in the order of the benchmarks' first argument; peers_filter.py times the same.
const std::vector<BenchKernel>& Kernels() {
    static const std::vector<BenchKernel> kernels = {
        {"generic 3x3", 3, {1, -2, 3, -4, 20, -6, 7, -8, 9}, 20, 0},
        {"generic 5x5", 5, {1, 2, 3, 2, 1, 2, -3, 4, -3, 2, 3, 4, 9, 4, 3, 2, -3, 4, -3, 2, 1, 2, 3, 2, 1}, 37, 0},
        {"box blur (kernel 0)", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0},
        {"sharpen (kernel 2)", 3, {0, -2, 0, -2, 11, -2, 0, -2, 0}, 3, 0},
        {"Pillow's SMOOTH", 3, {1, 1, 1, 1, 5, 1, 1, 1, 1}, 13, 0},
        {"Pillow's SHARPEN", 3, {-2, -2, -2, -2, 32, -2, -2, -2, -2}, 16, 0},
    };
    return kernels;
}

enum Where : int64_t { kMemory = 0, kSwapFile = 1 };

// Hashed bytes: byte i is the top byte of h = i * 2654435761, h ^= h >> 15, as the peers' picture.
IMG_PAGE MakePage(Where where) {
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
    if (where == kSwapFile &&
        (IMG_PageSetSwapParamsA(page, "/tmp/", 0x400000, 0x10000, 1) < 0 || IMG_PageSwapToDisk(page, 1) < 0))
        return nullptr;
    return page;
}

// Args: kernel, memory mode (0 warm, 1 fresh), where the page is. Every call gives the page a new
// frame buffer (in a swap file, for a page in one) and drops the old one.
void BM_Filter(benchmark::State& state) {
    const BenchKernel& k = Kernels()[size_t(state.range(0))];
    const MemoryMode mode = state.range(1) ? MemoryMode::Fresh : MemoryMode::Warm;
    UseMemoryMode(mode);
    IMG_PAGE page = MakePage(Where(state.range(2)));
    if (!page) state.SkipWithError("page");
    const IMG_FILTER_MATRIX matrix{k.n, k.divisor, k.bias, k.c.data()};
    for (auto _ : state)
        if (IMG_PageFilterMatrix(page, &matrix, 0) != 0) state.SkipWithError("filter");
    state.SetLabel(std::string(k.name) + ", " + MemoryModeName(mode) + (state.range(2) ? ", swap file" : ", memory"));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(page);
}

// Filters a page held in a swap file (a 64 KiB window) into a new one, and answers how much the
// peak resident memory grew meanwhile. Run before anything else has made a large block.
std::string g_swapFigure;
bool g_swapOk = false;

void MeasureSwapped() {
    const SwapEverything swapped("vlm_bench_filter", 0x10000);
    if (!swapped.Ok()) return;
    const long before = PeakResidentKiB();
    IMG_PAGE page = nullptr;
    bool ok = IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0x336699, &page) >= 0;
    const BenchKernel& k = Kernels()[1];
    const IMG_FILTER_MATRIX matrix{k.n, k.divisor, k.bias, k.c.data()};
    uint32_t inMemory = 1;
    ok = ok && IMG_PageFilterMatrix(page, &matrix, 0) == 0 && IMG_PageIsInMemory(page, &inMemory) == 0 && !inMemory;
    IMG_PageDestroy(page);
    g_swapOk = ok && PeakResidentKiB() - before < 16 * 1024;
    g_swapFigure = "peak resident growth " + std::to_string((PeakResidentKiB() - before) / 1024) + " MiB" + (ok ? "" : " (failed)");
}

}  // namespace

BENCHMARK(BM_Filter)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t where : {kMemory, kSwapFile})
        for (int64_t mode : {0, 1})
            for (int64_t kernel = 0; kernel < int64_t(Kernels().size()); ++kernel) b->Args({kernel, mode, where});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});

int main(int argc, char** argv) {
    MeasureSwapped();
    // Pages stay in memory up to 1 GiB, as the peers' arrays do (the swap-file cases move theirs).
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    const std::vector<Goal> goals = {
        {"generic 3x3 on a swap-file page within 2x of the page in memory (warm)", "BM_Filter/0/0/1/real_time",
         "BM_Filter/0/0/0/real_time", 2.0},
    };
    const std::vector<Check> checks = {
        {"filtering a swap-file page keeps less than 16 MiB resident", [](std::string& figure) {
             figure = g_swapFigure;
             return g_swapOk;
         }},
    };
    return RunWithGoals(argc, argv, goals, checks);
}
