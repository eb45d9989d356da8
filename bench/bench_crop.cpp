// bench_crop.cpp: crop and content-box finding of a 4000 x 3000 24-bit page, in memory and in a
// swap file, in both memory modes, each beside memcpy of the bytes it reads; and the peak memory
// of both on a page held in a swap file.
#include <benchmark/benchmark.h>


#include <cstdlib>
#include <cstring>
#include <string>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000, kMargin = 100;
constexpr int32_t kInner = int32_t(kMargin);
// The crop keeps the page but its 100-pixel margins; the finder's page has such margins in white.
constexpr RECT kCrop{kInner, kInner, int32_t(kWidth) - kInner, int32_t(kHeight) - kInner};
constexpr size_t kCropBytes = size_t(kWidth - 2 * kMargin) * 3 * (kHeight - 2 * kMargin);
// What the finder reads of the page with margins: the margin rows above and below whole (with
// the first content row from each end up to its first content pixel and back from its last),
// then the rows between only in their margins.
constexpr size_t kMarginBytes = size_t(kMargin) * 2 * kWidth * 3 + size_t(kHeight - 2 * kMargin - 2) * 2 * kMargin * 3 +
                                size_t(2) * 2 * kMargin * 3;
constexpr size_t kPageBytes = size_t(kWidth) * 3 * kHeight;

enum Where : int64_t { kMemory = 0, kSwapFile = 1 };
enum Content : int64_t { kHashed = 0, kFramed = 1, kUniform = 2 };

// A page of hashed bytes, framed by white margins or all white, in memory or in a swap file.
IMG_PAGE MakePage(Where where, Content content) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0xFFFFFF, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth * 3; ++x) {
            const bool inner = x >= kMargin * 3 && x < (kWidth - kMargin) * 3 && y >= kMargin && y < kHeight - kMargin;
            const uint32_t h = (y * kWidth * 3 + x) * 2654435761u;
            uint8_t v = uint8_t((h ^ (h >> 15)) >> 24);
            if (content == kUniform || (content == kFramed && !inner)) v = 0xFF;
            if (content == kFramed && inner && v == 0xFF) v = 0xFE;
            bits.bits[ptrdiff_t(y) * bits.pitch + x] = v;
        }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    if (where == kSwapFile) {
        if (IMG_PageSetSwapParamsA(page, "/tmp/", 0x400000, 0x10000, 1) < 0 || IMG_PageSwapToDisk(page, 1) < 0) return nullptr;
    }
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }
Where WhereOf(const benchmark::State& state) { return Where(state.range(1)); }

