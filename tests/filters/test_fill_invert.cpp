// test_fill_invert.cpp: IMG_PageFill, IMG_PageInvert, IMG_PageInvertChannel and
// IMG_PageReplaceColor against per-pixel references on every format: rectangles clipped and
// outside, colours resolved or refused, palettes, statuses and format queries, progress,
// memory shortage and pages in swap files.
#include <cstring>

#include "pixel_ops_util.h"

namespace {

// The bytes of format `format` a pixel has, alpha included, as Raw::Get reads them.
uint32_t ColourMask(uint32_t format) {
    // The masks cover the colour bytes and leave alpha out, so v ^ mask inverts a pixel with its
    // alpha kept: gray+alpha 0x8040 becomes 0x80BF. The fill test uses the complement to work out
    // which bytes must survive.
    switch (format) {
        case IMG_PIXFMT_GRAYALPHA16: return 0x00FF;
        case IMG_PIXFMT_BGRA32: return 0x00FFFFFF;
        case IMG_PIXFMT_BGR24: return 0xFFFFFF;
        default: return 0xFF;
    }
}

// Right and bottom are exclusive. The coordinates are cast to signed because rectangles may start
// left of or above the page: compared as unsigned, a left edge of -4 would be a huge number and
// shut out x = 0.
bool Inside(const RECT& r, uint32_t x, uint32_t y) {
    return int32_t(x) >= r.left && int32_t(x) < r.right && int32_t(y) >= r.top && int32_t(y) < r.bottom;
}

// rect clipped to a w x h page.
RECT Clipped(const RECT* rect, uint32_t w, uint32_t h) {
    // The whole page, which is also what a null rectangle means to the functions under test.
    RECT r{0, 0, int32_t(w), int32_t(h)};
    if (!rect) return r;
    // The result may be empty or inside out and needs no tidying: {13, 0, 20, 5} on a 13 x 5 page
    // gives left 13 and right 13, and {6, 4, 1, 1} keeps left 6 and right 1. Inside() then accepts
    // no pixel.
    return RECT{std::max(r.left, rect->left), std::max(r.top, rect->top), std::min(r.right, rect->right),
                std::min(r.bottom, rect->bottom)};
}

// Every pixel of raw inside rect passed through f(x, y, value).
template <class F>
Raw MapInside(Raw raw, const RECT& rect, F&& f) {
    // raw comes in by value, so the caller's "before" image stays usable for later comparisons.
    // The loops stay within the image, so a rectangle reaching past it does no harm here.
    for (uint32_t y = 0; y < raw.height; ++y)
        for (uint32_t x = 0; x < raw.width; ++x)
            if (Inside(rect, x, y)) raw.Set(x, y, f(raw.Get(x, y)));
    return raw;
}

// Rectangles on a 13 x 5 page (an odd width, so that rows end inside a word): whole, inner,
// one column and one row, past the edges, and ones with nothing of the page.
const RECT kRects[] = {{0, 0, 13, 5},  {3, 1, 12, 4},  {5, 0, 6, 5},   {0, 2, 13, 3},   {-4, -2, 7, 3},
                       {9, 3, 40, 40}, {13, 0, 20, 5}, {2, 2, 2, 4},   {6, 4, 1, 1},    {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}};

}  // namespace

// ---- statuses and format queries ---------------------------------------------------------------

TEST(FillInvertReplace, FormatQueriesFollowEachRoutineTable) {
    // The lambdas below hold this rectangle by reference, so it has to live as long as the case
    // table.
    const RECT rect{0, 0, 1, 1};
    struct Case {
        const char* what;
        std::function<IMG_RESULT(IMG_PAGE)> call;
        uint32_t format;
        IMG_RESULT status;
        uint32_t named;
    };
    const auto fill = [](IMG_PAGE p) { return IMG_PageFill(p, nullptr, 0, 1); };
    const auto invert = [](IMG_PAGE p) { return IMG_PageInvert(p, nullptr); };
    const auto invertRect = [&](IMG_PAGE p) { return IMG_PageInvert(p, &rect); };
    // The channel number is captured by value because it is a parameter of the outer lambda and is
    // gone once the inner one is returned; rect belongs to the test and may stay a reference.
    const auto channel = [&](uint32_t c) { return [c, &rect](IMG_PAGE p) { return IMG_PageInvertChannel(p, c, &rect); }; };
    const auto replace = [](IMG_PAGE p) { return IMG_PageReplaceColor(p, 0, 1, nullptr, 1); };
    const IMG_RESULT need = IMG_W_CONVERSION_NEEDED;
    // The expected answer depends on the arguments as well as the format. Inversion takes 1 and 2
    // without a rectangle but names 5 when one is given, and from format 3 channel 3 leads to 4
    // while channels 1 and 2 lead to 5. Channel 4 on 6 gets the conversion warning in a query,
    // although on a real page it is an invalid argument.
    const Case cases[] = {
        {"fill", fill, 3, 0, 3},
        {"fill", fill, 6, 0, 6},
        {"fill", fill, 0, need, 0},  // the format given, written back unchanged
        {"fill", fill, IMG_PIXFMT_VECTOR, need, IMG_PIXFMT_VECTOR},
        {"invert", invert, 1, 0, 1},
        {"invert", invert, 2, 0, 2},
        {"invert", invert, 4, 0, 4},
        {"invert", invert, 7, need, 6},
        {"invert rect", invertRect, 1, need, 5},
        {"invert rect", invertRect, 2, need, 5},
        {"invert rect", invertRect, 3, 0, 3},
        {"invert rect", invertRect, 6, 0, 6},
        {"invert rect", invertRect, IMG_PIXFMT_VECTOR, need, 6},
        {"channel 2", channel(2), 1, 0, 1},
        {"channel 3", channel(3), 2, need, 6},
        {"channel 0", channel(0), 3, 0, 3},
        {"channel 1", channel(1), 3, need, 5},
        {"channel 2", channel(2), 3, need, 5},
        {"channel 3", channel(3), 3, need, 4},
        {"channel 3", channel(3), 4, 0, 4},
        {"channel 1", channel(1), 4, need, 6},
        {"channel 3", channel(3), 5, need, 6},
        {"channel 3", channel(3), 6, 0, 6},
        {"channel 4", channel(4), 6, need, 6},
        {"replace", replace, 1, 0, 1},
        {"replace", replace, 6, 0, 6},
        {"replace", replace, 0, need, 6},
    };
    for (const Case& c : cases) {
        // Status and word are checked together, since a supported format must also leave the word
        // as it was given.
        const QueryAnswer a = AskFormat(c.format, c.call);
        EXPECT_EQ(a.status, c.status) << c.what << " on " << c.format;
        EXPECT_EQ(a.named, c.named) << c.what << " on " << c.format;
    }
    // A first word above 65535 is no query, for every one of them.
    for (const auto& call : {std::function<IMG_RESULT(IMG_PAGE)>(fill), std::function<IMG_RESULT(IMG_PAGE)>(invert),
                             std::function<IMG_RESULT(IMG_PAGE)>(channel(0)), std::function<IMG_RESULT(IMG_PAGE)>(replace)}) {
        // 70000 is past the range of format numbers, so the word is taken for a page that fails
        // validation: an error status instead of a warning, and nothing written back.
        const QueryAnswer a = AskFormat(70000, call);
        EXPECT_EQ(a.status, IMG_E_INVALID_ARG);
        EXPECT_EQ(a.named, 70000u);
    }
}

