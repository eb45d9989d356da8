// bench_storage.cpp: page creation with a fill, row-lock passes over memory and swap files,
// and swapping a page to disk and back, each beside a plain baseline of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "goals.h"
#include "memory_mode.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;

uint64_t PageBytes(uint32_t bpp) { return uint64_t((kWidth * bpp + 31) / 32 * 4) * kHeight; }

const uint32_t kBpp[7] = {0, 1, 8, 8, 16, 24, 32};
const char* const kNames[7] = {"", "Indexed1", "Indexed8", "Gray8", "GrayAlpha16", "BGR24", "BGRA32"};
const uint32_t kColours[7] = {0, 0x00FFFFFF, 0x00336699, 0x00808080, 0x80808080, 0x00336699, 0x80336699};

void BM_CreateFilled(benchmark::State& state) {
    uint32_t format = uint32_t(state.range(0));
    for (auto _ : state) {
        IMG_PAGE page = nullptr;
        if (IMG_PageCreateNew(kWidth, kHeight, format, kColours[format], &page) < 0) state.SkipWithError("create");
        benchmark::DoNotOptimize(page);
        IMG_PageDestroy(page);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * PageBytes(kBpp[format])));
    state.SetLabel(kNames[format]);
}

// The baseline of a fill: a fresh block of the same bytes, set with memset.
void BM_MemsetFresh(benchmark::State& state) {
    uint32_t format = uint32_t(state.range(0));
    size_t bytes = PageBytes(kBpp[format]);
    for (auto _ : state) {
        void* block = std::malloc(bytes);
        std::memset(block, 0x5A, bytes);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
        std::free(block);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

MemoryMode ModeOf(int64_t arg) { return arg ? MemoryMode::Fresh : MemoryMode::Warm; }

// Creation with a fill in either memory mode (range(1): 0 warm, 1 fresh). Warm: the page's store
// is heap memory an earlier page of the same size touched, so the figure is the fill itself.
void BM_CreateFilledIn(benchmark::State& state) {
    const uint32_t format = uint32_t(state.range(0));
    const MemoryMode mode = ModeOf(state.range(1));
    UseMemoryMode(mode);
    for (auto _ : state) {
        IMG_PAGE page = nullptr;
        if (IMG_PageCreateNew(kWidth, kHeight, format, kColours[format], &page) < 0) state.SkipWithError("create");
        benchmark::DoNotOptimize(page);
        IMG_PageDestroy(page);
    }
    UseMemoryMode(MemoryMode::Fresh);
    state.SetBytesProcessed(int64_t(state.iterations() * PageBytes(kBpp[format])));
    state.SetLabel(std::string(kNames[format]) + ", " + MemoryModeName(mode));
}

// The baseline of a warm fill: memset of the same bytes into a block touched before.
void BM_MemsetWarm(benchmark::State& state) {
    const size_t bytes = PageBytes(kBpp[state.range(0)]);
    std::vector<uint8_t> block(bytes, 1);
    for (auto _ : state) {
        std::memset(block.data(), 0x5A, bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

// A 24-bit BMP of w x h in memory, pixels hashed as bench/bmp_samples.h makes them.
std::vector<uint8_t> Bmp24(uint32_t w, uint32_t h) {
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3), data = stride * h, offset = 54;
    std::vector<uint8_t> b(offset + data, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(offset + data));
    put32(10, uint32_t(offset));
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    b[26] = 1, b[28] = 24;
    put32(34, uint32_t(data));
    for (size_t i = 0; i < data; ++i) b[offset + i] = uint8_t(i * 2654435761u >> 24);
    return b;
}

constexpr uint32_t kLargeWidth = 8000, kLargeHeight = 6000;

// The process's swap rules as the library starts with them: a 4 MiB window, pages above
// 128 MiB on disk.
constexpr uint32_t kDefaultWindow = 0x400000, kDefaultThreshold = 128u << 20, kMostInMemory = 0x40000000;

// An 8000 x 6000 24-bit BMP (144 MB of pixels) loaded from memory and converted to 32 bits, both
// pages in a swap file by the default rules (range(0) 1) or, with the threshold raised to 1 GiB,
// in memory (0); in the fresh memory mode.
void BM_LoadConvertLarge(benchmark::State& state) {
    static const std::vector<uint8_t> file = Bmp24(kLargeWidth, kLargeHeight);
    const bool swapped = state.range(0) != 0;
    UseMemoryMode(MemoryMode::Fresh);
    if (IMG_SetDefaultSwapParamsA(nullptr, kDefaultWindow, swapped ? kDefaultThreshold : kMostInMemory, 0) < 0)
        state.SkipWithError("swap rules");
    for (auto _ : state) {
        IMG_IMAGE image = nullptr;
        IMG_PAGE page = nullptr;
        IMG_ImageCreateEmpty(&image);
        if (IMG_ImageLoadFromMemory(image, file.data(), uint32_t(file.size())) < 0 ||
            IMG_ImageGetPage(image, 0, &page) < 0 || IMG_PageConvertToFormat(page, IMG_PIXFMT_BGRA32) < 0)
            state.SkipWithError("load and convert");
        IMG_ImageDestroy(image);
    }
    (void)IMG_SetDefaultSwapParamsA(nullptr, kDefaultWindow, kDefaultThreshold, 0);
    state.counters["ns/pixel"] = benchmark::Counter(double(state.iterations()) * kLargeWidth * kLargeHeight,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(swapped ? "swap file" : "memory");
}

// One pass of single-row locks over a 24-bit page, touching one byte of every row.
void RowLockPass(benchmark::State& state, bool swapped) {
    IMG_PAGE page = nullptr;
    IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0x102030, &page);
    if (swapped && IMG_PageSwapToDisk(page, 0) != 0) state.SkipWithError("swap");
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t y = 0; y < kHeight; ++y) {
            RECT row{0, int32_t(y), int32_t(kWidth), int32_t(y) + 1};
            DBitsData bits{};
            IMG_PageLockBlock(page, &row, DLOCK_READ, &bits);
            sum += bits.bits[y % 64];
            IMG_PageUnlockBlock(page, &bits);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kHeight));
    IMG_PageDestroy(page);
}
void BM_RowLocksMemory(benchmark::State& state) { RowLockPass(state, false); }
void BM_RowLocksSwapFile(benchmark::State& state) { RowLockPass(state, true); }

// The same pass over plain memory: what a lock that copies nothing costs next to no lock.
void BM_RowTouchPlain(benchmark::State& state) {
    size_t pitch = (kWidth * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> block(pitch * kHeight, 1);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t y = 0; y < kHeight; ++y) sum += block[y * pitch + y % 64];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kHeight));
}

