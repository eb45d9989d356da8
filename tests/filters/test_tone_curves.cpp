// test_tone_curves.cpp: the table-based tone exports against a per-pixel reference over every
// format and rectangles inside, across and outside the page; palettes, channel order, limits of
// the arguments, automatic contrast, statuses, format queries, progress and swapped pages.
#include <cmath>
#include <limits>

#include "memory_shortage.h"
#include "tone_test_util.h"

using namespace tone_test;

namespace {

// The index is the byte position in a pixel, so blue comes first. Exports that take one number per
// channel take red first, which is why the builders below turn the order round.
struct Tables {
    uint8_t t[3][256];  // bytes 0, 1, 2: blue, green, red
};

// What the tables make of a page: pixel bytes inside rect, or every palette entry.
void ApplyReference(Raw& raw, std::vector<RGBQUAD>& palette, const Tables& tb, const RECT* rect) {
    // Palette pages are changed through their entries alone. An entry serves pixels all over the
    // page, so the rectangle plays no part here and the pixel indices stay as they are.
    if (raw.format <= IMG_PIXFMT_INDEXED8) {
        for (RGBQUAD& e : palette)
            e = RGBQUAD{tb.t[0][e.rgbBlue], tb.t[1][e.rgbGreen], tb.t[2][e.rgbRed], e.rgbReserved};
        return;
    }
    // Gray pages have one mapped byte, colour pages three. In a 4-byte pixel at x = 2, bytes 8, 9
    // and 10 are mapped and byte 11, the alpha, is not.
    const uint32_t bytes = BytesOf(raw.format), mapped = bytes >= 3 ? 3 : 1;
    // Testing pixel by pixel needs no clipping: parts of a rectangle beyond the page are simply
    // never visited, and an empty or inverted one matches no pixel.
    for (uint32_t y = 0; y < raw.height; ++y)
        for (uint32_t x = 0; x < raw.width; ++x)
            if (Inside(rect, x, y))
                for (uint32_t k = 0; k < mapped; ++k) raw.Row(y)[x * bytes + k] = tb.t[k][raw.Row(y)[x * bytes + k]];
}

// Builds the three tables with the library's own IMG_BuildCorrectionTable, so a comparison against
// them checks how an export applies a curve, not the curve itself; the values are checked in
// test_tone_tables.cpp. Index 2 - k turns red-first arguments into byte order: brightness {40,
// -25, 7.6} gives t[0] the 7.6 of blue.
Tables Correction(const double (&b)[3], const double (&c)[3], const double (&g)[3]) {  // red, green, blue
    Tables tb;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(IMG_BuildCorrectionTable(b[2 - k], c[2 - k], g[2 - k], tb.t[k]), 0);
    return tb;
}

// Works out the colour balance tables without the library. Red 30, green -300, blue 12 gives
// t[0][250] = 255 (262 clamped) and a green table that is 0 throughout, because -300 counts as
// -255.
Tables Shifts(int32_t red, int32_t green, int32_t blue) {
    const int32_t v[3] = {blue, green, red};
    Tables tb;
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 256; ++i) {
            // The shift is limited before it is added, so i + s cannot overflow even for the
            // extremes of int32_t.
            const int32_t s = std::clamp(v[k], -255, 255);
            tb.t[k][i] = uint8_t(std::clamp(i + s, 0, 255));
        }
    return tb;
}

// Random tables follow no curve, so neighbouring levels are unrelated and a level looked up in the
// wrong channel's table, or mapped twice, is very likely to show.
Tables Random(std::mt19937& rng) {
    Tables tb;
    for (auto& t : tb.t)
        for (uint8_t& v : t) v = uint8_t(rng());
    return tb;
}

// Gray pages take the blue channel's table for their one byte.
Tables ForFormat(Tables tb, uint32_t format) {
    // The tables arrive by value, so the copies made here do not reach the caller's set. The comma
    // puts both copies under the one condition; palette and colour formats keep three separate
    // tables.
    if (format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16)
        std::memcpy(tb.t[1], tb.t[0], 256), std::memcpy(tb.t[2], tb.t[0], 256);
    return tb;
}

// The table-based exports with fixed arguments, and the tables they stand for.
struct TableExport {
    const char* name;
    // The arguments fixed inside this call and the tables beside it must describe the same change.
    // Whoever edits one has to edit the other.
    std::function<IMG_RESULT(IMG_PAGE, const RECT*)> run;
    Tables tables;
};

