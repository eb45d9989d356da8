// test_place_indexed.cpp: placing onto indexed pages: which colours reach the destination
// palette, in which order they take its free entries, what a full palette does, and the bits of
// 1-bit rows beside the rectangle.
#include "compose_util.h"

namespace {

RGBQUAD Rgb(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

uint32_t Index(IMG_PAGE page, uint32_t x, uint32_t y) {
    uint32_t i = 999;
    EXPECT_EQ(IMG_PageGetPixelIndex(page, x, y, &i), 0);
    return i;
}

void SetIndex(IMG_PAGE page, uint32_t x, uint32_t y, uint8_t i) { ASSERT_EQ(IMG_PageSetPixelIndex(page, x, y, i), 0); }

// A palette of n distinct colours none of which is near pure red, green or blue.
std::vector<RGBQUAD> DistinctPalette(uint32_t n) {
    std::vector<RGBQUAD> pal(n);
    for (uint32_t i = 0; i < n; ++i) pal[i] = Rgb(uint8_t(100 + i % 16), uint8_t(100 + i / 16), 100);
    return pal;
}

}  // namespace

TEST(PlaceIndexed, AllOnesBilevelAreaAddsOnlyItsColour) {
    PageHolder src(16, 4, IMG_PIXFMT_INDEXED1, 0x000000FF);  // entry 0 red
    RGBQUAD pal[2] = {Rgb(255, 0, 0), Rgb(0, 0, 255)};
    ASSERT_EQ(IMG_PageSetPalette(src, pal, 2), 0);
    // Ones in columns 3..12 of every row; zeros around them.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 3; x < 13; ++x) SetIndex(src, x, y, 1);
    PageHolder dst(12, 5, IMG_PIXFMT_INDEXED8, 0x0000FF00);  // one entry: green
    RECT r{1, 1, 11, 5};
    ASSERT_EQ(IMG_PagePlace(dst, &r, src, 3, 0, 0), 0);
    std::vector<RGBQUAD> got = Palette(dst);
    EXPECT_TRUE(SameRgb(got[1], pal[1]));
    EXPECT_TRUE(SameRgb(got[2], RGBQUAD{}));  // red was not added
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 12; ++x) EXPECT_EQ(Index(dst, x, y), y >= 1 && x >= 1 && x < 11 ? 1u : 0u);

    // Both values: both colours, the exact matches found again at their highest entry.
    PageHolder dst2(8, 1, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> base = {Rgb(255, 0, 0), Rgb(9, 9, 9), Rgb(255, 0, 0)};
    ASSERT_EQ(IMG_PageSetPalette(dst2, base.data(), 3), 0);
    RECT all{0, 0, 8, 1};
    ASSERT_EQ(IMG_PagePlace(dst2, &all, src, 0, 0, 0), 0);  // columns 0..7: 0 0 0 1 1 1 1 1
    const uint32_t want[8] = {2, 2, 2, 3, 3, 3, 3, 3};
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Index(dst2, x, 0), want[x]) << x;
    EXPECT_TRUE(SameRgb(Palette(dst2)[3], pal[1]));
}

