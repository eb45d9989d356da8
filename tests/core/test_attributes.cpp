// test_attributes.cpp: names, colours, resolution, palettes, pixels and colour arguments.
#include <cstring>

#include "test_util.h"

// Both getters answer the size the whole name needs, terminator included, whatever the buffer
// holds: "abcdef" gives 7 even for a buffer of 4 or none at all. A short buffer gets cut text that
// still ends in a zero.
TEST(PageName, WideAndNarrowWithTruncation) {
    PageHolder page(1, 1, IMG_PIXFMT_GRAY8, 0);
    IMG_WCHAR w[16];
    EXPECT_EQ(IMG_PageGetNameW(page, w, 16), 0u);  // empty: nothing written, 0
    ASSERT_EQ(IMG_PageSetNameW(page, WTEXT("abcdef")), 0);
    // Planted where the terminator must land: a buffer of 4 takes "abc" and a zero in w[3], so a
    // missing terminator would show.
    w[3] = 'X';
    EXPECT_EQ(IMG_PageGetNameW(page, w, 4), 7u);
    EXPECT_TRUE(w[0] == 'a' && w[2] == 'c' && w[3] == 0);
    EXPECT_EQ(IMG_PageGetNameW(page, nullptr, 0), 7u);
    char a[16];
    EXPECT_EQ(IMG_PageGetNameA(page, a, 3), 7u);
    EXPECT_STREQ(a, "ab");
    ASSERT_EQ(IMG_PageSetNameA(page, "Grüße"), 0);
    // The narrow getter answers the wide name's count, not its own bytes. In UTF-8 this name takes
    // 8 bytes with its terminator, yet the answer is 6.
    EXPECT_EQ(IMG_PageGetNameA(page, a, sizeof a), IMG_PageGetNameW(page, nullptr, 0));
#ifndef _WIN32
    EXPECT_STREQ(a, "Grüße");  // narrow text is UTF-8 here
    EXPECT_EQ(IMG_PageGetNameW(page, nullptr, 0), 6u);
#endif
    // Null clears the name, and the page is back to answering 0, not 1 for a lone terminator.
    ASSERT_EQ(IMG_PageSetNameW(page, nullptr), 0);
    EXPECT_EQ(IMG_PageGetNameW(page, w, 16), 0u);
}

TEST(PageColours, BackgroundTransparentAndResolution) {
    PageHolder page(1, 1, IMG_PIXFMT_BGR24, 0);
    uint32_t c = 0, x = 9, y = 9;
    ASSERT_EQ(IMG_PageGetBgColor(page, &c), 0);
    EXPECT_EQ(c, 0xFF000000u);
    EXPECT_EQ(IMG_PageGetBgColor(page, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSetBgColor(page, 0x12345678), 0);
    // Set before either colour is read back, so two colours sharing one store would be noticed.
    EXPECT_EQ(IMG_PageSetTransparentColor(page, 0x00FF00FF), 0);
    // Unlike the background getter, this one accepts null.
    EXPECT_EQ(IMG_PageGetTransparentColor(page, nullptr), 0);
    EXPECT_EQ(IMG_PageGetBgColor(page, &c), 0);
    EXPECT_EQ(c, 0x12345678u);
    EXPECT_EQ(IMG_PageGetTransparentColor(page, &c), 0);
    EXPECT_EQ(c, 0x00FF00FFu);

    // Both start at 9, so the zeros must come from the call: a page without a resolution succeeds
    // and answers 0.
    EXPECT_EQ(IMG_PageGetDPI(page, &x, &y), 0);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    EXPECT_EQ(IMG_PageSetDPI(page, 300, 0), 0);
    EXPECT_EQ(IMG_PageGetDPI(page, &x, &y), 0);
    EXPECT_EQ(x, 300u);
    EXPECT_EQ(y, 0u);
    uint32_t count = 0;
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
    EXPECT_EQ(count, 1u);  // only 'DPIX'
    // A zero leaves its axis as it was: x stays 300 while y becomes 150. The call above likewise
    // stored nothing for y, hence the count of 1.
    EXPECT_EQ(IMG_PageSetDPI(page, 0, 150), 0);
    EXPECT_EQ(IMG_PageGetDPI(page, &x, nullptr), 0);
    // Read through the parameter list instead of the DPI getter, since the resolution is kept
    // there.
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_DPIY, &y), 0);
    EXPECT_EQ(x, 300u);
    EXPECT_EQ(y, 150u);
}

