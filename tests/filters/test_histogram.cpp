// test_histogram.cpp: IMG_PageGetHistogramm and IMG_PageCountColors against per-pixel references
// over every format and rectangles, the cases that tell values from colours, refusals, format
// queries, stop requests, memory shortage and swapped pages.
#include <array>
#include <set>

#include "memory_shortage.h"
#include "tone_test_util.h"

using namespace tone_test;

namespace {

using Histograms = std::array<std::array<uint32_t, 256>, 4>;  // red, green, blue, luminance

// The weights add up to 1024, so the shift by 10 divides by their sum: three equal levels give the
// same level back, and 255 stays 255, inside the 256 bins. The fraction is dropped, not rounded.
uint32_t Luma(uint32_t r, uint32_t g, uint32_t b) { return (306 * r + 601 * g + 117 * b) >> 10; }

// The pixel's (R, G, B) by the per-format rule: palette colours, gray levels, colour bytes.
std::array<uint32_t, 3> ColourOf(const Raw& raw, const std::vector<RGBQUAD>& pal, uint32_t x, uint32_t y) {
    const uint32_t v = raw.Get(x, y);
    switch (raw.format) {
        case IMG_PIXFMT_INDEXED1:
        // The raw value of an indexed pixel is only a position in the palette, so its colour has
        // to be looked up.
        case IMG_PIXFMT_INDEXED8: return {pal[v].rgbRed, pal[v].rgbGreen, pal[v].rgbBlue};
        case IMG_PIXFMT_GRAY8:
        // The gray level is the low byte; in the 16-bit format the mask drops the alpha byte above
        // it.
        case IMG_PIXFMT_GRAYALPHA16: return {v & 0xFF, v & 0xFF, v & 0xFF};
        // Blue is the lowest byte and red the third, so the alpha of a 32-bit pixel falls away
        // with the masks.
        default: return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
    }
}

// Visits every pixel of the page and lets Inside decide, so clipped edges and partial bytes need
// no handling of their own here. A rectangle that selects nothing leaves all bins at zero, which
// is also what the tests expect of the library.
Histograms HistogramReference(IMG_PAGE page, const RECT* rect) {
    const Raw raw = ReadRaw(page);
    const std::vector<RGBQUAD> pal = AllEntries(page);
    Histograms h{};
    for (uint32_t y = 0; y < raw.height; ++y)
        for (uint32_t x = 0; x < raw.width; ++x)
            if (Inside(rect, x, y)) {
                const auto [r, g, b] = ColourOf(raw, pal, x, y);
                ++h[0][r], ++h[1][g], ++h[2][b];
                // Gray pages count the level itself, which is also its luminance.
                ++h[3][Luma(r, g, b)];
            }
    return h;
}

// Counts distinct stored values, not visible colours: indexed pages are counted by index, so two
// palette entries of the same colour count twice if both are used. That is why no palette is read
// here. Alpha is masked out in the two formats that carry it.
uint32_t CountReference(IMG_PAGE page, const RECT* rect) {
    const Raw raw = ReadRaw(page);
    std::set<uint32_t> seen;
    for (uint32_t y = 0; y < raw.height; ++y)
        for (uint32_t x = 0; x < raw.width; ++x)
            if (Inside(rect, x, y)) {
                const uint32_t v = raw.Get(x, y);
                seen.insert(raw.format == IMG_PIXFMT_GRAYALPHA16 ? v & 0xFF : raw.format == IMG_PIXFMT_BGRA32 ? v & 0xFFFFFF : v);
            }
    return uint32_t(seen.size());
}

IMG_RESULT GetHistograms(IMG_PAGE page, const RECT* rect, Histograms& h) {
    // The marker stays in any bin the call skips, so a comparison with a reference passes only if
    // the call itself sets the unused bins to zero.
    for (auto& a : h) a.fill(0xABCDEF);  // what is not written shows
    return IMG_PageGetHistogramm(page, rect, h[0].data(), h[1].data(), h[2].data(), h[3].data());
}

// Right and bottom are exclusive. On the 37 by 11 page these are an inner part, one clipped at the
// left, top and bottom to columns 0 to 3, a single row clipped at the right, the exact page, and
// the single column 13.
const RECT kRects[] = {{3, 2, 30, 9}, {-5, -5, 4, 40}, {9, 1, 99, 2}, {0, 0, 37, 11}, {13, 0, 14, 11}};

}  // namespace