// Runs every format through the page states, then through bad channels and unsuitable formats. One
// snapshot taken between the two halves is compared at the end, so each call in the second half
// must either change nothing or be undone.
TEST(FillInvertReplace, RefusalsLeaveThePageAlone) {
    std::mt19937 rng(1);
    for (uint32_t format : kRasterFormats) {
        SCOPED_TRACE(format);
        PageHolder page;
        // RandomPage returns a bare handle that it does not release, so it goes straight into the
        // holder.
        page.page = RandomPage(6, 4, format, rng);
        const RECT rect{1, 1, 3, 3};
        ExpectPageStatesRefused(page, [&](IMG_PAGE p) { return IMG_PageFill(p, &rect, 0x00000000, 1); });
        ExpectPageStatesRefused(page, [](IMG_PAGE p) { return IMG_PageInvert(p, nullptr); });
        ExpectPageStatesRefused(page, [&](IMG_PAGE p) { return IMG_PageInvertChannel(p, 0, &rect); });
        ExpectPageStatesRefused(page, [](IMG_PAGE p) { return IMG_PageReplaceColor(p, 0, 1, nullptr, 1); });

        const PageSnapshot before(page);
        const bool indexed = format <= IMG_PIXFMT_INDEXED8;
        // Indexed pages invert through their palette, which knows no rectangle.
        EXPECT_EQ(IMG_PageInvert(page, &rect), indexed ? IMG_E_INVALID_PAGE_FORMAT : 0);
        // On these formats the inversion just above succeeded and changed the rectangle. Inverting
        // again flips the same bits back; without it the snapshot comparison at the end would
        // fail.
        if (!indexed) {
            EXPECT_EQ(IMG_PageInvert(page, &rect), 0);  // back
        }
        // Channel numbers run from 0 to 3. A number outside them is an invalid argument on every
        // format, including those that would refuse channel 3 for their format. 0xFFFFFFFF also
        // catches a signed range test, where it would be -1 and pass as less than 4.
        EXPECT_EQ(IMG_PageInvertChannel(page, 4, nullptr), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PageInvertChannel(page, 0xFFFFFFFFu, nullptr), IMG_E_INVALID_ARG);
        // Channel 3 is alpha. On a format without alpha the number is valid but the page does not
        // suit it, hence the format status and not the argument status.
        const bool hasAlpha = format == IMG_PIXFMT_GRAYALPHA16 || format == IMG_PIXFMT_BGRA32;
        if (!hasAlpha) {
            EXPECT_EQ(IMG_PageInvertChannel(page, 3, nullptr), IMG_E_INVALID_PAGE_FORMAT);
        }
        // Gray formats have a single colour byte, reached as channel 0, so channel 1 has nothing
        // to invert.
        if (format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16) {
            EXPECT_EQ(IMG_PageInvertChannel(page, 1, nullptr), IMG_E_INVALID_PAGE_FORMAT);
        }
        EXPECT_TRUE(PageSnapshot(page) == before);
    }
}

