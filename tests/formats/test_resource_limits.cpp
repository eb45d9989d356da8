// test_resource_limits.cpp: the process's resource limits: hostile files that declare huge pages
// are refused before any frame buffer or swap file exists, files at the limits load, and the
// host reads and sets the limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "bmp_fixtures.h"
#include "formats_test_util.h"

namespace {

IMG_RESOURCE_LIMITS ReadLimits() {
    IMG_RESOURCE_LIMITS l{};
    l.size = sizeof l;
    EXPECT_EQ(IMG_GetResourceLimits(&l), 0);
    return l;
}

// Sets limits for one test and puts back what was there.
struct LimitsScope {
    IMG_RESOURCE_LIMITS saved = ReadLimits();
    LimitsScope() = default;
    explicit LimitsScope(const IMG_RESOURCE_LIMITS& l) { EXPECT_EQ(IMG_SetResourceLimits(&l), 0); }
    ~LimitsScope() { EXPECT_EQ(IMG_SetResourceLimits(&saved), 0); }
};

// Every new page goes to a swap file in the folder (disk from 64 KiB), so that a frame buffer
// made for a hostile page shows as a file there.
struct SwapToFolder {
    TempFolder dir;
    SwapToFolder() { EXPECT_EQ(IMG_SetDefaultSwapParamsW(dir.Wide().c_str(), 0x400000, 0x8000000, 1), 0); }
    ~SwapToFolder() { IMG_SetDefaultSwapParamsW(nullptr, 0x400000, 0x8000000, 0); }
};

// An 8-bit run-length file of the given size whose data is nothing but end-of-line codes, one
// a row, and the end-of-picture code: a few bytes a row that decode to a whole row of zeros.
std::vector<uint8_t> EndOfLineBomb(int32_t width, int32_t height) {
    BmpLayout s;
    s.width = width, s.height = height, s.bits = 8, s.compression = 1;
    s.palette = {0x000000, 0xFFFFFF};
    s.data.reserve(size_t(height) * 2 + 2);
    for (int32_t y = 0; y < height; ++y) s.data.insert(s.data.end(), {0, 0});
    s.data.insert(s.data.end(), {0, 1});
    return BuildBmp(s);
}

std::filesystem::path WriteFile(const TempFolder& dir, const char* name, const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = std::filesystem::path(dir.path) / name;
    FILE* f = std::fopen(path.string().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
    return path;
}

TEST(ResourceLimits, BombFilesAreRefusedBeforeAnyFrameBufferIsMade) {
    LeakCheck leaks;
    SwapToFolder swap;
    TempFolder files;
    struct Bomb {
        const char* name;
        int32_t width, height;
    };
    // 66 KB declaring 32768 x 32767 (a 1 GiB page), and 257 KB declaring a 4 GiB page.
    for (const Bomb& b : {Bomb{"1 GiB from 66 KB", 32768, 32767}, Bomb{"4 GiB from 257 KB", 65536, 65536}}) {
        SCOPED_TRACE(b.name);
        const std::vector<uint8_t> bytes = EndOfLineBomb(b.width, b.height);
        const std::filesystem::path path = WriteFile(files, "bomb.bmp", bytes);
        for (uint32_t flags : {IMG_LOAD_DEFERRED, 0u}) {
            ImageHolder img;
            EXPECT_EQ(IMG_ImageLoadA(img.image, path.string().c_str(), flags), IMG_E_RESOURCE_LIMITS) << flags;
            uint32_t count = 1;
            EXPECT_EQ(IMG_ImageGetPagesCount(img.image, &count), 0);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(swap.dir.CountFilesInUse("vlm"), 0);
            if (HasFailure()) return;  // before the limits the next load would build the page
        }
        Loaded fromMemory(bytes);
        EXPECT_EQ(fromMemory.result, IMG_E_RESOURCE_LIMITS);
        EXPECT_EQ(fromMemory.Count(), 0u);
        EXPECT_EQ(swap.dir.CountFilesInUse("vlm"), 0);
    }
}

TEST(ResourceLimits, FilesAtEachLimitLoadAndOneStepBeyondAreRefused) {
    LeakCheck leaks;
    // 2048 x 1024 of end-of-line codes: a 2 MiB page from 2,050 bytes of run-length data, just
    // inside the default expansion (1024 bytes of page a byte).
    const std::vector<uint8_t> rle = EndOfLineBomb(2048, 1024);
    const uint64_t rlePage = 2048ull * 1024, rleData = 1024 * 2 + 2;
    const uint32_t rleExpansion = uint32_t((rlePage + rleData - 1) / rleData);
    {
        Loaded img(rle);
        ASSERT_EQ(img.result, 0) << "an ordinary run-length file under the defaults";
        EXPECT_EQ(img.Count(), 1u);
    }
    BmpLayout plain;
    plain.width = 64, plain.height = 64, plain.bits = 24;
    plain.data.assign(64 * 64 * 3, 0x5A);
    const std::vector<uint8_t> rgb = BuildBmp(plain);
    const uint64_t rgbBytes = 64 * 64 * 3;
    struct Case {
        const char* name;
        const std::vector<uint8_t>* file;
        uint64_t pixels, bytes;
        uint32_t expansion;
        IMG_RESULT expected;
    };
    const uint64_t kAny = UINT64_MAX;
    const Case cases[] = {
        {"pixels at the limit", &rgb, 64 * 64, kAny, UINT32_MAX, 0},
        {"one pixel beyond", &rgb, 64 * 64 - 1, kAny, UINT32_MAX, IMG_E_RESOURCE_LIMITS},
        {"frame buffer at the limit", &rgb, kAny, rgbBytes, UINT32_MAX, 0},
        {"one byte beyond", &rgb, kAny, rgbBytes - 1, UINT32_MAX, IMG_E_RESOURCE_LIMITS},
        {"expansion at the limit", &rle, kAny, kAny, rleExpansion, 0},
        {"expansion one below", &rle, kAny, kAny, rleExpansion - 1, IMG_E_RESOURCE_LIMITS},
        // Stored pixels the file holds whole are never refused for their expansion.
        {"plain data at expansion 1", &rgb, kAny, kAny, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimitsScope scope({sizeof(IMG_RESOURCE_LIMITS), c.expansion, c.pixels, c.bytes});
        Loaded img(*c.file);
        EXPECT_EQ(img.result, c.expected);
        EXPECT_EQ(img.Count(), c.expected < 0 ? 0u : 1u);
    }
}

// A page described under high limits and decoded after they were lowered is refused where its
// frame buffer would be made, as a page of a module that makes no check of its own would be;
// it stays waiting, and decodes once the limits allow it.
TEST(ResourceLimits, TheDecodeOfAWaitingPageIsHeldToTheLimitsToo) {
    LeakCheck leaks;
    SwapToFolder swap;
    BmpLayout s;
    s.width = 512, s.height = 512, s.bits = 24;
    s.data.assign(512 * 512 * 3, 0x33);
    const std::vector<uint8_t> bytes = BuildBmp(s);
    ImageHolder img;
    auto* stream = new DFixedMemoryBlock();
    ASSERT_GE(stream->Create(bytes.data(), bytes.size(), DSIO_ACCESS_READ), 0);
    ASSERT_GE(IMG_ImageLoadFromDSIO(img.image, stream, IMG_LOAD_DEFERRED), 0);
    IMG_PAGE page = nullptr;
    ASSERT_EQ(IMG_ImageGetPage(img.image, 0, &page), 0);
    {
        IMG_RESOURCE_LIMITS low = ReadLimits();
        low.maxPagePixels = 512 * 512 - 1;
        LimitsScope scope(low);
        EXPECT_EQ(IMG_PageDecode(page), IMG_E_RESOURCE_LIMITS);
        EXPECT_EQ(swap.dir.CountFilesInUse("vlm"), 0);
        EXPECT_EQ(IMG_ImageDecodePage(img.image, 0), IMG_E_RESOURCE_LIMITS);
    }
    EXPECT_EQ(IMG_PageDecode(page), 0);
    EXPECT_EQ(Pixel(page, 511, 511) & 0xFFFFFFu, 0x333333u);
}

TEST(ResourceLimits, TheHostReadsAndSetsThemAndBadRecordsChangeNothing) {
    LimitsScope scope;
    const IMG_RESOURCE_LIMITS defaults = ReadLimits();
    // Both bomb files are beyond the defaults by the expansion alone, and a 4 GiB page by size.
    EXPECT_LT(defaults.maxExpansion, 16270u);
    EXPECT_LT(defaults.maxPagePixels, 65536ull * 65536);
    constexpr uint32_t kSize = sizeof(IMG_RESOURCE_LIMITS);
    for (const IMG_RESOURCE_LIMITS& l : {IMG_RESOURCE_LIMITS{kSize, 7, 100, 300},
                                         IMG_RESOURCE_LIMITS{kSize, UINT32_MAX, UINT64_MAX, UINT64_MAX}}) {
        ASSERT_EQ(IMG_SetResourceLimits(&l), 0);
        const IMG_RESOURCE_LIMITS back = ReadLimits();
        EXPECT_EQ(back.maxExpansion, l.maxExpansion);
        EXPECT_EQ(back.maxPagePixels, l.maxPagePixels);
        EXPECT_EQ(back.maxFrameBufferBytes, l.maxFrameBufferBytes);
    }
    const IMG_RESOURCE_LIMITS set{sizeof set, 9, 1000, 4000};
    ASSERT_EQ(IMG_SetResourceLimits(&set), 0);
    const IMG_RESOURCE_LIMITS bad[] = {
        {0, 9, 1000, 4000},                  {sizeof set - 1, 9, 1000, 4000}, {sizeof set + 8, 9, 1000, 4000},
        {sizeof set, 0, 1000, 4000},         {sizeof set, 9, 0, 4000},        {sizeof set, 9, 1000, 0},
    };
    for (const IMG_RESOURCE_LIMITS& l : bad) {
        EXPECT_EQ(IMG_SetResourceLimits(&l), IMG_E_INVALID_ARG) << l.size;
        const IMG_RESOURCE_LIMITS back = ReadLimits();
        EXPECT_EQ(back.maxExpansion, 9u);
        EXPECT_EQ(back.maxPagePixels, 1000u);
        EXPECT_EQ(back.maxFrameBufferBytes, 4000u);
    }
    EXPECT_EQ(IMG_SetResourceLimits(nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_GetResourceLimits(nullptr), IMG_E_INVALID_ARG);
    IMG_RESOURCE_LIMITS wrongSize{sizeof set + 4, 1, 2, 3};
    EXPECT_EQ(IMG_GetResourceLimits(&wrongSize), IMG_E_INVALID_ARG);
    EXPECT_EQ(wrongSize.maxPagePixels, 2u);  // nothing written into a record of another size
}

// Pages the host makes itself are its own choice: the limits hold file data only.
TEST(ResourceLimits, PagesTheHostCreatesAreNotLimited) {
    LimitsScope scope({sizeof(IMG_RESOURCE_LIMITS), 1, 1, 1});
    PageHolder page;
    EXPECT_EQ(IMG_PageCreateNew(64, 64, IMG_PIXFMT_BGR24, 0, &page.page), 0);
}

}  // namespace