TEST(Histogram, EveryFormatCountsThePixelsOfTheRectangle) {
    std::mt19937 rng(11);
    for (uint32_t format : kRasterFormats) {
        // 37 columns: 1-bit rows with partial bytes at both ends of most rectangles.
        PageHolder page;
        page.page = RandomPage(37, 11, format, rng, format == IMG_PIXFMT_INDEXED8 ? 40 : 0);
        // The null pointer stands for the whole page and goes through the same checks as the
        // rectangles.
        std::vector<const RECT*> rects = {nullptr};
        for (const RECT& r : kRects) rects.push_back(&r);
        for (const RECT* rect : rects) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << Text(rect));
            Histograms h;
            ASSERT_EQ(GetHistograms(page, rect, h), 0);
            EXPECT_TRUE(h == HistogramReference(page, rect));
            // Any one array alone gets the same counts.
            for (uint32_t c = 0; c < 4; ++c) {
                std::array<uint32_t, 256> one{};
                uint32_t* args[4] = {nullptr, nullptr, nullptr, nullptr};
                // The other three pointers stay null, which the call must accept as long as one
                // array is given.
                args[c] = one.data();
                ASSERT_EQ(IMG_PageGetHistogramm(page, rect, args[0], args[1], args[2], args[3]), 0);
                EXPECT_TRUE(one == h[c]) << "channel " << c;
            }
            uint32_t count = 0;
            ASSERT_EQ(IMG_PageCountColors(page, rect, &count), 0);
            EXPECT_EQ(count, CountReference(page, rect));
        }
    }
}