// The null rectangles and small colour values are acceptable on raster pages, so the refusal comes
// from the page format.
TEST(FillInvertReplace, VectorPagesAreRefused) {
    PageHolder page(8, 6, IMG_PIXFMT_BGR24, 0);
    FormatRecord& rec = AsPage(page)->rec;
    // The raster page is turned into a vector page by hand. The pointer is cleared right after the
    // delete so that the record is not left with a dangling frame buffer that could be used or
    // freed again.
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    rec.format = IMG_PIXFMT_VECTOR;
    rec.header.biBitCount = 0;
    EXPECT_EQ(IMG_PageFill(page, nullptr, 0, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageInvert(page, nullptr), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageInvertChannel(page, 0, nullptr), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageReplaceColor(page, 0, 1, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
}

// ---- fill -------------------------------------------------------------------------------------

TEST(Fill, RectanglesOfEveryFormat) {
    std::mt19937 rng(2);
    // Colour arguments and flags each format can resolve, and the pixel they give.
    struct Case {
        uint32_t format, colour, flags, pixel;
    };
    // Colour arguments carry red in the lowest byte, while pixels read through Raw::Get have blue
    // there, so 0x112233 (R 0x33, G 0x22, B 0x11) is expected as 0x332211. Gray+alpha pixels hold
    // gray in the low byte and alpha in the high one: 0x7F30. Pure green as gray is 149, which
    // agrees with a weight of 0.587: 255 * 0.587 = 149.7, fraction dropped.
    const Case cases[] = {
        {IMG_PIXFMT_INDEXED1, 1, IMG_COLOR_INDEX, 1},
        {IMG_PIXFMT_INDEXED8, 0x0E31F807u, IMG_COLOR_EXACT, 7},  // entry 7 holds R 7, G 248, B 49
        {IMG_PIXFMT_INDEXED8, 0x00000042u, IMG_COLOR_INDEX, 0x42},
        {IMG_PIXFMT_GRAY8, 0x00808080u, IMG_COLOR_EXACT, 0x80},
        {IMG_PIXFMT_GRAY8, 0x0000FF00u, IMG_COLOR_NEAREST, 149},
        {IMG_PIXFMT_GRAYALPHA16, 0x7F303030u, IMG_COLOR_EXACT, 0x30},             // alpha kept
        {IMG_PIXFMT_GRAYALPHA16, 0x7F303030u, IMG_COLOR_EXACT | IMG_COLOR_ALPHA, 0x7F30},
        {IMG_PIXFMT_BGR24, 0x7F112233u, 0, 0x332211},
        {IMG_PIXFMT_BGRA32, 0x7F112233u, 0, 0x332211},  // alpha kept
        {IMG_PIXFMT_BGRA32, 0x7F112233u, IMG_COLOR_ALPHA, 0x7F332211},
    };
    for (const Case& c : cases)
        for (const RECT& rect : kRects) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " colour " << std::hex << c.colour << " rect "
                                            << std::dec << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
            PageHolder page;
            page.page = RandomPage(13, 5, c.format, rng);
            // The palette's own entry 7 is R 49 (7 * 7), G 248, B 7. The case asks for 0x0E31F807,
            // which is R 7, G 248, B 49, so the entry is rewritten with red and blue exchanged. A
            // fill that mixed up the two would not find it. The 0x0E in the top byte must not
            // spoil the exact match.
            if (c.format == IMG_PIXFMT_INDEXED8) {
                RGBQUAD e{49, 248, 7, 0};  // R 7, G 248, B 49 at 7 (and the palette's own at 0x42)
                uint32_t v;
                // Copies the four bytes into the integer the palette call is given, without
                // reading an RGBQUAD through a pointer of another type.
                std::memcpy(&v, &e, 4);
                ASSERT_EQ(IMG_PageSetPaletteItem(page, &v, 7), 0);
            }
            const Raw before = ReadRaw(page);
            // The bits the fill must leave alone: none when alpha is written too, otherwise
            // 0xFF000000 for 32-bit pixels and 0xFF00 for gray+alpha. A 32-bit pixel 0xAB010203
            // thus becomes 0xAB332211. For 24-bit pixels the expression comes to 0, and for 1-bit
            // and 8-bit ones it is 0xFF00, which no pixel value reaches.
            const uint32_t keep = (c.flags & IMG_COLOR_ALPHA) ? 0 : ~ColourMask(c.format) & (BitsOf(c.format) == 32 ? 0xFF000000u : 0xFF00u);
            // These colours resolve without a new entry, so the palette must not grow.
            const uint32_t count = PaletteCountOf(page);
            // Rectangles that miss the page succeed as well and write nothing. The one from
            // INT32_MIN to INT32_MAX must fill the whole page; its width does not fit in 32 signed
            // bits, so clipping has to come before any subtraction of its edges.
            ASSERT_EQ(IMG_PageFill(page, &rect, c.colour, c.flags), 0);
            const Raw want = MapInside(before, Clipped(&rect, 13, 5), [&](uint32_t v) { return (v & keep) | c.pixel; });
            EXPECT_TRUE(ReadRaw(page) == want);
            EXPECT_EQ(PaletteCountOf(page), count);
        }
}

// A null rectangle asks for the whole page, so even one row written before the colour was refused
// would show in the snapshot.
TEST(Fill, ColoursThatCannotBeResolvedWriteNothing) {
    std::mt19937 rng(3);
    struct Case {
        uint32_t format, colour, flags;
    };
    // 0x00ABCDEF is R 239, G 205, B 171. The one palette entry with blue 171 is number 171, whose
    // green is 84, so no entry matches. Indices 200 and 2 are the first past the end of their
    // palettes.
    const Case cases[] = {
        {IMG_PIXFMT_GRAY8, 0x00102030u, IMG_COLOR_EXACT},      // not gray
        {IMG_PIXFMT_GRAYALPHA16, 0xFF102030u, IMG_COLOR_APPEND},
        {IMG_PIXFMT_INDEXED8, 0x00ABCDEFu, IMG_COLOR_EXACT},   // not in the palette
        {IMG_PIXFMT_INDEXED8, 200, IMG_COLOR_INDEX},           // past the 200 entries
        {IMG_PIXFMT_INDEXED1, 2, IMG_COLOR_INDEX},
        {IMG_PIXFMT_INDEXED1, 0x00ABCDEFu, IMG_COLOR_APPEND},  // no room on a 1-bit page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        PageHolder page;
        page.page = RandomPage(7, 3, c.format, rng);
        const PageSnapshot before(page);
        EXPECT_EQ(IMG_PageFill(page, nullptr, c.colour, c.flags), IMG_E_INVALID_COLOR);
        EXPECT_TRUE(PageSnapshot(page) == before);
    }
}

// Ten entries take indices 0 to 9, so the appended colour must land at 10 and raise the count to
// 11. The random pixels are below 10, so an index of 10 can come only from the fill.
TEST(Fill, AppendsToAPaletteOfFewerThan256Entries) {
    std::mt19937 rng(4);
    PageHolder page;
    page.page = RandomPage(7, 3, IMG_PIXFMT_INDEXED8, rng, 10);
    const RECT rect{1, 0, 3, 2};
    ASSERT_EQ(IMG_PageFill(page, &rect, 0x00ABCDEFu, IMG_COLOR_APPEND), 0);
    EXPECT_EQ(PaletteCountOf(page), 11u);
    // The lowest byte of the colour argument is red, so 0x00ABCDEF is stored as R 0xEF, G 0xCD, B
    // 0xAB.
    const RGBQUAD e = PaletteOf(page)[10];
    EXPECT_EQ(e.rgbRed, 0xEF);
    EXPECT_EQ(e.rgbGreen, 0xCD);
    EXPECT_EQ(e.rgbBlue, 0xAB);
    EXPECT_EQ(ReadRaw(page).Get(2, 1), 10u);
    // The same colour again is found, not appended twice.
    ASSERT_EQ(IMG_PageFill(page, nullptr, 0x00ABCDEFu, IMG_COLOR_APPEND), 0);
    EXPECT_EQ(PaletteCountOf(page), 11u);
    // This pixel lies outside the first rectangle, so it shows that the second fill reached it and
    // used the entry found at 10.
    EXPECT_EQ(ReadRaw(page).Get(6, 2), 10u);
}

// A fill obeys a stop request, unlike the inversions and replacements further down. Rows already
// written stay written, so the appended entry has to remain counted or those pixels would point
// past the palette.
TEST(Fill, StopsWhenAskedAndCountsAnAppendedEntryItsRowsUse) {
    // The page has four rows, so 4 is a stop request at the last tick: the page is then completely
    // filled, yet the call still reports that it was cancelled.
    for (uint32_t stopAfter = 1; stopAfter <= 4; ++stopAfter) {
        // Seeded again in each round, so that all four rounds start from the same page.
        std::mt19937 rng(5);
        PageHolder page;
        page.page = RandomPage(5, 4, IMG_PIXFMT_INDEXED8, rng, 10);
        const Raw before = ReadRaw(page);
        ProgressLog log;
        log.stopAfter = stopAfter;
        log.Attach(page);
        EXPECT_EQ(IMG_PageFill(page, nullptr, 0x00ABCDEFu, IMG_COLOR_APPEND), IMG_E_CANCELLED);
        EXPECT_EQ(log.finishes, 1u);
        const Raw after = ReadRaw(page);
        // A row is finished before its tick is reported. With stopAfter 2, rows 0 and 1 hold index
        // 10 and rows 2 and 3 keep their old indices, which are below 10.
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(after.Get(x, y), y < stopAfter ? 10u : before.Get(x, y));
        EXPECT_EQ(PaletteCountOf(page), 11u) << "rows hold index 10";
    }
}

// ---- invert -----------------------------------------------------------------------------------

TEST(Invert, EveryFormatWithAndWithoutRectangles) {
    std::mt19937 rng(6);
    for (uint32_t format : kRasterFormats) {
        const bool indexed = format <= IMG_PIXFMT_INDEXED8;
        // The cast gives the list a single element type, which a plain nullptr beside RECT
        // pointers would not. The rectangles are an inner one, a single column, one past the top
        // left corner and one entirely off the page.
        for (const RECT* rect : {static_cast<const RECT*>(nullptr), &kRects[1], &kRects[2], &kRects[4], &kRects[6]}) {
            // An indexed page refuses a rectangle here, which RefusalsLeaveThePageAlone covers.
            if (indexed && rect) continue;
            SCOPED_TRACE(testing::Message() << "format " << format << (rect ? " with a rectangle" : ""));
            PageHolder page;
            page.page = RandomPage(13, 5, format, rng);
            const Raw before = ReadRaw(page);
            std::vector<RGBQUAD> palette = PaletteOf(page);
            RGBQUAD full[256];
            uint32_t n = 256;
            ASSERT_EQ(IMG_PageGetPalette(page, full, &n), 0);
            ASSERT_EQ(IMG_PageInvert(page, rect), 0);
            if (indexed) {
                EXPECT_TRUE(ReadRaw(page) == before) << "indices stay";
                const std::vector<RGBQUAD> after = PaletteOf(page);
                for (size_t i = 0; i < after.size(); ++i) {
                    EXPECT_EQ(after[i].rgbBlue, uint8_t(~palette[i].rgbBlue));
                    EXPECT_EQ(after[i].rgbGreen, uint8_t(~palette[i].rgbGreen));
                    EXPECT_EQ(after[i].rgbRed, uint8_t(~palette[i].rgbRed));
                    // The fourth byte of an entry is not a colour and must come through unchanged.
                    EXPECT_EQ(after[i].rgbReserved, palette[i].rgbReserved);
                }
            } else {
                const Raw want = MapInside(before, Clipped(rect, 13, 5), [&](uint32_t v) { return v ^ ColourMask(format); });
                EXPECT_TRUE(ReadRaw(page) == want);
            }
            ASSERT_EQ(IMG_PageInvert(page, rect), 0);
            EXPECT_TRUE(ReadRaw(page) == before) << "twice is the page again";
        }
    }
}

// Spans of every length and start cover the word loop and its tail at each phase.
TEST(Invert, SpansOfEveryLengthAndStart) {
    // Left edges 0 to 4 reach each alignment within a 4-byte word: in 24-bit rows they start at
    // bytes 0, 3, 6, 9 and 12, which are phases 0, 3, 2, 1 and 0. With right edges up to 41 that
    // makes 195 spans a format. The second row lies outside the rectangles and shows a write that
    // runs past its span.
    std::mt19937 rng(7);
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
        PageHolder page;
        page.page = RandomPage(41, 2, format, rng);
        for (int32_t left = 0; left < 5; ++left)
            for (int32_t right = left + 1; right <= 41; ++right) {
                const RECT rect{left, 0, right, 1};
                // Read afresh for each span, because the page carries the inversions of the spans
                // before it.
                const Raw before = ReadRaw(page);
                ASSERT_EQ(IMG_PageInvert(page, &rect), 0);
                const Raw want = MapInside(before, rect, [&](uint32_t v) { return v ^ ColourMask(format); });
                ASSERT_TRUE(ReadRaw(page) == want) << format << ": " << left << ".." << right;
            }
    }
}

// Covers the step from channel number to byte: 0, 1 and 2 are bytes 0, 1 and 2 of a colour pixel
// or palette entry (blue, green, red), and channel 3 is the alpha byte, at offset 3 in 32-bit
// pixels but 1 in gray+alpha.
TEST(InvertChannel, OneByteOfEachPixelOrPaletteEntry) {
    std::mt19937 rng(8);
    struct Case {
        uint32_t format, channel, offset;  // offset: byte of the pixel (indexed: of the entry)
    };
    const Case cases[] = {
        {IMG_PIXFMT_INDEXED1, 0, 0}, {IMG_PIXFMT_INDEXED8, 1, 1}, {IMG_PIXFMT_INDEXED8, 2, 2}, {IMG_PIXFMT_GRAY8, 0, 0},
        {IMG_PIXFMT_GRAYALPHA16, 0, 0}, {IMG_PIXFMT_GRAYALPHA16, 3, 1}, {IMG_PIXFMT_BGR24, 0, 0}, {IMG_PIXFMT_BGR24, 2, 2},
        {IMG_PIXFMT_BGRA32, 1, 1}, {IMG_PIXFMT_BGRA32, 3, 3},
    };
    for (const Case& c : cases)
        for (const RECT* rect : {static_cast<const RECT*>(nullptr), &kRects[1], &kRects[4], &kRects[7]}) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " channel " << c.channel);
            PageHolder page;
            page.page = RandomPage(13, 5, c.format, rng);
            const Raw before = ReadRaw(page);
            RGBQUAD pal[256], after[256];
            uint32_t n = 256, m = 256;
            ASSERT_EQ(IMG_PageGetPalette(page, pal, &n), 0);
            ASSERT_EQ(IMG_PageInvertChannel(page, c.channel, rect), 0);
            ASSERT_EQ(IMG_PageGetPalette(page, after, &m), 0);
            // IMG_PageInvert refuses an indexed page with a rectangle, but the channel version
            // accepts one and ignores it. The entries must therefore change even for kRects[7],
            // which is empty.
            if (c.format <= IMG_PIXFMT_INDEXED8) {
                EXPECT_TRUE(ReadRaw(page) == before) << "the rectangle plays no part";
                for (uint32_t i = 0; i < n; ++i)
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint8_t was = reinterpret_cast<uint8_t*>(&pal[i])[k];
                        EXPECT_EQ(reinterpret_cast<uint8_t*>(&after[i])[k], k == c.offset ? uint8_t(~was) : was);
                    }
            } else {
                // One byte moved to its place in the pixel: offset 1 gives 0xFF00, the alpha of a
                // gray+alpha pixel.
                const Raw want = MapInside(before, Clipped(rect, 13, 5), [&](uint32_t v) { return v ^ (0xFFu << (8 * c.offset)); });
                EXPECT_TRUE(ReadRaw(page) == want);
            }
        }
}

