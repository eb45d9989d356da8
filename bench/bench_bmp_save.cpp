// bench_bmp_save.cpp: saving a 4000 x 3000 24-bit page as a 24-bit BMP into memory, beside a
// memcpy of its pixel bytes into the same memory, and into files on tmpfs and on the disk in both
// memory modes; saving an 8-bit page run-length encoded. The peers' writers run in
// bench/peers_bmp_save.py on the same picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bmp_samples.h"
#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

size_t PixelBytes() { return size_t((kSampleWidth * 3 + 3) & ~3u) * kSampleHeight; }

// The sample loaded once, its page marked for BMP with the given image type and compression.
struct Loaded {
    IMG_IMAGE image = nullptr;
    Loaded(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t comp) {
        IMG_ImageCreateEmpty(&image);
        IMG_ImageLoadFromMemory(image, bytes.data(), uint32_t(bytes.size()));
        IMG_PAGE page = nullptr;
        IMG_ImageGetPage(image, 0, &page);
        IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, type);
        IMG_PageSetFormatLongParameter(page, IMG_FOURCC('C', 'O', 'M', 'P'), comp);
    }
    ~Loaded() { IMG_ImageDestroy(image); }
};

std::vector<uint8_t>& Target() {
    static std::vector<uint8_t> block(PixelBytes() + 4096);
    return block;
}

// The baseline: the page's pixel bytes copied into the memory the save writes into.
void BM_MemcpyPixels(benchmark::State& state) {
    static const std::vector<uint8_t> bytes = Sample24();
    std::vector<uint8_t>& target = Target();
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data() + 54, PixelBytes());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * PixelBytes()));
}

void Save(benchmark::State& state, const Loaded& loaded) {
    std::vector<uint8_t>& target = Target();
    for (auto _ : state) {
        DFixedMemoryBlock stream;
        stream.Create(target.data(), target.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE);
        if (IMG_ImageSaveToDSIO(loaded.image, &stream) != 0) state.SkipWithError("save");
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kSampleWidth * kSampleHeight / 1e6,
                                                  benchmark::Counter::kIsRate);
}

void BM_SaveBmp24Memory(benchmark::State& state) {
    static const Loaded loaded(Sample24(), 16, 1);
    Save(state, loaded);
}

void BM_SaveRle8Memory(benchmark::State& state) {
    static const Loaded loaded(SampleRle8(), 9, 32773);
    Save(state, loaded);
}

// The folders the file saves write into: tmpfs (/dev/shm), and one on the disk the build is on
// (VLM_BENCH_DISK_DIR overrides it), as their costs differ: pages allocated as they are written
// against blocks and the page cache.
std::string SaveFolder(int64_t disk) {
    if (!disk) return "/dev/shm";
    const char* given = std::getenv("VLM_BENCH_DISK_DIR");
    return given && *given ? given : VLM_BENCH_DISK_DIR;
}

// Arguments: the folder (0 tmpfs, 1 disk) and the memory mode (0 warm, 1 fresh). The file is
// saved over again with IMG_CREATE_ALWAYS, as a host saving its work does.
void BM_SaveBmp24File(benchmark::State& state) {
    static const Loaded loaded(Sample24(), 16, 1);
    UseMemoryMode(state.range(1) ? MemoryMode::Fresh : MemoryMode::Warm);
    const std::string path = SaveFolder(state.range(0)) + "/vlm_bench_save_" + std::to_string(getpid()) + ".bmp";
    for (auto _ : state)
        if (IMG_ImageSaveToFileA(loaded.image, path.c_str(), IMG_CREATE_ALWAYS) != 0) state.SkipWithError("save");
    std::remove(path.c_str());
    state.SetLabel(std::string(state.range(0) ? "disk" : "tmpfs") + ", " +
                   MemoryModeName(state.range(1) ? MemoryMode::Fresh : MemoryMode::Warm));
    state.counters["Mpix/s"] = benchmark::Counter(double(state.iterations()) * kSampleWidth * kSampleHeight / 1e6,
                                                  benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MemcpyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmp24Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRle8Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmp24File)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunWithGoals(argc, argv,
                        {{"24-bit BMP saved to memory within 1.5x a memcpy of its pixel bytes", "BM_SaveBmp24Memory",
                          "BM_MemcpyPixels", 1.5}},
                        {});
}
