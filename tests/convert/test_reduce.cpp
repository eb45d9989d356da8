// test_reduce.cpp: reduction to a palette (built or given), error diffusion, the node limit,
// and palette compaction.
#include <set>
#include <vector>

#include "convert_util.h"
#include "memory_shortage.h"

namespace {

std::vector<uint8_t> Indices8(IMG_PAGE page) { return RowBytes(page); }

uint32_t FormatOf(IMG_PAGE page) {
    uint32_t format = 0;
    EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
    return format;
}

// A 24- or 32-bit page whose pixel i is colours[pixels[i]] (R, G, B).
void PaintColours(IMG_PAGE page, const std::vector<uint32_t>& colours, const std::vector<uint32_t>& pixels) {
    uint32_t w = 0, h = 0;
    IMG_PageGetSize(page, &w, &h);
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) {
        const uint32_t c = colours[pixels[(y * w + x) % pixels.size()]];
        p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
    });
}

}  // namespace

TEST(ReduceColors, FewColoursGiveExactlyThemInInterleavedBitOrder) {
    // Keys B7 G7 R7 B6 ...: black < (1, 0, 0) < red < green < blue. Dithering must not
    // disturb an exact palette. Each colour covers hundreds of pixels, so that sums of them
    // gathered before they reach the tree must not wrap.
    const std::vector<uint32_t> colours = {0xFF0000u, 0x000000u, 0x00FF00u, 0x000001u, 0x0000FFu};
    const std::vector<uint32_t> order = {0x000000u, 0x000001u, 0x0000FFu, 0x00FF00u, 0xFF0000u};
    const std::vector<uint32_t> pixels = {0, 1, 2, 3, 4, 4, 2, 0, 1, 3, 3, 1};
    for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
        PageHolder page(80, 60, format, 0);
        PaintColours(page, colours, pixels);
        ASSERT_EQ(IMG_PageReduceColors(page, 8, nullptr, 1), 0);
        ASSERT_EQ(FormatOf(page), IMG_PIXFMT_INDEXED8);
        const std::vector<RGBQUAD> palette = PaletteOf(page);
        ASSERT_EQ(palette.size(), order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            EXPECT_EQ(Rgb(palette[k]), order[k]) << k;
            EXPECT_EQ(palette[k].rgbReserved, 255);
        }
        const std::vector<uint8_t> idx = Indices8(page);
        ASSERT_EQ(idx.size(), 80u * 60u);
        for (size_t i = 0; i < idx.size(); ++i) ASSERT_EQ(Rgb(palette[idx[i]]), colours[pixels[i % pixels.size()]]) << i;
    }
}

TEST(ReduceColors, QuantiserMergesTheLightestBranchesFirst) {
    // Gray levels 0 and 10 part at the fifth level, 200 and 210 at the fourth; with two colours
    // the quantiser folds both pairs and averages them.
    PageHolder page(4, 1, IMG_PIXFMT_GRAY8, 0);
    const uint8_t levels[4] = {0, 10, 200, 210};
    WritePixels(page, [&](uint32_t x, uint32_t, uint8_t* p) { *p = levels[x]; });
    ASSERT_EQ(IMG_PageReduceColors(page, 2, nullptr, 0), 0);
    ASSERT_EQ(FormatOf(page), IMG_PIXFMT_INDEXED1);
    const std::vector<RGBQUAD> palette = PaletteOf(page);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(Rgb(palette[0]), 0x050505u);
    EXPECT_EQ(Rgb(palette[1]), 0xCDCDCDu);
    EXPECT_EQ(RowBytes(page), std::vector<uint8_t>{0x30});
}

TEST(ReduceColors, IndexedSourcesWithFewLevelsAreCompacted) {
    PageHolder page(4, 2, IMG_PIXFMT_GRAY8, 0);
    const uint8_t levels[8] = {7, 200, 7, 99, 99, 99, 200, 7};
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) { *p = levels[y * 4 + x]; });
    ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_INDEXED8), 0);
    const std::vector<RGBQUAD> palette = PaletteOf(page);
    ASSERT_EQ(palette.size(), 3u);
    EXPECT_EQ(Rgb(palette[0]), 0x070707u);
    EXPECT_EQ(Rgb(palette[1]), 0x636363u);
    EXPECT_EQ(Rgb(palette[2]), 0xC8C8C8u);
    EXPECT_EQ(Indices8(page), (std::vector<uint8_t>{0, 2, 0, 1, 1, 1, 2, 0}));
}