void BM_SwapRoundTrip(benchmark::State& state) {
    IMG_PAGE page = nullptr;
    IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGRA32, 0x80336699, &page);
    for (auto _ : state) {
        if (IMG_PageSwapToDisk(page, 0) != 0 || IMG_PageUnSwapToMemory(page) != 0) state.SkipWithError("swap");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * PageBytes(32) * 2));
    IMG_PageDestroy(page);
}

// The baseline of a swap: writing the same bytes to a new file and reading them back.
void BM_FileWriteRead(benchmark::State& state) {
    size_t bytes = PageBytes(32);
    std::vector<uint8_t> block(bytes, 0x5A), back(bytes);
    std::string path = (std::filesystem::temp_directory_path() / "vlmbench-baseline.tmp").string();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb+");
        std::fwrite(block.data(), 1, bytes, f);
        std::fflush(f);
        std::fseek(f, 0, SEEK_SET);
        size_t got = std::fread(back.data(), 1, bytes, f);
        benchmark::DoNotOptimize(got);
        std::fclose(f);
        std::remove(path.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes * 2));
}

// A swapped page holds no more than its mapping window: every row locked once, the mapped
// bytes watched after each lock.
bool WindowHoldsTheMemory(std::string& figure) {
    const uint32_t window = 0x400000;
    DStringW folder, name;
    if (!GetTempFolder(folder) || MakeTempFileName(folder.c_str(), "vlm", name) < 0) return false;
    auto* fb = new DMappedFrameBuffer();
    bool ok = fb && fb->Init(name.c_str(), window) >= 0 && fb->InitStore(kWidth, kHeight, 32, 4) >= 0;
    uint64_t most = 0;
    for (uint32_t y = 0; ok && y < kHeight; ++y) {
        DBitsData bits{};
        IMG_RESULT status = 0;
        uint8_t* row = fb->LockRow(y, DLOCK_READWRITE, &bits, &status);
        if (!row) {
            ok = false;
            break;
        }
        row[0] = uint8_t(y);
        if (fb->GetMappedBytes() > most) most = fb->GetMappedBytes();
        if (fb->UnlockRow(&bits) < 0) {
            ok = false;
            break;
        }
    }
    delete fb;
    char text[128];
    std::snprintf(text, sizeof text, "%.2f MiB mapped at most, window %.2f MiB", most / 1048576.0,
                  window / 1048576.0);
    figure = text;
    return ok && most <= window;
}

