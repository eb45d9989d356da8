// test_channels.cpp: reading, writing and filling one channel: which format and channel pairs
// each export takes and what its format query names otherwise, the bytes read and written
// against a plain reading of the pixels, points outside the page, rectangles clipped, palette
// pages, progress and the refusals that leave pages alone.
#include <climits>
#include <iterator>

#include "channel_util.h"

namespace {

// Which (format, channel) pairs an export takes: the format its query names, 0 when it takes it.
struct Needs {
    uint32_t format;
    // Each array is indexed by channel, 0 to 3.
    uint32_t get[4], set[4], fill[4];
};

// Setting and filling differ for two kinds of page. A palette page cannot have one pixel's colour
// set, so set names format 5, but a fill can change its entries and is taken. For channels 1 and 2
// of a gray+alpha page, set names format 5 and fill names 6. The last two rows are words that no
// channel call takes.
constexpr Needs kNeeds[] = {
    {IMG_PIXFMT_INDEXED1, {0, 0, 0, 6}, {5, 5, 5, 6}, {0, 0, 0, 6}},
    {IMG_PIXFMT_INDEXED8, {0, 0, 0, 6}, {5, 5, 5, 6}, {0, 0, 0, 6}},
    {IMG_PIXFMT_GRAY8, {0, 0, 0, 4}, {0, 5, 5, 4}, {0, 5, 5, 4}},
    {IMG_PIXFMT_GRAYALPHA16, {0, 0, 0, 0}, {0, 5, 5, 0}, {0, 6, 6, 0}},
    {IMG_PIXFMT_BGR24, {0, 0, 0, 6}, {0, 0, 0, 6}, {0, 0, 0, 6}},
    {IMG_PIXFMT_BGRA32, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {0, {6, 6, 6, 6}, {6, 6, 6, 6}, {6, 6, 6, 6}},
    {IMG_PIXFMT_VECTOR, {6, 6, 6, 6}, {6, 6, 6, 6}, {6, 6, 6, 6}},
};

enum class Op { Get, Set, Fill };

// Makes the smallest valid call of each kind: pixel 0,0, or the whole page for a fill. The whole
// page matters, because palette pages refuse a fill of a part. With the default null value, a get
// only reports its status.
IMG_RESULT Call(Op op, IMG_PAGE page, uint32_t channel, uint32_t* value = nullptr) {
    switch (op) {
        case Op::Get: return IMG_PageGetChannel(page, 0, 0, channel, value);
        case Op::Set: return IMG_PageSetChannel(page, 0, 0, channel, 7);
        default: return IMG_PageFillChannel(page, nullptr, channel, 7);
    }
}

const uint32_t* NeedsOf(const Needs& n, Op op) { return op == Op::Get ? n.get : op == Op::Set ? n.set : n.fill; }

// The format this table expects the query to name, or 0 if the pair is taken. A format without a
// row gets 6, the answer of the rows that take nothing.
uint32_t NeedOf(Op op, uint32_t format, uint32_t channel) {
    for (const Needs& n : kNeeds)
        if (n.format == format) return NeedsOf(n, op)[channel];
    return 6;
}
uint32_t SetNeed(uint32_t format, uint32_t channel) { return NeedOf(Op::Set, format, channel); }
uint32_t FillNeed(uint32_t format, uint32_t channel) { return NeedOf(Op::Fill, format, channel); }

}  // namespace

TEST(ChannelAccess, FormatQueriesNameTheFormatEachPairNeeds) {
    for (Op op : {Op::Get, Op::Set, Op::Fill})
        for (const Needs& n : kNeeds)
            for (uint32_t c = 0; c < 4; ++c) {
                // A copy, because the query may overwrite the word it is given.
                uint32_t word = n.format;
                const uint32_t need = NeedsOf(n, op)[c];
                // A need of 0 doubles as "taken", so it maps to status 0 and an unchanged word.
                // For a gray page, setting channel 1 expects the warning and the word 5.
                EXPECT_EQ(Call(op, Query(&word), c), need ? IMG_W_CONVERSION_NEEDED : 0)
                    << "op " << int(op) << ", format " << n.format << ", channel " << c;
                EXPECT_EQ(word, need ? need : n.format);
            }
    // A channel out of range has no format to name; a word above 65535 is no format at all.
    for (Op op : {Op::Get, Op::Set, Op::Fill})
        for (uint32_t word : {5u, 70000u}) {
            uint32_t query = word;
            // Each round has just one fault: the valid word 5 goes with channel 4, and the word
            // 70000 with the valid channel 0.
            EXPECT_EQ(Call(op, Query(&query), word == 5 ? 4u : 0u), IMG_E_INVALID_ARG);
            EXPECT_EQ(query, word);
        }
}

TEST(ChannelAccess, RealPagesAreTakenOrRefusedAsTheQueryAnswers) {
    std::mt19937 rng(11);
    for (Op op : {Op::Get, Op::Set, Op::Fill})
        for (const Needs& n : kNeeds) {
            // Skips the rows for 0 and the vector format, which describe query words and are not
            // made into pixel pages here.
            if (n.format < IMG_PIXFMT_INDEXED1 || n.format > IMG_PIXFMT_BGRA32) continue;
            // Goes two past the last channel, so 4 and 5 test the range check on real pages.
            for (uint32_t c = 0; c < 6; ++c) {
                PageHolder page;
                page.page = RandomChannelPage(5, 3, n.format, rng);
                const Raw before = ReadRaw(page);
                const std::vector<RGBQUAD> palette = Palette(page);
                // The range test must come first, because the arrays of Needs have four entries
                // and c reaches 5. Where a query would get a conversion warning, the real page
                // gets a format error.
                const IMG_RESULT expected =
                    c > 3 ? IMG_E_INVALID_ARG : NeedsOf(n, op)[c] ? IMG_E_INVALID_PAGE_FORMAT : 0;
                // A value that does not fit a byte, so any channel value written by a refused call
                // would show.
                uint32_t value = 0xABCD;
                EXPECT_EQ(Call(op, page, c, &value), expected) << "op " << int(op) << ", format " << n.format << ", channel " << c;
                // Only refusals are compared with the snapshot; an accepted set or fill may well
                // change the page.
                if (expected < 0) {
                    EXPECT_TRUE(ReadRaw(page) == before);
                    EXPECT_EQ(value, 0xABCDu) << "a refusal writes no value";
                    // The palette is read again on its own, since a stray change to an entry would
                    // leave the indices equal.
                    const std::vector<RGBQUAD> after = Palette(page);
                    EXPECT_EQ(std::memcmp(after.data(), palette.data(), palette.size() * sizeof(RGBQUAD)), 0);
                }
            }
        }
}

TEST(GetChannel, ReadsPixelBytesAndPaletteEntries) {
    std::mt19937 rng(12);
    for (uint32_t format : kFormats) {
        PageHolder page;
        page.page = RandomChannelPage(11, 4, format, rng);
        const Raw raw = ReadRaw(page);
        const std::vector<RGBQUAD> palette = Palette(page);
        for (uint32_t c = 0; c < 4; ++c) {
            // Pairs the format refuses are covered by the tests above.
            if (NeedOf(Op::Get, format, c)) continue;
            for (uint32_t y = 0; y < raw.height; ++y)
                for (uint32_t x = 0; x < raw.width; ++x) {
                    // The high bits are set beforehand, so a call that stored only one byte would
                    // leave 0xFFFF00xx and fail. The whole word must be written.
                    uint32_t value = 0xFFFF0000u;
                    ASSERT_EQ(IMG_PageGetChannel(page, int32_t(x), int32_t(y), c, &value), 0);
                    EXPECT_EQ(value, ChannelOf(raw, palette, x, y, c))
                        << "format " << format << ", channel " << c << " at " << x << "," << y;
                }
            EXPECT_EQ(IMG_PageGetChannel(page, 1, 1, c, nullptr), 0) << "the value is optional";
        }
    }
}

TEST(GetAndSetChannel, PointsOutsideThePageDoNothing) {
    PageHolder page(6, 4, IMG_PIXFMT_BGRA32, 0x11223344);
    const Raw before = ReadRaw(page);
    // The points lie one step beyond each edge, then at the limits of the type. For a page of 6 by
    // 4, column 6 and row 4 are the first ones outside.
    const int32_t outside[][2] = {{-1, 0}, {0, -1}, {6, 0}, {0, 4}, {INT32_MIN, 0}, {0, INT32_MAX}, {INT32_MAX, INT32_MIN}};
    for (const auto& p : outside) {
        // Starts at 0 while the page's alpha is 0x11, so 255 can only be the answer for a point
        // outside.
        uint32_t value = 0;
        EXPECT_EQ(IMG_PageGetChannel(page, p[0], p[1], 3, &value), 0);
        EXPECT_EQ(value, 255u) << p[0] << "," << p[1];
        // A write outside the page also reports success, so only the comparison after the loop
        // shows that nothing was stored.
        EXPECT_EQ(IMG_PageSetChannel(page, p[0], p[1], 3, 9), 0);
    }
    EXPECT_TRUE(ReadRaw(page) == before);
    uint32_t alpha = 0;
    ASSERT_EQ(IMG_PageGetChannel(page, 5, 3, 3, &alpha), 0);
    EXPECT_EQ(alpha, 0x11u) << "channel 3 of a 32-bit page is its alpha byte";
}

TEST(SetChannel, WritesOneByteOfOnePixel) {
    std::mt19937 rng(13);
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t c = 0; c < 4; ++c) {
            PageHolder page;
            if (SetNeed(format, c)) continue;
            page.page = RandomChannelPage(7, 3, format, rng);
            Raw expected = ReadRaw(page);
            // Writes the last pixel of a 7 by 3 page. The whole page is then compared, so touching
            // a neighbouring byte would fail.
            ASSERT_EQ(IMG_PageSetChannel(page, 6, 2, c, 0x5A), 0);
            *ChannelAt(expected, 6, 2, c) = 0x5A;
            EXPECT_TRUE(ReadRaw(page) == expected) << "format " << format << ", channel " << c;
        }
}

