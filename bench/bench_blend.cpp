// bench_blend.cpp: blending two 4000 x 3000 24-bit pages (multiply, screen and overlay through
// their vector bodies, dodge and soft light through their table) and alpha placing (constant
// opacity of equal formats, and 32-bit pixels through their alpha onto 24-bit ones), in both
// memory modes, beside memcpy of the destination's bytes. peers_blend.py sets the same work
// beside Pillow, OpenCV and numpy.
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
constexpr RECT kAll{0, 0, int32_t(kWidth), int32_t(kHeight)};

uint64_t PageBytes(uint32_t bpp) { return uint64_t((kWidth * bpp + 31) / 32 * 4) * kHeight; }

// A page of hashed bytes (the seed gives another picture).
IMG_PAGE HashedPage(uint32_t format, uint32_t seed) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, format, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits) < 0) return nullptr;
    const uint32_t rowBytes = kWidth * (format == IMG_PIXFMT_BGRA32 ? 4 : 3);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) {
            uint32_t h = (y * rowBytes + x + seed * 0x9E3779B9u) * 2654435761u;
            bits.bits[ptrdiff_t(y) * bits.pitch + x] = uint8_t((h ^ (h >> 15)) >> 24);
        }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

// Blending and alpha placing write into their destination and allocate nothing large, so the
// memory mode changes only what the process around them does; both are timed all the same.
// Args: memory mode, blend mode.
void BM_Blend(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE dst = HashedPage(IMG_PIXFMT_BGR24, 2), src = HashedPage(IMG_PIXFMT_BGR24, 1);
    const uint32_t mode = uint32_t(state.range(1));
    for (auto _ : state)
        if (IMG_PageBlend(dst, &kAll, src, 0, 0, mode, 0) != 0) state.SkipWithError("blend");
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
}

// Args: memory mode, source format (5: constant opacity 96 of equal formats; 6: opacity 255
// scaled by each source pixel's alpha).
void BM_AlphaPlace(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const uint32_t srcFormat = uint32_t(state.range(1));
    IMG_PAGE dst = HashedPage(IMG_PIXFMT_BGR24, 2), src = HashedPage(srcFormat, 1);
    const bool perPixel = srcFormat == IMG_PIXFMT_BGRA32;
    for (auto _ : state)
        if (IMG_PageAlphaPlace(dst, nullptr, src, 0, 0, perPixel ? 255 : 96, perPixel ? IMG_ALPHA_USE_SOURCE : 0) != 0)
            state.SkipWithError("alpha place");
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
}

// The baseline: memcpy of a 24-bit page's bytes between two blocks touched before (warm), or
// into a block new from the system every time (fresh).
void BM_Memcpy(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const size_t bytes = PageBytes(24);
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0xA5);
    for (auto _ : state) {
        uint8_t* block = ModeOf(state) == MemoryMode::Fresh ? static_cast<uint8_t*>(std::malloc(bytes)) : to.data();
        std::memcpy(block, from.data(), bytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        if (ModeOf(state) == MemoryMode::Fresh) std::free(block);
    }
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(BM_Blend)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t blend : {IMG_BLEND_MULTIPLY, IMG_BLEND_SCREEN, IMG_BLEND_OVERLAY, IMG_BLEND_COLOR_DODGE, IMG_BLEND_SOFT_LIGHT})
            b->Args({mode, blend});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_AlphaPlace)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) b->Args({mode, format});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Pages stay in memory, as the peers' arrays do.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    // A blend reads two pages and writes one, where memcpy reads one and writes one.
    const std::vector<Goal> goals = {
        {"blend multiply within 2x memcpy of a page (warm)", "BM_Blend/0/1/real_time", "BM_Memcpy/0/real_time", 2.0},
        {"blend screen within 2x memcpy of a page (warm)", "BM_Blend/0/2/real_time", "BM_Memcpy/0/real_time", 2.0},
        {"blend overlay within 3x memcpy of a page (warm)", "BM_Blend/0/7/real_time", "BM_Memcpy/0/real_time", 3.0},
        {"constant-opacity alpha placing within 2x memcpy of a page (warm)", "BM_AlphaPlace/0/5/real_time",
         "BM_Memcpy/0/real_time", 2.0},
    };
    return RunWithGoals(argc, argv, goals, {});
}