// Inversions and replacements do not stop on request: every row is done and the call succeeds.
TEST(Invert, ProgressRowByRowAndNoStop) {
    std::mt19937 rng(9);
    for (uint32_t stopAfter : {1u, 3u, 5u}) {
        PageHolder page;
        page.page = RandomPage(9, 5, IMG_PIXFMT_BGRA32, rng);
        const Raw before = ReadRaw(page);
        ProgressLog log;
        log.stopAfter = stopAfter;
        log.Attach(page);
        // Covers rows 1 to 3 of the five, so calls limited to it report 3 steps where the whole
        // page takes 5.
        const RECT rect{2, 1, 7, 4};
        ASSERT_EQ(IMG_PageInvert(page, nullptr), 0);
        EXPECT_EQ(log.starts, 1u);
        EXPECT_EQ(log.steps, 5u);
        EXPECT_EQ(log.finishes, 1u);
        ASSERT_EQ(IMG_PageInvertChannel(page, 2, &rect), 0);
        EXPECT_EQ(log.steps, 3u) << "a step a row of the rectangle";
        // Replacing 0 by 0 leaves the pixels as they are whether or not a match is found. The call
        // is here for its progress reports and adds nothing to the expected image.
        ASSERT_EQ(IMG_PageReplaceColor(page, 0, 0, &rect, 0), 0);
        EXPECT_EQ(log.starts, 3u);
        EXPECT_EQ(log.finishes, 3u);
        // Inside the rectangle red is flipped by both calls and ends as it began, while green and
        // blue stay inverted. Outside it the three colours are inverted once.
        const Raw want = MapInside(MapInside(before, RECT{0, 0, 9, 5}, [](uint32_t v) { return v ^ 0xFFFFFF; }), rect,
                                   [](uint32_t v) { return v ^ 0xFF0000; });
        EXPECT_TRUE(ReadRaw(page) == want);
    }
}