TEST(ReduceColors, ColourCountRules) {
    PageHolder page(20, 13, IMG_PIXFMT_BGR24, 0);
    PaintPhoto(page);  // 260 pixels, nearly all distinct
    const PageSnapshot before(page);
    EXPECT_EQ(IMG_PageReduceColors(page, 1, nullptr, 1), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageReduceColors(page, 0, nullptr, 1), IMG_E_INVALID_ARG);
    EXPECT_TRUE(PageSnapshot(page) == before);
    ASSERT_EQ(IMG_PageReduceColors(page, 300, nullptr, 0), 0);  // taken as 256
    EXPECT_EQ(FormatOf(page), IMG_PIXFMT_INDEXED8);
    const size_t count = PaletteOf(page).size();
    EXPECT_LE(count, 256u);
    EXPECT_GT(count, 100u);
    for (uint8_t i : Indices8(page)) EXPECT_LT(i, count);

    PageHolder two(9, 2, IMG_PIXFMT_BGR24, 0);
    PaintPhoto(two);
    ASSERT_EQ(IMG_PageReduceColors(two, 2, nullptr, 1), 0);
    EXPECT_EQ(FormatOf(two), IMG_PIXFMT_INDEXED1);
    EXPECT_EQ(PaletteOf(two).size(), 2u);

    uint32_t query = IMG_PIXFMT_VECTOR;
    EXPECT_EQ(IMG_PageReduceColors(reinterpret_cast<IMG_PAGE>(&query), 16, nullptr, 1), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(query, IMG_PIXFMT_BGR24);
    query = IMG_PIXFMT_GRAYALPHA16;
    EXPECT_EQ(IMG_PageReduceColors(reinterpret_cast<IMG_PAGE>(&query), 16, nullptr, 1), 0);
}

TEST(ReduceColors, GivenPaletteFindsEveryEntryAndTheLowerOfTwins) {
    // (0, 0, 0) and (10, 10, 10) share their octant at the root; entry 3 repeats entry 1.
    const RGBQUAD given[4] = {{50, 50, 50, 0}, {0, 0, 0, 0}, {10, 10, 10, 0}, {0, 0, 0, 0}};
    // Black and (1, 0, 0) also try the first slots of the remembered answers.
    const std::vector<uint32_t> colours = {0x323232u, 0x000000u, 0x0A0A0Au, 0x010101u, 0x000001u};
    const std::vector<uint32_t> pixels = {0, 1, 2, 3, 4, 1};
    const std::vector<uint8_t> expect = {0, 1, 2, 1, 1, 1};
    for (uint32_t dither : {0u, 1u}) {
        PageHolder page(6, 1, IMG_PIXFMT_BGR24, 0);
        PaintColours(page, colours, pixels);
        ASSERT_EQ(IMG_PageReduceColors(page, 4, given, dither), 0);
        const std::vector<RGBQUAD> palette = PaletteOf(page);
        ASSERT_EQ(palette.size(), 4u);
        EXPECT_EQ(std::memcmp(palette.data(), given, sizeof given), 0);
        if (dither == 0) EXPECT_EQ(Indices8(page), expect);
        else EXPECT_EQ(Indices8(page)[0], 0);  // the first pixel has no error to carry yet
    }
    // 8-bit sources map through a table of the same search.
    PageHolder indexed(4, 1, IMG_PIXFMT_INDEXED8, 0);
    const RGBQUAD source[4] = {{50, 50, 50, 0}, {0, 0, 0, 0}, {10, 10, 10, 0}, {1, 1, 1, 0}};
    ASSERT_EQ(IMG_PageSetPalette(indexed, source, 4), 0);
    WritePixels(indexed, [](uint32_t x, uint32_t, uint8_t* p) { *p = uint8_t(x); });
    ASSERT_EQ(IMG_PageReduceColors(indexed, 4, given, 0), 0);
    EXPECT_EQ(Indices8(indexed), std::vector<uint8_t>(expect.begin(), expect.begin() + 4));
}

TEST(ReduceColors, DiffusionIsSerpentine) {
    // Worked by hand from the 7-3-5-1 rule: row 1 runs right to left; run left to right it
    // would end 0, 1.
    const uint8_t levels[2][4] = {{197, 179, 208, 118}, {172, 14, 143, 83}};
    const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    PageHolder page(4, 2, IMG_PIXFMT_BGR24, 0);
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) { p[0] = p[1] = p[2] = levels[y][x]; });
    ASSERT_EQ(IMG_PageReduceColors(page, 2, bw, 1), 0);
    ASSERT_EQ(FormatOf(page), IMG_PIXFMT_INDEXED1);
    EXPECT_EQ(RowBytes(page), (std::vector<uint8_t>{0xE0, 0xA0}));
}

