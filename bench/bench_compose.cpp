// bench_compose.cpp: placing on 4000 x 3000 pages: same-format copies beside memcpy of the same
// bytes, over-compositing beside Pillow's alpha_composite on the same pixels, and the converting
// cases 32-bit onto 24-bit with alpha and 8-bit indexed onto 24-bit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "goals.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

uint64_t PageBytes(uint32_t bpp) { return uint64_t((kWidth * bpp + 31) / 32 * 4) * kHeight; }

// The bytes alpha_composite_pil.py makes: byte i is the top byte of a hash of i.
uint8_t HashByte(uint32_t i, uint32_t seed) {
    uint32_t h = (i + seed * 0x9E3779B9u) * 2654435761u;
    h ^= h >> 15;
    return uint8_t(h >> 24);
}

// A page whose pixel bytes, row after row without padding, are the hash bytes of seed.
IMG_PAGE HashedPage(uint32_t format, uint32_t bpp, uint32_t seed) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, format, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits);
    const uint32_t rowBytes = kWidth * bpp / 8;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) bits.bits[ptrdiff_t(y) * bits.pitch + x] = HashByte(y * rowBytes + x, seed);
    IMG_PageUnlockBlock(page, &bits);
    if (format == IMG_PIXFMT_INDEXED8) {
        RGBQUAD pal[256];
        for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{HashByte(i, 7), HashByte(i, 8), HashByte(i, 9), 0};
        IMG_PageSetPalette(page, pal, 256);
    }
    return page;
}

void Place(benchmark::State& state, uint32_t dstFormat, uint32_t dstBpp, uint32_t srcFormat, uint32_t srcBpp,
           uint32_t flags) {
    IMG_PAGE dst = HashedPage(dstFormat, dstBpp, 2), src = HashedPage(srcFormat, srcBpp, 1);
    RECT all{0, 0, int32_t(kWidth), int32_t(kHeight)};
    for (auto _ : state)
        if (IMG_PagePlace(dst, &all, src, 0, 0, flags) != 0) state.SkipWithError("place");
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
}

void BM_Place24On24(benchmark::State& s) { Place(s, IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_BGR24, 24, 0); }
void BM_Place32On32(benchmark::State& s) { Place(s, IMG_PIXFMT_BGRA32, 32, IMG_PIXFMT_BGRA32, 32, 0); }
void BM_OverComposite32(benchmark::State& s) {
    Place(s, IMG_PIXFMT_BGRA32, 32, IMG_PIXFMT_BGRA32, 32, IMG_PLACE_USE_ALPHA);
}
void BM_Place32On24Alpha(benchmark::State& s) {
    Place(s, IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_BGRA32, 32, IMG_PLACE_USE_ALPHA);
}
void BM_PlaceIndexed8On24(benchmark::State& s) { Place(s, IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_INDEXED8, 8, 0); }

// The baseline of a same-format copy: memcpy of the page's bytes between two warm blocks.
void BM_Memcpy(benchmark::State& state) {
    size_t bytes = PageBytes(uint32_t(state.range(0)));
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0xA5);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

#ifndef VLM_BENCH_DIR
#  define VLM_BENCH_DIR "bench"
#endif

// Over-compositing beside Pillow: the best of five runs each, on the same bytes.
bool FasterThanPillow(std::string& figure) {
    IMG_PAGE dst = HashedPage(IMG_PIXFMT_BGRA32, 32, 2), src = HashedPage(IMG_PIXFMT_BGRA32, 32, 1);
    RECT all{0, 0, int32_t(kWidth), int32_t(kHeight)};
    double ours = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto t = std::chrono::steady_clock::now();
        IMG_PagePlace(dst, &all, src, 0, 0, IMG_PLACE_USE_ALPHA);
        ours = std::min(ours, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
    std::string command = std::string("/usr/bin/python3 ") + VLM_BENCH_DIR + "/alpha_composite_pil.py 5";
    FILE* pipe = popen(command.c_str(), "r");
    double pillow = 0;
    char line[256];
    while (pipe && std::fgets(line, sizeof line, pipe)) pillow = std::atof(line);
    if (pipe) pclose(pipe);
    char text[160];
    if (pillow <= 0) {
        std::snprintf(text, sizeof text, "ours %.1f ms; Pillow did not run (python3-pil)", ours);
        figure = text;
        return false;
    }
    std::snprintf(text, sizeof text, "ours %.1f ms, Pillow %.1f ms: %.2fx (goal 1.25x)", ours, pillow, pillow / ours);
    figure = text;
    return pillow / ours >= 1.25;
}

}  // namespace

BENCHMARK(BM_Place24On24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Place32On32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OverComposite32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Place32On24Alpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlaceIndexed8On24)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    std::vector<Goal> goals = {
        {"place 24-bit onto 24-bit at >= 80% of memcpy speed", "BM_Place24On24", "BM_Memcpy/24", 1.25},
        {"place 32-bit onto 32-bit at >= 80% of memcpy speed", "BM_Place32On32", "BM_Memcpy/32", 1.25},
    };
    std::vector<Check> checks = {
        {"over-compositing 32-bit onto 32-bit >= 1.25x Pillow's alpha_composite", FasterThanPillow},
    };
    return RunWithGoals(argc, argv, goals, checks);
}