// ---- replace colour ---------------------------------------------------------------------------

TEST(ReplaceColor, EveryFormatAgainstTheRule) {
    struct Case {
        const char* what;
        uint32_t format, oldColour, newColour, flags;
        uint32_t oldPixel, newPixel, compared;  // as Raw::Get reads them; compared: the bytes matched
    };
    // The top byte of a colour plays no part without the alpha flag, as the 0x99 on the 24-bit
    // page shows. By luminance pure green is looked for as 149 and pure red written as 76.
    const Case cases[] = {
        {"24-bit", IMG_PIXFMT_BGR24, 0x99112233u, 0x00445566u, 0, 0x332211, 0x665544, 0xFFFFFF},
        {"32-bit, alpha kept", IMG_PIXFMT_BGRA32, 0x000000FFu, 0x0000FF00u, 0, 0xFF0000, 0x00FF00, 0xFFFFFF},
        {"32-bit, alpha too", IMG_PIXFMT_BGRA32, 0x800000FFu, 0x4000FF00u, IMG_COLOR_ALPHA, 0x80FF0000, 0x4000FF00, 0xFFFFFFFF},
        {"gray", IMG_PIXFMT_GRAY8, 0x00404040u, 0x00C0C0C0u, IMG_COLOR_EXACT, 0x40, 0xC0, 0xFF},
        {"gray by index", IMG_PIXFMT_GRAY8, 0x40, 0xC0, IMG_COLOR_INDEX, 0x40, 0xC0, 0xFF},
        {"gray by luminance", IMG_PIXFMT_GRAY8, 0x0000FF00u, 0x000000FFu, IMG_COLOR_NEAREST, 149, 76, 0xFF},
        {"gray+alpha, alpha kept", IMG_PIXFMT_GRAYALPHA16, 0x00404040u, 0x00C0C0C0u, 0, 0x40, 0xC0, 0xFF},
        {"gray+alpha, alpha too", IMG_PIXFMT_GRAYALPHA16, 0x80404040u, 0x20C0C0C0u, IMG_COLOR_ALPHA, 0x8040, 0x20C0, 0xFFFF},
        {"8-bit indexed", IMG_PIXFMT_INDEXED8, 5, 9, IMG_COLOR_INDEX, 5, 9, 0xFF},
        {"1-bit", IMG_PIXFMT_INDEXED1, 0, 1, IMG_COLOR_INDEX, 0, 1, 1},
    };
    std::mt19937 rng(10);
    for (const Case& c : cases)
        for (const RECT* rect : {static_cast<const RECT*>(nullptr), &kRects[1], &kRects[4], &kRects[6]}) {
            const bool indexed = c.format <= IMG_PIXFMT_INDEXED8;
            // Indexed pages take no partial rectangle; the next test checks that refusal and a
            // rectangle covering the whole page.
            if (indexed && rect) continue;
            SCOPED_TRACE(c.what);
            PageHolder page;
            page.page = RandomPage(13, 5, c.format, rng, 16);
            // Pixels of the old colour, ones that differ from it only in bytes that are not
            // compared (alpha, where it is kept), near misses by one bit, and random ones.
            const uint32_t bits = BitsOf(c.format);
            // 32 bits need their own case because shifting a 32-bit value by 32 is undefined.
            const uint32_t all = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
            Raw raw = ReadRaw(page);
            for (uint32_t y = 0; y < raw.height; ++y)
                for (uint32_t x = 0; x < raw.width; ++x) {
                    // Draws again until the bit lies in a compared byte, so that flipping it makes
                    // a true near miss. The loop ends because each case compares at least one bit
                    // of its pixel.
                    uint32_t bit = rng() % bits;
                    while (!((c.compared >> bit) & 1)) bit = rng() % bits;
                    // Random pixels alone would almost never equal a 24-bit or 32-bit colour, so
                    // about half are planted as matches. Where the whole pixel is compared, case 1
                    // has no bits to change and gives the old colour itself.
                    switch (rng() % 4) {
                        case 0: raw.Set(x, y, c.oldPixel); break;
                        case 1: raw.Set(x, y, c.oldPixel ^ (rng() & ~c.compared & all)); break;
                        case 2: raw.Set(x, y, c.oldPixel ^ (1u << bit)); break;
                        default: break;
                    }
                }
            WriteRaw(page, raw);
            const Raw before = ReadRaw(page);
            ASSERT_EQ(IMG_PageReplaceColor(page, c.oldColour, c.newColour, rect, c.flags), 0);
            // With alpha kept, 0x80FF0000 masked by 0xFFFFFF equals the old 0xFF0000 and becomes
            // 0x8000FF00.
            const Raw want = MapInside(before, Clipped(rect, 13, 5), [&](uint32_t v) {
                return (v & c.compared) == c.oldPixel ? (v & ~c.compared) | c.newPixel : v;
            });
            EXPECT_TRUE(ReadRaw(page) == want);
        }
}