void Label(benchmark::State& state, size_t bytes) {
    state.SetLabel(std::string(MemoryModeName(ModeOf(state))) + (WhereOf(state) == kSwapFile ? ", swap file" : ", memory"));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// Args: memory mode (0 warm, 1 fresh), where the page is. Each crop starts from a copy made
// outside the timing.
void BM_Crop(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = MakePage(WhereOf(state), kHashed);
    for (auto _ : state) {
        state.PauseTiming();
        IMG_PAGE copy = nullptr;
        if (IMG_PageClone(page, &copy, nullptr) < 0) state.SkipWithError("clone");
        // A clone comes in memory: back to a swap file, so that the crop reads one and writes one.
        if (WhereOf(state) == kSwapFile &&
            (IMG_PageSetSwapParamsA(copy, "/tmp/", 0x400000, 0x10000, 1) < 0 || IMG_PageSwapToDisk(copy, 1) < 0))
            state.SkipWithError("swap");
        state.ResumeTiming();
        if (IMG_PageCrop(copy, &kCrop) != 0) state.SkipWithError("crop");
        state.PauseTiming();
        IMG_PageDestroy(copy);
        state.ResumeTiming();
    }
    Label(state, kCropBytes);
    IMG_PageDestroy(page);
}

// Args: memory mode, where, content (framed: margins to find; uniform: every byte read).
void BM_FindCropBox(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const Content content = Content(state.range(2));
    IMG_PAGE page = MakePage(WhereOf(state), content);
    const RECT want = content == kFramed ? kCrop : RECT{0, 0, int32_t(kWidth), int32_t(kHeight)};
    for (auto _ : state) {
        RECT box{};
        if (IMG_PageFindCropBox(page, &box, 0xFFFFFF, 0) != 0) state.SkipWithError("find");
        if (box.left != want.left || box.top != want.top || box.right != want.right || box.bottom != want.bottom)
            state.SkipWithError("wrong box");
        benchmark::DoNotOptimize(box);
    }
    Label(state, content == kFramed ? kMarginBytes : kPageBytes);
    IMG_PageDestroy(page);
}

// The baseline: memcpy of as many bytes as the operation reads into a block made in the same
// memory mode (fresh: new from the system every time, as the crop's frame buffer is).
// Args: memory mode, bytes.
void BM_Memcpy(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const size_t bytes = size_t(state.range(1));
    uint8_t* from = static_cast<uint8_t*>(std::malloc(bytes));
    std::memset(from, 0x5A, bytes);
    for (auto _ : state) {
        uint8_t* to = static_cast<uint8_t*>(std::malloc(bytes));
        std::memcpy(to, from, bytes);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        std::free(to);
    }
    std::free(from);
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// The finder's baseline on the framed page: memcpy of the very ranges it reads, out of a block
// of the page's size (so they come from memory, not the cache, as the page's do), into one block.
void BM_MemcpyMargins(benchmark::State& state) {
    const size_t pitch = size_t(kWidth) * 3, margin = size_t(kMargin) * 3;
    uint8_t* from = static_cast<uint8_t*>(std::malloc(kPageBytes));
    uint8_t* to = static_cast<uint8_t*>(std::malloc(kMarginBytes));
    std::memset(from, 0x5A, kPageBytes);
    std::memset(to, 0xA5, kMarginBytes);
    for (auto _ : state) {
        uint8_t* out = to;
        auto copy = [&](size_t offset, size_t n) { std::memcpy(out, from + offset, n), out += n; };
        copy(0, pitch * kMargin);
        for (size_t y = kMargin; y < kHeight - kMargin; ++y) {
            copy(y * pitch, margin);
            copy(y * pitch + pitch - margin, margin);
        }
        copy((kHeight - kMargin) * pitch, pitch * kMargin);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    std::free(from);
    std::free(to);
    state.SetBytesProcessed(int64_t(state.iterations() * kMarginBytes));
}

void Modes(benchmark::internal::Benchmark* b, std::vector<int64_t> lasts) {
    for (int64_t where : {kMemory, kSwapFile})
        for (int64_t mode : {0, 1})
            for (int64_t last : lasts) b->Args({mode, where, last});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Finds the box of and crops a page held in a swap file (a 64 KiB window), into a result in a
// swap file too, and answers how much the peak resident memory grew meanwhile. Run before
// anything else has made a large block, so that the peak is this work's.
std::string g_swapFigure;
bool g_swapOk = false;

void MeasureSwapped() {
    const SwapEverything swapped("vlm_bench_crop", 0x10000);
    if (!swapped.Ok()) return;
    const long before = PeakResidentKiB();
    IMG_PAGE page = nullptr;
    bool ok = IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0xFFFFFF, &page) >= 0;
    ok = ok && IMG_PageSetPixel(page, kMargin, kMargin, 0, 0) >= 0 &&
         IMG_PageSetPixel(page, kWidth - kMargin - 1, kHeight - kMargin - 1, 0, 0) >= 0;
    RECT box{};
    ok = ok && IMG_PageFindCropBox(page, &box, 0xFFFFFF, 0) == 0 && box.left == kCrop.left && box.top == kCrop.top &&
         box.right == kCrop.right && box.bottom == kCrop.bottom;
    uint32_t inMemory = 1;
    ok = ok && IMG_PageCrop(page, &box) == 0 && IMG_PageIsInMemory(page, &inMemory) == 0 && !inMemory;
    IMG_PageDestroy(page);
    // Against the 36 MB page and its 32 MB crop: the rows in flight, not the page.
    g_swapOk = ok && PeakResidentKiB() - before < 16 * 1024;
    g_swapFigure = "peak resident growth " + std::to_string((PeakResidentKiB() - before) / 1024) + " MiB" + (ok ? "" : " (failed)");
}

}  // namespace

BENCHMARK(BM_Crop)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t where : {kMemory, kSwapFile})
        for (int64_t mode : {0, 1}) b->Args({mode, where});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_FindCropBox)->Apply([](benchmark::internal::Benchmark* b) { Modes(b, {kFramed, kUniform}); });
BENCHMARK(BM_MemcpyMargins)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t bytes : {int64_t(kCropBytes), int64_t(kPageBytes)}) b->Args({mode, bytes});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});

int main(int argc, char** argv) {
    MeasureSwapped();
    // Pages stay in memory up to 1 GiB, as the peers' arrays do (the swap-file cases move theirs).
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    const std::string crop = std::to_string(kCropBytes), page = std::to_string(kPageBytes);
    std::vector<Goal> goals = {
        {"crop in memory within 2x memcpy of its bytes (warm)", "BM_Crop/0/0/real_time", "BM_Memcpy/0/" + crop + "/real_time", 2.0},
        {"find-crop-box of a framed page within 2x memcpy of what it reads (warm)", "BM_FindCropBox/0/0/1/real_time",
         "BM_MemcpyMargins/real_time", 2.0},
        {"find-crop-box of a uniform page within 2x memcpy of the page (warm)", "BM_FindCropBox/0/0/2/real_time",
         "BM_Memcpy/0/" + page + "/real_time", 2.0},
    };
    const std::vector<Check> checks = {
        {"finding the box of and cropping a swap-file page keeps less than 16 MiB resident", [](std::string& figure) {
             figure = g_swapFigure;
             return g_swapOk;
         }},
    };
    return RunWithGoals(argc, argv, goals, checks);
}