// The channels get different values in each entry, so an export that mixes up red and blue cannot
// match. The filter table entry holds its own copy of the random tables, and the list stays valid
// after the caller's set is gone.
std::vector<TableExport> TableExports(const Tables& random) {
    return {
        {"brightness", [](IMG_PAGE p, const RECT* r) { return IMG_PageBrightness(p, 40, -25, 7.6, r); },
         Correction({40, -25, 7.6}, {1, 1, 1}, {1, 1, 1})},
        {"contrast", [](IMG_PAGE p, const RECT* r) { return IMG_PageContrast(p, 1.5, 0.25, 0.9, r); },
         Correction({0, 0, 0}, {1.5, 0.25, 0.9}, {1, 1, 1})},
        {"gamma", [](IMG_PAGE p, const RECT* r) { return IMG_PageGammaCorrection(p, 2.2, 0.5, 1.1, r); },
         Correction({0, 0, 0}, {1, 1, 1}, {2.2, 0.5, 1.1})},
        {"correction",
         [](IMG_PAGE p, const RECT* r) { return IMG_PageCorrection(p, 10, 0, -10, 1.2, 0.8, 1, 0.7, 1.4, 2, r); },
         Correction({10, 0, -10}, {1.2, 0.8, 1}, {0.7, 1.4, 2})},
        {"colour balance", [](IMG_PAGE p, const RECT* r) { return IMG_PageColorBalance(p, r, 30, -300, 12); },
         Shifts(30, -300, 12)},
        {"filter table",
         [random](IMG_PAGE p, const RECT* r) {
             // This export takes its tables in byte order, blue first, unlike the others in the
             // list, whose arguments start with red.
             return IMG_PageFilterTable(p, r, random.t[0], random.t[1], random.t[2]);
         },
         random},
    };
}

// On the 37 x 11 page these are: inside; over the left, top and bottom edges; one row running past
// the right edge; exactly the page; zero width; wholly to the right; and inverted. The last three
// hold no pixel, and the exports must still return 0 and change nothing.
const RECT kRects[] = {{3, 2, 30, 9}, {-5, -5, 4, 40}, {20, 1, 99, 2}, {0, 0, 37, 11}, {5, 5, 5, 9},
                       {40, 0, 50, 11}, {10, 8, 4, 3}};

}  // namespace

TEST(ToneCurves, EveryFormatChangesItsBytesInsideTheRectangle) {
    std::mt19937 rng(1);
    const Tables random = Random(rng);
    for (const TableExport& op : TableExports(random))
        for (uint32_t format : kRasterFormats) {
            // Indexed formats run with the null rectangle only, since they refuse a rectangle that
            // is not exactly the page.
            std::vector<const RECT*> rects = {nullptr};
            if (format > IMG_PIXFMT_INDEXED8)
                for (const RECT& r : kRects) rects.push_back(&r);
            for (const RECT* rect : rects) {
                SCOPED_TRACE(testing::Message() << op.name << ", format " << format << ", " << Text(rect));
                // 37 columns: whole blocks of every pixel size and a tail; indexed pages with a
                // short palette, whose unused entries change too.
                PageHolder page;
                page.page = RandomPage(37, 11, format, rng, format == IMG_PIXFMT_INDEXED8 ? 16 : 0);
                // The expected pixels and palette are taken before the export runs and mapped by
                // the reference. For formats without a palette the reference leaves the entries
                // alone, so the comparison at the end also shows that the export did not touch
                // them.
                Raw expected = ReadRaw(page);
                std::vector<RGBQUAD> palette = AllEntries(page);
                ApplyReference(expected, palette, ForFormat(op.tables, format), rect);
                ASSERT_EQ(op.run(page, rect), 0);
                EXPECT_TRUE(ReadRaw(page) == expected);
                EXPECT_TRUE(SameEntries(AllEntries(page), palette));
            }
        }
}

TEST(ToneCurves, SmallPagesAndOddWidths) {
    std::mt19937 rng(2);
    const Tables random = Random(rng);
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t w : {1u, 2u, 5u, 7u, 8u, 9u, 23u, 24u, 25u, 49u}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", width " << w);
            PageHolder page;
            page.page = RandomPage(w, w == 1 ? 1 : 3, format, rng);
            Raw expected = ReadRaw(page);
            // None of these formats has a palette, so the reference never looks at this list.
            std::vector<RGBQUAD> none;
            ApplyReference(expected, none, random, nullptr);
            ASSERT_EQ(IMG_PageFilterTable(page, nullptr, random.t[0], random.t[1], random.t[2]), 0);
            EXPECT_TRUE(ReadRaw(page) == expected);
        }
}