TEST(ReplaceColor, IndexedPagesReplaceIndicesOverTheWholePage) {
    std::mt19937 rng(11);
    PageHolder page;
    page.page = RandomPage(7, 3, IMG_PIXFMT_INDEXED8, rng, 10);
    const PageSnapshot untouched(page);
    const RECT part{0, 0, 7, 2}, whole{0, 0, 7, 3};
    // Both indices are valid, so the refusal comes from the rectangle, which leaves out the last
    // row. The call further down shows that one covering the whole page is accepted.
    EXPECT_EQ(IMG_PageReplaceColor(page, 1, 2, &part, IMG_COLOR_INDEX), IMG_E_INVALID_PAGE_FORMAT);
    // Neither colour resolvable: refused before anything changes.
    EXPECT_EQ(IMG_PageReplaceColor(page, 0x00ABCDEFu, 2, nullptr, IMG_COLOR_EXACT), IMG_E_INVALID_COLOR);
    // Index 10 is the first past the ten entries: the replacement colour has to resolve too, not
    // just the one looked for.
    EXPECT_EQ(IMG_PageReplaceColor(page, 1, 10, nullptr, IMG_COLOR_INDEX), IMG_E_INVALID_COLOR);
    // The colour looked for is not appended by rule 3: no pixel could have it.
    EXPECT_EQ(IMG_PageReplaceColor(page, 0x00ABCDEFu, 0x00000000, nullptr, IMG_COLOR_APPEND), IMG_E_INVALID_COLOR);
    EXPECT_TRUE(PageSnapshot(page) == untouched);
    EXPECT_EQ(PaletteCountOf(page), 10u);

    // Entry 3 (R 21, G 252, B 3) is found by its colour; the new one is appended as entry 10.
    const Raw before = ReadRaw(page);
    ASSERT_EQ(IMG_PageReplaceColor(page, 0x0003FC15u, 0x00ABCDEFu, &whole, IMG_COLOR_APPEND), 0);
    EXPECT_EQ(PaletteCountOf(page), 11u);
    // No pixel held 10 before, so the 10s in the result are exactly the former 3s.
    const Raw want = MapInside(before, whole, [](uint32_t v) { return v == 3 ? 10 : v; });
    EXPECT_TRUE(ReadRaw(page) == want);
}