TEST(Histogram, ValuesAndColoursOfTheFormats) {
    // 256 black entries, three indices used: three values.
    PageHolder indexed(4, 1, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> black(256, RGBQUAD{0, 0, 0, 0});
    ASSERT_EQ(IMG_PageSetPalette(indexed, black.data(), 256), 0);
    {
        Raw raw = ReadRaw(indexed);
        const uint8_t idx[4] = {7, 9, 7, 200};
        // Index 7 appears twice, so the four pixels hold the three values 7, 9 and 200.
        std::memcpy(raw.Row(0), idx, 4);
        WriteRaw(indexed, raw);
    }
    uint32_t count = 0;
    ASSERT_EQ(IMG_PageCountColors(indexed, nullptr, &count), 0);
    EXPECT_EQ(count, 3u);
    Histograms h;
    ASSERT_EQ(GetHistograms(indexed, nullptr, h), 0);
    // The histogram goes through the palette where the count does not: all three indices are
    // black, so the four pixels meet in red bin 0.
    EXPECT_EQ(h[0][0], 4u);
    // Two pixels that differ in alpha only: one colour.
    PageHolder alpha(2, 1, IMG_PIXFMT_BGRA32, 0);
    Raw raw = ReadRaw(alpha);
    const uint8_t px[8] = {1, 2, 3, 0, 1, 2, 3, 255};
    std::memcpy(raw.Row(0), px, 8);
    WriteRaw(alpha, raw);
    ASSERT_EQ(IMG_PageCountColors(alpha, nullptr, &count), 0);
    EXPECT_EQ(count, 1u);
    // A white 1-bit page is one colour, one black pixel makes two.
    PageHolder bilevel(70, 3, IMG_PIXFMT_INDEXED1, 0xFFFFFF);
    raw = ReadRaw(bilevel);
    // A row of 70 bits ends within its ninth byte, and this fill also sets the bits after the last
    // column.
    std::fill(raw.bytes.begin(), raw.bytes.end(), 0xFF);
    WriteRaw(bilevel, raw);
    ASSERT_EQ(IMG_PageCountColors(bilevel, nullptr, &count), 0);
    EXPECT_EQ(count, 1u);
    // Column 69 of row 2 is the last pixel of the page and lies in the partly used last byte of
    // its row, so a count that handled only whole bytes would miss it.
    raw.Set(69, 2, 0);
    WriteRaw(bilevel, raw);
    ASSERT_EQ(IMG_PageCountColors(bilevel, nullptr, &count), 0);
    EXPECT_EQ(count, 2u);
    // Ends just before column 69, so the black pixel is left out although its byte is still partly
    // inside the rectangle.
    const RECT left{0, 0, 69, 3};
    ASSERT_EQ(IMG_PageCountColors(bilevel, &left, &count), 0);
    EXPECT_EQ(count, 1u);
    // A pixel (B, G, R) = (10, 20, 30).
    PageHolder colour(1, 1, IMG_PIXFMT_BGR24, 0);
    raw = ReadRaw(colour);
    raw.Row(0)[0] = 10, raw.Row(0)[1] = 20, raw.Row(0)[2] = 30;
    WriteRaw(colour, raw);
    ASSERT_EQ(GetHistograms(colour, nullptr, h), 0);
    // The bytes are stored blue first while the arrays come red first, so 30 belongs to h[0]. The
    // luminance is (306 * 30 + 601 * 20 + 117 * 10) >> 10 = 22370 >> 10 = 21.
    EXPECT_TRUE(h[0][30] == 1 && h[1][20] == 1 && h[2][10] == 1 && h[3][21] == 1);
    // Gray pages: four equal histograms.
    std::mt19937 rng(12);
    PageHolder gray;
    gray.page = RandomPage(9, 9, IMG_PIXFMT_GRAYALPHA16, rng);
    ASSERT_EQ(GetHistograms(gray, nullptr, h), 0);
    // Equal channels have their own level as luminance, so the fourth array matches too; alpha
    // must not show in any of them.
    EXPECT_TRUE(h[0] == h[1] && h[1] == h[2] && h[2] == h[3]);
    // Every 8-bit value seen on the first row: the count stops at 256 and is right.
    PageHolder full(256, 4, IMG_PIXFMT_GRAY8, 0);
    raw = ReadRaw(full);
    // Row 0 already holds all 256 possible values, so the zeros and the fives in the rows below
    // cannot add another.
    for (uint32_t x = 0; x < 256; ++x) raw.Row(0)[x] = uint8_t(x), raw.Row(3)[x] = 5;
    WriteRaw(full, raw);
    ASSERT_EQ(IMG_PageCountColors(full, nullptr, &count), 0);
    EXPECT_EQ(count, 256u);
}

TEST(Histogram, EmptyRectanglesAndRefusals) {
    std::mt19937 rng(13);
    PageHolder page;
    page.page = RandomPage(8, 8, IMG_PIXFMT_BGR24, rng);
    // In turn: starting just past the last column, ending just before the first pixel, zero width,
    // and right and bottom smaller than left and top. All four count as empty and succeed rather
    // than being refused.
    for (const RECT& r : {RECT{8, 0, 20, 8}, RECT{-9, -9, 0, 0}, RECT{3, 3, 3, 5}, RECT{5, 5, 2, 2}}) {
        Histograms h;
        ASSERT_EQ(GetHistograms(page, &r, h), 0) << Text(&r);
        EXPECT_TRUE(h == Histograms{}) << Text(&r);
        // A start value other than 0 shows that the call really writes the zero.
        uint32_t count = 77;
        ASSERT_EQ(IMG_PageCountColors(page, &r, &count), 0);
        EXPECT_EQ(count, 0u);
    }
    uint32_t bins[256];
    EXPECT_EQ(IMG_PageGetHistogramm(page, nullptr, nullptr, nullptr, nullptr, nullptr), IMG_E_INVALID_ARG);
    // An array that cannot be written is refused before anything is written into the others.
    std::fill(std::begin(bins), std::end(bins), 5u);
    // Address 16 is not null but cannot be written, so a null check alone would not catch it. The
    // first array is valid and must still hold its fives afterwards.
    EXPECT_EQ(IMG_PageGetHistogramm(page, nullptr, bins, reinterpret_cast<uint32_t*>(16), nullptr, nullptr),
              IMG_E_INVALID_ARG);
    EXPECT_EQ(bins[0], 5u);
    EXPECT_EQ(IMG_PageCountColors(page, nullptr, nullptr), IMG_E_INVALID_ARG);
    // Checks in order, then format queries.
    const std::function<IMG_RESULT(IMG_PAGE)> calls[] = {
        [&](IMG_PAGE p) { return IMG_PageGetHistogramm(p, nullptr, nullptr, nullptr, nullptr, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageCountColors(p, nullptr, nullptr); },
    };
    // The calls pass no outputs, which is itself refused on a good page. The page errors expected
    // below therefore show that the state of the page is checked before the outputs.
    for (const auto& call : calls) {
        EXPECT_EQ(call(nullptr), IMG_E_INVALID_ARG);
        // The states are set directly in the page record, one at a time. Each must be put back
        // before the next, or an earlier check would answer for a later one and the second call
        // would start with a damaged page.
        CorePage* p = AsPage(page);
        p->rec.decodeIndex = 0;
        EXPECT_EQ(call(page), IMG_E_PAGE_NOT_DECODED);
        p->rec.decodeIndex = -1;
        int dc = 0;
        // Any pointer other than null marks the DC as in use; it points to a local variable, so it
        // has to be cleared before this pass of the loop ends.
        p->dcState.dc = &dc;
        EXPECT_EQ(call(page), IMG_E_PAGE_DC_IN_USE);
        p->dcState.dc = nullptr;
        p->rec.format = IMG_PIXFMT_VECTOR;
        EXPECT_EQ(call(page), IMG_E_INVALID_PAGE_FORMAT);
        p->rec.format = IMG_PIXFMT_BGR24;
        for (uint32_t format : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, uint32_t(IMG_PIXFMT_VECTOR)}) {
            // Here the handle is the address of a format word instead of a page. Formats 1 to 6
            // are accepted and left alone; for 0, 7 and the vector format the call answers with a
            // warning and writes 6 into the word.
            uint32_t word = format;
            const bool ok = format >= 1 && format <= 6;
            EXPECT_EQ(call(reinterpret_cast<IMG_PAGE>(&word)), ok ? 0 : IMG_W_CONVERSION_NEEDED);
            EXPECT_EQ(word, ok ? format : 6u);
        }
    }
}

TEST(Histogram, StopRequestsKeepTheRowsCountedSoFar) {
    std::mt19937 rng(14);
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGRA32}) {
        PageHolder page;
        page.page = RandomPage(10, 6, format, rng);
        // Covers rows 1 to 4, which gives four ticks, so the last stop request arrives with the
        // last row and must still be reported as cancelled.
        const RECT rect{1, 1, 10, 5};
        for (uint32_t stop = 1; stop <= 4; ++stop) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", stop at tick " << stop);
            ProgressLog log;
            log.stopAfter = stop;
            log.Attach(page);
            Histograms h;
            EXPECT_EQ(GetHistograms(page, &rect, h), IMG_E_CANCELLED);
            // The row of the stopping tick is included: a stop at tick 2 leaves rows 1 and 2
            // counted, and the bottom edge is 3.
            const RECT done{1, 1, 10, 1 + int32_t(stop)};
            EXPECT_TRUE(h == HistogramReference(page, &done));
            // The announced number of steps is that of the full rectangle however early the stop
            // comes, and the finish is still reported once.
            EXPECT_EQ(log.steps, 4u);
            EXPECT_EQ(log.finishes, 1u);
        }
    }
}

