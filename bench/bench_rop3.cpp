// bench_rop3.cpp: IMG_PageRop3 on 4000 x 3000 32-bit pages, five codes with page operands and
// with solid colours, compiled rows and the portable evaluator, in both memory modes, beside
// memcpy of the bytes the operation reads and writes. Linked with the library's objects, so that
// the evaluator is timed in the same run (the processor tier capped for it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/cpu_dispatch.h"
#include "goals.h"
#include "memory_mode.h"
#include "raster/rop3_ops.h"
#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr size_t kRowBytes = size_t(kWidth) * 4, kPageBytes = kRowBytes * kHeight;
constexpr uint8_t kCodes[] = {0xCC, 0x66, 0xB8, 0x5A, 0xE2};

enum Operands : int64_t { kPages = 0, kSolid = 1 };
enum Engine : int64_t { kCompiled = 0, kPortable = 1 };

IMG_PAGE MakePage(uint32_t seed) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGRA32, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(bits.bits + ptrdiff_t(y) * bits.pitch);
        for (uint32_t x = 0; x < kWidth; ++x) row[x] = (y * kWidth + x + seed) * 2654435761u;
    }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

MemoryMode ModeOf(const benchmark::State& state) { return state.range(0) ? MemoryMode::Fresh : MemoryMode::Warm; }

// Pages an operation reads besides the destination: the source and the pattern when it uses
// them and they are pages.
int PagesRead(uint8_t rop, Operands operands) {
    if (operands == kSolid) return 0;
    return int(Rop3UsesSource(rop)) + int(Rop3UsesPattern(rop));
}

// Args: memory mode (0 warm, 1 fresh), code (index into kCodes), operands (0 pages, 1 solid
// colours), engine (0 compiled, 1 portable). The destination changes in place every time.
void BM_Rop3(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const uint8_t rop = kCodes[state.range(1)];
    const Operands operands = Operands(state.range(2));
    const Engine engine = Engine(state.range(3));
    IMG_PAGE dst = MakePage(1), src = nullptr, pat = nullptr;
    if (operands == kPages) src = MakePage(2), pat = MakePage(3);
    {
        std::optional<CpuTierCapScope> cap;
        if (engine == kPortable) cap.emplace(CpuTier::Portable);
        for (auto _ : state)
            if (IMG_PageRop3(dst, nullptr, src, 0, 0, 0x00336699, pat, 0, 0, 0x00C0FFEE, rop, 0) != 0)
                state.SkipWithError("rop");
    }
    const int pages = PagesRead(rop, operands) + int(Rop3UsesDestination(rop));
    state.SetLabel(std::string(MemoryModeName(ModeOf(state))) + (operands == kPages ? ", pages" : ", solid") +
                   (engine == kPortable ? ", portable" : ", compiled"));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes * size_t(pages + 1)));
    IMG_PageDestroy(dst);
    IMG_PageDestroy(src);
    IMG_PageDestroy(pat);
}

// The streaming limit: the destination rows rewritten by memcpy from each page the operation
// reads (at least once), so that as many bytes are read and written as the operation moves
// through memory. Args: memory mode, copies per row (1 or 2).
void BM_Memcpy(benchmark::State& state) {
    UseMemoryMode(ModeOf(state));
    const int copies = int(state.range(1));
    uint8_t* dst = static_cast<uint8_t*>(std::malloc(kPageBytes));
    uint8_t* from[2] = {static_cast<uint8_t*>(std::malloc(kPageBytes)), static_cast<uint8_t*>(std::malloc(kPageBytes))};
    std::memset(dst, 0x11, kPageBytes);
    std::memset(from[0], 0x5A, kPageBytes);
    std::memset(from[1], 0xA5, kPageBytes);
    for (auto _ : state) {
        for (size_t y = 0; y < kHeight; ++y)
            for (int c = 0; c < copies; ++c) std::memcpy(dst + y * kRowBytes, from[c] + y * kRowBytes, kRowBytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    std::free(dst);
    std::free(from[0]);
    std::free(from[1]);
    state.SetLabel(MemoryModeName(ModeOf(state)));
    state.SetBytesProcessed(int64_t(state.iterations() * kPageBytes * size_t(copies + 1)));
}

}  // namespace

BENCHMARK(BM_Rop3)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t code = 0; code < int64_t(sizeof kCodes); ++code)
            for (int64_t operands : {kPages, kSolid})
                for (int64_t engine : {kCompiled, kPortable}) b->Args({mode, code, operands, engine});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});
BENCHMARK(BM_Memcpy)->Apply([](benchmark::internal::Benchmark* b) {
    for (int64_t mode : {0, 1})
        for (int64_t copies : {1, 2}) b->Args({mode, copies});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
});

int main(int argc, char** argv) {
    // Pages stay in memory up to 1 GiB, as the peers' arrays do.
    if (IMG_SetDefaultSwapParamsA(nullptr, 0, 0, 2) < 0) return 1;
    std::vector<Goal> goals;
    for (size_t i = 0; i < sizeof kCodes; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", kCodes[i]);
        const int copies = PagesRead(kCodes[i], kPages) > 1 ? 2 : 1;
        for (int mode : {0, 1}) {
            const std::string m = std::to_string(mode), at = m + "/" + std::to_string(i);
            goals.push_back({std::string(code) + " of pages within 2x the streaming limit (" + MemoryModeName(MemoryMode(mode)) + ")",
                             "BM_Rop3/" + at + "/0/0/real_time", "BM_Memcpy/" + m + "/" + std::to_string(copies) + "/real_time",
                             2.0});
        }
    }
    return RunWithGoals(argc, argv, goals, {});
}