// The unresolvable colour is first the one looked for and then the replacement. Appending is no
// help on gray pages, so 0x102030, whose three colour bytes differ, is refused there as well.
TEST(ReplaceColor, GrayColoursThatCannotBeResolvedChangeNothing) {
    std::mt19937 rng(12);
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16}) {
        PageHolder page;
        page.page = RandomPage(7, 3, format, rng);
        const PageSnapshot before(page);
        EXPECT_EQ(IMG_PageReplaceColor(page, 0x00102030u, 0x00404040u, nullptr, IMG_COLOR_EXACT), IMG_E_INVALID_COLOR);
        EXPECT_EQ(IMG_PageReplaceColor(page, 0x00404040u, 0x00102030u, nullptr, IMG_COLOR_APPEND), IMG_E_INVALID_COLOR);
        EXPECT_TRUE(PageSnapshot(page) == before);
    }
}

// ---- 1 x 1 pages, memory shortage, swap files -----------------------------------------------------

TEST(FillInvertReplace, OnePixelPages) {
    // The colour has red lowest, so the pixel reads 0x80302010 and its inverse, alpha kept,
    // 0x80CFDFEF.
    PageHolder page(1, 1, IMG_PIXFMT_BGRA32, 0x80102030u);
    ASSERT_EQ(IMG_PageInvert(page, nullptr), 0);
    EXPECT_EQ(ReadRaw(page).Get(0, 0), 0x80CFDFEFu);
    // Lies just right of the single pixel, so the fill must succeed without writing. Had it
    // cleared the pixel, the replacement after it would find no match.
    const RECT off{1, 0, 2, 1};
    ASSERT_EQ(IMG_PageFill(page, &off, 0, IMG_COLOR_ALPHA), 0);
    // 0x00EFDFCF names the inverted pixel with red lowest. The new colour is stored as 0x030201
    // and the alpha of 0x80 stays, as no alpha flag is given.
    ASSERT_EQ(IMG_PageReplaceColor(page, 0x00EFDFCFu, 0x00010203u, nullptr, 0), 0);
    EXPECT_EQ(ReadRaw(page).Get(0, 0), 0x80030201u);
    ASSERT_EQ(IMG_PageInvertChannel(page, 3, nullptr), 0);
    EXPECT_EQ(ReadRaw(page).Get(0, 0), 0x7F030201u);
}

