// test_converter.cpp: the FormatConverter as the save pipeline drives it: pass counts, the
// conversion option list, row post-processing and the destination records it refuses. The
// converter is internal to the library, so its sources are compiled into this test.
#include <cmath>
#include <vector>

#include "convert_util.h"

#include "convert/format_converter.cpp"
#include "convert/octree.cpp"
#include "convert/octree_scan.cpp"
#include "convert/palette_search.cpp"
#include "core/colour_distance.cpp"

// The library's own copy is not exported; the exported builder gives the same table.
void BuildCorrectionTable(double brightness, double contrast, double gamma, uint8_t table[256]) {
    IMG_BuildCorrectionTable(brightness, contrast, gamma, table);
}

namespace {

struct TablesAtLoad {
    TablesAtLoad() { BuildSquareDiffTable(); }
} g_tables;

FormatRecord Target(uint32_t format, uint32_t width, uint32_t paletteCount) {
    FormatRecord dst{};
    dst.format = format;
    dst.header.biWidth = int32_t(width);
    dst.header.biHeight = 1;
    dst.header.biBitCount = uint16_t(BitsOf(format));
    dst.header.biClrUsed = paletteCount;
    return dst;
}

uint64_t Bits(double v) {
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

}  // namespace

TEST(FormatConverter, SetupNamesThePassesOfEachKindOfCase) {
    struct Case {
        uint32_t source, target, paletteMode, dither;
        IMG_RESULT expect;
    } cases[] = {
        {2, 1, 1, 1, IMG_S_CONVERT_2PASS}, {3, 2, 1, 0, IMG_S_CONVERT_2PASS}, {4, 2, 0, 1, IMG_S_CONVERT_1PASS},
        {5, 2, 1, 1, IMG_S_CONVERT_3PASS}, {6, 1, 1, 0, IMG_S_CONVERT_3PASS}, {6, 2, 0, 1, IMG_S_CONVERT_1PASS},
        {1, 2, 1, 1, IMG_S_CONVERT_1PASS}, {1, 1, 1, 1, IMG_S_CONVERT_1PASS}, {5, 3, 1, 1, IMG_S_CONVERT_1PASS},
        {6, 5, 1, 1, IMG_S_CONVERT_1PASS}, {2, 6, 1, 1, IMG_S_CONVERT_1PASS},
    };
    for (const Case& c : cases) {
        PageHolder page(3, 2, c.source, 0);
        FormatRecord dst = Target(c.target, 3, c.target <= 2 ? 16 : 0);
        FormatConverter converter;
        EXPECT_EQ(converter.Setup(&AsPage(page)->rec, &dst, nullptr, c.paletteMode, c.dither), c.expect)
            << c.source << " -> " << c.target;
        EXPECT_EQ(converter.CaseIndex(), (c.source - 1) * 6 + (c.target - 1));
    }
    PageHolder page(3, 2, IMG_PIXFMT_BGR24, 0);
    FormatConverter converter;
    FormatRecord bad = Target(7, 3, 0);
    EXPECT_EQ(converter.Setup(&AsPage(page)->rec, &bad, nullptr, 1, 1), IMG_E_INVALID_PAGE_FORMAT);
    FormatRecord vector = AsPage(page)->rec;
    vector.format = IMG_PIXFMT_VECTOR;
    FormatRecord dst = Target(5, 3, 0);
    EXPECT_EQ(converter.Setup(&vector, &dst, nullptr, 1, 1), IMG_E_INVALID_PAGE_FORMAT);
    dst.header.biBitCount = 8;  // a header that disagrees with its format
    EXPECT_EQ(converter.Setup(&AsPage(page)->rec, &dst, nullptr, 1, 1), IMG_E_INVALID_ARG);
}

TEST(FormatConverter, OptionsAreTakenOutOfTheListAndActedOn) {
    PageHolder page(2, 1, IMG_PIXFMT_BGR24, 0);
    WritePixels(page, [](uint32_t x, uint32_t, uint8_t* p) { p[0] = 1, p[1] = uint8_t(2 + x), p[2] = 3; });
    ConvertOptionList options{};
    LeakCheck leaks;
    for (ConvertOption o : {ConvertOption{14, 0, 0}, ConvertOption{99, 0, 5}, ConvertOption{2, 0, 0},
                            ConvertOption{12, 0, Bits(2.0)}, ConvertOption{13, 0, 0}, ConvertOption{7, 0, 1}})
        ASSERT_TRUE(AppendConvertOption(&options, o.id, o.value));

    {
        FormatRecord dst = Target(IMG_PIXFMT_BGRA32, 2, 0);
        FormatConverter converter;
        ASSERT_EQ(converter.Setup(&AsPage(page)->rec, &dst, &options, 1, 1), IMG_S_CONVERT_1PASS);
        ASSERT_EQ(options.count, 2u);  // the ids the converter does not know stay, in order
        EXPECT_EQ(options.entries[0].id, 99u);
        EXPECT_EQ(options.entries[0].value, 5u);
        EXPECT_EQ(options.entries[1].id, 7u);
        ASSERT_EQ(converter.Analyse(nullptr), 0);
        uint8_t table[256];
        IMG_BuildCorrectionTable(0, 1, 2.0, table);
        uint8_t row[8] = {};
        ASSERT_EQ(converter.ConvertRow(row), 0);
        // Bytes 3, 2, 1 once R and B are exchanged, then each through the gamma table.
        const uint8_t expect[8] = {table[3], table[2], table[1], 255, table[3], table[3], table[1], 255};
        EXPECT_EQ(std::memcmp(row, expect, 8), 0);
        EXPECT_EQ(converter.ConvertRow(row), IMG_E_INVALID_ARG);  // past the last row
    }
    {
        // Palette mode and dither from the list override the caller's defaults; RGB order and
        // gamma only act on 24/32-bit targets but leave the list all the same.
        ASSERT_TRUE(AppendConvertOption(&options, 13, 0));
        ASSERT_TRUE(AppendConvertOption(&options, 2, 0));
        FormatRecord dst = Target(IMG_PIXFMT_INDEXED8, 2, 2);
        dst.palette[1] = RGBQUAD{1, 3, 3, 0};
        FormatConverter converter;
        ASSERT_EQ(converter.Setup(&AsPage(page)->rec, &dst, &options, 1, 1), IMG_S_CONVERT_1PASS);
        EXPECT_EQ(options.count, 2u);
        ASSERT_EQ(converter.Analyse(nullptr), 0);
        uint8_t row[4] = {};
        ASSERT_EQ(converter.ConvertRow(row), 0);
        EXPECT_EQ(row[0], 1);
        EXPECT_EQ(dst.PaletteCount(), 2u);
    }
    FreeConvertOptions(&options);
}

TEST(FormatConverter, RowsComeOnlyAfterAnalysis) {
    PageHolder page(4, 2, IMG_PIXFMT_BGR24, 0x00102030u);
    FormatRecord dst = Target(IMG_PIXFMT_INDEXED1, 4, 2);
    FormatConverter converter;
    ASSERT_EQ(converter.Setup(&AsPage(page)->rec, &dst, nullptr, 1, 1), IMG_S_CONVERT_3PASS);
    uint8_t row[4] = {};
    EXPECT_EQ(converter.ConvertRow(row), IMG_E_INVALID_ARG);
    ASSERT_EQ(converter.Analyse(nullptr), 0);
    EXPECT_EQ(converter.ConvertRow(nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(converter.ConvertRow(row), 0);
}

TEST(FormatConverter, RefusesDestinationPalettesItCannotHold) {
    // A built palette needs room for 1..256 colours, a given one 1..256 entries; anything else
    // is refused before a pixel is read, and nothing stays allocated.
    struct Case {
        uint32_t source, paletteMode, count;
        IMG_RESULT expect;
    } cases[] = {
        {5, 1, 0, IMG_E_INVALID_ARG}, {5, 1, 300, IMG_E_INVALID_ARG}, {2, 1, 0, IMG_E_INVALID_ARG},
        {6, 0, 0, IMG_E_INVALID_ARG}, {6, 0, 257, IMG_E_UNAVAILABLE}, {3, 0, 1000, IMG_E_UNAVAILABLE},
    };
    for (const Case& c : cases) {
        PageHolder page(5, 3, c.source, 0);
        LeakCheck leaks;
        FormatRecord dst = Target(IMG_PIXFMT_INDEXED8, 5, c.count);
        FormatConverter converter;
        ASSERT_GE(converter.Setup(&AsPage(page)->rec, &dst, nullptr, c.paletteMode, 1), 0);
        EXPECT_EQ(converter.Analyse(nullptr), c.expect) << c.source << " count " << c.count;
        uint8_t row[8];
        EXPECT_EQ(converter.ConvertRow(row), IMG_E_INVALID_ARG);
    }
}

TEST(FormatConverter, BilevelSourceMapsToTheNearestGivenEntries) {
    PageHolder page(3, 1, IMG_PIXFMT_INDEXED1, 0);
    const RGBQUAD source[2] = {{10, 10, 10, 0}, {240, 240, 240, 0}};
    ASSERT_EQ(IMG_PageSetPalette(page, source, 2), 0);
    WritePixels(page, [](uint32_t x, uint32_t, uint8_t* p) {
        if (x != 1) *p |= uint8_t(0x80u >> x);
    });
    struct Case {
        uint32_t count;
        std::vector<uint8_t> expect;
    } cases[] = {{3, {2, 1, 2}}, {1, {0, 0, 0}}};
    for (const Case& c : cases) {
        FormatRecord dst = Target(IMG_PIXFMT_INDEXED8, 3, c.count);
        dst.palette[0] = {128, 128, 128, 0};
        dst.palette[1] = {0, 0, 0, 0};
        dst.palette[2] = {255, 255, 255, 0};
        FormatConverter converter;
        ASSERT_EQ(converter.Setup(&AsPage(page)->rec, &dst, nullptr, 0, 1), IMG_S_CONVERT_1PASS);
        ASSERT_EQ(converter.Analyse(nullptr), 0);
        uint8_t row[4] = {};
        ASSERT_EQ(converter.ConvertRow(row), 0);
        EXPECT_EQ(std::vector<uint8_t>(row, row + 3), c.expect) << c.count;
    }
}

namespace {

struct TickLog {
    std::vector<uint32_t> values;
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user) {
        if (event == IMG_EVENT_PROGRESS) reinterpret_cast<TickLog*>(intptr_t(user))->values.push_back(value);
        return 1;
    }
};

// Pixels from a generator, as B, G, R bytes; narrow keeps them to a corner of the cube.
std::vector<uint8_t> RandomPixels(uint32_t count, uint32_t seed, uint32_t mask) {
    std::vector<uint8_t> px(size_t(count) * 3);
    for (uint8_t& v : px) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t((seed >> 16) & mask);
    }
    return px;
}

}  // namespace

TEST(OctreeQuantizer, FastPathsGiveTheResultsOfTheLiteralOnes) {
    // Summing pixels by leaf and building the tree afterwards, and playing the reduction
    // passes from a sorted list, must give the tree, the palette, the searches and the progress
    // of one walk per pixel and whole-tree passes, at every depth the node limit can leave:
    // 8 (nothing folds; the second case logs more colours than fit at once), 7, 6 and 5. The
    // pixels come a row at a time, so that folds also fall between calls; the smooth case is
    // photograph-like, many near colours each met many times.
    // Two cases end with a million pixels of one colour, far more than a cell's partial sums
    // hold at once; the last begins with more of one colour than the fold to depth 6 can put
    // into a cell's partial sums.
    struct Case {
        uint32_t pixels, mask, colours, depth, rowLength;
        bool smooth;
        uint32_t oneColourTail, oneColourHead;
    } cases[] = {{5000, 0x3F, 256, 8, 5000, false, 0, 0},          {2500000, 0x1F, 16, 8, 2500000, false, 0, 0},
                 {120000, 0x7F, 256, 8, 999, false, 0, 0},         {120000, 0xFF, 256, 7, 1000, false, 0, 0},
                 {300000, 0xFF, 256, 6, 300000, false, 0, 0},      {1200000, 0xFF, 64, 5, 4093, false, 0, 0},
                 {1500000, 0xFF, 256, 6, 1500, true, 0, 0},        {1120000, 0xFF, 256, 7, 1000, false, 1000000, 0},
                 {1300000, 0xFF, 256, 6, 4096, false, 1000000, 0}, {400000, 0xFF, 256, 6, 4096, false, 0, 30000}};
    for (const Case& c : cases) {
        std::vector<uint8_t> px = RandomPixels(c.pixels, c.pixels, c.mask);
        for (uint32_t i = c.pixels - c.oneColourTail; i < c.pixels; ++i)
            px[3 * i] = 17, px[3 * i + 1] = 99, px[3 * i + 2] = 201;
        for (uint32_t i = 0; i < c.oneColourHead; ++i) px[3 * i] = 17, px[3 * i + 1] = 99, px[3 * i + 2] = 201;
        if (c.smooth)
            for (uint32_t i = 0; i < c.pixels; ++i)
                for (uint32_t ch = 0; ch < 3; ++ch) {
                    const uint32_t x = i % c.rowLength, y = i / c.rowLength, mean = (x * (ch + 1) + y * (3 - ch)) / 8 % 224;
                    px[3 * i + ch] = uint8_t(mean + (px[3 * i + ch] & 31));
                }
        OctreeQuantizer fast, literal;
        ASSERT_EQ(fast.Init(c.colours, 8, c.pixels), 0);
        ASSERT_EQ(literal.Init(c.colours, 8, c.pixels), 0);
        for (uint32_t at = 0; at < c.pixels; at += c.rowLength)
            ASSERT_EQ(fast.AddPixels(px.data() + size_t(at) * 3, std::min(c.rowLength, c.pixels - at), 3), 0);
        for (uint32_t i = 0; i < c.pixels; ++i) ASSERT_EQ(literal.AddPixel(px[3 * i + 2], px[3 * i + 1], px[3 * i]), 0);
        EXPECT_EQ(fast.Colours(), literal.Colours());
        EXPECT_EQ(fast.Pruned(), literal.Pruned());
        EXPECT_EQ(fast.NodeCount(), literal.NodeCount()) << c.pixels;
        EXPECT_EQ(fast.Digest(), literal.Digest()) << c.pixels;
        EXPECT_EQ(literal.Depth(), c.depth) << c.pixels;
        TickLog fastTicks, literalTicks;
        DCallback fastProgress(TickLog::Callback, int64_t(intptr_t(&fastTicks)));
        DCallback literalProgress(TickLog::Callback, int64_t(intptr_t(&literalTicks)));
        ASSERT_EQ(fast.Reduce(&fastProgress, true), 0);
        ASSERT_EQ(literal.Reduce(&literalProgress, false), 0);
        EXPECT_EQ(fastTicks.values, literalTicks.values);
        EXPECT_GT(fastTicks.values.size(), 1u);
        RGBQUAD a[256], b[256];
        const uint32_t n = fast.BuildPalette(a);
        ASSERT_EQ(n, literal.BuildPalette(b));
        EXPECT_LE(n, c.colours);
        EXPECT_EQ(std::memcmp(a, b, n * sizeof(RGBQUAD)), 0) << c.pixels;
        for (uint32_t i = 0; i < 3000; ++i)
            ASSERT_EQ(fast.Nearest(px[3 * i + 2], px[3 * i + 1], px[3 * i]), literal.Nearest(px[3 * i + 2], px[3 * i + 1], px[3 * i]));
    }
}

TEST(OctreeQuantizer, AnswersByCellAreTheSearchsAnswers) {
    // Every colour of a lattice that reaches both sides of every cube and cell edge, asked
    // twice so that the second answer comes from the filled cell or cube.
    struct Case {
        uint32_t pixels, mask, colours;
    } cases[] = {{300000, 0xFF, 256}, {300000, 0xFF, 7}, {40000, 0xFC, 64}, {20000, 0x7F, 2}};
    uint32_t prepared = 0;
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = RandomPixels(c.pixels, c.pixels + 1, c.mask);
        OctreeQuantizer q;
        ASSERT_EQ(q.Init(c.colours, 8, c.pixels), 0);
        ASSERT_EQ(q.AddPixels(px.data(), c.pixels, 3), 0);
        ASSERT_EQ(q.Reduce(nullptr), 0);
        RGBQUAD palette[256];
        q.BuildPalette(palette);
        if (!q.PrepareCells()) continue;
        ++prepared;
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (uint32_t r = 0; r < 256; r += 5)
                for (uint32_t g = 1; g < 256; g += 6)
                    for (uint32_t b = 2; b < 256; b += 7) {
                        const uint32_t answer = q.CellAnswer(r, g, b);
                        if (answer < 256) {
                            ASSERT_EQ(answer, q.Nearest(r, g, b)) << r << "," << g << "," << b;
                        }
                    }
    }
    EXPECT_GE(prepared, 3u);
}