TEST(ToneCurves, EdgesOfTheArguments) {
    struct Case {
        const char* name;
        uint32_t format;
        std::function<IMG_RESULT(IMG_PAGE)> run;
        // Both arrays are in byte order while the calls take red first. Contrast (9, 2, -4) on 100
        // therefore gives blue 128, because -4 acts as 0 and everything lands on 127.5, rounded
        // up. Green and red both use 2: (100 - 127.5) * 2 + 127.5 = 72.5, which becomes 73.
        uint8_t in[3], out[3];  // bytes 0..2 of a pixel (gray pages: byte 0)
    };
    // The zero-filled table sends each level to 0, which makes its effect plain, and a null table
    // leaves its channel alone. On a gray page only table 0 applies, so passing table 2 alone
    // changes nothing there.
    const uint8_t only2[256] = {}, *none = nullptr;
    const Case cases[] = {
        {"contrast 0 makes 128", 5, [](IMG_PAGE p) { return IMG_PageContrast(p, 0, 0, 0, nullptr); }, {0, 77, 255}, {128, 128, 128}},
        {"contrast beyond 2 acts as 2", 5, [](IMG_PAGE p) { return IMG_PageContrast(p, 9, 2, -4, nullptr); },
         {100, 100, 100}, {128, 73, 73}},
        {"gamma 2 maps 64 to 128", 5, [](IMG_PAGE p) { return IMG_PageGammaCorrection(p, 2, 2, 2, nullptr); }, {64, 64, 64}, {128, 128, 128}},
        {"gamma 20 acts as 8, 0 and below as 0.125", 5,
         [](IMG_PAGE p) { return IMG_PageGammaCorrection(p, 0, -3, 20, nullptr); },
         {64, 64, 64}, {215, 0, 0}},  // 255 (64/255)^(1/8) = 214.5
        {"infinite gammas are limited too", 5,
         [](IMG_PAGE p) {
             // Red at minus infinity is held to 0.125 and takes 64 to 0; blue at infinity is held
             // to 8 and takes it to 215. Infinity is thus a valid gamma, while NaN is refused.
             return IMG_PageGammaCorrection(p, -std::numeric_limits<double>::infinity(), 1,
                                            std::numeric_limits<double>::infinity(), nullptr);
         },
         {64, 64, 64}, {215, 64, 0}},
        {"brightness 300 and -300", 5, [](IMG_PAGE p) { return IMG_PageBrightness(p, -300, 0, 300, nullptr); },
         {3, 50, 252}, {255, 50, 0}},
        {"brightness 255 and -255 are the ends", 5, [](IMG_PAGE p) { return IMG_PageBrightness(p, -255, 0, 255, nullptr); },
         {1, 50, 254}, {255, 50, 0}},
        {"colour balance on gray follows blue", 3, [](IMG_PAGE p) { return IMG_PageColorBalance(p, nullptr, -9, 9, 50); },
         {100}, {150}},
        {"colour balance beyond 255", 5, [](IMG_PAGE p) { return IMG_PageColorBalance(p, nullptr, INT32_MIN, 0, INT32_MAX); },
         {0, 9, 255}, {255, 9, 0}},
        {"brightness on gray follows blue", 4, [](IMG_PAGE p) { return IMG_PageBrightness(p, 0, 0, -20, nullptr); },
         {100, 7}, {80, 7}},
        {"filter table 2 alone changes red only", 5,
         [&](IMG_PAGE p) { return IMG_PageFilterTable(p, nullptr, none, none, only2); }, {10, 20, 30}, {10, 20, 0}},
        {"filter table 2 alone leaves gray pages", 3,
         [&](IMG_PAGE p) { return IMG_PageFilterTable(p, nullptr, none, none, only2); }, {30}, {30}},
        {"alpha stays", 6, [](IMG_PAGE p) { return IMG_PageBrightness(p, 255, 255, 255, nullptr); },
         {0, 0, 0}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHolder page(1, 1, c.format, 0);
        const uint32_t bytes = BytesOf(c.format);
        Raw raw = ReadRaw(page);
        std::memcpy(raw.Row(0), c.in, bytes < 3 ? bytes : 3);
        if (bytes == 2) raw.Row(0)[1] = c.in[1];
        // Brightness 255 would turn 0x5A into 255, so an export that also mapped the alpha byte
        // would be seen.
        if (bytes == 4) raw.Row(0)[3] = 0x5A;
        WriteRaw(page, raw);
        ASSERT_EQ(c.run(page), 0);
        const Raw after = ReadRaw(page);
        // For a two-byte pixel this compares the second byte as well, so the 7 beside the gray
        // level has to survive.
        for (uint32_t k = 0; k < (bytes < 3 ? bytes : 3); ++k) EXPECT_EQ(after.Row(0)[k], c.out[k]) << "byte " << k;
        if (bytes == 4) {
            EXPECT_EQ(after.Row(0)[3], 0x5A);
        }
    }
}

TEST(ToneCurves, NotANumberIsRefusedAndLeavesThePage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each call has just one bad argument, placed in different channels and positions. The HLS
    // export refuses infinities too, unlike the gamma one.
    const std::function<IMG_RESULT(IMG_PAGE)> calls[] = {
        [&](IMG_PAGE p) { return IMG_PageBrightness(p, 0, nan, 0, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageContrast(p, nan, 1, 1, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageGammaCorrection(p, 1, 1, nan, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageCorrection(p, 0, 0, 0, 1, 1, 1, 1, nan, 1, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageAdjustHLS(p, nullptr, nan, 0, 0); },
        [&](IMG_PAGE p) { return IMG_PageAdjustHLS(p, nullptr, 0, std::numeric_limits<double>::infinity(), 0); },
        [&](IMG_PAGE p) { return IMG_PageAdjustHLS(p, nullptr, 0, 0, -std::numeric_limits<double>::infinity()); },
        [&](IMG_PAGE p) { return IMG_PageAdjustHLS(p, nullptr, 1e300, 0, 0); },  // infinite in single precision
        // A table that cannot be read.
        [&](IMG_PAGE p) { return IMG_PageFilterTable(p, nullptr, nullptr, reinterpret_cast<const uint8_t*>(16), nullptr); },
    };
    std::mt19937 rng(3);
    // One palette page and one colour page, because the exports write to the palette in one case
    // and to pixels in the other; a refusal must come before either is touched.
    for (uint32_t format : {IMG_PIXFMT_INDEXED8, IMG_PIXFMT_BGR24})
        for (const auto& call : calls) {
            PageHolder page;
            page.page = RandomPage(9, 4, format, rng);
            const Raw before = ReadRaw(page);
            const std::vector<RGBQUAD> palette = AllEntries(page);
            EXPECT_EQ(call(page), IMG_E_INVALID_ARG);
            EXPECT_TRUE(ReadRaw(page) == before);
            EXPECT_TRUE(SameEntries(AllEntries(page), palette));
        }
    // Left unset on purpose of the check: only the returned status is looked at, never the table's
    // contents.
    uint8_t t[256];
    EXPECT_EQ(IMG_BuildCorrectionTable(0, nan, 1, t), IMG_E_INVALID_ARG);
}

TEST(ToneCurves, PalettePagesChangeOnlyAsAWhole) {
    std::mt19937 rng(4);
    const Tables random = Random(rng);
    // Automatic contrast and HLS have no fixed tables to compare with, so only the names and calls
    // are kept and the two kinds run through the same checks.
    std::vector<std::pair<const char*, std::function<IMG_RESULT(IMG_PAGE, const RECT*)>>> exports;
    for (const TableExport& op : TableExports(random)) exports.emplace_back(op.name, op.run);
    exports.emplace_back("auto contrast", [](IMG_PAGE p, const RECT* r) { return IMG_PageAutoContrast(p, r); });
    exports.emplace_back("hls", [](IMG_PAGE p, const RECT* r) { return IMG_PageAdjustHLS(p, r, 30, 0.1, 0.2); });
    exports.emplace_back("hls lightness only", [](IMG_PAGE p, const RECT* r) { return IMG_PageAdjustHLS(p, r, 0, -0.5, 0); });
    for (const auto& [name, run] : exports)
        for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8}) {
            SCOPED_TRACE(testing::Message() << name << ", format " << format);
            PageHolder page;
            page.page = RandomPage(13, 7, format, rng, format == IMG_PIXFMT_INDEXED8 ? 5 : 2);
            const Raw pixels = ReadRaw(page);
            const std::vector<RGBQUAD> before = AllEntries(page);
            // One column short, one column too wide, starting at column 1, and empty. The second
            // covers the page completely and would clip to it, yet it is refused as well: the
            // rectangle has to equal the page.
            for (const RECT& r : {RECT{0, 0, 12, 7}, RECT{0, 0, 14, 7}, RECT{1, 0, 13, 7}, RECT{0, 0, 0, 0}})
                EXPECT_EQ(run(page, &r), IMG_E_INVALID_PAGE_FORMAT) << Text(&r);
            EXPECT_TRUE(SameEntries(AllEntries(page), before));
            const RECT whole{0, 0, 13, 7};
            ASSERT_EQ(run(page, &whole), 0);
            EXPECT_TRUE(ReadRaw(page) == pixels) << "pixels of palette pages never change";
            // Guards against an export that accepts the whole page and then does nothing.
            EXPECT_FALSE(SameEntries(AllEntries(page), before));
        }
}

// Puts one page into a series of bad states by writing to its record, undoing each before the next
// so that only one fault is present at a time. The two calls with NaN show the order: a page that
// is not decoded, has a DC in use or has the wrong format is reported before the bad number is.
TEST(ToneCurves, ChecksComeInOrder) {
    std::mt19937 rng(5);
    const Tables random = Random(rng);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<std::function<IMG_RESULT(IMG_PAGE)>> calls;
    // The lambda copies op, because the list it comes from is a temporary that ends with this
    // loop.
    for (const TableExport& op : TableExports(random)) calls.push_back([op](IMG_PAGE p) { return op.run(p, nullptr); });
    calls.push_back([](IMG_PAGE p) { return IMG_PageAutoContrast(p, nullptr); });
    calls.push_back([&](IMG_PAGE p) { return IMG_PageAdjustHLS(p, nullptr, nan, 0, 0); });
    calls.push_back([&](IMG_PAGE p) { return IMG_PageGammaCorrection(p, nan, 1, 1, nullptr); });
    for (const auto& call : calls) {
        EXPECT_EQ(call(nullptr), IMG_E_INVALID_ARG);
        // The first word is above 65535, so it cannot pass for a format query, and it must not be
        // accepted as a page either.
        uint32_t notAPage[2] = {0x12345678u, 0};
        EXPECT_EQ(call(reinterpret_cast<IMG_PAGE>(notAPage)), IMG_E_INVALID_ARG);
        PageHolder page;
        page.page = RandomPage(6, 3, IMG_PIXFMT_BGR24, rng);
        const Raw before = ReadRaw(page);
        CorePage* p = AsPage(page);
        p->rec.decodeIndex = 0;
        EXPECT_EQ(call(page), IMG_E_PAGE_NOT_DECODED);
        p->rec.decodeIndex = -1;
        // Only the address matters: a non-null pointer marks the DC as in use.
        int dc = 0;
        p->dcState.dc = &dc;
        EXPECT_EQ(call(page), IMG_E_PAGE_DC_IN_USE);
        p->dcState.dc = nullptr;
        p->rec.format = IMG_PIXFMT_VECTOR;
        EXPECT_EQ(call(page), IMG_E_INVALID_PAGE_FORMAT);
        // The real format has to be back before ReadRaw looks at the page again.
        p->rec.format = IMG_PIXFMT_BGR24;
        EXPECT_TRUE(ReadRaw(page) == before);
    }
}

// A handle that points to a format number instead of a page asks whether the export can take that
// format. The answer is 0, or a warning with the word overwritten by the format to convert to.
TEST(ToneCurves, FormatQueries) {
    const Tables none{};
    struct Export {
        const char* name;
        std::function<IMG_RESULT(IMG_PAGE)> run;
        bool hls;
    };
    const Export exports[] = {
        {"brightness", [](IMG_PAGE p) { return IMG_PageBrightness(p, 1, 1, 1, nullptr); }, false},
        {"contrast", [](IMG_PAGE p) { return IMG_PageContrast(p, 1, 1, 1, nullptr); }, false},
        {"gamma", [](IMG_PAGE p) { return IMG_PageGammaCorrection(p, 1, 1, 1, nullptr); }, false},
        {"correction", [](IMG_PAGE p) { return IMG_PageCorrection(p, 0, 0, 0, 1, 1, 1, 1, 1, 1, nullptr); }, false},
        {"filter table", [&](IMG_PAGE p) { return IMG_PageFilterTable(p, nullptr, none.t[0], nullptr, nullptr); }, false},
        {"colour balance", [](IMG_PAGE p) { return IMG_PageColorBalance(p, nullptr, 1, 1, 1); }, false},
        {"auto contrast", [](IMG_PAGE p) { return IMG_PageAutoContrast(p, nullptr); }, false},
        {"hls", [](IMG_PAGE p) { return IMG_PageAdjustHLS(p, nullptr, 1, 0, 0); }, true},
    };
    for (const Export& e : exports)
        for (uint32_t format : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, uint32_t(IMG_PIXFMT_VECTOR), 65535u}) {
            // A fresh word for each call, since the export may overwrite it.
            uint32_t word = format;
            const bool ok = e.hls ? (format == 1 || format == 2 || format == 5 || format == 6) : (format >= 1 && format <= 6);
            // An accepted format stays in the word. HLS names 5 for format 3; the remaining
            // refusals name 6, so HLS with 4 gives 6, and brightness with 0 or 7 gives 6.
            const uint32_t named = ok ? format : e.hls && format == 3 ? 5u : 6u;
            EXPECT_EQ(e.run(reinterpret_cast<IMG_PAGE>(&word)), ok ? 0 : IMG_W_CONVERSION_NEEDED) << e.name << " " << format;
            EXPECT_EQ(word, named) << e.name << " " << format;
        }
    // One above the highest number treated as a format, so it is an invalid argument and not a
    // query.
    uint32_t tooHigh = 65536;
    EXPECT_EQ(IMG_PageAutoContrast(reinterpret_cast<IMG_PAGE>(&tooHigh), nullptr), IMG_E_INVALID_ARG);
    // A real gray page gets an error from HLS, where the query for the same format gets a warning
    // and a suggestion.
    PageHolder gray(4, 4, IMG_PIXFMT_GRAY8, 0);
    EXPECT_EQ(IMG_PageAdjustHLS(gray, nullptr, 10, 0, 0), IMG_E_INVALID_PAGE_FORMAT);
}

TEST(ToneCurves, StopRequestsEndTheWalkWithTheRowsDone) {
    std::mt19937 rng(6);
    const Tables random = Random(rng);
    const RECT rect{1, 2, 8, 7};  // five rows
    for (const TableExport& op : TableExports(random))
        for (uint32_t stop = 1; stop <= 5; ++stop) {
            SCOPED_TRACE(testing::Message() << op.name << ", stop at tick " << stop);
            PageHolder page;
            page.page = RandomPage(9, 8, IMG_PIXFMT_BGRA32, rng);
            Raw expected = ReadRaw(page);
            std::vector<RGBQUAD> none;
            // One tick belongs to one finished row. Stopping at tick 3 leaves rows 2, 3 and 4
            // changed and rows 5 and 6 as they were.
            const RECT done{1, 2, 8, 2 + int32_t(stop)};
            ApplyReference(expected, none, op.tables, &done);
            ProgressLog log;
            log.stopAfter = stop;
            log.Attach(page);
            // With stop 5 the whole rectangle is done and the call still reports the cancellation.
            EXPECT_EQ(op.run(page, &rect), IMG_E_CANCELLED) << "also at the last row";
            EXPECT_TRUE(ReadRaw(page) == expected);
            EXPECT_EQ(log.starts, 1u);
            // The step count is the rectangle's five rows, not the page's eight. No tick follows
            // the refused one, and the finish is reported once even though the walk was cut short.
            EXPECT_EQ(log.steps, 5u);
            EXPECT_EQ(log.ticks, stop);
            EXPECT_EQ(log.finishes, 1u);
        }
}

TEST(ToneCurves, SwappedPagesAndMemoryShortage) {
    // 3 bytes x 1000 columns: about 21 rows to a 64 KiB lock, so the rectangle spans several bands.
    SwapFolder swap;
    std::mt19937 rng(7);
    const Tables random = Random(rng);
    // 67 rows at about 21 to a lock make at least four bands, and the side margins leave pixels in
    // each row that must not change.
    const RECT rect{5, 3, 990, 70};
    for (const TableExport& op : TableExports(random)) {
        SCOPED_TRACE(op.name);
        for (AllocationFailures runs({.statuses = {IMG_E_OUT_OF_MEMORY, IMG_E_CANCELLED}, .blocksBackAtOnce = false});
             runs.Next();) {
            // Declared before the page, so it is destroyed after it, once the page has been
            // released.
            LeakCheck leaks;
            PageHolder page;
            page.page = RandomPage(1000, 80, IMG_PIXFMT_BGR24, rng);
            swap.Swap(page);
            Raw expected = ReadRaw(page);
            std::vector<RGBQUAD> none;
            ApplyReference(expected, none, op.tables, &rect);
            // Pixels are compared only when the run's result is 0 or above; after a negative
            // result nothing is asked of them.
            if (runs.Run([&] { return op.run(page, &rect); }) >= 0) {
                EXPECT_TRUE(ReadRaw(page) == expected);
            }
        }
    }
}

// ---- Automatic contrast ---------------------------------------------------------------------

TEST(AutoContrast, StretchesEachChannelFromItsLowestToItsHighestLevel) {
    struct Case {
        const char* name;
        // The ranges decide whether a stretch happens. If all channels start at 0 and one reaches
        // 255, the page stays as it is, even where another ends at 100. If none reaches 255, each
        // is stretched: 100 in 0..200 becomes 127, rounded down. A flat channel has no range to
        // stretch and keeps its level.
        uint8_t lo[3], hi[3];  // red, green, blue ranges of the page
        uint8_t probe[3];      // a pixel (R, G, B) inside the ranges
        uint8_t expected[3];
    };
    const Case cases[] = {
        {"red 10..138 stretches, full ranges stay", {10, 0, 0}, {138, 255, 255}, {10, 40, 200}, {0, 40, 200}},
        {"red 10..138 top", {10, 0, 0}, {138, 255, 255}, {138, 7, 7}, {255, 7, 7}},
        {"all from 0 and one to 255: nothing changes", {0, 0, 0}, {200, 255, 100}, {150, 150, 50}, {150, 150, 50}},
        {"all from 0, none to 255: each stretched", {0, 0, 0}, {200, 100, 254}, {100, 50, 127}, {127, 127, 127}},
        {"a channel of 100..101", {100, 0, 0}, {101, 255, 255}, {101, 9, 9}, {255, 9, 9}},
        {"flat channels keep their level", {77, 0, 0}, {77, 10, 10}, {77, 10, 10}, {77, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
            PageHolder page(4, 1, format, 0);
            const uint32_t bytes = BytesOf(format);
            Raw raw = ReadRaw(page);
            const uint8_t* pixels[3] = {c.lo, c.hi, c.probe};
            // Pixel 0 holds the lowest levels, pixel 1 the highest and pixel 2 the probe, which
            // lies inside the ranges and so does not widen them. Index 2 - k puts the red-first
            // cases into byte order.
            for (uint32_t x = 0; x < 3; ++x)
                for (uint32_t k = 0; k < 3; ++k) raw.Row(0)[x * bytes + k] = pixels[x][2 - k];
            std::memcpy(raw.Row(0) + 3 * bytes, raw.Row(0) + 2 * bytes, bytes);  // x = 3: outside the rectangle
            WriteRaw(page, raw);
            const RECT rect{0, 0, 3, 1};
            ASSERT_EQ(IMG_PageAutoContrast(page, &rect), 0);
            const Raw after = ReadRaw(page);
            for (uint32_t k = 0; k < 3; ++k) {
                EXPECT_EQ(after.Row(0)[2 * bytes + k], c.expected[2 - k]) << "byte " << k;
                EXPECT_EQ(after.Row(0)[3 * bytes + k], c.probe[2 - k]) << "outside, byte " << k;
            }
        }
    }
}

TEST(AutoContrast, RectanglesWithNothingInThemChangeNothing) {
    std::mt19937 rng(16);
    PageHolder page;
    page.page = RandomPage(6, 5, IMG_PIXFMT_BGR24, rng);
    Raw dim = ReadRaw(page);
    // The levels end up in 20..83, away from both 0 and 255, so an unchanged page cannot be
    // explained by channels that already fill the range.
    for (uint8_t& b : dim.bytes) b = uint8_t(b / 4 + 20);  // every channel stretchable
    WriteRaw(page, dim);
    // Beyond the right edge, zero width, and ending at the page's top left corner; right and
    // bottom are exclusive, so the last one does not include pixel (0, 0).
    for (const RECT& r : {RECT{6, 0, 9, 5}, RECT{2, 2, 2, 4}, RECT{-4, -4, 0, 0}}) {
        ASSERT_EQ(IMG_PageAutoContrast(page, &r), 0) << Text(&r);
        EXPECT_TRUE(ReadRaw(page) == dim) << Text(&r);
    }
    // The same page does change when it is taken whole, which shows that the rectangles were what
    // held the stretch back.
    ASSERT_EQ(IMG_PageAutoContrast(page, nullptr), 0);
    EXPECT_FALSE(ReadRaw(page) == dim);
}

TEST(AutoContrast, PalettesGrayPagesAndProgress) {
    // An indexed page stretches the colours its pixels use; its unused entries follow the tables.
    PageHolder indexed(2, 1, IMG_PIXFMT_INDEXED8, 0);
    // The fields run blue, green, red. The pixels below use entries 0 and 1, so green ranges over
    // 60..160; entry 2 is used by no pixel and is only mapped.
    RGBQUAD pal[3] = {{50, 60, 70, 0}, {150, 160, 170, 0}, {100, 110, 120, 0}};
    ASSERT_EQ(IMG_PageSetPalette(indexed, pal, 3), 0);
    Raw raw = ReadRaw(indexed);
    raw.Row(0)[0] = 0, raw.Row(0)[1] = 1;
    WriteRaw(indexed, raw);
    ASSERT_EQ(IMG_PageAutoContrast(indexed, nullptr), 0);
    const std::vector<RGBQUAD> after = AllEntries(indexed);
    EXPECT_EQ(after[0].rgbBlue, 0);
    EXPECT_EQ(after[1].rgbRed, 255);
    EXPECT_EQ(after[2].rgbGreen, 127);  // 110 in 60..160: (167772 * 50) >> 16
    // Gray pages stretch their level.
    PageHolder gray(3, 1, IMG_PIXFMT_GRAYALPHA16, 0);
    Raw before = ReadRaw(gray);
    raw = before;
    // Gray and alpha bytes alternate. The alpha values 1, 2 and 3 lie below the lowest gray level
    // of 20, so scanning them by mistake would move the range and spoil the results.
    const uint8_t levels[6] = {20, 1, 120, 2, 70, 3};
    std::memcpy(raw.Row(0), levels, 6);
    WriteRaw(gray, raw);
    ProgressLog log;
    log.Attach(gray);
    ASSERT_EQ(IMG_PageAutoContrast(gray, nullptr), 0);
    const uint8_t grayStretched[6] = {0, 1, 255, 2, 127, 3};
    EXPECT_EQ(std::memcmp(ReadRaw(gray).Row(0), grayStretched, 6), 0);
    // The scan and the mapping are two passes, but the caller sees a single start and a single
    // finish.
    EXPECT_EQ(log.starts, 1u);
    EXPECT_EQ(log.finishes, 1u);
    // A stop request in the scan leaves the page as it was; one in the second step keeps the
    // rows done, each as the whole stretch makes it. The cascade's ticks are its own, so every
    // tick the caller sees is tried.
    std::mt19937 rng(8);
    PageHolder model;
    model.page = RandomPage(5, 4, IMG_PIXFMT_BGR24, rng);
    before = ReadRaw(model);
    // Squeezes the levels into 60..187 so that there is something to stretch.
    for (uint8_t& b : before.bytes) b = uint8_t(60 + b / 2);
    WriteRaw(model, before);
    // The first run goes through undisturbed. It gives the number of ticks to try and the finished
    // page against which the rows of stopped runs are judged.
    ProgressLog counting;
    counting.Attach(model);
    ASSERT_EQ(IMG_PageAutoContrast(model, nullptr), 0);
    const Raw stretched = ReadRaw(model);
    // If the stretch changed nothing, untouched rows would count as done and the checks below
    // would prove nothing.
    ASSERT_FALSE(stretched == before);
    uint32_t lastRows = 0;
    for (uint32_t stop = 1; stop <= counting.ticks; ++stop) {
        SCOPED_TRACE(testing::Message() << "stop at tick " << stop);
        PageHolder page(5, 4, IMG_PIXFMT_BGR24, 0);
        WriteRaw(page, before);
        ProgressLog stopping;
        stopping.stopAfter = stop;
        stopping.Attach(page);
        EXPECT_EQ(IMG_PageAutoContrast(page, nullptr), IMG_E_CANCELLED);
        EXPECT_EQ(stopping.finishes, 1u);
        const Raw now = ReadRaw(page);
        // Counts the leading rows that match the finished page; the rows after them must equal the
        // original, so no row is half done or done out of turn. The 15 bytes compared are 5 pixels
        // of 3 bytes.
        uint32_t rows = 0;
        while (rows < 4 && std::memcmp(now.Row(rows), stretched.Row(rows), 15) == 0) ++rows;
        for (uint32_t y = rows; y < 4; ++y) EXPECT_EQ(std::memcmp(now.Row(y), before.Row(y), 15), 0) << "row " << y;
        // A later stop may not leave fewer rows done than an earlier one.
        EXPECT_GE(rows, lastRows);
        if (stop == 1) {
            EXPECT_EQ(rows, 0u);
        }
        lastRows = rows;
    }
    // At the last tick all four rows are done, yet the call still returned the cancelled status.
    EXPECT_EQ(lastRows, 4u);
}
