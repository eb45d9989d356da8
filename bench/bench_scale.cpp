// bench_scale.cpp: IMG_PageScale on a 4000 x 3000 24-bit photograph-like page with each method,
// in both memory modes, and the peak memory of scaling a page held in a swap file.
// bench/peers_scale.py times OpenCV and Pillow beside the same calls.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

// The picture of peers_scale.py: a gradient per channel with noise of -16..15.
void Paint(IMG_PAGE page) {
    for (uint32_t y = 0; y < kHeight; ++y) {
        const RECT row{0, int32_t(y), int32_t(kWidth), int32_t(y) + 1};
        DBitsData bits{};
        if (IMG_PageLockBlock(page, &row, DLOCK_WRITE, &bits) < 0) return;
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint64_t i = uint64_t(y) * kWidth + x;
            const int noise = int((i * 2654435761u) >> 27 & 31) - 16;
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            uint8_t* p = bits.bits + x * 3;
            p[0] = clamp(int(x * 255 / (kWidth - 1)) + noise);
            p[1] = clamp(int(y * 255 / (kHeight - 1)) - noise);
            p[2] = clamp(int((x + y) * 127 / (kWidth + kHeight)) + noise / 2 + 64);
        }
        (void)IMG_PageUnlockBlock(page, &bits);
    }
}

IMG_PAGE Master() {
    static IMG_PAGE master = [] {
        IMG_PAGE page = nullptr;
        if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) >= 0) Paint(page);
        return page;
    }();
    return master;
}

// range(0): method, range(1) and range(2): the new size in quarters of the old, range(3): memory
// mode. The copy the call works on is made outside the timing.
void BM_Scale(benchmark::State& state) {
    const uint32_t method = uint32_t(state.range(0));
    const uint32_t w = uint32_t(kWidth * state.range(1) / 4), h = uint32_t(kHeight * state.range(2) / 4);
    const MemoryMode mode = state.range(3) ? MemoryMode::Fresh : MemoryMode::Warm;
    UseMemoryMode(mode);
    for (auto _ : state) {
        state.PauseTiming();
        IMG_PAGE page = nullptr;
        if (IMG_PageClone(Master(), &page, nullptr) < 0) state.SkipWithError("clone");
        state.ResumeTiming();
        if (IMG_PageScale(page, w, h, method) != 0) state.SkipWithError("scale");
        state.PauseTiming();
        IMG_PageDestroy(page);
        state.ResumeTiming();
    }
    static const char* const kMethods[] = {"nearest", "area", "B-spline"};
    state.SetLabel(std::string(kMethods[method]) + " to " + std::to_string(w) + " x " + std::to_string(h) + ", " +
                   MemoryModeName(mode));
    state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
}

// Scales a page whose pixels live in a swap file (a 64 KiB window), into a result that goes to a
// swap file too, and answers how much the peak resident memory grew meanwhile. Run before anything
// else has made a large block, so that the peak is this work's.
std::string g_swapFigure;
bool g_swapOk = false;

void MeasureSwapped() {
    const SwapEverything swapped("vlm_bench_scale", 0x10000);
    if (!swapped.Ok()) return;
    const long before = PeakResidentKiB();
    std::string figures;
    bool ok = true;
    for (auto [method, w, h] : {std::tuple<uint32_t, uint32_t, uint32_t>{1, kWidth / 4, kHeight / 4},
                                {2, kWidth * 2, kHeight * 2}}) {
        IMG_PAGE page = nullptr;
        ok = ok && IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) >= 0;
        if (!ok) break;
        Paint(page);
        uint32_t inMemory = 1;
        ok = IMG_PageScale(page, w, h, method) == 0 && IMG_PageIsInMemory(page, &inMemory) == 0 && !inMemory;
        IMG_PageDestroy(page);
        figures += (figures.empty() ? "" : "; ") + std::string(method == 1 ? "area to a quarter" : "B-spline to double") +
                   " " + std::to_string((PeakResidentKiB() - before) / 1024) + " MiB";
    }
    // Against the 36 MB page and its 144 MB double: the rows in flight, not the page.
    g_swapOk = ok && PeakResidentKiB() - before < 16 * 1024;
    g_swapFigure = "peak resident growth " + figures;
}

}  // namespace

// Area averaging and the B-spline to a quarter, the B-spline to double size, nearest neighbour to
// half and double size; each in the warm and the fresh mode.
BENCHMARK(BM_Scale)
    ->Args({1, 1, 1, 0})->Args({1, 1, 1, 1})
    ->Args({2, 1, 1, 0})->Args({2, 1, 1, 1})
    ->Args({2, 8, 8, 0})->Args({2, 8, 8, 1})
    ->Args({0, 2, 2, 0})->Args({0, 2, 2, 1})
    ->Args({0, 8, 8, 0})->Args({0, 8, 8, 1})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    MeasureSwapped();
    // Pages stay in memory up to 1 GiB, as the peers' arrays do; the doubled page is 144 MB.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    const std::vector<Check> checks = {
        {"scaling a swap-file page keeps less than 16 MiB resident", [](std::string& figure) {
             figure = g_swapFigure;
             return g_swapOk;
         }},
    };
    return RunWithGoals(argc, argv, {}, checks);
}