TEST(FillChannel, FillsTheChannelOfTheRectangleClippedToThePage) {
    // Chosen for a page of 12 by 5. After clipping, -5,-5,3,2 leaves three columns and two rows;
    // 12,0,20,5 and -9,0,0,5 touch the page from outside and leave nothing; 11,4,12,5 is the last
    // pixel alone. Empty and inverted rectangles must succeed without a change.
    const RECT rects[] = {
        {2, 1, 9, 4},     {-5, -5, 3, 2},  {10, 3, 40, 40},     {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {4, 2, 4, 5},     {6, 3, 2, 1},    {12, 0, 20, 5},      {0, 5, 12, 9},
        {-9, 0, 0, 5},    {0, 0, 1, 1},    {11, 4, 12, 5},      {INT32_MAX - 1, 0, INT32_MAX, 5},
    };
    std::mt19937 rng(14);
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t c = 0; c < 4; ++c)
            for (size_t k = 0; k <= std::size(rects); ++k) {
                const RECT* rect = k ? &rects[k - 1] : nullptr;  // null first: the whole page
                PageHolder page;
                if (FillNeed(format, c)) continue;
                page.page = RandomChannelPage(12, 5, format, rng);
                Raw expected = ReadRaw(page);
                // A plain walk over the page with the rectangle's half-open edges, done without
                // clipping the rectangle first so that it shares no logic with the fill.
                for (int64_t y = 0; y < 5; ++y)
                    for (int64_t x = 0; x < 12; ++x)
                        if (!rect || (x >= rect->left && x < rect->right && y >= rect->top && y < rect->bottom))
                            *ChannelAt(expected, uint32_t(x), uint32_t(y), c) = 0xC3;
                Progress progress;
                progress.Attach(page);
                ASSERT_EQ(IMG_PageFillChannel(page, rect, c, 0xC3), 0);
                EXPECT_TRUE(ReadRaw(page) == expected)
                    << "format " << format << ", channel " << c << ", rect "
                    << (rect ? testing::PrintToString(std::vector<int32_t>{rect->left, rect->top, rect->right, rect->bottom})
                             : "null");
                // The comparison also holds with both counts at zero, so rectangles that miss the
                // page need no case of their own.
                EXPECT_EQ(progress.ticks, progress.steps) << "one tick a row";
                EXPECT_EQ(progress.finishes, progress.starts);
            }
}

