// bench_compose.cpp: placing on 4000 x 3000 pages in both memory modes: same-format copies beside
// memcpy of the same bytes, the channel moves 24-bit onto 32-bit and back, over-compositing beside
// Pillow's alpha_composite on the same pixels, and the converting cases 32-bit onto 24-bit with
// alpha and 8-bit indexed onto 24-bit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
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

// Warm: the destination is a page placed onto before. Fresh: a new page for every run, made (and
// filled by its creator) outside the timing; placing allocates nothing of its own.
void Place(benchmark::State& state, uint32_t dstFormat, uint32_t dstBpp, uint32_t srcFormat, uint32_t srcBpp,
           uint32_t flags, MemoryMode mode) {
    UseMemoryMode(mode);
    IMG_PAGE src = HashedPage(srcFormat, srcBpp, 1);
    IMG_PAGE dst = mode == MemoryMode::Warm ? HashedPage(dstFormat, dstBpp, 2) : nullptr;
    RECT all{0, 0, int32_t(kWidth), int32_t(kHeight)};
    for (auto _ : state) {
        if (mode == MemoryMode::Fresh) {
            state.PauseTiming();
            IMG_PageDestroy(dst);
            dst = nullptr;
            if (IMG_PageCreateNew(kWidth, kHeight, dstFormat, 0, &dst) < 0) state.SkipWithError("page");
            state.ResumeTiming();
        }
        if (IMG_PagePlace(dst, &all, src, 0, 0, flags) != 0) state.SkipWithError("place");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
}

struct PlaceCase {
    const char* name;
    uint32_t dstFormat, dstBpp, srcFormat, srcBpp, flags;
};
constexpr PlaceCase kPlaceCases[] = {
    {"BM_Place24On24", IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_BGR24, 24, 0},
    {"BM_Place32On32", IMG_PIXFMT_BGRA32, 32, IMG_PIXFMT_BGRA32, 32, 0},
    {"BM_Place24On32", IMG_PIXFMT_BGRA32, 32, IMG_PIXFMT_BGR24, 24, 0},
    {"BM_Place32On24", IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_BGRA32, 32, 0},
    {"BM_OverComposite32", IMG_PIXFMT_BGRA32, 32, IMG_PIXFMT_BGRA32, 32, IMG_PLACE_USE_ALPHA},
    {"BM_Place32On24Alpha", IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_BGRA32, 32, IMG_PLACE_USE_ALPHA},
    {"BM_PlaceIndexed8On24", IMG_PIXFMT_BGR24, 24, IMG_PIXFMT_INDEXED8, 8, 0},
};

// The baseline of a same-format copy: memcpy of the page's bytes from a warm block into one
// copied into before (warm), or into a new block for every run that, as a new page is by its
// creator, was filled outside the timing (fresh).
void BM_Memcpy(benchmark::State& state, uint32_t bpp, MemoryMode mode) {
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

#ifndef VLM_BENCH_DIR
#  define VLM_BENCH_DIR "bench"
#endif

// Over-compositing beside Pillow: the best of five runs each, on the same bytes, both sides in
// the same memory mode (Pillow makes a new image for its result; placing makes nothing).
bool FasterThanPillow(MemoryMode mode, std::string& figure) {
    UseMemoryMode(mode);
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
    std::string command =
        std::string("/usr/bin/python3 ") + VLM_BENCH_DIR + "/alpha_composite_pil.py 5 " + MemoryModeName(mode);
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

int main(int argc, char** argv) {
    // Fresh first: the warm runs leave large free blocks in the heap, which the allocator would
    // hand out again (touched) to the fresh ones.
    for (MemoryMode mode : {MemoryMode::Fresh, MemoryMode::Warm}) {
        const std::string suffix = std::string("/") + MemoryModeName(mode);
        for (const PlaceCase& c : kPlaceCases)
            benchmark::RegisterBenchmark((c.name + suffix).c_str(), Place, c.dstFormat, c.dstBpp, c.srcFormat, c.srcBpp,
                                         c.flags, mode)
                ->Unit(benchmark::kMillisecond);
        for (uint32_t bpp : {24u, 32u})
            benchmark::RegisterBenchmark(("BM_Memcpy/" + std::to_string(bpp) + suffix).c_str(), BM_Memcpy, bpp, mode)
                ->Unit(benchmark::kMillisecond);
    }
    std::vector<Goal> goals;
    for (const char* mode : {"warm", "fresh"}) {
        const std::string m = mode;
        goals.push_back({"place 24-bit onto 24-bit within 10% of memcpy, " + m, "BM_Place24On24/" + m, "BM_Memcpy/24/" + m, 1.10});
        goals.push_back({"place 32-bit onto 32-bit within 10% of memcpy, " + m, "BM_Place32On32/" + m, "BM_Memcpy/32/" + m, 1.10});
    }
    std::vector<Check> checks = {
        {"over-compositing 32-bit onto 32-bit >= 1.25x Pillow's alpha_composite, warm",
         [](std::string& figure) { return FasterThanPillow(MemoryMode::Warm, figure); }},
        {"over-compositing 32-bit onto 32-bit >= 1.25x Pillow's alpha_composite, fresh",
         [](std::string& figure) { return FasterThanPillow(MemoryMode::Fresh, figure); }},
    };
    return RunWithGoals(argc, argv, goals, checks);
}
