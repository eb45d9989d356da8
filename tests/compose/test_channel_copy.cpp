// test_channel_copy.cpp: copying a channel between pages and permuting the colour channels:
// every source format through its routine against a plain reading of the pixels, rectangles and
// origins clipped (negative, inverted, huge, near 2^31), a page copied onto itself, the selector's
// suggestions through the format query, progress, and the refusals that leave pages alone.
#include <climits>
#include <optional>

#include "channel_util.h"

namespace {

// The two optional arguments of a copy. An absent rect stands for the whole destination page and
// an absent origin for the source's 0,0; Copy passes either as a null pointer, and CopyReference
// fills in the same defaults.
struct Area {
    std::optional<RECT> rect;
    std::optional<std::pair<int32_t, int32_t>> origin;
};

// dst as the copy leaves it: every destination pixel of the area whose source pixel exists takes
// the source's channel value.
Raw CopyReference(Raw dst, const Raw& src, const std::vector<RGBQUAD>& srcPalette, uint32_t dstChannel,
                  uint32_t srcChannel, const Area& a) {
    const RECT r = a.rect ? *a.rect : RECT{0, 0, int32_t(dst.width), int32_t(dst.height)};
    // The sums are 64-bit because the areas reach both ends of the 32-bit range. With left and
    // origin both at INT32_MIN, destination column 0 gives x - left = 2^31, and adding the origin
    // brings it back to source column 0.
    const int64_t ox = a.origin ? a.origin->first : 0, oy = a.origin ? a.origin->second : 0;
    for (int64_t y = 0; y < dst.height; ++y)
        for (int64_t x = 0; x < dst.width; ++x) {
            // The right and bottom edges are exclusive. An inverted rectangle such as 9,2,3,6
            // admits no pixel, since no x is both at least 9 and below 3.
            if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
            // The origin belongs to the rectangle's corner as given, before any clipping. For the
            // rectangle -4,-3,9,5 from 1,0 the corner lies off the page, so destination pixel 0,0
            // reads source pixel 5,3.
            const int64_t sx = ox + (x - r.left), sy = oy + (y - r.top);
            // A destination pixel without a source pixel keeps its old value. For 1,1,12,7 from
            // -3,-2 the first column written is 4 and the first row is 3, where the source
            // coordinates reach 0.
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
            *ChannelAt(dst, uint32_t(x), uint32_t(y), dstChannel) =
                ChannelOf(src, srcPalette, uint32_t(sx), uint32_t(sy), srcChannel);
        }
    // The page came in by value, so the caller's snapshot stays untouched and can serve for
    // another comparison.
    return dst;
}

// Turns an Area into the pointer arguments of the export. The local origin array only has to live
// through the call.
IMG_RESULT Copy(IMG_PAGE dst, uint32_t dc, IMG_PAGE src, uint32_t sc, const Area& a) {
    const int32_t origin[2] = {a.origin ? a.origin->first : 0, a.origin ? a.origin->second : 0};
    return IMG_PageCopyChannel(dst, dc, src, sc, a.rect ? &*a.rect : nullptr, a.origin ? origin : nullptr);
}

// The tests that use these areas copy into a page of 16 by 8. The list holds areas partly off
// either page, areas at both ends of the 32-bit range, empty and inverted rectangles, and ones
// that just touch an edge: 16,0,30,8 begins right of the last column, and the origin 13,9 begins
// just past a source of 13 by 9. Entries 1 to 4 are also picked by index below, so a new area
// belongs at the end.
const Area kAreas[] = {
    {},
    {RECT{2, 1, 14, 6}, std::pair{3, 2}},
    {RECT{-4, -3, 9, 5}, std::pair{1, 0}},
    {RECT{5, 2, 40, 30}, std::pair{0, 1}},
    {RECT{1, 1, 12, 7}, std::pair{-3, -2}},
    {RECT{0, 0, 16, 8}, std::pair{-20, 0}},
    {RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, std::pair{INT32_MIN, INT32_MIN}},
    {RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, std::nullopt},
    {RECT{0, 0, 16, 8}, std::pair{INT32_MAX, 0}},
    {RECT{0, 0, 16, 8}, std::pair{13, 9}},
    {RECT{9, 2, 3, 6}, std::nullopt},
    {RECT{4, 4, 4, 8}, std::nullopt},
    {RECT{16, 0, 30, 8}, std::nullopt},
    {RECT{INT32_MAX - 2, 0, INT32_MAX, 8}, std::pair{0, 0}},
    {RECT{3, 0, 16, 8}, std::pair{INT32_MIN + 1, 0}},
    {std::nullopt, std::pair{7, 3}},
};

// Names the area in a failure message, for example "whole from 7,3" when only the origin is given.
std::string Describe(const Area& a) {
    std::string s = a.rect ? testing::PrintToString(std::vector<int32_t>{a.rect->left, a.rect->top, a.rect->right,
                                                                          a.rect->bottom})
                           : "whole";
    if (a.origin) s += " from " + std::to_string(a.origin->first) + "," + std::to_string(a.origin->second);
    return s;
}

// The channels each destination format takes.
std::vector<uint32_t> DstChannels(uint32_t format) {
    // Channel 3 appears where the format stores alpha. A gray+alpha page takes its gray as channel
    // 0 but not as 1 or 2, hence the gap in its list.
    switch (format) {
        case IMG_PIXFMT_GRAY8: return {0};
        case IMG_PIXFMT_GRAYALPHA16: return {0, 3};
        case IMG_PIXFMT_BGR24: return {0, 1, 2};
        default: return {0, 1, 2, 3};
    }
}

// Sources take more channels than destinations do: a gray or palette page can be read as channel
// 0, 1 or 2, though it could not be written that way. Channel 3 needs an alpha byte in the pixel.
std::vector<uint32_t> SrcChannels(uint32_t format) {
    return format == IMG_PIXFMT_GRAYALPHA16 || format == IMG_PIXFMT_BGRA32 ? std::vector<uint32_t>{0, 1, 2, 3}
                                                                           : std::vector<uint32_t>{0, 1, 2};
}

}  // namespace