TEST(ReduceColors, BilevelToBilevelSwapsAnInvertedPalette) {
    PageHolder page(10, 2, IMG_PIXFMT_INDEXED1, 0);
    const RGBQUAD whiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ASSERT_EQ(IMG_PageSetPalette(page, whiteBlack, 2), 0);
    WritePixels(page, [](uint32_t x, uint32_t y, uint8_t* p) {
        if ((x + y) % 3 == 0) *p |= uint8_t(0x80u >> (x & 7));
    });
    const std::vector<uint8_t> original = RowBytes(page);
    const RGBQUAD blackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_EQ(IMG_PageReduceColors(page, 2, blackWhite, 0), 0);
    const std::vector<uint8_t> now = RowBytes(page);
    ASSERT_EQ(now.size(), original.size());
    for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], uint8_t(~original[i])) << i;
    EXPECT_EQ(Rgb(PaletteOf(page)[0]), 0u);
    // The same palette again: a straight copy.
    ASSERT_EQ(IMG_PageReduceColors(page, 2, blackWhite, 0), 0);
    EXPECT_EQ(RowBytes(page), now);
}

TEST(ReduceColors, NodeLimitFoldsAndMemoryStaysBounded) {
    // 640 x 480 colours from a generator: far more than the node limit allows.
    PageHolder page(640, 480, IMG_PIXFMT_BGR24, 0);
    uint32_t state = 12345;
    WritePixels(page, [&](uint32_t, uint32_t, uint8_t* p) {
        state = state * 1103515245u + 12345u;
        p[0] = uint8_t(state >> 8), p[1] = uint8_t(state >> 16), p[2] = uint8_t(state >> 24);
    });
    const PageSnapshot before(page);
    ShortageOptions runOut;
    runOut.shortage = Shortage::FromThenOn;
    for (int64_t from : {3, 9, 15}) {  // running out as the node arrays grow
        EXPECT_EQ(RunShortOfMemory(runOut, from, [&] { return IMG_PageReduceColors(page, 256, nullptr, 1); }),
                  IMG_E_OUT_OF_MEMORY)
            << from;
        EXPECT_TRUE(PageSnapshot(page) == before);
    }
    ASSERT_EQ(IMG_PageReduceColors(page, 256, nullptr, 1), 0);
    const size_t count = PaletteOf(page).size();
    EXPECT_LE(count, 256u);
    EXPECT_GT(count, 64u);
    std::set<uint8_t> used;
    for (uint8_t i : Indices8(page)) used.insert(i);
    EXPECT_LT(*used.rbegin(), count);
}

TEST(ReduceColors, OnePixelAndOneRowPages) {
    struct Case {
        uint32_t w, h, format, colors, dither;
    } cases[] = {
        {1, 1, IMG_PIXFMT_BGR24, 2, 1},   {1, 1, IMG_PIXFMT_BGRA32, 256, 0}, {1, 1, IMG_PIXFMT_GRAY8, 16, 1},
        {17, 1, IMG_PIXFMT_BGR24, 4, 1},  {17, 1, IMG_PIXFMT_GRAYALPHA16, 2, 1}, {1, 9, IMG_PIXFMT_BGRA32, 3, 1},
        {1, 1, IMG_PIXFMT_INDEXED1, 2, 1}, {1, 1, IMG_PIXFMT_INDEXED8, 3, 1},
    };
    for (const Case& c : cases) {
        PageHolder page(c.w, c.h, c.format, 0);
        PaintPhoto(page);
        LeakCheck leaks;
        ASSERT_EQ(IMG_PageReduceColors(page, c.colors, nullptr, c.dither), 0) << c.w << "x" << c.h << " " << c.format;
        EXPECT_EQ(FormatOf(page), c.colors == 2 ? IMG_PIXFMT_INDEXED1 : IMG_PIXFMT_INDEXED8);
        EXPECT_GE(PaletteOf(page).size(), 1u);
    }
}

