// bench_convert.cpp: whole-page conversions beside a copy of the bytes they write, in both memory
// modes, and colour reduction to 256 colours with and without diffusion, on a 4000 x 3000
// photograph-like page. bench/peers.py runs the reduction beside ImageMagick and Pillow,
// bench/peers_convert.py the conversions beside OpenCV and numpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <cstring>
#include <string>
#include <vector>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

uint64_t PageBytes(uint32_t bpp) { return uint64_t((kWidth * bpp + 31) / 32 * 4) * kHeight; }

// The same picture as peers.py makes: a smooth gradient per channel with hashed noise of
// -16..15, so that it has the many near colours of a photograph.
uint8_t Channel(uint32_t x, uint32_t y, uint32_t c) {
    uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
    h *= 0x9E3779B1u;
    const int noise = int(h >> 27) - 16;
    int v = c == 0 ? int(x * 255 / (kWidth - 1)) : c == 1 ? int(y * 255 / (kHeight - 1)) : int((x + y) * 255 / (kWidth + kHeight));
    v += noise;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A page of the picture in format 5 or 6 (alpha 255), made once and copied for every run.
IMG_PAGE MakePhoto(uint32_t format) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, format, 0, &page) < 0) return nullptr;
    const uint32_t n = format == IMG_PIXFMT_BGRA32 ? 4 : 3;
    DBitsData bits{};
    IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits);
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = bits.bits + int64_t(y) * bits.pitch;
        for (uint32_t x = 0; x < kWidth; ++x) {
            // Pages hold B, G, R: channel 2 (the diagonal) is blue, channel 0 red.
            row[x * n] = Channel(x, y, 2), row[x * n + 1] = Channel(x, y, 1), row[x * n + 2] = Channel(x, y, 0);
            if (n == 4) row[x * n + 3] = 255;
        }
    }
    IMG_PageUnlockBlock(page, &bits);
    return page;
}

IMG_PAGE CopyOf(IMG_PAGE master, uint32_t format) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, format, 0, &page) < 0) return nullptr;
    DBitsData from{}, to{};
    IMG_PageLockBlock(master, nullptr, DLOCK_READ, &from);
    IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &to);
    std::memcpy(to.bits, from.bits, PageBytes(format == IMG_PIXFMT_BGRA32 ? 32 : 24));
    IMG_PageUnlockBlock(page, &to);
    IMG_PageUnlockBlock(master, &from);
    return page;
}

IMG_PAGE Master(uint32_t format) {
    static IMG_PAGE masters[7] = {};
    if (!masters[format]) masters[format] = MakePhoto(format);
    return masters[format];
}

// A fresh copy of the picture is made outside the timing for every conversion.
template <class Work>
void OnFreshCopies(benchmark::State& state, uint32_t format, Work work) {
    IMG_PAGE master = Master(format);
    for (auto _ : state) {
        state.PauseTiming();
        IMG_PAGE page = CopyOf(master, format);
        state.ResumeTiming();
        if (work(page) < 0) state.SkipWithError("conversion failed");
        state.PauseTiming();
        IMG_PageDestroy(page);
        state.ResumeTiming();
    }
}

// A conversion's new frame buffer comes from memory touched before (warm) or fresh from the
// system (fresh), as the mode says.
void BM_Convert(benchmark::State& state, uint32_t from, uint32_t to, MemoryMode mode) {
    UseMemoryMode(mode);
    OnFreshCopies(state, from, [&](IMG_PAGE page) { return IMG_PageConvertToFormat(page, to); });
    state.SetBytesProcessed(int64_t(state.iterations() * PageBytes(to == 3 ? 8 : to == 5 ? 24 : 32)));
}

// The baseline of a conversion: its output bytes copied into a block that, as the converter's new
// frame buffer, is one touched before (warm) or a fresh one that has to be paged in (fresh).
void BM_MemcpyOutput(benchmark::State& state, uint32_t bpp, MemoryMode mode) {
    UseMemoryMode(mode);
    const size_t bytes = PageBytes(bpp);
    std::vector<uint8_t> source(bytes, 0x5A), warm(mode == MemoryMode::Warm ? bytes : 0, 0xA5);
    for (auto _ : state) {
        void* block = mode == MemoryMode::Warm ? warm.data() : std::malloc(bytes);
        std::memcpy(block, source.data(), bytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        if (mode == MemoryMode::Fresh) std::free(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

void BM_Reduce256(benchmark::State& state) {
    UseMemoryMode(MemoryMode::Fresh);
    const uint32_t dither = uint32_t(state.range(0));
    OnFreshCopies(state, IMG_PIXFMT_BGR24, [&](IMG_PAGE page) { return IMG_PageReduceColors(page, 256, nullptr, dither); });
    state.SetLabel(dither ? "Floyd-Steinberg" : "nearest colour");
}

}  // namespace

// BM_Convert/<from>/<to>/<mode> and BM_MemcpyOutput/<bits>/<mode>, registered in main.
BENCHMARK(BM_Reduce256)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// peers.py times other libraries on the same picture: --ppm FILE writes it and ends.
int WritePpm(const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < 3; ++c) row[x * 3 + c] = Channel(x, y, c);
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--ppm") == 0) return WritePpm(argv[2]);
    struct Pair {
        uint32_t from, to, outputBits;
    } pairs[] = {{5, 6, 32}, {6, 5, 24}, {5, 3, 8}};
    // Fresh first: the warm runs leave large free blocks in the heap, which the allocator would
    // hand out again (touched) to the fresh ones.
    for (MemoryMode mode : {MemoryMode::Fresh, MemoryMode::Warm}) {
        const std::string suffix = std::string("/") + MemoryModeName(mode);
        for (const Pair& p : pairs)
            benchmark::RegisterBenchmark(("BM_Convert/" + std::to_string(p.from) + "/" + std::to_string(p.to) + suffix).c_str(),
                                         BM_Convert, p.from, p.to, mode)
                ->Unit(benchmark::kMillisecond);
        for (uint32_t bits : {32u, 24u, 8u})
            benchmark::RegisterBenchmark(("BM_MemcpyOutput/" + std::to_string(bits) + suffix).c_str(), BM_MemcpyOutput,
                                         bits, mode)
                ->Unit(benchmark::kMillisecond);
    }
    // Fresh: at least 40% of the copy's speed (at most 2.5 times its time), page faults on both
    // sides. Warm: the computation alone, at most 1.25 times a copy of the larger of its input and
    // its output, which is what bounds it once the memory is touched.
    std::vector<Goal> goals = {
        {"24-bit to 32-bit at >= 40% of memcpy speed, fresh", "BM_Convert/5/6/fresh", "BM_MemcpyOutput/32/fresh", 2.5},
        {"32-bit to 24-bit at >= 40% of memcpy speed, fresh", "BM_Convert/6/5/fresh", "BM_MemcpyOutput/24/fresh", 2.5},
        {"24-bit to gray at >= 40% of memcpy speed, fresh", "BM_Convert/5/3/fresh", "BM_MemcpyOutput/8/fresh", 2.5},
        {"24-bit to 32-bit within 1.25x a copy of its output, warm", "BM_Convert/5/6/warm", "BM_MemcpyOutput/32/warm", 1.25},
        {"32-bit to 24-bit within 1.25x a copy of its input, warm", "BM_Convert/6/5/warm", "BM_MemcpyOutput/32/warm", 1.25},
        {"24-bit to gray within 1.25x a copy of its input, warm", "BM_Convert/5/3/warm", "BM_MemcpyOutput/24/warm", 1.25},
    };
    return RunWithGoals(argc, argv, goals, {});
}