TEST(PlaceIndexed, FullPaletteRefusesOrApproximates) {
    PageHolder src(4, 1, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> srcPal = {Rgb(255, 0, 0), Rgb(0, 250, 0), Rgb(0, 0, 255)};
    ASSERT_EQ(IMG_PageSetPalette(src, srcPal.data(), 3), 0);
    for (uint8_t x = 0; x < 3; ++x) SetIndex(src, x, 0, x);
    SetIndex(src, 3, 0, 1);
    PageHolder bits(4, 1, IMG_PIXFMT_INDEXED1, 0);
    RGBQUAD bitPal[2] = {Rgb(255, 0, 0), Rgb(0, 0, 255)};
    ASSERT_EQ(IMG_PageSetPalette(bits, bitPal, 2), 0);
    SetIndex(bits, 1, 0, 1);

    std::vector<RGBQUAD> full = DistinctPalette(256);
    full[40] = Rgb(200, 10, 10);  // nearest to red
    full[77] = Rgb(10, 200, 10);  // nearest to green
    full[90] = Rgb(10, 10, 200);  // nearest to blue
    for (IMG_PAGE source : {src.page, bits.page}) {
        PageHolder dst(4, 1, IMG_PIXFMT_INDEXED8, 0);
        ASSERT_EQ(IMG_PageSetPalette(dst, full.data(), 256), 0);
        Raw before = ReadRaw(dst);
        RECT r{0, 0, 4, 1};
        EXPECT_EQ(IMG_PagePlace(dst, &r, source, 0, 0, 0), IMG_E_INVALID_COLOR);
        EXPECT_TRUE(ReadRaw(dst) == before);
        std::vector<RGBQUAD> after = Palette(dst);
        for (uint32_t i = 0; i < 256; ++i) ASSERT_TRUE(SameRgb(after[i], full[i]));
        ASSERT_EQ(IMG_PagePlace(dst, &r, source, 0, 0, IMG_PLACE_APPROXIMATE), 0);
        std::vector<uint32_t> want = source == src.page ? std::vector<uint32_t>{40, 77, 90, 77}
                                                       : std::vector<uint32_t>{40, 90, 40, 40};
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Index(dst, x, 0), want[x]) << x;
    }
}

