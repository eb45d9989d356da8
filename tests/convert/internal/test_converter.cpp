// test_converter.cpp: the FormatConverter as the save pipeline drives it: pass counts, the
// conversion option list, row post-processing and the destination records it refuses; and the
// octree quantiser's fast paths against its literal ones. Both are internal to the library, so
// this program links the library's objects.
#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "convert/convert_util.h"
#include "convert/format_converter.h"
#include "convert/octree.h"
#include "convert/octree_scan.h"
#include "convert/palette_search.h"

namespace {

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

namespace {

using LeafSums = std::vector<std::pair<uint32_t, OctreePixelStore::Sum>>;

// The path code of a colour's leaf at a depth: the octants of levels 1..depth, level 1 the most
// significant.
uint32_t PathCode(uint32_t r, uint32_t g, uint32_t b, uint32_t depth) {
    uint32_t code = 0;
    for (uint32_t level = 1; level <= depth; ++level) {
        const uint32_t bit = 8 - level;
        code = code << 3 | (r >> bit & 1) | (g >> bit & 1) << 1 | (b >> bit & 1) << 2;
    }
    return code;
}

// What the store should hand back for B, G, R pixels at a depth, worked out pixel by pixel.
LeafSums SumsByLeaf(const std::vector<uint8_t>& px, uint32_t depth) {
    std::map<uint32_t, OctreePixelStore::Sum> sums;
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        OctreePixelStore::Sum& s = sums[PathCode(px[i + 2], px[i + 1], px[i], depth)];
        s.n += 1, s.r += px[i + 2], s.g += px[i + 1], s.b += px[i];
    }
    return LeafSums(sums.begin(), sums.end());
}

// The nodes of a tree of that depth over those pixels, the root included.
uint32_t NodesOf(const std::vector<uint8_t>& px, uint32_t depth) {
    uint32_t nodes = 1;
    std::vector<uint32_t> codes(px.size() / 3);
    for (uint32_t level = 1; level <= depth; ++level) {
        for (size_t i = 0; i < codes.size(); ++i) codes[i] = PathCode(px[3 * i + 2], px[3 * i + 1], px[3 * i], level);
        std::sort(codes.begin(), codes.end());
        nodes += uint32_t(std::unique(codes.begin(), codes.end()) - codes.begin());
    }
    return nodes;
}

// The store's leaves, a code that comes several times in a row summed into one, and its status;
// codes that go backwards fail the test.
IMG_RESULT HandedBack(OctreePixelStore& store, LeafSums& out) {
    out.clear();
    bool ordered = true;
    auto place = [&](uint32_t code, const OctreePixelStore::Sum& s) {
        if (!out.empty() && out.back().first == code) {
            OctreePixelStore::Sum& t = out.back().second;
            t.n += s.n, t.r += s.r, t.g += s.g, t.b += s.b;
            return true;
        }
        ordered = ordered && (out.empty() || out.back().first < code);
        out.emplace_back(code, s);
        return true;
    };
    const IMG_RESULT r = store.Leaves(place);
    EXPECT_TRUE(ordered) << "leaves out of path order";
    return r;
}

bool SameLeaves(const LeafSums& a, const LeafSums& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.first == y.first && x.second.n == y.second.n && x.second.r == y.second.r && x.second.g == y.second.g &&
               x.second.b == y.second.b;
    });
}

// Noise of `mask` after a run of one colour, which overflows the partial sums of a cell at
// every layout, and is already heavy when the log folds into pages.
std::vector<uint8_t> PixelsWithRun(uint32_t count, uint32_t mask, uint32_t run) {
    std::vector<uint8_t> px = RandomPixels(count, count + 3, mask);
    for (uint32_t i = 0; i < run; ++i) px[3 * i] = 17, px[3 * i + 1] = 99, px[3 * i + 2] = 201;
    return px;
}

}  // namespace