TEST(FillChannel, ProgressCountsTheRowsAndAStopIsNotHeard) {
    PageHolder page(30, 20, IMG_PIXFMT_BGR24, 0);
    // Rows 4 to 10, so 11 - 4 = 7 steps.
    const RECT rect{3, 4, 25, 11};
    Progress progress;
    progress.Attach(page);
    ASSERT_EQ(IMG_PageFillChannel(page, &rect, 1, 200), 0);
    EXPECT_EQ(progress.starts, 1u);
    EXPECT_EQ(progress.steps, 7u);
    EXPECT_EQ(progress.ticks, 7u);
    EXPECT_EQ(progress.finishes, 1u);
    Progress stopping;
    // Set before the fill, so the very first tick already asks to stop. The call must still return
    // 0 and report its finish.
    stopping.stop = true;
    stopping.Attach(page);
    ASSERT_EQ(IMG_PageFillChannel(page, &rect, 2, 100), 0);
    EXPECT_EQ(stopping.finishes, 1u);
    uint32_t last = 0;
    // Pixel 24,10 is the last one inside the rectangle, whose right and bottom edges are
    // exclusive.
    ASSERT_EQ(IMG_PageGetChannel(page, 24, 10, 2, &last), 0);
    EXPECT_EQ(last, 100u) << "the last row is filled although the first tick asked to stop";
}

