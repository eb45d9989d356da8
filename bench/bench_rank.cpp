// bench_rank.cpp: the median (radii 1 to 8), despeckle and dust-and-scratch of a 4000 x 3000
// 24-bit page, in memory and in a swap file, in both memory modes, each call on a fresh copy; the
// goal that the histograms' time grows with the window's side, not its area; and the peak memory
// of a filter on a page held in a swap file.
#include <benchmark/benchmark.h>

#include <string>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

enum Where : int64_t { kMemory = 0, kSwapFile = 1 };
enum Filter : int64_t { kMedian = 0, kDespeckle = 1, kDustScratch = 2 };

// A smooth picture with noise, as photographs are: ranks move from pixel to pixel by a little.
IMG_PAGE MakePage() {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t h = (y * kWidth + x) * 2654435761u;
            const int noise = int((h ^ (h >> 15)) >> 28) - 8;
            const int v[3] = {int(x * 255 / kWidth), int(y * 255 / kHeight), int((x + y) * 127 / (kWidth + kHeight)) + 64};
            for (int c = 0; c < 3; ++c) {
                const int b = v[c] + noise;
                bits.bits[ptrdiff_t(y) * bits.pitch + x * 3 + c] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
            }
        }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

bool ToSwapFile(IMG_PAGE page) {
    return IMG_PageSetSwapParamsA(page, "/tmp/", 0x400000, 0x10000, 1) >= 0 && IMG_PageSwapToDisk(page, 1) >= 0;
}

IMG_RESULT Run(IMG_PAGE page, Filter filter, uint32_t radius) {
    switch (filter) {
        case kDespeckle: return IMG_PageFilterDespeckle(page, 0);
        case kDustScratch: return IMG_PageFilterDustScratch(page, radius, 16, 0);
        default: return IMG_PageFilterMedian(page, radius, 0);
    }
}

// Args: memory mode (0 warm, 1 fresh), where the page is, filter, radius.
void BM_Rank(benchmark::State& state) {
    const MemoryMode mode = state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm;
    const Where where = Where(state.range(1));
    const Filter filter = Filter(state.range(2));
    const uint32_t radius = uint32_t(state.range(3));
    UseMemoryMode(mode);
    IMG_PAGE page = MakePage();
    if (!page) state.SkipWithError("page");
    for (auto _ : state) {
        state.PauseTiming();
        IMG_PAGE copy = nullptr;
        if (IMG_PageClone(page, &copy, nullptr) < 0) state.SkipWithError("clone");
        // A clone comes in memory: back to a swap file, so that the filter reads and writes one.
        if (where == kSwapFile && !ToSwapFile(copy)) state.SkipWithError("swap");
        state.ResumeTiming();
        if (Run(copy, filter, radius) != 0) state.SkipWithError("filter");
        state.PauseTiming();
        IMG_PageDestroy(copy);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(MemoryModeName(mode)) + (where == kSwapFile ? ", swap file" : ", memory"));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(page);
}

// Filters a page held in a swap file with radius 6 (through the padded copy, in a swap file too)
// and answers how much the peak resident memory grew meanwhile. The window is 256 KiB: the copy's
// lock must hold the window's 13 rows of 12 KB (a 64 KiB window holds 5). Run before anything else
// has made a large block.
std::string g_swapFigure;
bool g_swapOk = false;

void MeasureSwapped() {
    const SwapEverything swapped("vlm_bench_rank", 0x40000);
    if (!swapped.Ok()) return;
    const long before = PeakResidentKiB();
    IMG_PAGE page = nullptr;
    bool ok = IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0x808080, &page) >= 0 &&
              IMG_PageSetPixel(page, 10, 10, 0xFFFFFF, 0) >= 0;
    uint32_t inMemory = 1, speck = 0;
    ok = ok && IMG_PageFilterMedian(page, 6, 0) == 0 && IMG_PageIsInMemory(page, &inMemory) == 0 && !inMemory &&
         IMG_PageGetPixel(page, 10, 10, &speck) == 0 && (speck & 0xFFFFFF) == 0x808080;
    IMG_PageDestroy(page);
    // Against the 36 MB page and its 36 MB copy: the rows in flight, not the page.
    g_swapOk = ok && PeakResidentKiB() - before < 16 * 1024;
    g_swapFigure = "peak resident growth " + std::to_string((PeakResidentKiB() - before) / 1024) + " MiB" + (ok ? "" : " (failed)");
}

std::string Name(int64_t mode, int64_t where, int64_t filter, int64_t radius) {
    return "BM_Rank/" + std::to_string(mode) + "/" + std::to_string(where) + "/" + std::to_string(filter) + "/" +
           std::to_string(radius) + "/real_time";
}

}  // namespace

BENCHMARK(BM_Rank)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1}) {
        for (int64_t radius = 1; radius <= 8; ++radius) b->Args({mode, kMemory, kMedian, radius});
        b->Args({mode, kMemory, kDespeckle, 1});
        b->Args({mode, kMemory, kDustScratch, 1});
        b->Args({mode, kMemory, kDustScratch, 3});
        b->Args({mode, kMemory, kDustScratch, 6});
        b->Args({mode, kSwapFile, kMedian, 1});
        b->Args({mode, kSwapFile, kMedian, 6});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});

int main(int argc, char** argv) {
    MeasureSwapped();
    // Pages stay in memory up to 1 GiB, as the peers' arrays do (the swap-file cases move theirs).
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    // Radii 1 to 4 take the selection networks; from 5 on the histograms, whose time grows with the
    // window's side: radius 8's is 17 / 11 = 1.55 times radius 5's, its area 2.4 times.
    const std::vector<Goal> goals = {
        {"median radius 8 within 1.93x radius 5 (time linear in the window's side, warm)", Name(0, kMemory, kMedian, 8),
         Name(0, kMemory, kMedian, 5), 1.93},
        {"despeckle within 1.25x the median of radius 1 (warm)", Name(0, kMemory, kDespeckle, 1), Name(0, kMemory, kMedian, 1), 1.25},
        {"dust-and-scratch radius 3 within 1.25x the median of radius 3 (warm)", Name(0, kMemory, kDustScratch, 3),
         Name(0, kMemory, kMedian, 3), 1.25},
        {"dust-and-scratch radius 6 within 1.25x the median of radius 6 (warm)", Name(0, kMemory, kDustScratch, 6),
         Name(0, kMemory, kMedian, 6), 1.25},
    };
    const std::vector<Check> checks = {
        {"the median of a swap-file page keeps less than 16 MiB resident", [](std::string& figure) {
             figure = g_swapFigure;
             return g_swapOk;
         }},
    };
    return RunWithGoals(argc, argv, goals, checks);
}
