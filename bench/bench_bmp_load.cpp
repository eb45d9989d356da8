// bench_bmp_load.cpp: loading a 4000 x 3000 BMP from memory and from a file, 24-bit and RLE8,
// beside a memcpy of the 24-bit file's pixel bytes, as the process starts and in both memory
// modes. The peers' readers run in bench/peers_bmp.py on the same files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_samples.h"
#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"

namespace {

// The sample is built on the first call and kept for the process. Callers take the reference
// before their timed loop starts, so building it is not measured and every benchmark reads the
// same bytes.
const std::vector<uint8_t>& Bmp24() {
    static const std::vector<uint8_t> bytes = Sample24();
    return bytes;
}
const std::vector<uint8_t>& Rle8() {
    static const std::vector<uint8_t> bytes = SampleRle8();
    return bytes;
}

// A BMP row is padded to a multiple of four bytes, which the mask does by rounding up. A width of
// 4000 gives 12000 bytes and needs no padding, while 4001 would give 12003, rounded to 12004.
size_t PixelBytes() { return size_t((kSampleWidth * 3 + 3) & ~3u) * kSampleHeight; }

std::string WriteSample(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// The baseline: the pixel bytes copied into a fresh block, as a load fills a fresh page.
void BM_MemcpyPixels(benchmark::State& state) {
    // The copy starts past the 54 bytes that precede the pixels, so the sample must hold at least
    // 54 + PixelBytes() bytes.
    const uint8_t* pixels = Bmp24().data() + 54;
    for (auto _ : state) {
        // Allocation and release sit inside the timed loop because a load also pays for the memory
        // of its page.
        void* block = std::malloc(PixelBytes());
        std::memcpy(block, pixels, PixelBytes());
        // The block is freed without being read, so the compiler could drop the copy. Letting the
        // pointer escape and clobbering memory keep the writes alive.
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        std::free(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

// Each round starts from a new empty image, and the timing covers creating, loading and destroying
// it. Only pixels per second are reported, which lets 24-bit and RLE8 results be compared although
// their byte counts differ.
void LoadFromMemory(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    for (auto _ : state) {
        IMG_IMAGE image = nullptr;
        IMG_ImageCreateEmpty(&image);
        // Any nonzero result marks the run as failed. Control still reaches the destroy call
        // below, so the image is released in that case too.
        if (IMG_ImageLoadFromMemory(image, bytes.data(), uint32_t(bytes.size())) != 0) state.SkipWithError("load");
        IMG_ImageDestroy(image);
    }
    // A 4000 x 3000 picture counts as 12 Mpix, and kIsRate divides the total by the measured time:
    // 10 rounds in 0.2 s show as 600 Mpix/s.
    state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kSampleWidth * kSampleHeight / 1e6,
                                                  benchmark::Counter::kIsRate);
}

// The file is written before the timed loop and removed after it, so only opening, reading and
// decoding count.
void LoadFromFile(benchmark::State& state, const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = WriteSample(name, bytes);
    for (auto _ : state) {
        IMG_IMAGE image = nullptr;
        IMG_ImageCreateEmpty(&image);
        if (IMG_ImageLoadA(image, path.c_str(), 0) != 0) state.SkipWithError("load");
        IMG_ImageDestroy(image);
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kSampleWidth * kSampleHeight / 1e6,
                                                  benchmark::Counter::kIsRate);
    std::remove(path.c_str());
}

void BM_LoadBmp24Memory(benchmark::State& state) { LoadFromMemory(state, Bmp24()); }
void BM_LoadBmp24File(benchmark::State& state) { LoadFromFile(state, "vlm_bench_24.bmp", Bmp24()); }
void BM_LoadRle8Memory(benchmark::State& state) { LoadFromMemory(state, Rle8()); }
void BM_LoadRle8File(benchmark::State& state) { LoadFromFile(state, "vlm_bench_rle8.bmp", Rle8()); }

// The same in either memory mode (range(0): 0 warm, 1 fresh), our loads and the copy alike; the
// warm copy goes into a block touched before, as a warm load fills heap memory used before.
MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

void BM_MemcpyPixelsIn(benchmark::State& state) {
    const MemoryMode mode = ModeOf(state);
    UseMemoryMode(mode);
    const uint8_t* pixels = Bmp24().data() + 54;
    // Filling the vector writes to its memory before the timing starts. In fresh mode it stays
    // empty, as the block then comes from malloc in each round.
    std::vector<uint8_t> touched(mode == MemoryMode::Warm ? PixelBytes() : 0, 1);
    for (auto _ : state) {
        void* block = mode == MemoryMode::Warm ? touched.data() : std::malloc(PixelBytes());
        std::memcpy(block, pixels, PixelBytes());
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        // The warm block belongs to the vector, so only a block from malloc may be freed here.
        if (mode == MemoryMode::Fresh) std::free(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
    state.SetLabel(MemoryModeName(mode));
}

// The mode is set before the shared loop runs, so that it is in force for the allocations the
// loads make.
void BM_LoadBmp24MemoryIn(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    LoadFromMemory(state, Bmp24());
    state.SetLabel(MemoryModeName(ModeOf(state)));
}
void BM_LoadRle8MemoryIn(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    LoadFromMemory(state, Rle8());
    state.SetLabel(MemoryModeName(ModeOf(state)));
}
void BM_LoadBmp24FileIn(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    LoadFromFile(state, "vlm_bench_24.bmp", Bmp24());
    state.SetLabel(MemoryModeName(ModeOf(state)));
}
void BM_LoadRle8FileIn(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    LoadFromFile(state, "vlm_bench_rle8.bmp", Rle8());
    state.SetLabel(MemoryModeName(ModeOf(state)));
}

// Benchmarks run in the order they are registered by default. These five come first because they
// call no UseMemoryMode and are meant to show the allocator as the process starts.
BENCHMARK(BM_MemcpyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmp24Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmp24File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRle8Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRle8File)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyPixelsIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmp24MemoryIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBmp24FileIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRle8MemoryIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRle8FileIn)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The goal finds its two results by name, so a renamed benchmark must be renamed here too.
    // With a copy of 4 ms, the load may take 6 ms.
    return RunWithGoals(argc, argv,
                        {{"24-bit BMP from memory within 1.5x a memcpy of its pixel bytes", "BM_LoadBmp24Memory",
                          "BM_MemcpyPixels", 1.5}},
                        {});
}