TEST(PagePalette, SizesEntriesAndRawItems) {
    PageHolder rgb(1, 1, IMG_PIXFMT_BGR24, 0), bilevel(1, 1, IMG_PIXFMT_INDEXED1, 0), indexed(1, 1, IMG_PIXFMT_INDEXED8, 0);
    uint32_t count = 5;
    RGBQUAD entries[256] = {};
    // The count goes in as 5, so the 0 must have been written by the call.
    EXPECT_EQ(IMG_PageGetPalette(rgb, nullptr, &count), 0);
    EXPECT_EQ(count, 0u);
    count = 0;
    EXPECT_EQ(IMG_PageGetPalette(bilevel, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);  // the format's size, whatever the count of meaningful entries
    EXPECT_EQ(IMG_PageGetPalette(bilevel, entries, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSetPalette(rgb, entries, 4), 0);  // no palette: nothing to do
    // Where there is a palette, null entries and a count of zero are both refused.
    EXPECT_EQ(IMG_PageSetPalette(indexed, nullptr, 4), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSetPalette(indexed, entries, 0), IMG_E_INVALID_ARG);

    RGBQUAD three[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    ASSERT_EQ(IMG_PageSetPalette(indexed, three, 3), 0);
    uint32_t raw = 0;
    ASSERT_EQ(IMG_PageGetPaletteItem(indexed, &raw, 1), 0);
    EXPECT_EQ(raw, 0x00060504u);  // blue in the low byte: the entry as it lies in memory
    // Three entries now count: a colour of entry 2 (R=9, G=8, B=7) resolves exactly.
    EXPECT_EQ(IMG_PageSetPixel(indexed, 0, 0, 0x070809, 0), 0);
    uint32_t index = 0;
    EXPECT_EQ(IMG_PageGetPixelIndex(indexed, 0, 0, &index), 0);
    EXPECT_EQ(index, 2u);
    // Entry 200 lies far beyond the three that count; raw items can be written and read there all
    // the same.
    uint32_t item = 0x00AABBCC;
    EXPECT_EQ(IMG_PageSetPaletteItem(indexed, &item, 200), 0);
    EXPECT_EQ(IMG_PageGetPaletteItem(indexed, &raw, 200), 0);
    EXPECT_EQ(raw, 0x00AABBCCu);
    EXPECT_EQ(IMG_PageSetPaletteItem(indexed, nullptr, 0), IMG_E_INVALID_ARG);
}

TEST(PagePixels, ReadBack24And32Bit) {
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
    DBitsData bits{};
    RECT one{0, 0, 1, 1};
    ASSERT_EQ(IMG_PageLockBlock(page, &one, DLOCK_WRITE, &bits), 0);
    // Memory holds blue first, while a colour value has red in its low byte: bytes 1, 2, 3 read as
    // 0xFF010203. The FF stands in for the alpha that 24-bit pixels lack.
    bits.bits[0] = 1, bits.bits[1] = 2, bits.bits[2] = 3;
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    EXPECT_EQ(Pixel(page, 0, 0), 0xFF010203u);
    // Without a palette, reading an index succeeds and answers all ones, but setting one, at the
    // end of this block, is refused.
    uint32_t index = 0;
    EXPECT_EQ(IMG_PageGetPixelIndex(page, 0, 0, &index), 0);
    EXPECT_EQ(index, 0xFFFFFFFFu);
    uint32_t c;
    EXPECT_EQ(IMG_PageGetPixel(page, 4, 0, &c), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetPixel(page, 0, 4, &c), IMG_E_INVALID_ARG);
    // The largest unsigned value is what -1 turns into; a signed comparison would let it pass as
    // less than 4.
    EXPECT_EQ(IMG_PageGetPixel(page, 0xFFFFFFFFu, 0, &c), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSetPixelIndex(page, 0, 0, 1), IMG_E_INVALID_ARG);

    // Created with alpha 0x10, so a kept alpha can be told from the 0x80 being written. Pixel 0 is
    // not set and must end as it was created.
    PageHolder rgba(2, 1, IMG_PIXFMT_BGRA32, 0x10000000);
    EXPECT_EQ(IMG_PageSetPixel(rgba, 1, 0, 0x80112233, 0), 0);  // alpha stays without flag 4
    EXPECT_EQ(Pixel(rgba, 1, 0), 0x10112233u);
    EXPECT_EQ(IMG_PageSetPixel(rgba, 1, 0, 0x80112233, IMG_COLOR_ALPHA), 0);
    EXPECT_EQ(Pixel(rgba, 1, 0), 0x80112233u);
    EXPECT_EQ(Pixel(rgba, 0, 0), 0x10000000u);
}

TEST(PagePixels, BilevelBitsAndGrayAlpha) {
    PageHolder page(20, 2, IMG_PIXFMT_INDEXED1, 0x000000);
    RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_EQ(IMG_PageSetPalette(page, bw, 2), 0);
    // Chosen around byte edges: 0 and 7 end the first byte, 8 opens the second, 13 lies inside it,
    // and 19 is the last pixel, in a third byte only half used. Row 0 stays untouched to catch a
    // write to the wrong row.
    for (uint32_t x : {0u, 7u, 8u, 13u, 19u}) ASSERT_EQ(IMG_PageSetPixelIndex(page, x, 1, 1), 0);
    for (uint32_t x = 0; x < 20; ++x) {
        bool on = x == 0 || x == 7 || x == 8 || x == 13 || x == 19;
        // On indexed pages the top byte of the colour read is the index: entry 1, white, gives
        // 0x01FFFFFF.
        EXPECT_EQ(Pixel(page, x, 1), on ? 0x01FFFFFFu : 0u) << x;
        EXPECT_EQ(Pixel(page, x, 0), 0u);
    }
    PageHolder ga(3, 1, IMG_PIXFMT_GRAYALPHA16, 0xFF000000);
    EXPECT_EQ(IMG_PageSetPixel(ga, 2, 0, 0x20404040, 0), 0);
    EXPECT_EQ(Pixel(ga, 2, 0), 0xFF404040u);
    EXPECT_EQ(IMG_PageSetPixel(ga, 2, 0, 0x20404040, IMG_COLOR_ALPHA), 0);
    EXPECT_EQ(Pixel(ga, 2, 0), 0x20404040u);
}

// The flags decide how a colour argument becomes an index, a gray level or a refusal. The blocks
// on the first page build on each other: the append changes the count that the index mode is then
// checked against.
TEST(ColourArgument, ResolutionModes) {
    // An 8-bit page holding the same colour at entries 3 and 10 resolves to 10.
    PageHolder page(1, 1, IMG_PIXFMT_INDEXED8, 0);
    RGBQUAD pal[200] = {};
    for (int i = 0; i < 200; ++i) pal[i] = RGBQUAD{1, 1, uint8_t(i), 0};  // red = i
    pal[3] = pal[10] = RGBQUAD{50, 60, 70, 0};
    ASSERT_EQ(IMG_PageSetPalette(page, pal, 200), 0);
    uint32_t index = 0;
    ASSERT_EQ(IMG_PageSetPixel(page, 0, 0, 0x00323C46, 0), 0);  // R 70, G 60, B 50
    EXPECT_EQ(IMG_PageGetPixelIndex(page, 0, 0, &index), 0);
    EXPECT_EQ(index, 10u);
    // Mode 0 without a match fails; mode 3 appends entry 200 and counts it.
    EXPECT_EQ(IMG_PageSetPixel(page, 0, 0, 0x00ABCDEF, IMG_COLOR_EXACT), IMG_E_INVALID_COLOR);
    ASSERT_EQ(IMG_PageSetPixel(page, 0, 0, 0x00ABCDEF, IMG_COLOR_APPEND), 0);
    EXPECT_EQ(IMG_PageGetPixelIndex(page, 0, 0, &index), 0);
    EXPECT_EQ(index, 200u);
    // 0xC8 is 200, the index of the appended entry.
    EXPECT_EQ(Pixel(page, 0, 0), 0xC8ABCDEFu);
    // Mode 1 takes the low byte as the index, within the counted entries only.
    EXPECT_EQ(IMG_PageSetPixel(page, 0, 0, 201, IMG_COLOR_INDEX), IMG_E_INVALID_COLOR);
    // The append raised the count to 201, so 200 is the last index accepted and 201 the first
    // refused.
    EXPECT_EQ(IMG_PageSetPixel(page, 0, 0, 200, IMG_COLOR_INDEX), 0);
    // Mode 2: the nearest entry, first minimum.
    EXPECT_EQ(IMG_PageSetPixel(page, 0, 0, 0x00010105, IMG_COLOR_NEAREST), 0);
    EXPECT_EQ(IMG_PageGetPixelIndex(page, 0, 0, &index), 0);
    // Entry 5 holds red 5, green 1, blue 1, exactly the colour asked for.
    EXPECT_EQ(index, 5u);

    // A 1-bit page whose two entries are used has no room for red.
    PageHolder bilevel(1, 1, IMG_PIXFMT_INDEXED1, 0);
    RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_EQ(IMG_PageSetPalette(bilevel, bw, 2), 0);
    EXPECT_EQ(IMG_PageSetPixel(bilevel, 0, 0, 0x0000FF, IMG_COLOR_APPEND), IMG_E_INVALID_COLOR);
    // A new 1-bit page counts a single entry, so index 1 is refused although the palette has room
    // for two.
    PageHolder oneEntry(1, 1, IMG_PIXFMT_INDEXED1, 0);
    EXPECT_EQ(IMG_PageSetPixelIndex(oneEntry, 0, 0, 1), IMG_E_INVALID_COLOR);

    // Gray pages: mode 2 takes the luminance (pure green is 149); mode 0 wants R = G = B.
    PageHolder gray(1, 1, IMG_PIXFMT_GRAY8, 0);
    ASSERT_EQ(IMG_PageSetPixel(gray, 0, 0, 0x0000FF00, IMG_COLOR_NEAREST), 0);
    EXPECT_EQ(Pixel(gray, 0, 0), 0xFF959595u);
    EXPECT_EQ(IMG_PageSetPixel(gray, 0, 0, 0x00010203, IMG_COLOR_EXACT), IMG_E_INVALID_COLOR);
    // Still 149 (0x95): the refused call left the pixel alone.
    EXPECT_EQ(Pixel(gray, 0, 0), 0xFF959595u);
    // 24-bit pages refuse an index where there is no palette.
    PageHolder rgb(1, 1, IMG_PIXFMT_BGR24, 0);
    EXPECT_EQ(IMG_PageSetPixel(rgb, 0, 0, 3, IMG_COLOR_INDEX), IMG_E_INVALID_ARG);
}
