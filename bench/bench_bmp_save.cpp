// bench_bmp_save.cpp: saving a 4000 x 3000 24-bit page as a 24-bit BMP into memory, beside a
// memcpy of its pixel bytes into the same memory, and saving an 8-bit page run-length encoded.
// The peers' writers run in bench/peers_bmp_save.py on the same picture.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bmp_samples.h"
#include "goals.h"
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

BENCHMARK(BM_MemcpyPixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBmp24Memory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveRle8Memory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return RunWithGoals(argc, argv,
                        {{"24-bit BMP saved to memory within 1.5x a memcpy of its pixel bytes", "BM_SaveBmp24Memory",
                          "BM_MemcpyPixels", 1.5}},
                        {});
}
