// bench_tile.cpp: tiling a 256 x 256 tile over a 4000 x 3000 page in both memory modes: 24-bit
// onto 24-bit beside memcpy of the page's bytes (what streaming the page out costs at least), and
// as figures a 32-bit tile mixed onto a 32-bit page, a tile at an opacity and a 1-bit tile.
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

constexpr uint32_t kWidth = 4000, kHeight = 3000, kTile = 256;

uint64_t PageBytes(uint32_t bpp) { return uint64_t((kWidth * bpp + 31) / 32 * 4) * kHeight; }

// The bytes peers_tile.py makes: byte i is the top byte of h = i * 2654435761, h ^= h >> 15.
uint8_t HashByte(uint32_t i) {
    uint32_t h = i * 2654435761u;
    h ^= h >> 15;
    return uint8_t(h >> 24);
}

// A page whose pixel bytes, row after row without padding, are the hash bytes.
IMG_PAGE HashedPage(uint32_t w, uint32_t h, uint32_t format) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(w, h, format, 0, &page) < 0) return nullptr;
    static const uint32_t bits[] = {0, 1, 8, 8, 16, 24, 32};
    DBitsData lock{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &lock) < 0) return page;
    const uint32_t rowBytes = (w * bits[format] + 7) / 8;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) lock.bits[ptrdiff_t(y) * lock.pitch + x] = HashByte(y * rowBytes + x);
    (void)IMG_PageUnlockBlock(page, &lock);
    return page;
}

struct TileCase {
    const char* name;
    uint32_t dstFormat, srcFormat, opacity, flags;
};
constexpr TileCase kTileCases[] = {
    {"BM_Tile24", IMG_PIXFMT_BGR24, IMG_PIXFMT_BGR24, 255, 0},
    {"BM_Tile32Mixed", IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32, 255, IMG_PLACE_USE_ALPHA},
    {"BM_AlphaTile24", IMG_PIXFMT_BGR24, IMG_PIXFMT_BGR24, 128, 0},
    {"BM_Tile1On24", IMG_PIXFMT_BGR24, IMG_PIXFMT_INDEXED1, 255, 0},
};

// Warm: the destination is a page tiled before. Fresh: a new page for every run, made (and
// filled by its creator) outside the timing, as placing's benchmarks have it; tiling makes no
// large block of its own.
void Tile(benchmark::State& state, TileCase c, MemoryMode mode) {
    UseMemoryMode(mode);
    IMG_PAGE src = HashedPage(kTile, kTile, c.srcFormat);
    IMG_PAGE dst = mode == MemoryMode::Warm ? HashedPage(kWidth, kHeight, c.dstFormat) : nullptr;
    const int32_t offset[2] = {37, 101};
    for (auto _ : state) {
        if (mode == MemoryMode::Fresh) {
            state.PauseTiming();
            IMG_PageDestroy(dst);
            dst = nullptr;
            if (IMG_PageCreateNew(kWidth, kHeight, c.dstFormat, 0, &dst) < 0) state.SkipWithError("page");
            state.ResumeTiming();
        }
        if (IMG_PageAlphaTile(dst, nullptr, src, nullptr, offset, uint8_t(c.opacity), c.flags) != 0)
            state.SkipWithError("tile");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
}

// The streaming limit: memcpy of the page's bytes from a block of the page's size into one
// copied into before (warm), or into a new block for every run, filled outside the timing as a
// new page is by its creator (fresh).
void Memcpy(benchmark::State& state, uint32_t bpp, MemoryMode mode) {
    UseMemoryMode(mode);
    const size_t bytes = PageBytes(bpp);
    std::vector<uint8_t> from(bytes, 0x5A), to(mode == MemoryMode::Warm ? bytes : 0, 0xA5);
    for (auto _ : state) {
        void* block = to.data();
        if (mode == MemoryMode::Fresh) {
            state.PauseTiming();
            block = std::malloc(bytes);
            std::memset(block, 0xA5, bytes);
            state.ResumeTiming();
        }
        std::memcpy(block, from.data(), bytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        if (mode == MemoryMode::Fresh) {
            state.PauseTiming();
            std::free(block);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

}  // namespace

int main(int argc, char** argv) {
    // Pages stay in memory, as the peers' arrays do.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    // Fresh first: the warm runs leave large free blocks in the heap, which the allocator would
    // hand out again (touched) to the fresh ones.
    for (MemoryMode mode : {MemoryMode::Fresh, MemoryMode::Warm}) {
        const std::string suffix = std::string("/") + MemoryModeName(mode);
        for (const TileCase& c : kTileCases)
            benchmark::RegisterBenchmark((c.name + suffix).c_str(), Tile, c, mode)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark(("BM_Memcpy/24" + suffix).c_str(), Memcpy, 24u, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    std::vector<Goal> goals;
    for (const char* mode : {"warm", "fresh"}) {
        const std::string m = mode;
        goals.push_back({"tile 24-bit onto 24-bit within memcpy of the page, " + m, "BM_Tile24/" + m + "/real_time",
                         "BM_Memcpy/24/" + m + "/real_time", 1.0});
    }
    return RunWithGoals(argc, argv, goals, {});
}
