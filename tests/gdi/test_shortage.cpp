// test_shortage.cpp: the bridges short of memory at each allocation in turn: they report the
// shortage and leave no GDI object, no block and no page behind.
#include "gdi_util.h"
#include "memory_shortage.h"

TEST(GdiShortage, BitmapsOutAndIn) {
    NoGdiLeak leaks;
    PageHolder page;
    MakePaintedPage(page, 9, 7, IMG_PIXFMT_BGRA32, 8);
    for (AllocationFailures runs; runs.Next();) {
        HBITMAP bitmap = nullptr;
        if (runs.Run([&] { return IMG_PageGetHBITMAP(page, &bitmap, nullptr, nullptr); }) >= 0) DeleteObject(bitmap);
        else EXPECT_EQ(bitmap, nullptr);
    }
    HBITMAP section = nullptr;
    ASSERT_EQ(IMG_PageGetDibSection(page, &section, nullptr, nullptr, nullptr, 0), 0);
    for (AllocationFailures runs; runs.Next();) {
        IMG_PAGE made = nullptr;
        if (runs.Run([&] { return IMG_PageCreateFromHBITMAP(section, nullptr, &made); }) >= 0) IMG_PageDestroy(made);
        else EXPECT_EQ(made, nullptr);
    }
    DeleteObject(section);
}

TEST(GdiShortage, PageFromAClipboardDib) {
    // The clipboard's own objects (a bitmap it makes from the DIB when asked for one) go before
    // the count.
    NoGdiLeak leaks;
    ClearedClipboard clear;
    {
        PageHolder page;
        MakePaintedPage(page, 9, 7, IMG_PIXFMT_INDEXED8, 9);
        ASSERT_EQ(IMG_PageSetDPI(page, 200, 200), 0);
        ASSERT_EQ(IMG_PageCopyToClipboard(page, IMG_CLIP_DIB | IMG_CLIP_EMPTY_FIRST, nullptr), 0);
    }
    // The DIB alone: with the default list a DIB that fails gives way to the bitmap the
    // clipboard makes of it.
    const uint32_t dibOnly[1] = {CF_DIB};
    for (AllocationFailures runs; runs.Next();) {
        IMG_PAGE made = nullptr;
        uint32_t count = 1;
        if (runs.Run([&] { return IMG_PageCreateFromClipboard(&made, dibOnly, &count); }) >= 0) {
            uint32_t x = 0, y = 0;
            EXPECT_EQ(IMG_PageGetDPI(made, &x, &y), 0);
            EXPECT_EQ(x, 200u);
            IMG_PageDestroy(made);
        } else {
            EXPECT_EQ(made, nullptr);
        }
    }
}