TEST(CopyChannel, EverySourceFormatIntoEveryDestinationChannel) {
    // The fixed seed makes the pages the same on each run with the same library, so a failure can
    // be repeated.
    std::mt19937 rng(21);
    for (uint32_t dstFormat : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t srcFormat : kFormats)
            for (uint32_t dc : DstChannels(dstFormat))
                for (uint32_t sc : SrcChannels(srcFormat)) {
                    // Both pages are made anew for each pair, because the copy changes the
                    // destination and a leftover from the previous pair could hide a missing
                    // write.
                    PageHolder dst, src;
                    dst.page = RandomChannelPage(16, 8, dstFormat, rng);
                    src.page = RandomChannelPage(19, 10, srcFormat, rng);
                    const Raw before = ReadRaw(dst), source = ReadRaw(src);
                    // Spreads the pairs over entries 1 to 4, leaving out the plain whole-page
                    // copy. Channel 3 into channel 2 gives 1 + 5 % 4 = 2, the rectangle that
                    // starts at -4,-3.
                    const Area& area = kAreas[1 + (dc + sc) % 4];
                    ASSERT_EQ(Copy(dst, dc, src, sc, area), 0);
                    // The whole page is compared, not just the area, so a write to a neighbouring
                    // channel or outside the rectangle fails as well.
                    EXPECT_TRUE(ReadRaw(dst) == CopyReference(before, source, Palette(src), dc, sc, area))
                        << srcFormat << " channel " << sc << " into " << dstFormat << " channel " << dc << ", "
                        << Describe(area);
                    // The source must come through the call unchanged, whatever routine its format
                    // selects.
                    EXPECT_TRUE(ReadRaw(src) == source);
                }
}

