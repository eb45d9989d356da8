// test_pages.cpp: page creation in every format, the colour argument, flags and destruction.
#include <cstring>

#include "memory_shortage.h"
#include "test_util.h"

// Creates pages in each raster format and reads back their size, format, pixels, palette and lock
// state. Colours are given with alpha in the top byte and blue in the next, and the pixel read
// back shows what a format keeps of them. Refused or failed creations must leave a null page,
// which the tests make visible by checking the output after each failure. PageHolder owns most
// pages, while those created directly through the export are destroyed by hand.
TEST(PageCreate, FillsEveryFormatWithItsColour) {
    struct Case {
        uint32_t format, colour;
        uint32_t pixel;         // what IMG_PageGetPixel reads back
        uint32_t paletteCount;  // entries of the palette that count
    } cases[] = {
        {IMG_PIXFMT_INDEXED1, 0x00FFFFFF, 0x00FFFFFF, 1},  // one-entry palette, pixels 0
        {IMG_PIXFMT_INDEXED8, 0x00332211, 0x00332211, 1},
        {IMG_PIXFMT_GRAY8, 0x00808080, 0xFF808080, 256},
        {IMG_PIXFMT_GRAYALPHA16, 0x40808080, 0x40808080, 256},
        {IMG_PIXFMT_BGR24, 0x80FF0000, 0xFFFF0000, 0},      // the top byte is ignored
        {IMG_PIXFMT_BGRA32, 0x80FF0000, 0x80FF0000, 0},
    };
    for (const Case& c : cases) {
        // The widths lie around the byte boundaries of 1-bit rows: 7 pixels leave a byte partly
        // used, 8 fill it, 9 need a second and 33 a fifth.
        for (uint32_t w : {1u, 7u, 8u, 9u, 33u}) {
            PageHolder page(w, 3, c.format, c.colour);
            ASSERT_NE(page.page, nullptr);
            uint32_t width = 0, height = 0, format = 0;
            EXPECT_EQ(IMG_PageGetSize(page, &width, &height), 0);
            EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
            EXPECT_EQ(width, w);
            EXPECT_EQ(height, 3u);
            EXPECT_EQ(format, c.format);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(Pixel(page, x, y), c.pixel) << c.format << " " << x;
        }
    }
    // Format 6: the bytes in memory are B, G, R, A.
    PageHolder page(2, 2, IMG_PIXFMT_BGRA32, 0x80FF0000);
    DBitsData bits{};
    // A null rectangle locks the whole page.
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    // The colour 0x80FF0000 has alpha 0x80 and blue 0xFF, so each pixel is FF 00 00 80 in memory.
    // The length is explicit because the expected bytes contain zeros; 8 bytes cover the two
    // pixels of the first row.
    EXPECT_EQ(std::memcmp(bits.bits, "\xFF\x00\x00\x80\xFF\x00\x00\x80", 8), 0);
    EXPECT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

TEST(PageCreate, IndexedPagesStartWithAOneEntryPalette) {
    PageHolder page(8, 1, IMG_PIXFMT_INDEXED1, 0x00FFFFFF);
    RGBQUAD pal[2] = {};
    // On input this is the room in the array, on output the number of entries.
    uint32_t count = 2;
    ASSERT_EQ(IMG_PageGetPalette(page, pal, &count), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(pal[0].rgbRed, 255);
    // No 1-bit pixel can hold 9, so an output left unwritten would be noticed.
    uint32_t index = 9;
    EXPECT_EQ(IMG_PageGetPixelIndex(page, 5, 0, &index), 0);
    EXPECT_EQ(index, 0u);
    // Gray pages carry the gray ramp.
    PageHolder gray(10, 10, IMG_PIXFMT_GRAY8, 0x00808080);
    RGBQUAD ramp[256];
    count = 256;
    ASSERT_EQ(IMG_PageGetPalette(gray, ramp, &count), 0);
    // Entry i is the gray (i, i, i), which makes a pixel's index equal to its level.
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(ramp[i].rgbRed == i && ramp[i].rgbGreen == i && ramp[i].rgbBlue == i);
}

// Gray needs equal colour bytes, so 0x00808081 is refused for its last byte. A zero width or
// height has a status of its own, distinct from an unknown format.
TEST(PageCreate, RefusesBadRequestsWithoutAPage) {
    struct Case {
        uint32_t w, h, format, colour;
        IMG_RESULT expected;
    } cases[] = {
        {10, 10, IMG_PIXFMT_GRAY8, 0x00808081, IMG_E_INVALID_COLOR},
        {1, 1, 7, 0, IMG_E_INVALID_PAGE_FORMAT},
        {1, 1, 0, 0, IMG_E_INVALID_PAGE_FORMAT},
        {1, 1, IMG_PIXFMT_VECTOR, 0, IMG_E_INVALID_PAGE_FORMAT},
        {0, 10, IMG_PIXFMT_BGR24, 0, IMG_E_UNAVAILABLE},
        {10, 0, IMG_PIXFMT_BGR24, 0, IMG_E_UNAVAILABLE},
        {0x7FFFFFFF, 0x7FFFFFFF, IMG_PIXFMT_BGRA32, 0, IMG_E_OUT_OF_MEMORY},  // 2^64 bytes and more
        {0x80000000u, 1, IMG_PIXFMT_INDEXED1, 0, IMG_E_INVALID_ARG},          // beyond a signed width
    };
    for (const Case& c : cases) {
        LeakCheck leaks;
        // Starting from a non-null value proves that a refused call clears the output.
        IMG_PAGE page = reinterpret_cast<IMG_PAGE>(1);
        EXPECT_EQ(IMG_PageCreateNew(c.w, c.h, c.format, c.colour, &page), c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(page, nullptr);
    }
    EXPECT_EQ(IMG_PageCreateNew(1, 1, IMG_PIXFMT_BGR24, 0, nullptr), IMG_E_INVALID_ARG);
}

TEST(PageCreate, EveryFailedAllocationIsReportedAndLeaksNothing) {
    LeakCheck leaks;
    // Memory runs out at every allocation the creation makes in turn.
    ShortageOptions options;
    options.shortage = Shortage::FromThenOn;
    options.limit = 64;
    IMG_PAGE page = nullptr;
    // Each failed attempt must leave the output null. The last attempt succeeds, and its page is
    // the one read below.
    ForEachFailedAllocation([&] { return IMG_PageCreateNew(300, 20, IMG_PIXFMT_BGR24, 0x123456, &page); },
                            [&](IMG_RESULT) { EXPECT_EQ(page, nullptr); }, options);
    // This is the last pixel of the 300 by 20 page. The format stores no alpha, so the top byte
    // reads as FF.
    EXPECT_EQ(Pixel(page, 299, 19), 0xFF123456u);
    IMG_PageDestroy(page);
}

TEST(PageFlags, ReportLockedBlocks) {
    PageHolder page(16, 16, IMG_PIXFMT_GRAY8, 0);
    uint32_t flags = 99;
    ASSERT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(IMG_PageGetIntFlags(page, nullptr), IMG_E_INVALID_ARG);
    DBitsData a{}, b{};
    RECT part{2, 2, 6, 6};
    // Two blocks may be locked at once, even where a writable one overlaps a read-only one.
    ASSERT_EQ(IMG_PageLockBlock(page, &part, DLOCK_READWRITE, &a), 0);
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &b), 0);
    EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
    EXPECT_EQ(flags, IMG_INTFLAG_LOCKED);
    a.bits[0] = 0x77;  // pixel (2, 2)
    EXPECT_EQ(IMG_PageUnlockBlock(page, &a), 0);
    EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
    // One block is still locked, so the flag stays; it clears only with the last unlock.
    EXPECT_EQ(flags, IMG_INTFLAG_LOCKED);
    EXPECT_EQ(IMG_PageUnlockBlock(page, &b), 0);
    EXPECT_EQ(IMG_PageGetIntFlags(page, &flags), 0);
    EXPECT_EQ(flags, 0u);
    // The byte 0x77 written through the locked block is in the page after unlocking and reads as
    // an opaque gray.
    EXPECT_EQ(Pixel(page, 2, 2), 0xFF777777u);
    EXPECT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageUnlockBlock(page, nullptr), IMG_E_INVALID_ARG);
    RECT outside{10, 10, 20, 20};
    // A rectangle that lies partly inside the 16 by 16 page is refused, not clipped.
    EXPECT_LT(IMG_PageLockBlock(page, &outside, DLOCK_READ, &a), 0);
    EXPECT_EQ(IMG_PageDecode(page), 0);  // a page that is not waiting
}