TEST(Histogram, SwappedPagesAndMemoryShortage) {
    SwapFolder swap;
    std::mt19937 rng(15);
    const RECT rect{5, 3, 990, 70};
    for (uint32_t format : {IMG_PIXFMT_INDEXED8, IMG_PIXFMT_BGR24}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        PageHolder page;
        page.page = RandomPage(1000, 80, format, rng);
        // The references are taken before the page is swapped out, so the calls below are the ones
        // that have to cope with the swapped page.
        const Histograms expected = HistogramReference(page, &rect);
        const uint32_t colours = CountReference(page, &rect), all = CountReference(page, nullptr);
        swap.Swap(page);
        Histograms h;
        ASSERT_EQ(GetHistograms(page, &rect, h), 0);
        EXPECT_TRUE(h == expected);
        // The whole-page count keeps its answer when it fails; the rectangle's says 0.
        for (AllocationFailures runs; runs.Next();) {
            // The start value tells an untouched answer from a zero. A run may fail or succeed,
            // and both outcomes are checked, so no partial count can pass as a result.
            uint32_t count = 12345;
            if (runs.Run([&] { return IMG_PageCountColors(page, nullptr, &count); }) < 0)
                EXPECT_EQ(count, 12345u);
            else
                EXPECT_EQ(count, all);
        }
        for (AllocationFailures runs; runs.Next();) {
            uint32_t count = 12345;
            if (runs.Run([&] { return IMG_PageCountColors(page, &rect, &count); }) < 0)
                EXPECT_EQ(count, 0u);
            else
                EXPECT_EQ(count, colours);
        }
    }
}