TEST(CopyChannel, RectanglesAndOriginsAreClippedToBothPages) {
    std::mt19937 rng(22);
    // A 1-bit source at odd origins reads from the bit of its column; the byte routine with one
    // layout on both sides takes the shared row body.
    for (uint32_t srcFormat : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (const Area& area : kAreas) {
            PageHolder dst, src;
            // A palette page cannot take a channel as a destination, so the 1-bit source is paired
            // with a 24-bit page. The other two formats are copied into their own.
            const uint32_t dstFormat = srcFormat == IMG_PIXFMT_INDEXED1 ? IMG_PIXFMT_BGR24 : srcFormat;
            dst.page = RandomChannelPage(16, 8, dstFormat, rng);
            // The source is narrower than the destination but taller, so each page limits the copy
            // in one direction. With neither rectangle nor origin, columns 0 to 12 are written and
            // 13 to 15 keep their values.
            src.page = RandomChannelPage(13, 9, srcFormat, rng);
            const Raw before = ReadRaw(dst), source = ReadRaw(src);
            // Source and destination channels differ, so a routine that took one for the other
            // would not match the reference.
            ASSERT_EQ(Copy(dst, 2, src, 0, area), 0) << Describe(area);
            EXPECT_TRUE(ReadRaw(dst) == CopyReference(before, source, Palette(src), 2, 0, area))
                << srcFormat << ": " << Describe(area);
        }
}

TEST(CopyChannel, TheEdgeCasesOfTheChannelTable) {
    // Red of a 24-bit page into the alpha of a 32-bit one.
    PageHolder rgb(4, 2, IMG_PIXFMT_BGR24, 0x00332211), argb(4, 2, IMG_PIXFMT_BGRA32, 0xFF000000);
    // The fill colour 0x00332211 has red in its low byte, so channel 2 holds 0x11. The destination
    // starts with alpha 0xFF, and reading 0x11 there proves the copy.
    ASSERT_EQ(IMG_PageCopyChannel(argb, 3, rgb, 2, nullptr, nullptr), 0);
    uint32_t alpha = 0;
    ASSERT_EQ(IMG_PageGetChannel(argb, 3, 1, 3, &alpha), 0);
    EXPECT_EQ(alpha, 0x11u);
    // Channel 1 of a gray page is its level; of a gray+alpha page, the gray byte of each pixel.
    PageHolder gray(4, 2, IMG_PIXFMT_GRAY8, 0x00505050), grayAlpha(4, 2, IMG_PIXFMT_GRAYALPHA16, 0);
    // Two bytes a pixel, gray before alpha, for 4 by 2 pixels. The second row has grays 50, 60,
    // 70, 80 and alphas 1 to 4, so a read of the wrong byte cannot pass for the right one.
    std::vector<uint8_t> levels{10, 0xA0, 20, 0xB0, 30, 0xC0, 40, 0xD0, 50, 1, 60, 2, 70, 3, 80, 4};
    Raw ga = ReadRaw(grayAlpha);
    ga.bytes = levels;
    WriteRaw(grayAlpha, ga);
    ASSERT_EQ(IMG_PageCopyChannel(rgb, 1, gray, 1, nullptr, nullptr), 0);
    uint32_t green = 0;
    ASSERT_EQ(IMG_PageGetChannel(rgb, 2, 1, 1, &green), 0);
    EXPECT_EQ(green, 0x50u);
    // Here channel 1 of the source means its gray, not the second byte of the pixel, which is
    // alpha.
    ASSERT_EQ(IMG_PageCopyChannel(rgb, 0, grayAlpha, 1, nullptr, nullptr), 0);
    // Checks the second row, where the grays rise by ten: x = 3 must give 80.
    for (uint32_t x = 0; x < 4; ++x) {
        uint32_t blue = 0;
        ASSERT_EQ(IMG_PageGetChannel(rgb, int32_t(x), 1, 0, &blue), 0);
        EXPECT_EQ(blue, 50u + 10 * x);
    }
}

TEST(CopyChannel, APageCopiedOntoItselfReadsItsPixelsAsTheyWere) {
    std::mt19937 rng(23);
    // On a page of 21 by 10 the areas shift the pixels down and right, up and left, right within
    // their rows, left within their rows, not at all, and down by two rows. Together they cover
    // overlap in both directions, where the order of rows and columns could matter.
    const Area areas[] = {
        {RECT{1, 1, 20, 9}, std::pair{0, 0}},  {RECT{0, 0, 19, 8}, std::pair{1, 1}},
        {RECT{3, 0, 21, 10}, std::pair{0, 0}}, {RECT{0, 0, 18, 10}, std::pair{3, 0}},
        {std::nullopt, std::nullopt},          {RECT{0, 2, 21, 10}, std::pair{0, 0}},
    };
    for (uint32_t format : {IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (const Area& area : areas) {
            PageHolder page;
            page.page = RandomChannelPage(21, 10, format, rng);
            const Raw before = ReadRaw(page);
            // Alpha is the one channel besides 0 that a gray+alpha page takes as a destination;
            // the colour pages use red. Either way the channel written is not the channel read.
            const uint32_t dc = format == IMG_PIXFMT_GRAYALPHA16 ? 3 : 2;
            ASSERT_EQ(Copy(page, dc, page, 0, area), 0);
            // One snapshot serves as both destination and source of the reference, which is what
            // reading the pixels as they were means.
            EXPECT_TRUE(ReadRaw(page) == CopyReference(before, before, Palette(page), dc, 0, area))
                << format << ": " << Describe(area);
        }
}

TEST(CopyChannel, SelectorSuggestionsThroughTheFormatQuery) {
    struct Case {
        // The format words and channels that go in. needDst and needSrc are the words expected
        // back.
        uint32_t dst, dc, src, sc;
        IMG_RESULT status;
        uint32_t needDst, needSrc;
    };
    // A pair that fits returns 0 and keeps both words, as 3,0 from 5,0 does. Otherwise one word or
    // both may change: 6,0 from 3,3 asks only for another source, format 4. The rows 0,0 from 6,0
    // and 7,1 from 9,1 ask for a conversion although both words come back as they were, so callers
    // cannot judge by a changed word alone.
    const Case cases[] = {
        {1, 3, 5, 0, IMG_W_CONVERSION_NEEDED, 6, 5}, {2, 0, 5, 0, IMG_W_CONVERSION_NEEDED, 3, 5},
        {2, 1, 5, 0, IMG_W_CONVERSION_NEEDED, 5, 5}, {3, 0, 5, 0, 0, 3, 5},
        {3, 3, 5, 0, IMG_W_CONVERSION_NEEDED, 4, 5}, {3, 2, 5, 0, IMG_W_CONVERSION_NEEDED, 5, 5},
        {4, 0, 4, 3, 0, 4, 4},                       {4, 1, 4, 0, IMG_W_CONVERSION_NEEDED, 5, 4},
        {5, 3, 6, 0, IMG_W_CONVERSION_NEEDED, 6, 6}, {6, 3, 1, 2, 0, 6, 1},
        {6, 0, 1, 3, IMG_W_CONVERSION_NEEDED, 6, 6}, {6, 0, 2, 3, IMG_W_CONVERSION_NEEDED, 6, 6},
        {6, 0, 3, 3, IMG_W_CONVERSION_NEEDED, 6, 4}, {6, 0, 5, 3, IMG_W_CONVERSION_NEEDED, 6, 6},
        {6, 0, 4, 1, 0, 6, 4},                       {6, 0, 0, 0, IMG_W_CONVERSION_NEEDED, 6, 6},
        {6, 0, 0x8000, 0, IMG_W_CONVERSION_NEEDED, 6, 6}, {0, 0, 6, 0, IMG_W_CONVERSION_NEEDED, 0, 6},
        {7, 1, 9, 1, IMG_W_CONVERSION_NEEDED, 7, 9},
    };
    for (const Case& c : cases) {
        // The call writes its suggestions through the queries, so it gets copies and the table's
        // values remain for the messages.
        uint32_t d = c.dst, s = c.src;
        EXPECT_EQ(IMG_PageCopyChannel(Query(&d), c.dc, Query(&s), c.sc, nullptr, nullptr), c.status)
            << c.dst << "/" << c.dc << " from " << c.src << "/" << c.sc;
        EXPECT_EQ(d, c.needDst) << c.dst << "/" << c.dc << " from " << c.src << "/" << c.sc;
        EXPECT_EQ(s, c.needSrc) << c.dst << "/" << c.dc << " from " << c.src << "/" << c.sc;
    }
    // A real page among the arguments takes part with its format and is never written.
    PageHolder indexed(4, 4, IMG_PIXFMT_INDEXED8, 0);
    // The status comes from the indexed page, which cannot take channel 1. The source word already
    // fits and so keeps its value.
    uint32_t word = IMG_PIXFMT_BGR24;
    EXPECT_EQ(IMG_PageCopyChannel(indexed, 1, Query(&word), 0, nullptr, nullptr), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(word, uint32_t(IMG_PIXFMT_BGR24));
    uint32_t format = 0;
    ASSERT_EQ(IMG_PageGetFormat(indexed, &format), 0);
    EXPECT_EQ(format, uint32_t(IMG_PIXFMT_INDEXED8));
}

TEST(CopyChannel, RefusalsLeaveThePagesAlone) {
    std::mt19937 rng(24);
    PageHolder rgb, indexed, gray;
    rgb.page = RandomChannelPage(6, 4, IMG_PIXFMT_BGR24, rng);
    indexed.page = RandomChannelPage(6, 4, IMG_PIXFMT_INDEXED8, rng);
    gray.page = RandomChannelPage(6, 4, IMG_PIXFMT_GRAY8, rng);
    // These two are the only real pages the cases pass as a destination; gray serves as a source
    // only.
    const Raw before = ReadRaw(rgb), indexedBefore = ReadRaw(indexed);
    // Readable memory that is no page, passed as a handle to show that more than null is refused.
    uint32_t notAPage[4] = {0x12345678u, 0, 0, 0};
    struct Case {
        IMG_PAGE dst;
        uint32_t dc;
        IMG_PAGE src;
        uint32_t sc;
        IMG_RESULT status;
    };
    // Bad handles and channels above 3 are argument errors. A valid channel that a real page
    // cannot supply or take is a format error instead, not the conversion warning a format query
    // would get.
    const Case cases[] = {
        {nullptr, 0, rgb, 0, IMG_E_INVALID_ARG},
        {rgb, 0, nullptr, 0, IMG_E_INVALID_ARG},
        {reinterpret_cast<IMG_PAGE>(notAPage), 0, rgb, 0, IMG_E_INVALID_ARG},
        {rgb, 4, gray, 0, IMG_E_INVALID_ARG},
        {rgb, 0, gray, 4, IMG_E_INVALID_ARG},
        {rgb, 0, gray, UINT32_MAX, IMG_E_INVALID_ARG},
        {indexed, 0, rgb, 0, IMG_E_INVALID_PAGE_FORMAT},
        {rgb, 3, gray, 0, IMG_E_INVALID_PAGE_FORMAT},
        {rgb, 0, gray, 3, IMG_E_INVALID_PAGE_FORMAT},
        {rgb, 0, rgb, 3, IMG_E_INVALID_PAGE_FORMAT},
    };
    for (const Case& c : cases) EXPECT_EQ(IMG_PageCopyChannel(c.dst, c.dc, c.src, c.sc, nullptr, nullptr), c.status);
    EXPECT_TRUE(ReadRaw(rgb) == before);
    EXPECT_TRUE(ReadRaw(indexed) == indexedBefore);
    // Out-of-range channels have no format to name: a query with one is refused and not written.
    uint32_t d = IMG_PIXFMT_INDEXED8, s = IMG_PIXFMT_BGR24;
    EXPECT_EQ(IMG_PageCopyChannel(Query(&d), 9, Query(&s), 0, nullptr, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(d, uint32_t(IMG_PIXFMT_INDEXED8));
}

TEST(CopyChannel, ProgressHasOneStepPerRowOfTheClippedArea) {
    PageHolder dst(20, 12, IMG_PIXFMT_BGRA32, 0), src(20, 12, IMG_PIXFMT_BGR24, 0x00808080);
    Progress progress;
    progress.Attach(dst);
    // The bottom edge 40 is clipped to 12, which leaves rows 5 to 11, or 12 - 5 = 7 steps. The
    // source still has nine rows below its origin, so it does not shorten the copy.
    const RECT rect{2, 5, 30, 40};
    const int32_t origin[2] = {0, 3};
    ASSERT_EQ(IMG_PageCopyChannel(dst, 3, src, 1, &rect, origin), 0);
    EXPECT_EQ(progress.starts, 1u);
    EXPECT_EQ(progress.steps, 7u) << "rows 5..11 of the destination, 3..9 of the source";
    EXPECT_EQ(progress.ticks, 7u);
    EXPECT_EQ(progress.finishes, 1u);
    // A fresh counter, so the events of the first copy are not mixed in.
    Progress none;
    none.Attach(dst);
    // The left edge equals the page width. All twelve rows are inside, yet no column is, and that
    // alone must suppress the progress.
    const RECT outside{20, 0, 30, 12};
    EXPECT_EQ(IMG_PageCopyChannel(dst, 3, src, 1, &outside, nullptr), 0);
    EXPECT_EQ(none.starts, 0u) << "nothing left after clipping: no progress either";
}

TEST(SwapChannels, PermutesPixelsByMode) {
    // orders[mode][k] is the old byte that ends up at byte k. Mode 3 is 2,0,1, so the bytes
    // 10,20,30 become 30,10,20.
    const uint8_t orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {1, 2, 0}};
    std::mt19937 rng(25);
    for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t mode = 0; mode < 6; ++mode) {
            PageHolder page;
            // An odd width of 37 leaves a remainder for a routine that handles pixels in
            // even-sized groups.
            page.page = RandomChannelPage(37, 5, format, rng);
            const Raw before = ReadRaw(page);
            Raw expected = before;
            const uint32_t bytes = BytesOf(format);
            // Only the first three bytes of a pixel are permuted. The fourth byte of a 32-bit
            // pixel keeps its value from the copy of before.
            for (uint32_t y = 0; y < before.height; ++y)
                for (uint32_t x = 0; x < before.width; ++x)
                    for (uint32_t k = 0; k < 3; ++k)
                        expected.Row(y)[x * bytes + k] = before.Row(y)[x * bytes + orders[mode][k]];
            Progress progress;
            progress.Attach(page);
            ASSERT_EQ(IMG_PageSwapChannels(page, mode), 0);
            EXPECT_TRUE(ReadRaw(page) == expected) << "format " << format << ", mode " << mode;
            // One tick for each of the five rows. Mode 0 changes nothing and reports nothing.
            EXPECT_EQ(progress.ticks, mode ? 5u : 0u);
        }
}

TEST(SwapChannels, RoundTripsRestoreThePage) {
    std::mt19937 rng(26);
    PageHolder page;
    page.page = RandomChannelPage(29, 3, IMG_PIXFMT_BGR24, rng);
    const Raw before = ReadRaw(page);
    ASSERT_EQ(IMG_PageSwapChannels(page, 2), 0);
    // The middle byte stays and the outer two trade places: 0x332211 becomes 0x112233.
    EXPECT_EQ(ReadRaw(page).Get(4, 1), (before.Get(4, 1) & 0x00FF00) | (before.Get(4, 1) >> 16) | (before.Get(4, 1) & 0xFF) << 16)
        << "mode 2 exchanges red and blue";
    ASSERT_EQ(IMG_PageSwapChannels(page, 2), 0);
    EXPECT_TRUE(ReadRaw(page) == before);
    // Mode 3 is a cycle of three: 10,20,30 goes to 30,10,20, then 20,30,10, then back. The first
    // two turns must differ from the start, which the random pixels ensure.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(IMG_PageSwapChannels(page, 3), 0);
        EXPECT_EQ(ReadRaw(page) == before, i == 2) << "mode 3 comes back after three turns, not before";
    }
}

TEST(SwapChannels, PalettesGraysAndModesOutOfRange) {
    std::mt19937 rng(27);
    PageHolder indexed;
    indexed.page = RandomChannelPage(5, 5, IMG_PIXFMT_INDEXED8, rng);
    const std::vector<RGBQUAD> before = Palette(indexed);
    const Raw indices = ReadRaw(indexed);
    // Mode 6 succeeds here but is an argument error on the 32-bit page below, so the range check
    // depends on the page's format.
    ASSERT_EQ(IMG_PageSwapChannels(indexed, 6), 0) << "palette pages ignore a mode above 5";
    std::vector<RGBQUAD> after = Palette(indexed);
    EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(RGBQUAD)), 0);
    // Mode 5 is 1,2,0: an entry with blue 10, green 20, red 30 becomes 20,30,10. Only the palette
    // changes, which is why the indices are compared afterwards.
    ASSERT_EQ(IMG_PageSwapChannels(indexed, 5), 0);
    after = Palette(indexed);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].rgbBlue, before[i].rgbGreen);
        EXPECT_EQ(after[i].rgbGreen, before[i].rgbRed);
        EXPECT_EQ(after[i].rgbRed, before[i].rgbBlue);
    }
    EXPECT_TRUE(ReadRaw(indexed) == indices);

    // Gray pages have no colours to permute, so each call succeeds without a change, even with
    // mode 99.
    PageHolder gray;
    gray.page = RandomChannelPage(5, 5, IMG_PIXFMT_GRAYALPHA16, rng);
    const Raw grayBefore = ReadRaw(gray);
    EXPECT_EQ(IMG_PageSwapChannels(gray, 2), 0);
    EXPECT_EQ(IMG_PageSwapChannels(gray, 99), 0);
    EXPECT_TRUE(ReadRaw(gray) == grayBefore);

    PageHolder rgb;
    rgb.page = RandomChannelPage(5, 5, IMG_PIXFMT_BGRA32, rng);
    const Raw rgbBefore = ReadRaw(rgb);
    EXPECT_EQ(IMG_PageSwapChannels(rgb, 6), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSwapChannels(rgb, UINT32_MAX), IMG_E_INVALID_ARG);
    EXPECT_TRUE(ReadRaw(rgb) == rgbBefore);

    // The query accepts words 1 to 6, palette and gray formats included, and leaves them alone.
    // Anything else here is answered with format 6.
    for (uint32_t word : {1u, 6u, 0u, 7u, uint32_t(IMG_PIXFMT_VECTOR)}) {
        uint32_t query = word;
        const bool takes = word >= 1 && word <= 6;
        EXPECT_EQ(IMG_PageSwapChannels(Query(&query), 2), takes ? 0 : IMG_W_CONVERSION_NEEDED);
        EXPECT_EQ(query, takes ? word : 6u);
    }
}