TEST(OctreePixelStore, HandsBackEveryPixelOnceByLeafInPathOrder) {
    // Every layout: the log at depth 8 (with a hint far below the pixels, so that it is sorted
    // into the leaf list many times, and past the leaf list's first size), the fold from the
    // log to pages and on to dense sums (with the log whole at the fold, and with leaves
    // sorted out of it before), pages from the start, and dense sums for a shallower tree,
    // whose leaves take several dense cells each.
    struct Case {
        uint32_t depth, pixels, mask, run, hint, rowLength;
    } cases[] = {{8, 5000, 0x3F, 0, 5000, 5000},      {8, 30000, 0xFF, 2000, 700, 999},
                 {8, 300000, 0xFF, 70000, 300000, 4093}, {8, 300000, 0xFF, 70000, 40000, 4093},
                 {7, 150000, 0xFF, 30000, 0, 1000},
                 {6, 60000, 0xFF, 50000, 60000, 60000},  {4, 40000, 0xFF, 0, 40000, 333}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = PixelsWithRun(c.pixels, c.mask, c.run);
        LeakCheck leaks;
        OctreePixelStore store;
        ASSERT_EQ(store.Start(c.depth, c.hint), 0);
        for (uint32_t at = 0; at < c.pixels; at += c.rowLength)
            ASSERT_EQ(store.Add(px.data() + size_t(at) * 3, std::min(c.rowLength, c.pixels - at), 3), 0);
        const uint32_t depth = store.Depth();
        EXPECT_EQ(store.Folded(), depth < c.depth) << c.pixels;
        LeafSums leaves;
        ASSERT_EQ(HandedBack(store, leaves), 0);
        const LeafSums expected = SumsByLeaf(px, depth);
        EXPECT_TRUE(SameLeaves(leaves, expected)) << c.pixels << " pixels from depth " << c.depth << " at depth " << depth;
        EXPECT_EQ(store.Nodes(), NodesOf(px, depth)) << c.pixels;
        if (!store.Folded()) {
            EXPECT_EQ(store.Colours(), uint32_t(expected.size())) << c.pixels;
        }
        store.Free();
        EXPECT_FALSE(store.Active());
    }
}

TEST(OctreePixelStore, AFailedAllocationIsReportedAndLeaksNothing) {
    // Noise past the node limit from depth 8: the log, the leaf list growing, the fold into
    // pages (a chunk of pages at a time, totals for the long run) and on into dense sums. Each
    // allocation fails once in turn: the step it falls in says so, and the store frees cleanly.
    const uint32_t pixels = 300000;
    const std::vector<uint8_t> px = PixelsWithRun(pixels, 0xFF, 70000);
    uint32_t failedAt = 0;
    for (int64_t n = 0;; ++n) {
        const int64_t blocks = MKDebugLiveBlocks();
        const int64_t failures = MKDebugFailAfter(n);
        IMG_RESULT r;
        LeafSums leaves;
        uint32_t depth = 0;
        {
            OctreePixelStore store;
            r = store.Start(8, pixels);
            EXPECT_EQ(store.Active(), r == 0);
            for (uint32_t at = 0; r == 0 && at < pixels; at += 4096)
                r = store.Add(px.data() + size_t(at) * 3, std::min(4096u, pixels - at), 3);
            if (r == 0) r = HandedBack(store, leaves);
            depth = store.Depth();
        }
        const bool failedOne = MKDebugFailAfter(-1) != failures;
        EXPECT_EQ(MKDebugLiveBlocks(), blocks) << "allocation " << n;
        if (!failedOne) {
            ASSERT_EQ(r, 0);
            EXPECT_LE(depth, 6u);
            EXPECT_TRUE(SameLeaves(leaves, SumsByLeaf(px, depth)));
            break;
        }
        EXPECT_EQ(r, IMG_E_OUT_OF_MEMORY) << "allocation " << n;
        ++failedAt;
    }
    EXPECT_GT(failedAt, 10u);
}