TEST(FillChannel, PalettePagesChangeTheirEntriesForTheWholePageOnly) {
    std::mt19937 rng(15);
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8})
        for (uint32_t c = 0; c < 3; ++c) {
            PageHolder page;
            page.page = RandomChannelPage(10, 6, format, rng);
            const Raw pixels = ReadRaw(page);
            const std::vector<RGBQUAD> before = Palette(page);
            // On a page of 10 by 6, one rectangle is a row short and one a column too wide. A
            // pixel page would clip the second; a palette page refuses it, because its entries
            // belong to all pixels and only the exact page is accepted.
            const RECT part{0, 0, 10, 5}, beyond{0, 0, 11, 6}, empty{3, 3, 3, 3};
            for (const RECT& r : {part, beyond, empty}) EXPECT_EQ(IMG_PageFillChannel(page, &r, c, 1), IMG_E_INVALID_ARG);
            const std::vector<RGBQUAD> refused = Palette(page);
            EXPECT_EQ(std::memcmp(refused.data(), before.data(), before.size() * sizeof(RGBQUAD)), 0);
            const RECT whole{0, 0, 10, 6};
            Progress progress;
            progress.Attach(page);
            // Channel 1 passes the exact rectangle and the others pass null, so both ways of
            // naming the whole page are tried.
            ASSERT_EQ(IMG_PageFillChannel(page, c == 1 ? &whole : nullptr, c, 0x66), 0);
            EXPECT_EQ(progress.starts, 0u) << "palette fills report no progress";
            const std::vector<RGBQUAD> after = Palette(page);
            ASSERT_EQ(after.size(), before.size());
            // Bytes 0 to 2 of an entry are blue, green and red, the same order as the channels, so
            // k == c picks the filled one. The fourth byte is not compared.
            for (size_t i = 0; i < after.size(); ++i)
                for (uint32_t k = 0; k < 3; ++k)
                    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&after[i])[k],
                              k == c ? 0x66 : reinterpret_cast<const uint8_t*>(&before[i])[k])
                        << "entry " << i << ", byte " << k;
            EXPECT_TRUE(ReadRaw(page) == pixels) << "the indices stay";
        }
}

TEST(ChannelAccess, BadHandlesAreRefused) {
    uint32_t notAPage[4] = {0x12345678u, 0, 0, 0};
    for (IMG_PAGE bad : {static_cast<IMG_PAGE>(nullptr), reinterpret_cast<IMG_PAGE>(notAPage)})
        for (Op op : {Op::Get, Op::Set, Op::Fill}) EXPECT_EQ(Call(op, bad, 0), IMG_E_INVALID_ARG);
    // The swap export does not go through Call and is checked for null on its own.
    EXPECT_EQ(IMG_PageSwapChannels(nullptr, 2), IMG_E_INVALID_ARG);
}