TEST(OptimizePalette, RepeatedAndUnusedEntriesGo) {
    PageHolder page(3, 2, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> palette(256, RGBQUAD{1, 2, 3, 0});
    palette[0] = {9, 9, 9, 0};
    palette[5] = {40, 50, 60, 7};
    palette[9] = {40, 50, 60, 8};  // the reserved byte is not compared
    ASSERT_EQ(IMG_PageSetPalette(page, palette.data(), 256), 0);
    const uint8_t px[6] = {0, 5, 9, 9, 0, 5};
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) { *p = px[y * 3 + x]; });
    ASSERT_EQ(IMG_PageOptimizePalette(page), 0);
    const std::vector<RGBQUAD> now = PaletteOf(page);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(Rgb(now[0]), 0x090909u);
    EXPECT_EQ(Rgb(now[1]), 0x28323Cu);
    EXPECT_EQ(now[1].rgbReserved, 7);
    EXPECT_EQ(AsPage(page)->rec.palette[2].rgbRed, 0);  // the rest is cleared
    EXPECT_EQ(Indices8(page), (std::vector<uint8_t>{0, 1, 1, 1, 0, 1}));

    PageHolder rgb(2, 2, IMG_PIXFMT_BGR24, 0);
    EXPECT_EQ(IMG_PageOptimizePalette(rgb), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageOptimizePalette(nullptr), IMG_E_INVALID_ARG);
}

TEST(OptimizePalette, AllIndicesDistinctOnlySetsTheCount) {
    PageHolder page(16, 16, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> palette(256);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), 3, 0};
    ASSERT_EQ(IMG_PageSetPalette(page, palette.data(), 256), 0);
    WritePixels(page, [](uint32_t x, uint32_t y, uint8_t* p) { *p = uint8_t(255 - (y * 16 + x)); });
    AsPage(page)->rec.header.biClrUsed = 40;
    const std::vector<uint8_t> pixels = RowBytes(page);
    ASSERT_EQ(IMG_PageOptimizePalette(page), 0);
    EXPECT_EQ(AsPage(page)->rec.PaletteCount(), 256u);
    EXPECT_EQ(RowBytes(page), pixels);
    EXPECT_EQ(std::memcmp(AsPage(page)->rec.palette, palette.data(), 1024), 0);
}