TEST(PlaceIndexed, MissingColoursTakeFreeEntriesFarthestFirst) {
    // One free entry, three missing colours: the farthest from the palette gets it, the others
    // map to the nearest entry of the palette as it stands then.
    std::vector<RGBQUAD> pal = DistinctPalette(255);
    PageHolder dst(3, 1, IMG_PIXFMT_INDEXED8, 0);
    ASSERT_EQ(IMG_PageSetPalette(dst, pal.data(), 255), 0);
    PageHolder src(6, 1, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> srcPal(10, Rgb(1, 2, 3));
    srcPal[2] = Rgb(101, 100, 101);  // near entry 1
    srcPal[5] = Rgb(0, 0, 0);        // farthest: takes entry 255
    srcPal[7] = Rgb(5, 0, 0);        // then nearest to that new entry, like 1,2,3 of index 0
    srcPal[9] = Rgb(101, 100, 100);  // exact: entry 1
    ASSERT_EQ(IMG_PageSetPalette(src, srcPal.data(), 10), 0);
    const uint8_t used[6] = {2, 5, 7, 9, 0, 0};
    for (uint32_t x = 0; x < 6; ++x) SetIndex(src, x, 0, used[x]);
    RECT r{0, 0, 3, 1};
    // Without the flag three missing colours (1,2,3 is the fourth) do not fit into one entry.
    EXPECT_EQ(IMG_PagePlace(dst, &r, src, 0, 0, 0), IMG_E_INVALID_COLOR);
    RECT wide{0, 0, 6, 1};
    PageHolder dst6(6, 1, IMG_PIXFMT_INDEXED8, 0);
    ASSERT_EQ(IMG_PageSetPalette(dst6, pal.data(), 255), 0);
    ASSERT_EQ(IMG_PagePlace(dst6, &wide, src, 0, 0, IMG_PLACE_APPROXIMATE), 0);
    EXPECT_TRUE(SameRgb(Palette(dst6)[255], srcPal[5]));
    const uint32_t want[6] = {1, 255, 255, 1, 255, 255};
    for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(Index(dst6, x, 0), want[x]) << x;
}

TEST(PlaceIndexed, OneColourUsedTwiceNeedsOneEntry) {
    // Two source entries of one colour: one free entry is enough, and both indices share it.
    std::vector<RGBQUAD> pal = DistinctPalette(255);
    PageHolder dst(2, 1, IMG_PIXFMT_INDEXED8, 0);
    ASSERT_EQ(IMG_PageSetPalette(dst, pal.data(), 255), 0);
    PageHolder src(2, 1, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> srcPal = {Rgb(0, 0, 0), Rgb(7, 7, 7), Rgb(7, 7, 7)};
    ASSERT_EQ(IMG_PageSetPalette(src, srcPal.data(), 3), 0);
    SetIndex(src, 0, 0, 1);
    SetIndex(src, 1, 0, 2);
    RECT r{0, 0, 2, 1};
    ASSERT_EQ(IMG_PagePlace(dst, &r, src, 0, 0, 0), 0);
    EXPECT_EQ(Index(dst, 0, 0), 255u);
    EXPECT_EQ(Index(dst, 1, 0), 255u);
}

TEST(PlaceIndexed, IndexedOntoItselfAndUnusedIndices) {
    // Only the area's indices count; onto itself the palette is its own, so every index stays.
    PageHolder page(8, 3, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> pal = DistinctPalette(8);
    ASSERT_EQ(IMG_PageSetPalette(page, pal.data(), 8), 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 8; ++x) SetIndex(page, x, y, uint8_t((x + y) % 8));
    Raw before = ReadRaw(page);
    RECT r{2, 1, 8, 3};
    ASSERT_EQ(IMG_PagePlace(page, &r, page, 0, 0, 0), 0);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            uint32_t want = y >= 1 && x >= 2 ? before.Row(y - 1)[x - 2] : before.Row(y)[x];
            EXPECT_EQ(Index(page, x, y), want) << x << "," << y;
        }
}

TEST(PlaceIndexed, BilevelOntoBilevelKeepsNeighbouringBits) {
    // Destination bits 5..18 of two rows from source bits starting at 3; all else untouched.
    std::mt19937 rng(2);
    PageHolder src(24, 2, IMG_PIXFMT_INDEXED1, 0), dst(24, 3, IMG_PIXFMT_INDEXED1, 0);
    RGBQUAD pal[2] = {Rgb(0, 0, 0), Rgb(255, 255, 255)};
    ASSERT_EQ(IMG_PageSetPalette(src, pal, 2), 0);
    ASSERT_EQ(IMG_PageSetPalette(dst, pal, 2), 0);
    Raw s = FillRandom(src, rng), d = FillRandom(dst, rng);
    RECT r{5, 1, 19, 5};
    ASSERT_EQ(IMG_PagePlace(dst, &r, src, 3, 0, 0), 0);
    Raw out = ReadRaw(dst);
    auto bit = [](const Raw& raw, uint32_t x, uint32_t y) { return (raw.Row(y)[x / 8] >> (7 - x % 8)) & 1; };
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            bool inside = y >= 1 && x >= 5 && x < 19;
            EXPECT_EQ(bit(out, x, y), inside ? bit(s, x - 5 + 3, y - 1) : bit(d, x, y)) << x << "," << y;
        }

    // Swapped colours map every bit to the other value.
    PageHolder inverse(8, 1, IMG_PIXFMT_INDEXED1, 0);
    RGBQUAD swapped[2] = {pal[1], pal[0]};
    ASSERT_EQ(IMG_PageSetPalette(inverse, swapped, 2), 0);
    SetIndex(src, 0, 0, 1);
    SetIndex(src, 1, 0, 0);
    RECT two{0, 0, 2, 1};
    ASSERT_EQ(IMG_PagePlace(inverse, &two, src, 0, 0, 0), 0);
    EXPECT_EQ(Index(inverse, 0, 0), 0u);
    EXPECT_EQ(Index(inverse, 1, 0), 1u);

    // A new colour: appended into a one-entry palette, refused by a full one unless approximated.
    PageHolder white(8, 1, IMG_PIXFMT_INDEXED1, 0x00FFFFFF);  // entry 0 white, one entry
    PageHolder red(8, 1, IMG_PIXFMT_INDEXED1, 0x000000FF);     // all pixels: entry 0, red
    RECT row{0, 0, 8, 1};
    ASSERT_EQ(IMG_PagePlace(white, &row, red, 0, 0, 0), 0);
    EXPECT_EQ(Index(white, 3, 0), 1u);
    EXPECT_TRUE(SameRgb(Palette(white)[1], Rgb(255, 0, 0)));
    Raw before = ReadRaw(dst);
    RECT first{0, 0, 8, 1};
    EXPECT_EQ(IMG_PagePlace(dst, &first, red, 0, 0, 0), IMG_E_INVALID_COLOR);
    EXPECT_TRUE(ReadRaw(dst) == before);
    ASSERT_EQ(IMG_PagePlace(dst, &first, red, 0, 0, IMG_PLACE_APPROXIMATE), 0);
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Index(dst, x, 0), 0u);  // red is nearest to black
}