// What these calls allocate: the fill's prepared row, and a swap file's window when rows are
// locked in it. A failed run leaves the page as it was.
TEST(FillInvertReplace, MemoryShortageLeavesThePageAsItWas) {
    SwapFolder swap;
    const RECT rect{1, 1, 5, 3};
    const std::function<IMG_RESULT(IMG_PAGE)> calls[] = {
        [&](IMG_PAGE p) { return IMG_PageFill(p, &rect, 0xFF404040u, IMG_COLOR_ALPHA); },
        [](IMG_PAGE p) { return IMG_PageInvert(p, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageInvertChannel(p, 0, &rect); },
        [&](IMG_PAGE p) { return IMG_PageReplaceColor(p, 0, 0x00FFFFFF, &rect, 0); },
    };
    // Summed over all the runs, because a single combination may have nothing to allocate. The
    // test then fails only if no allocation was made to fail anywhere.
    int64_t failed = 0;
    for (const auto& call : calls)
        for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
            for (bool swapped : {false, true}) {
                SCOPED_TRACE(testing::Message() << "format " << format << (swapped ? " in a swap file" : ""));
                std::mt19937 rng(13);
                // 300 x 220 gray pixels are 66000 bytes, just over the 65536 a swap file needs;
                // the wider formats are well above it. A smaller page would not exercise the
                // file's windows.
                PageHolder page;
                // Swap files hold pages of 64 KiB and more.
                page.page = swapped ? RandomPage(300, 220, format, rng) : RandomPage(6, 4, format, rng);
                if (swapped) swap.Swap(page);
                const Raw before = ReadRaw(page);
                failed += ForEachFailedAllocation([&] { return call(page); },
                                                  [&](IMG_RESULT) { EXPECT_TRUE(ReadRaw(page) == before); },
                                                  {.blocksBackAtOnce = !swapped});
            }
    EXPECT_GT(failed, 0) << "no allocation was made to fail";
}

TEST(FillInvertReplace, PagesInSwapFilesGiveThePixelsOfPagesInMemory) {
    SwapFolder swap;
    // A row takes 480 bytes, so a 64 KiB window holds 136 of them. Rows 5 to 289 therefore spread
    // over several windows, and the rectangle's edges cut into the first and last.
    const RECT rect{3, 5, 150, 290};
    const std::function<IMG_RESULT(IMG_PAGE)> calls[] = {
        [&](IMG_PAGE p) { return IMG_PageFill(p, &rect, 0x00102030u, 0); },
        [&](IMG_PAGE p) { return IMG_PageInvert(p, &rect); },
        [&](IMG_PAGE p) { return IMG_PageInvertChannel(p, 2, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageReplaceColor(p, 0x00000000, 0x00FFFFFF, &rect, 0); },
    };
    for (const auto& call : calls) {
        // Two generators with the same seed give both pages identical pixels.
        std::mt19937 a(14), b(14);
        PageHolder inMemory, inFile;
        inMemory.page = RandomPage(160, 300, IMG_PIXFMT_BGR24, a);
        inFile.page = RandomPage(160, 300, IMG_PIXFMT_BGR24, b);
        // Dark pixels are made black, so that the replacement has some to find.
        for (IMG_PAGE p : {inMemory.page, inFile.page}) {
            Raw raw = ReadRaw(p);
            // A pixel turns black when its three bytes are all below 64, about one in 64, or some
            // 750 of the 48000. Purely random pixels would hardly ever be black.
            for (uint32_t i = 0; i < raw.bytes.size(); ++i)
                if (raw.bytes[i] < 64) raw.bytes[i] = 0;
            WriteRaw(p, raw);
        }
        // Done after the pixels are in place, so that the operation itself has to work through the
        // file.
        swap.Swap(inFile);
        ASSERT_EQ(call(inMemory), 0);
        ASSERT_EQ(call(inFile), 0);
        // Makes sure the page is still in its swap file, as the comparison would prove little if
        // it had moved to memory.
        EXPECT_FALSE(SwapFolder::InMemory(inFile));
        EXPECT_TRUE(ReadRaw(inFile) == ReadRaw(inMemory));
    }
}

// Every operation that changed pixels or palette entries says so in the page's change flags
// (bit 0, which format modules read); a refused one leaves them.
TEST(FillInvertReplace, ChangesAreMarkedInThePageFlags) {
    const RECT rect{0, 0, 2, 2};
    const std::function<IMG_RESULT(IMG_PAGE)> calls[] = {
        [&](IMG_PAGE p) { return IMG_PageFill(p, &rect, 0x00FFFFFF, 0); },
        [](IMG_PAGE p) { return IMG_PageInvert(p, nullptr); },
        [&](IMG_PAGE p) { return IMG_PageInvertChannel(p, 1, &rect); },
        [](IMG_PAGE p) { return IMG_PageReplaceColor(p, 0, 0x00FFFFFF, nullptr, 0); },
        [](IMG_PAGE p) { return IMG_PageFilterMosaic(p, 2, 2, IMG_MOSAIC_SAMPLE); },
        [](IMG_PAGE p) { return IMG_PageFilterNoise(p, nullptr, 40, 0); },
    };
    for (const auto& call : calls) {
        // A black page gives the replacement pixels to find. The mosaic of a uniform page is the
        // same page again, yet the flag is expected, so it tells that the operation ran and not
        // that a value differs.
        PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
        FormatRecord& rec = AsPage(page)->rec;
        // Cleared after creation, so that the value checked below comes from the call. The
        // comparison is for equality: no other flag may be set.
        rec.changeFlags = 0;
        ASSERT_EQ(call(page), 0);
        EXPECT_EQ(rec.changeFlags, IMG_CHANGE_PIXELS);
    }
    PageHolder indexed(4, 4, IMG_PIXFMT_INDEXED8, 0);
    AsPage(indexed)->rec.changeFlags = 0;
    // The rectangle is what makes this call fail on an indexed page. The same call without it must
    // set the flag although the pixel indices stay as they are.
    EXPECT_EQ(IMG_PageInvert(indexed, &rect), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(AsPage(indexed)->rec.changeFlags, 0u);
    ASSERT_EQ(IMG_PageInvert(indexed, nullptr), 0);
    EXPECT_EQ(AsPage(indexed)->rec.changeFlags, IMG_CHANGE_PIXELS) << "a palette inverted is a change of colours";
}
