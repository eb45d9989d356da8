// test_swap.cpp: where pixels are stored, the swap settings, and moving pixels to disk and back.
#include <cstring>

#include "test_util.h"

namespace {

uint32_t InMemory(IMG_PAGE page) {
    uint32_t v = 7;
    EXPECT_EQ(IMG_PageIsInMemory(page, &v), 0);
    return v;
}

// A page whose pixels depend on their place, to prove nothing is lost on the way.
void Paint(IMG_PAGE page) {
    uint32_t w, h;
    IMG_PageGetSize(page, &w, &h);
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x) bits.bits[int64_t(y) * bits.pitch + x] = uint8_t(x * 7 + y * 13);
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

void CheckPaint(IMG_PAGE page) {
    uint32_t w, h;
    IMG_PageGetSize(page, &w, &h);
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w * 4; ++x)
            ASSERT_EQ(bits.bits[int64_t(y) * bits.pitch + x], uint8_t(x * 7 + y * 13)) << x << "," << y;
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

// Applies process-wide swap settings for one test and restores the defaults after it.
struct DefaultSwap {
    DefaultSwap(const IMG_WCHAR* folder, uint32_t threshold, uint32_t mode) {
        EXPECT_EQ(IMG_SetDefaultSwapParamsW(folder, 0x400000, threshold, mode), 0);
    }
    ~DefaultSwap() { IMG_SetDefaultSwapParamsW(nullptr, 0x400000, 0x8000000, 0); }
};

}  // namespace

TEST(SwapRules, ModeAndThresholdChooseDiskOrMemory) {
    TempFolder dir;
    DefaultSwap swap(dir.Wide().c_str(), 0x10000, 0);
    struct Case {
        uint32_t w, h, format, mode, threshold;
        uint32_t inMemory;
    } cases[] = {
        {256, 64, IMG_PIXFMT_BGRA32, 1, 0x8000000, 0},   // exactly 64 KiB, mode 1: disk
        {256, 64, IMG_PIXFMT_BGRA32, 0, 0x8000000, 1},   // default threshold: memory
        {256, 63, IMG_PIXFMT_BGRA32, 1, 0x8000000, 1},   // below 64 KiB: memory even in mode 1
        {256, 64, IMG_PIXFMT_BGRA32, 0, 0x10000, 1},     // the test is strictly greater
        {65537, 1, IMG_PIXFMT_GRAY8, 0, 0x10000, 0},     // one byte more: disk
        {65537, 1, IMG_PIXFMT_GRAY8, 0, 1, 0},           // threshold 1 is raised to 64 KiB
        {65537, 1, IMG_PIXFMT_GRAY8, 2, 0x10000, 1},     // mode 2: disk only above 1 GiB
    };
    for (const Case& c : cases) {
        // Pages take the process settings when they are made.
        ASSERT_EQ(IMG_SetDefaultSwapParamsW(dir.Wide().c_str(), 0, c.threshold, c.mode), 0);
        PageHolder page(c.w, c.h, c.format, 0);
        ASSERT_NE(page.page, nullptr);
        EXPECT_EQ(InMemory(page), c.inMemory) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(dir.CountFilesInUse("vlm"), c.inMemory ? 0 : 1);
    }
    EXPECT_EQ(dir.CountFilesInUse("vlm"), 0);  // every swap file went with its page
}

TEST(SwapRules, PageSettingsAreCheckedAndCompleted) {
    TempFolder dir, other;
    PageHolder page(256, 256, IMG_PIXFMT_BGRA32, 0xFF00FF00);  // 256 KiB
    Paint(page);
    // An unusable folder is refused and changes nothing.
    EXPECT_LT(IMG_PageSetSwapParamsW(page, WTEXT("/no/such/folder/anywhere"), 0, 0, 1), 0);
    EXPECT_LT(IMG_PageSetSwapParamsA(page, "/no/such/folder/anywhere", 0, 0, 1), 0);
    // A folder without its trailing separator gets one: the swap file lands inside it.
    ASSERT_EQ(IMG_PageSetSwapParamsA(page, dir.path.c_str(), 0, 0, 0), 0);
    ASSERT_EQ(IMG_PageSwapToDisk(page, 0), 0);
    EXPECT_EQ(InMemory(page), 0u);
    EXPECT_EQ(dir.CountFilesInUse("vlm"), 1);
    CheckPaint(page);
    // Already on disk: nothing to do, unless asked to move into the page's current folder.
    ASSERT_EQ(IMG_PageSetSwapParamsW(page, other.Wide().c_str(), 0, 0, 0), 0);
    EXPECT_EQ(IMG_PageSwapToDisk(page, 0), 0);
    EXPECT_EQ(dir.CountFilesInUse("vlm"), 1);
    EXPECT_EQ(IMG_PageSwapToDisk(page, 1), 0);
    EXPECT_EQ(dir.CountFilesInUse("vlm"), 0);
    EXPECT_EQ(other.CountFilesInUse("vlm"), 1);
    EXPECT_EQ(IMG_PageSwapToDisk(page, 1), 0);  // in the right place already
    EXPECT_EQ(other.CountFilesInUse("vlm"), 1);
    CheckPaint(page);
    ASSERT_EQ(IMG_PageUnSwapToMemory(page), 0);
    EXPECT_EQ(InMemory(page), 1u);
    EXPECT_EQ(other.CountFilesInUse("vlm"), 0);
    CheckPaint(page);
    EXPECT_EQ(IMG_PageUnSwapToMemory(page), 0);  // in memory already
    // Null and empty folders fall back to the process default.
    EXPECT_EQ(IMG_PageSetSwapParamsW(page, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(IMG_PageSetSwapParamsW(page, WTEXT(""), 0, 0, 0), 0);
    EXPECT_EQ(IMG_PageIsInMemory(page, nullptr), IMG_E_INVALID_ARG);
}

TEST(SwapRules, SmallPagesLockedPagesAndCancellation) {
    PageHolder small(100, 100, IMG_PIXFMT_GRAY8, 0);  // 10,000 bytes
    EXPECT_EQ(IMG_PageSwapToDisk(small, 0), IMG_W_IMAGE_TOO_SMALL);
    EXPECT_EQ(InMemory(small), 1u);

    PageHolder page(256, 256, IMG_PIXFMT_BGRA32, 0);
    Paint(page);
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    EXPECT_EQ(IMG_PageSwapToDisk(page, 0), IMG_E_FRAME_ACCESS);  // the caller holds a pointer into it
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);

    struct Stop {
        static int32_t At(uint32_t event, uint32_t, int64_t) { return event != IMG_EVENT_PROGRESS; }
    };
    ASSERT_EQ(IMG_PageSetCallback(page, Stop::At, 0), 0);
    LeakCheck leaks;
    EXPECT_EQ(IMG_PageSwapToDisk(page, 0), IMG_E_CANCELLED);
    EXPECT_EQ(InMemory(page), 1u);
    CheckPaint(page);
}

TEST(SwapRules, DefaultsSurviveBadFolders) {
    EXPECT_LT(IMG_SetDefaultSwapParamsW(WTEXT("/no/such/folder/anywhere"), 0, 0, 0), 0);
    EXPECT_EQ(IMG_SetDefaultSwapParamsA("", 0x400000, 0x8000000, 0), 0);  // the temporary folder
    PageHolder page(256, 256, IMG_PIXFMT_BGRA32, 0);
    EXPECT_EQ(IMG_PageSwapToDisk(page, 0), 0);
    EXPECT_EQ(InMemory(page), 0u);
}