// A row lock on a memory buffer hands out the store itself: consecutive rows lie one pitch
// apart, so nothing was copied.
bool MemoryLocksCopyNothing(std::string& figure) {
    IMG_PAGE page = nullptr;
    IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGR24, 0, &page);
    DBitsData first{}, bits{};
    RECT r0{0, 0, int32_t(kWidth), 1};
    IMG_PageLockBlock(page, &r0, DLOCK_READ, &first);
    bool ok = true;
    for (uint32_t y = 1; y < kHeight && ok; ++y) {
        RECT row{0, int32_t(y), int32_t(kWidth), int32_t(y) + 1};
        IMG_PageLockBlock(page, &row, DLOCK_READ, &bits);
        ok = bits.bits == first.bits + int64_t(y) * first.pitch;
        IMG_PageUnlockBlock(page, &bits);
    }
    IMG_PageUnlockBlock(page, &first);
    IMG_PageDestroy(page);
    figure = ok ? "every row lock points into the page's store" : "a row lock handed out a copy";
    return ok;
}

}  // namespace

BENCHMARK(BM_CreateFilled)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemsetFresh)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowLocksMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowLocksSwapFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowTouchPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwapRoundTrip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileWriteRead)->Unit(benchmark::kMillisecond);
// The memory modes last: they set the allocator for the rest of the process, and the ones above
// run as the process starts.
BENCHMARK(BM_CreateFilledIn)->ArgsProduct({{5, 6}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemsetWarm)->Arg(5)->Arg(6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadConvertLarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) {
    std::vector<Goal> goals;
    for (int f = 1; f <= 6; ++f)
        goals.push_back({std::string("create + fill ") + kNames[f] + " at >= half memset speed",
                         "BM_CreateFilled/" + std::to_string(f), "BM_MemsetFresh/" + std::to_string(f), 2.0});
    for (int f : {5, 6})
        goals.push_back({std::string("warm create + fill ") + kNames[f] + " within 10% of a warm memset",
                         "BM_CreateFilledIn/" + std::to_string(f) + "/0", "BM_MemsetWarm/" + std::to_string(f), 1.1});
    goals.push_back({"8000 x 6000 load + convert in a swap file within 2x of memory", "BM_LoadConvertLarge/1/min_time:3.000",
                     "BM_LoadConvertLarge/0/min_time:3.000", 2.0});
    goals.push_back({"swap 48 MB to disk and back <= 3x plain file I/O", "BM_SwapRoundTrip", "BM_FileWriteRead", 3.0});
    std::vector<Check> checks = {
        {"a row lock on a memory buffer copies nothing", MemoryLocksCopyNothing},
        {"a swapped page holds no more than its mapping window", WindowHoldsTheMemory},
    };
    return RunWithGoals(argc, argv, goals, checks);
}