TEST(OptimizePalette, MemoryShortageLeavesPixelsAndPalette) {
    PageHolder page(5, 3, IMG_PIXFMT_INDEXED8, 0);
    WritePixels(page, [](uint32_t x, uint32_t, uint8_t* p) { *p = uint8_t(x * 3); });
    const PageSnapshot before(page);
    ShortageOptions options;
    options.limit = 50;
    IMG_RESULT r = IMG_E_OUT_OF_MEMORY;
    ForEachFailedAllocation([&] { return r = IMG_PageOptimizePalette(page); },
                            [&](IMG_RESULT) { EXPECT_TRUE(PageSnapshot(page) == before); }, options);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(Indices8(page), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

namespace {

// FNV-1a over the palette entries and the pixel bytes of a reduced page.
uint64_t ResultHash(IMG_PAGE page) {
    uint64_t h = 1469598103934665603ull;
    auto add = [&](const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    };
    const std::vector<RGBQUAD> palette = PaletteOf(page);
    add(palette.data(), palette.size() * sizeof(RGBQUAD));
    const std::vector<uint8_t> pixels = RowBytes(page);
    add(pixels.data(), pixels.size());
    return h;
}

enum class Picture { Gradient, Noise, Photo };

// Gradient: the benchmark's photograph-like picture at the page's size (a gradient per channel
// with hashed noise of -16..15). Noise: a colour per pixel from a generator, far past the node
// limit. Photo: PaintPhoto.
void Paint(IMG_PAGE page, Picture picture) {
    uint32_t w = 0, h = 0;
    IMG_PageGetSize(page, &w, &h);
    if (picture == Picture::Photo) return PaintPhoto(page, 7);
    uint32_t format = 0;
    IMG_PageGetFormat(page, &format);
    const uint32_t n = BitsOf(format) / 8;
    uint32_t state = 12345;
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) {
        if (picture == Picture::Noise) {
            state = state * 1103515245u + 12345u;
            p[0] = uint8_t(state >> 8), p[1] = uint8_t(state >> 16), p[2] = uint8_t(state >> 24);
        } else {
            for (uint32_t c = 0; c < 3; ++c) {
                uint32_t k = (x * 73856093u) ^ (y * 19349663u) ^ (c * 83492791u);
                k *= 0x9E3779B1u;
                int v = c == 0 ? int(x * 255 / (w - 1)) : c == 1 ? int(y * 255 / (h - 1)) : int((x + y) * 255 / (w + h));
                v += int(k >> 27) - 16;
                p[2 - c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
        if (n == 4) p[3] = 255;
    });
}

}  // namespace

TEST(ReduceColors, ResultsStayTheSameColourForColour) {
    // Recorded results of whole reductions: any change to the tree, its folding, the palette
    // order, the searches or the diffusion shows here, however it is made faster.
    std::vector<RGBQUAD> given(16);
    for (uint32_t k = 0; k < 16; ++k)
        given[k] = RGBQUAD{uint8_t(k * 17), uint8_t(255 - k * 13), uint8_t((k * 97) & 255), 0};
    struct Case {
        Picture picture;
        uint32_t w, h, format, colors;
        bool givenPalette;
        uint32_t dither;
        uint64_t hash;
    } cases[] = {
        {Picture::Gradient, 400, 300, IMG_PIXFMT_BGR24, 256, false, 1, 5196077287446273915ull},
        {Picture::Gradient, 400, 300, IMG_PIXFMT_BGR24, 256, false, 0, 13655899983615076986ull},
        {Picture::Gradient, 300, 200, IMG_PIXFMT_BGRA32, 64, false, 1, 15364728179492136667ull},
        {Picture::Gradient, 300, 200, IMG_PIXFMT_BGR24, 2, false, 1, 4598497857214005719ull},
        {Picture::Noise, 640, 480, IMG_PIXFMT_BGR24, 256, false, 1, 16282133422365952293ull},
        {Picture::Noise, 640, 480, IMG_PIXFMT_BGR24, 256, false, 0, 6729420678990730906ull},
        {Picture::Photo, 200, 150, IMG_PIXFMT_BGR24, 256, false, 1, 10824595337114815871ull},
        {Picture::Photo, 200, 150, IMG_PIXFMT_BGR24, 16, true, 1, 9468867937534907832ull},
        {Picture::Photo, 200, 150, IMG_PIXFMT_BGRA32, 16, true, 0, 15908624695390660609ull},
        {Picture::Photo, 200, 150, IMG_PIXFMT_GRAY8, 16, false, 1, 5504712962844659356ull},
    };
    for (const Case& c : cases) {
        PageHolder page(c.w, c.h, c.format, 0);
        Paint(page, c.picture);
        ASSERT_EQ(IMG_PageReduceColors(page, c.colors, c.givenPalette ? given.data() : nullptr, c.dither), 0);
        EXPECT_EQ(ResultHash(page), c.hash) << "picture " << int(c.picture) << ", " << c.w << "x" << c.h << ", format "
                                            << c.format << ", " << c.colors << " colours, dither " << c.dither;
    }
}

TEST(ReduceColors, OneFailedAllocationFailsCleanlyOrChangesNothing) {
    // Some blocks only save time (the store of the pixel scan, the cells, the remembered
    // answers): without one of them the colours come out the same; without any other the call
    // fails with the page as it was. Nothing leaks either way. The small gradient never folds
    // and every allocation in it fails once; the larger pictures fold through depths 7 and 6
    // (the noise with colours met once, the gradient with colours met many times) and make
    // up to a hundred blocks, of which the first twenty and then every eleventh fail.
    struct Case {
        Picture picture;
        uint32_t w, h;
        int64_t allEarlierThan;
    } cases[] = {{Picture::Gradient, 120, 90, 1 << 30}, {Picture::Gradient, 600, 450, 20}, {Picture::Noise, 640, 480, 20}};
    for (const Case& c : cases)
        for (uint32_t dither : {0u, 1u}) {
            PageHolder reference(c.w, c.h, IMG_PIXFMT_BGR24, 0);
            Paint(reference, c.picture);
            ASSERT_EQ(IMG_PageReduceColors(reference, 256, nullptr, dither), 0);
            const PageSnapshot expected(reference);
            ShortageOptions options;
            options.pastSuccesses = true;  // ends with the first run past the call's last allocation
            options.limit = 1000;
            options.thinFrom = c.allEarlierThan;
            options.thinStep = 11;
            uint32_t survived = 0;
            for (AllocationFailures runs(options); runs.Next();) {
                LeakCheck leaks;  // the successful runs give back their blocks with the page
                PageHolder page(c.w, c.h, IMG_PIXFMT_BGR24, 0);
                Paint(page, c.picture);
                const PageSnapshot before(page);
                const int64_t n = runs.Allocation();
                if (runs.Run([&] { return IMG_PageReduceColors(page, 256, nullptr, dither); }) == 0) {
                    EXPECT_TRUE(PageSnapshot(page) == expected) << "allocation " << n << ", dither " << dither;
                    survived += runs.Reached();
                } else {
                    EXPECT_TRUE(PageSnapshot(page) == before) << n;
                }
            }
            EXPECT_GE(survived, 2u) << c.w << "x" << c.h << ", dither " << dither;
        }
}