TEST(CubeAnswerTable, EveryColourGetsTheFirstNearestOfItsCellsCandidates) {
    // Whatever a cube's answers are kept as (one index, the answer 255, 64 answers, or nothing
    // once the room for cubes of several is used up), a colour gets the first nearest of the
    // candidates its cell was given, and no answer when the cell has none or too many. The
    // split palette makes every cube of cells 4 wide have two answers, far more of them than
    // there is room to keep; the random one hands cells of 32 some of 256 entries, near and far.
    struct Palette {
        uint8_t entries[256][3];
    };
    Palette split{}, random{};
    for (uint32_t k = 0; k < 128; ++k) split.entries[k][0] = uint8_t(4 * (k / 2) + 1 + (k & 1));
    split.entries[255][0] = 77, split.entries[255][1] = 200, split.entries[255][2] = 3;
    uint32_t seed = 99;
    for (auto& e : random.entries)
        for (uint8_t& v : e) seed = seed * 1103515245u + 12345u, v = uint8_t(seed >> 16);
    // A cell's candidates: how many, and the first 16 of them.
    using Candidates = std::pair<uint32_t, std::array<uint8_t, 16>>;
    auto splitCell = [](uint32_t r, uint32_t g, uint32_t b) -> Candidates {
        if (g >> 2 == 63 && b >> 2 == 63) return {16, {}};  // too many
        if (g >> 2 == 62) return {1, {255}};
        if (g >> 2 == 61) return {0, {}};
        if (b >> 2 == 0) return {1, {7}};
        return {2, {uint8_t(2 * (r >> 2) + 1), uint8_t(2 * (r >> 2))}};
    };
    auto randomCell = [](uint32_t r, uint32_t g, uint32_t b) -> Candidates {
        uint32_t h = ((r >> 5) * 73856093u) ^ ((g >> 5) * 19349663u) ^ ((b >> 5) * 83492791u);
        Candidates c{1 + (h >> 7) % 15, {}};
        for (uint8_t& k : c.second) h = h * 1664525u + 1013904223u, k = uint8_t(h >> 24);
        return c;
    };
    struct Case {
        const Palette* palette;
        uint32_t cellBits;
        Candidates (*cell)(uint32_t, uint32_t, uint32_t);
    } cases[] = {{&split, 6, splitCell}, {&random, 3, randomCell}};
    for (const Case& c : cases) {
        LeakCheck leaks;
        CubeAnswerTable table;
        ASSERT_TRUE(table.Prepare(c.palette->entries, c.cellBits));
        auto fill = [&](uint32_t r, uint32_t g, uint32_t b, uint8_t* index) {
            const Candidates k = c.cell(r, g, b);
            std::copy_n(k.second.begin(), CubeAnswerTable::kMaxCandidates, index);
            return k.first;
        };
        auto expected = [&](uint32_t r, uint32_t g, uint32_t b) {
            const Candidates k = c.cell(r, g, b);
            if (k.first == 0 || k.first > CubeAnswerTable::kMaxCandidates) return CubeAnswerTable::kNoAnswer;
            uint32_t best = 0xFFFFFFFFu, index = 0;
            for (uint32_t n = 0; n < k.first; ++n) {
                const uint8_t* e = c.palette->entries[k.second[n]];
                const int32_t dr = int32_t(r) - e[0], dg = int32_t(g) - e[1], db = int32_t(b) - e[2];
                const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
                if (d < best) best = d, index = k.second[n];
            }
            return index;
        };
        uint32_t unanswered = 0;
        for (uint32_t pass = 0; pass < 2; ++pass)
            for (uint32_t r = 0; r < 256; ++r)
                for (uint32_t g = pass; g < 256; g += 3)
                    for (uint32_t b = 2 * pass; b < 256; b += 5) {
                        const uint32_t want = expected(r, g, b);
                        ASSERT_EQ(table.Answer(r, g, b, fill), want) << r << "," << g << "," << b << " pass " << pass;
                        unanswered += want == CubeAnswerTable::kNoAnswer;
                        // The view in the converter's loop: what it cannot tell comes from the fallback.
                        const uint32_t k = want < 256 ? want : 0;
                        const uint8_t* e = c.palette->entries[k];
                        ASSERT_EQ(table.View().Packed(r, g, b, [&](uint32_t, uint32_t, uint32_t) { return k; }),
                                  PackAnswer(k, e[0], e[1], e[2]))
                            << r << "," << g << "," << b;
                    }
        EXPECT_EQ(unanswered > 0, c.cellBits == 6);
    }
}
