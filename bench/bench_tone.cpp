// bench_tone.cpp: the tone adjustments, histograms and colour counts of a 4000 x 3000 24-bit page
// in both memory modes, one thread: a lookup table on every byte beside memcpy of the page (and
// libvips' maplut where libvips is installed), brightness-contrast-gamma in one table, the hue,
// lightness and saturation adjustment, the four histograms and the colour count. The Python
// peers (OpenCV, Pillow, numpy) are in peers_tone.py.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

#ifdef VLM_BENCH_VIPS
#  include <vips/vips.h>
#endif

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr size_t kPageBytes = size_t(kWidth) * 3 * kHeight;

// Hashed bytes, as the peers' picture (peers_rotate.py): byte i is the top byte of
// h = i * 2654435761, h ^= h >> 15, rows in the order of the page's memory.
void Hashed(uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint32_t h = uint32_t(i) * 2654435761u;
        bytes[i] = uint8_t((h ^ (h >> 15)) >> 24);
    }
}

IMG_PAGE MakePage() {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    uint8_t* all = static_cast<uint8_t*>(std::malloc(kPageBytes));
    Hashed(all, kPageBytes);
    for (uint32_t y = 0; y < kHeight; ++y) std::memcpy(bits.bits + ptrdiff_t(y) * bits.pitch, all + size_t(y) * kWidth * 3, kWidth * 3);
    std::free(all);
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

void Label(benchmark::State& state) {
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes));
}

// The page changes under every run; a permutation keeps it as busy as hashed bytes.
struct Permutation {
    uint8_t t[3][256];
    Permutation() {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 256; ++i) t[k][i] = uint8_t((i * (2 * k + 5) + 17 * k + 3) & 0xFF);
    }
};

template <class Call>
void RunOnPage(benchmark::State& state, Call&& call) {
    UseMemoryMode(ModeOf(state));
    IMG_PAGE page = MakePage();
    if (!page) state.SkipWithError("page");
    for (auto _ : state)
        if (call(page) < 0) state.SkipWithError("call");
    Label(state);
    IMG_PageDestroy(page);
}

void BM_FilterTable(benchmark::State& state) {
    const Permutation p;
    RunOnPage(state, [&](IMG_PAGE page) { return IMG_PageFilterTable(page, nullptr, p.t[0], p.t[1], p.t[2]); });
}

void BM_Correction(benchmark::State& state) {
    RunOnPage(state, [](IMG_PAGE page) { return IMG_PageCorrection(page, 10, 10, 10, 1.2, 1.2, 1.2, 1.5, 1.5, 1.5, nullptr); });
}

void BM_AdjustHls(benchmark::State& state) {
    RunOnPage(state, [](IMG_PAGE page) { return IMG_PageAdjustHLS(page, nullptr, 30, 0.1, 0.2); });
}

// Args: memory mode, with the luminance (1) or the three colour channels only (0).
void BM_Histogram(benchmark::State& state) {
    static uint32_t bins[4][256];
    const bool luminance = state.range(1) != 0;
    RunOnPage(state, [&](IMG_PAGE page) {
        return IMG_PageGetHistogramm(page, nullptr, bins[0], bins[1], bins[2], luminance ? bins[3] : nullptr);
    });
}

void BM_CountColors(benchmark::State& state) {
    uint32_t count = 0;
    RunOnPage(state, [&](IMG_PAGE page) { return IMG_PageCountColors(page, nullptr, &count); });
}

// The streaming limit: memcpy of the page's bytes into a block made in the same memory mode.
void BM_Memcpy(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    uint8_t* from = static_cast<uint8_t*>(std::malloc(kPageBytes));
    Hashed(from, kPageBytes);
    for (auto _ : state) {
        uint8_t* to = static_cast<uint8_t*>(std::malloc(kPageBytes));
        std::memcpy(to, from, kPageBytes);
        benchmark::DoNotOptimize(to);
        benchmark::ClobberMemory();
        std::free(to);
    }
    std::free(from);
    Label(state);
}

#ifdef VLM_BENCH_VIPS
// libvips' maplut of the same bytes through the same three tables into memory, one thread, no
// operation cache.
void BM_VipsMaplut(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    uint8_t* from = static_cast<uint8_t*>(std::malloc(kPageBytes));
    Hashed(from, kPageBytes);
    const Permutation p;
    uint8_t lutBytes[256 * 3];
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) lutBytes[i * 3 + k] = p.t[k][i];
    VipsImage* lut = vips_image_new_from_memory(lutBytes, sizeof lutBytes, 256, 1, 3, VIPS_FORMAT_UCHAR);
    VipsImage* in = vips_image_new_from_memory(from, kPageBytes, kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    if (!lut || !in) state.SkipWithError("vips image");
    for (auto _ : state) {
        VipsImage* out = nullptr;
        if (vips_maplut(in, &out, lut, nullptr)) state.SkipWithError("maplut");
        size_t size = 0;
        void* bytes = vips_image_write_to_memory(out, &size);
        if (!bytes || size != kPageBytes) state.SkipWithError("write");
        benchmark::DoNotOptimize(bytes);
        g_free(bytes);
        g_object_unref(out);
    }
    g_object_unref(in);
    g_object_unref(lut);
    std::free(from);
    Label(state);
}
#endif

void Modes(benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1}) b->Args({mode});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_FilterTable)->Apply(Modes);
BENCHMARK(BM_Correction)->Apply(Modes);
BENCHMARK(BM_AdjustHls)->Apply(Modes);
BENCHMARK(BM_Histogram)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t luminance : {0, 1}) b->Args({mode, luminance});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_CountColors)->Apply(Modes);
BENCHMARK(BM_Memcpy)->Apply(Modes);
#ifdef VLM_BENCH_VIPS
BENCHMARK(BM_VipsMaplut)->Apply(Modes);
#endif

int main(int argc, char** argv) {
#ifdef VLM_BENCH_VIPS
    if (VIPS_INIT(argv[0])) return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
#endif
    // Pages stay in memory up to 1 GiB, as the peers' arrays do.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    std::vector<Goal> goals;
    for (const char* mode : {"0", "1"}) {
        const std::string m = mode, name = m == "0" ? "warm" : "fresh";
        goals.push_back({"lookup table within 2x memcpy of the page (" + name + ")", "BM_FilterTable/" + m + "/real_time",
                         "BM_Memcpy/" + m + "/real_time", 2.0});
        goals.push_back({"brightness-contrast-gamma within 2x memcpy of the page (" + name + ")",
                         "BM_Correction/" + m + "/real_time", "BM_Memcpy/" + m + "/real_time", 2.0});
#ifdef VLM_BENCH_VIPS
        goals.push_back({"lookup table 1.25x faster than libvips maplut (" + name + ")", "BM_FilterTable/" + m + "/real_time",
                         "BM_VipsMaplut/" + m + "/real_time", 0.8});
#endif
    }
    return RunWithGoals(argc, argv, goals, {});
}
