// bench_deskew.cpp: deskew of an A4 page scanned at 300 dpi (2480 x 3508, gray) with lines of
// "text" tilted by 3 degrees, and the same page with level lines, where the call stops after the
// gray copy and the angle search (nothing to turn); both memory modes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 2480, kHeight = 3508;
constexpr double kTilt = 3.0;

// White paper with lines of dark "words" (runs of ink 24 rows high, 40 to 160 columns long, gaps
// between them) every 60 rows inside 150-column margins, tilted by degrees.
IMG_PAGE TextPage(double degrees) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_GRAY8, 0xFFFFFF, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y) std::memset(bits.bits + ptrdiff_t(y) * bits.pitch, 255, kWidth);
    const double slope = std::tan(degrees * 3.14159265358979323846 / 180);
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (uint32_t line = 200; line + 300 < kHeight; line += 60) {
        uint32_t x = 150;
        while (x < kWidth - 150) {
            const uint32_t word = 40 + next() % 120, end = std::min(x + word, kWidth - 150);
            for (; x < end; ++x)
                for (uint32_t r = 0; r < 24; ++r) {
                    const int64_t y = int64_t(line + r) - int64_t(std::lround(x * slope));
                    if (y >= 0 && y < int64_t(kHeight)) bits.bits[ptrdiff_t(y) * bits.pitch + x] = uint8_t(next() % 60);
                }
            x += 20 + next() % 30;
        }
    }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

// Args: memory mode (0 warm, 1 fresh), interpolation, tilted (1) or level (0) lines. Each call
// works on a copy made outside the timing.
void BM_Deskew(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = TextPage(state.range(2) ? kTilt : 0.0);
    if (!page) state.SkipWithError("page");
    for (auto _ : state) {
        state.PauseTiming();
        IMG_PAGE copy = nullptr;
        if (IMG_PageClone(page, &copy, nullptr) < 0) state.SkipWithError("clone");
        state.ResumeTiming();
        // The colour is the gray level (mode 1): white corners.
        if (IMG_PageDeskew(copy, 255, uint32_t(state.range(1)), 1) != 0) state.SkipWithError("deskew");
        state.PauseTiming();
        uint32_t w = 0, h = 0;
        // Turned back by about 3 degrees, the page is about 2660 wide; level, it stays as it is.
        if (IMG_PageGetSize(copy, &w, &h) < 0 || !(state.range(2) ? w > 2650 && w < 2670 : w == kWidth))
            state.SkipWithError("size");
        IMG_PageDestroy(copy);
        state.ResumeTiming();
    }
    state.SetLabel(std::string(MemoryModeName(ModeOf(state))) + (state.range(2) ? ", tilted 3 degrees" : ", level (search only)"));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(page);
}

}  // namespace

BENCHMARK(BM_Deskew)
    ->ArgsProduct({{0, 1}, {0, 1}, {1}})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) { return RunWithGoals(argc, argv, {}, {}); }
