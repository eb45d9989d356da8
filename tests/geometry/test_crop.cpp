// test_crop.cpp: IMG_PageCrop and IMG_PageFindCropBox against pixel-by-pixel references: every
// format, rectangles clipped, inverted and outside, backgrounds resolved, the early stops,
// statuses and format queries, memory shortage and pages in swap files.
#include <algorithm>
#include <random>

#include "core/page.h"
#include "geometry_util.h"
#include "memory_shortage.h"
#include "page_pixels.h"

namespace {

// Vector pages are not in the list because both calls refuse them; they have a test of their own.
const uint32_t kFormats[] = {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8,   IMG_PIXFMT_GRAY8,
                             IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

// A page of the format; indexed ones get a palette of distinct entries (count 2 or 200).
IMG_PAGE NewPage(uint32_t w, uint32_t h, uint32_t format) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    if (format <= IMG_PIXFMT_INDEXED8) {
        RGBQUAD pal[256];
        // Blue equals the index, so each entry is unique and a colour names exactly one of them.
        for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
        EXPECT_EQ(IMG_PageSetPalette(page, pal, format == IMG_PIXFMT_INDEXED1 ? 2 : 200), 0);
    }
    return page;
}

IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = NewPage(w, h, format);
    Raw raw = ReadRaw(page);
    // Indices stay below 200, the count NewPage gives the palette.
    for (uint8_t& b : raw.bytes) b = uint8_t(format == IMG_PIXFMT_INDEXED8 ? rng() % 200 : rng());
    WriteRaw(page, raw);
    return page;
}

// Expects a rectangle already clipped to the page and not empty, since the differences and the
// coordinates are converted to unsigned.
Raw CropReference(const Raw& s, int32_t l, int32_t t, int32_t r, int32_t b) {
    Raw out;
    out.format = s.format;
    out.width = uint32_t(r - l), out.height = uint32_t(b - t);
    // Rounded up to whole bytes: 17 one-bit pixels take 3. The zeros assigned next also settle the
    // unused bits of the last byte, which Set does not reach.
    out.rowBytes = (out.width * BitsOf(s.format) + 7) / 8;
    out.bytes.assign(size_t(out.rowBytes) * out.height, 0);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) out.Set(x, y, s.Get(x + uint32_t(l), y + uint32_t(t)));
    return out;
}

std::string Text(const RECT& r) {
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + ")";
}
bool Same(const RECT& a, const RECT& b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; }

// The compared part of a pixel value: alpha never counts.
uint32_t Compared(uint32_t format, uint32_t v) {
    // Get returns a pixel with its first byte lowest, so alpha is the second byte here and the
    // fourth on a BGRA page.
    if (format == IMG_PIXFMT_GRAYALPHA16) return v & 0xFF;
    if (format == IMG_PIXFMT_BGRA32) return v & 0xFFFFFF;
    return v;
}

// The smallest box holding every pixel whose compared value is not bg; the whole page if none.
RECT BoxReference(const Raw& s, uint32_t bg) {
    // right and bottom are exclusive and start at -1. Any content makes right at least 1, so a
    // negative value afterwards means that none was found.
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (uint32_t y = 0; y < s.height; ++y)
        for (uint32_t x = 0; x < s.width; ++x)
            if (Compared(s.format, s.Get(x, y)) != bg) {
                left = std::min(left, int32_t(x)), top = std::min(top, int32_t(y));
                right = std::max(right, int32_t(x) + 1), bottom = std::max(bottom, int32_t(y) + 1);
            }
    if (right < 0) return RECT{0, 0, int32_t(s.width), int32_t(s.height)};
    return RECT{left, top, right, bottom};
}

// The background value as pixels hold it, for a colour page's colour argument.
uint32_t ColourKey(uint32_t colour) { return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF); }

// ---- Crop ---------------------------------------------------------------------------------

TEST(Crop, EveryFormatCutsTheOverlapOfTheRectangle) {
    struct Case {
        RECT rect;
        RECT overlap;  // on a 37 x 13 page
    };
    // The rectangles starting at 9, 3 or 7 make 1-bit rows begin inside a byte. The last case is
    // wider than a signed 32-bit difference can hold, so it has to be clipped to the page before
    // any width is computed.
    const Case cases[] = {
        {{3, 2, 20, 9}, {3, 2, 20, 9}},          {{0, 0, 37, 13}, {0, 0, 37, 13}},     {{-5, -5, 100, 100}, {0, 0, 37, 13}},
        {{30, 10, 50, 20}, {30, 10, 37, 13}},    {{-3, 4, 2, 5}, {0, 4, 2, 5}},        {{36, 12, 37, 13}, {36, 12, 37, 13}},
        {{9, 0, 26, 13}, {9, 0, 26, 13}},        {{7, 3, 8, 11}, {7, 3, 8, 11}},       {{1, 1, 36, 2}, {1, 1, 36, 2}},
        {{INT32_MIN, 6, INT32_MAX, 7}, {0, 6, 37, 7}},
    };
    std::mt19937 rng(1);
    for (uint32_t format : kFormats)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", rect " << Text(c.rect));
            PageHolder page;
            page.page = RandomPage(37, 13, format, rng);
            const Raw before = ReadRaw(page);
            const uint32_t palette = AsPage(page)->rec.PaletteCount();
            // Cleared so that the bits tested below can only have been set by the crop.
            AsPage(page)->rec.changeFlags = 0;
            ASSERT_EQ(IMG_PageCrop(page, &c.rect), 0);
            const Raw after = ReadRaw(page);
            EXPECT_EQ(after.width, uint32_t(c.overlap.right - c.overlap.left));
            EXPECT_EQ(after.height, uint32_t(c.overlap.bottom - c.overlap.top));
            EXPECT_TRUE(after == CropReference(before, c.overlap.left, c.overlap.top, c.overlap.right, c.overlap.bottom));
            EXPECT_EQ(AsPage(page)->rec.PaletteCount(), palette);
            EXPECT_EQ(AsPage(page)->rec.changeFlags & 3u, 3u);
            // The bits and bytes past the last pixel up to the row's 4-byte end are not pixels:
            // they come out zero, whatever the source held beyond the rectangle.
            DBitsData bits{};
            ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
            // Rounds the row up to a multiple of 4 bytes. For 17 pixels, 1-bit rows have 3 bytes
            // of pixels and end at 4; BGR24 rows have 51 and end at 52.
            const uint32_t aligned = (after.width * BitsOf(format) + 31) / 32 * 4;
            for (uint32_t y = 0; y < after.height; ++y) {
                // The offset is computed as a signed number, so the loop also works with a
                // negative pitch.
                const uint8_t* row = bits.bits + ptrdiff_t(y) * bits.pitch;
                if (format == IMG_PIXFMT_INDEXED1 && after.width % 8) {
                    // Masks the bits after the last pixel: 17 pixels leave one in the last byte,
                    // and 0xFF >> 1 covers the other seven.
                    EXPECT_EQ(row[after.rowBytes - 1] & (0xFF >> (after.width % 8)), 0);
                }
                for (uint32_t i = after.rowBytes; i < aligned; ++i) EXPECT_EQ(row[i], 0) << "row " << y << ", byte " << i;
            }
            ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
        }
}

TEST(Crop, OneByOneAndOnePixelWidePages) {
    struct Case {
        uint32_t w, h;
        RECT rect, overlap;
    };
    // Single rows and columns, where clipping may leave just one pixel: {0, 39, 3, 41} on a 1 x 40
    // page keeps only the bottom one.
    const Case cases[] = {
        {1, 1, {0, 0, 1, 1}, {0, 0, 1, 1}},  {1, 1, {-1, -1, 5, 5}, {0, 0, 1, 1}}, {1, 40, {0, 10, 1, 30}, {0, 10, 1, 30}},
        {40, 1, {5, -2, 39, 9}, {5, 0, 39, 1}}, {1, 40, {0, 39, 3, 41}, {0, 39, 1, 40}},
    };
    std::mt19937 rng(2);
    for (uint32_t format : kFormats)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << c.w << " x " << c.h << ", rect " << Text(c.rect));
            PageHolder page;
            page.page = RandomPage(c.w, c.h, format, rng);
            const Raw before = ReadRaw(page);
            ASSERT_EQ(IMG_PageCrop(page, &c.rect), 0);
            EXPECT_TRUE(ReadRaw(page) == CropReference(before, c.overlap.left, c.overlap.top, c.overlap.right, c.overlap.bottom));
            EXPECT_EQ(ReadRaw(page).width, uint32_t(c.overlap.right - c.overlap.left));
        }
}

TEST(Crop, RefusalsLeaveThePageAlone) {
    std::mt19937 rng(3);
    PageHolder page;
    page.page = RandomPage(20, 10, IMG_PIXFMT_BGR24, rng);
    const Raw before = ReadRaw(page);
    // Empty rectangles, inverted ones, which are refused and not swapped round, and ones that only
    // touch the page's edge from outside. {20, 0, 30, 10} begins at column 20 of a page whose last
    // column is 19, so nothing overlaps.
    const RECT refused[] = {
        {5, 5, 5, 8},    {5, 5, 8, 5},     {8, 2, 3, 6},     {3, 6, 8, 2},      {20, 0, 30, 10},
        {0, 10, 20, 20}, {-9, 0, 0, 10},   {0, -9, 20, 0},   {25, 15, 30, 20},  {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN},
    };
    for (const RECT& r : refused) EXPECT_EQ(IMG_PageCrop(page, &r), IMG_E_INVALID_ARG) << Text(r);
    const RECT inside{1, 1, 2, 2};
    EXPECT_EQ(IMG_PageCrop(page, nullptr), 0) << "no rectangle: nothing to do";
    EXPECT_EQ(IMG_PageCrop(nullptr, nullptr), 0) << "the rectangle is tested before the page";
    EXPECT_EQ(IMG_PageCrop(nullptr, &inside), IMG_E_INVALID_ARG);
    // Neither a page nor one of the format words that FormatQueries passes in a page's place.
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(IMG_PageCrop(reinterpret_cast<IMG_PAGE>(notAPage), &inside), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    // A decodeIndex of 0 makes the page count as not yet decoded; -1 below makes it an ordinary
    // page again.
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageCrop(page, &inside), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageCrop(page, &refused[0]), IMG_E_PAGE_NOT_DECODED) << "the page is tested before the rectangle";
    p->rec.decodeIndex = -1;
    int dc = 0;
    // Any non-null pointer stands for a device context in use. It must be cleared again here,
    // because the local variable is gone before the page holder is.
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageCrop(page, &inside), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    // One comparison at the end covers the refusals above, since none of them may have changed a
    // pixel.
    EXPECT_TRUE(ReadRaw(page) == before);
    EXPECT_EQ(ReadRaw(page).width, 20u);
}

TEST(CropAndFindCropBox, VectorPagesAreRefused) {
    // An ordinary page is turned into a vector one by hand: the pixel buffer is deleted and its
    // pointer cleared, so that nothing can use or free it again when the holder lets go of the
    // page.
    PageHolder page(8, 6, IMG_PIXFMT_BGR24, 0);
    FormatRecord& rec = AsPage(page)->rec;
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    rec.format = IMG_PIXFMT_VECTOR;
    rec.header.biBitCount = 0;
    const RECT rect{1, 1, 4, 4};
    // Values no result could have, which makes it visible whether the call wrote to the box.
    RECT box{-7, -7, -7, -7};
    EXPECT_EQ(IMG_PageCrop(page, &rect), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageFindCropBox(page, &box, 0, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(box.left, -7) << "a page not accepted leaves the box as it was";
    EXPECT_EQ(rec.format, uint32_t(IMG_PIXFMT_VECTOR));
}

TEST(CropAndFindCropBox, FormatQueries) {
    struct Case {
        uint32_t format;
        IMG_RESULT status;
        uint32_t named;
    };
    // The six pixel formats are accepted as they are. Any other one listed gives a warning status,
    // and the word is changed to 6, the format to convert to.
    const Case cases[] = {
        {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {4, 0, 4}, {5, 0, 5}, {6, 0, 6},
        {0, IMG_W_CONVERSION_NEEDED, 6}, {7, IMG_W_CONVERSION_NEEDED, 6}, {IMG_PIXFMT_VECTOR, IMG_W_CONVERSION_NEEDED, 6},
    };
    const RECT rect{0, 0, 1, 1};
    for (const Case& c : cases)
        for (bool crop : {true, false}) {
            // A copy, because the call writes its answer into the word it is given in place of a
            // page.
            uint32_t word = c.format;
            RECT box{};
            const IMG_RESULT r = crop ? IMG_PageCrop(reinterpret_cast<IMG_PAGE>(&word), &rect)
                                      : IMG_PageFindCropBox(reinterpret_cast<IMG_PAGE>(&word), &box, 0, 0);
            EXPECT_EQ(r, c.status) << (crop ? "crop" : "find") << " of format " << c.format;
            EXPECT_EQ(word, c.named);
        }
}

TEST(Crop, ProgressTicksOncePerRowAndDoesNotStop) {
    std::mt19937 rng(4);
    PageHolder page;
    page.page = RandomPage(30, 25, IMG_PIXFMT_INDEXED8, rng);
    const Raw before = ReadRaw(page);
    ProgressLog progress;
    progress.Attach(page);
    // Rows 3 to 19 are kept, so 17 steps are expected although the page has 25 rows.
    const RECT rect{2, 3, 29, 20};
    ASSERT_EQ(IMG_PageCrop(page, &rect), 0);
    EXPECT_EQ(progress.starts, 1u);
    EXPECT_EQ(progress.finishes, 1u);
    EXPECT_EQ(progress.steps, 17u);
    EXPECT_EQ(progress.ticks, 17u);
    const Raw once = ReadRaw(page);
    EXPECT_TRUE(once == CropReference(before, 2, 3, 29, 20));
    // A stop request is not heard: the crop goes on to the last row.
    ProgressLog stopping;
    stopping.stopAfter = 1;
    stopping.Attach(page);
    // In the coordinates of the page already cropped, now 27 x 17, so the right edge here is the
    // page's own.
    const RECT again{1, 1, 27, 16};
    ASSERT_EQ(IMG_PageCrop(page, &again), 0);
    EXPECT_EQ(stopping.finishes, 1u);
    EXPECT_TRUE(ReadRaw(page) == CropReference(once, 1, 1, 27, 16));
}

TEST(Crop, MemoryShortageLeavesThePageAndLeaksNothing) {
    SwapFolder swap;
    for (bool onDisk : {false, true})
        for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_BGRA32}) {
            SCOPED_TRACE(testing::Message() << "format " << format << (onDisk ? ", swapped" : ""));
            std::mt19937 rng(5);
            // Each round needs a new page, since a run that gets its memory really crops it. A
            // failed run must leave the pixels as they were, and any other must give the complete
            // crop.
            for (AllocationFailures runs; runs.Next();) {
                PageHolder page;
                // The widths give 750 and 800 bytes a row, so 120 rows come to 90000 and 96000
                // bytes: both pages are larger than 64 KiB.
                page.page = RandomPage(format == IMG_PIXFMT_INDEXED1 ? 6000 : 200, 120, format, rng);
                if (onDisk) swap.Swap(page);
                const Raw before = ReadRaw(page);
                const RECT rect{3, 5, 150, 110};
                if (runs.Run([&] { return IMG_PageCrop(page, &rect); }) < 0) {
                    EXPECT_TRUE(ReadRaw(page) == before);
                    EXPECT_EQ(ReadRaw(page).width, before.width);
                } else {
                    EXPECT_TRUE(ReadRaw(page) == CropReference(before, 3, 5, 150, 110));
                }
            }
        }
}

TEST(Crop, PagesInSwapFilesCropInBandsAndStayOnDisk) {
    // 3 bytes x 1000 columns: some 21 rows to a 64 KiB lock; the cropped page is on disk too.
    SwapFolder swap;
    std::mt19937 rng(6);
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        PageHolder page;
        // 9000 one-bit pixels are 1125 bytes, so a 64 KiB lock holds 58 such rows; at 2 bytes a
        // pixel it holds 32. In each format the 183 rows kept need several locks, and rows must
        // join up across them.
        page.page = RandomPage(format == IMG_PIXFMT_INDEXED1 ? 9000 : 1000, 200, format, rng);
        const Raw before = ReadRaw(page);
        swap.Swap(page);
        // 1237 is 154 * 8 + 5, so the 1-bit rows have to be shifted within bytes and not just
        // copied.
        const RECT rect{format == IMG_PIXFMT_INDEXED1 ? 1237 : 13, 7, format == IMG_PIXFMT_INDEXED1 ? 8999 : 997, 190};
        ASSERT_EQ(IMG_PageCrop(page, &rect), 0);
        EXPECT_FALSE(SwapFolder::InMemory(page));
        EXPECT_TRUE(ReadRaw(page) == CropReference(before, rect.left, rect.top, rect.right, rect.bottom));
    }
}

// ---- Find crop box ------------------------------------------------------------------------

// A format's background for the finder tests: the pixel value and the colour argument naming it.
struct Background {
    uint32_t value;  // as Get reads it (compared bytes)
    // With flags 1 the colour argument is an index or gray level; with 0 on a colour page it is a
    // colour with red in the lowest byte.
    uint32_t colour, flags;
};

Background BackgroundOf(uint32_t format) {
    switch (format) {
        case IMG_PIXFMT_INDEXED1: return {1, 1, 1};
        case IMG_PIXFMT_INDEXED8: return {77, 77, 1};
        case IMG_PIXFMT_GRAY8:
        case IMG_PIXFMT_GRAYALPHA16: return {200, 200, 1};
        // The argument 0x302010 is held in pixels as 0x102030, because red and blue change places.
        default: return {ColourKey(0x302010), 0x302010, 0};
    }
}

// A page of the background, alpha varying where the format has it (it must not count).
Raw UniformRaw(IMG_PAGE page, uint32_t format, uint32_t bg) {
    Raw raw = ReadRaw(page);
    for (uint32_t y = 0; y < raw.height; ++y)
        for (uint32_t x = 0; x < raw.width; ++x) {
            // Alpha is ORed into the value, so a bg that already has 0xFF in its top byte keeps it
            // there.
            uint32_t v = bg;
            if (format == IMG_PIXFMT_GRAYALPHA16) v |= ((x * 7 + y) & 0xFF) << 8;
            if (format == IMG_PIXFMT_BGRA32) v |= ((x * 7 + y) & 0xFF) << 24;
            raw.Set(x, y, v);
        }
    return raw;
}

// A value differing from bg in one compared byte.
uint32_t Other(uint32_t format, uint32_t bg, uint32_t k) {
    if (format == IMG_PIXFMT_INDEXED1) return bg ^ 1;
    // Adds 1 to 50, so the result never equals the background: from 77 it runs to 127, still a
    // valid palette index, and from 200 to 250.
    if (format <= IMG_PIXFMT_GRAYALPHA16) return (bg + 1 + k % 50) & 0xFF;
    // Flips a single bit in blue, green or red in turn: bit 0 for k = 0, bit 9 for k = 1, bit 18
    // for k = 2. The highest possible is bit 23, so alpha is never touched.
    return bg ^ (1u << (8 * (k % 3) + k % 8));
}

TEST(FindCropBox, EveryFormatFindsTheSmallestBox) {
    // Content pixels on a 45 x 23 page (edges of bytes of 8 pixels and of part blocks).
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> pixels;
    };
    // The cases follow the order of the search: the first content row from the top, the last from
    // the bottom, then the rows between, which can only move the left and right sides.
    const Case cases[] = {
        {"uniform: the whole page", {}},
        {"one pixel", {{17, 9}}},
        {"top-left corner", {{0, 0}}},
        {"bottom-right corner", {{44, 22}}},
        {"one row", {{3, 5}, {40, 5}}},
        {"one column", {{31, 2}, {31, 20}}},
        {"middle rows widen both sides", {{20, 1}, {22, 21}, {2, 11}, {43, 12}}},
        {"bottom row widens the top row's span", {{20, 3}, {21, 3}, {1, 18}, {44, 18}}},
        {"full width early, rows between unread", {{0, 4}, {44, 4}, {10, 16}}},
        {"left of the first row only in the middle", {{30, 0}, {31, 22}, {29, 10}, {15, 11}, {16, 12}}},
        {"byte and block edges", {{7, 6}, {8, 7}, {15, 8}, {16, 9}, {32, 10}, {33, 11}}},
    };
    for (uint32_t format : kFormats)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << c.name);
            PageHolder page;
            page.page = NewPage(45, 23, format);
            const Background bg = BackgroundOf(format);
            Raw raw = UniformRaw(page, format, bg.value);
            uint32_t k = 0;
            // Compared(format, ~0u) is the mask of the compared bytes, so its complement picks out
            // the pixel's alpha, which is kept. For formats without alpha the complement is 0 and
            // adds nothing.
            for (const auto& [x, y] : c.pixels) raw.Set(x, y, Other(format, bg.value, k++) | (raw.Get(x, y) & ~Compared(format, ~0u)));
            WriteRaw(page, raw);
            ProgressLog progress;
            progress.Attach(page);
            RECT box{-7, -7, -7, -7};
            ASSERT_EQ(IMG_PageFindCropBox(page, &box, bg.colour, bg.flags), 0);
            const RECT want = BoxReference(ReadRaw(page), bg.value);
            EXPECT_TRUE(Same(box, want)) << Text(box) << " instead of " << Text(want);
            EXPECT_EQ(progress.starts, 1u);
            // The 23 steps announced are the page's height, but the ticks may be fewer: no row is
            // read twice, and the search can end early.
            EXPECT_EQ(progress.steps, 23u);
            EXPECT_EQ(progress.finishes, 1u);
            EXPECT_LE(progress.ticks, 23u);
        }
}

TEST(FindCropBox, RandomContentMatchesTheReference) {
    std::mt19937 rng(7);
    for (uint32_t format : kFormats)
        for (uint32_t round = 0; round < 40; ++round) {
            const uint32_t w = 1 + rng() % 200, h = 1 + rng() % 30;
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << w << " x " << h << ", round " << round);
            PageHolder page;
            page.page = NewPage(w, h, format);
            const Background bg = BackgroundOf(format);
            Raw raw = UniformRaw(page, format, bg.value);
            // Between 0 and 3 content pixels, so some rounds have none and expect the whole page.
            // Two may land on the same spot, which does no harm because the reference reads the
            // finished page.
            for (uint32_t n = rng() % 4, k = 0; k < n; ++k) raw.Set(rng() % w, rng() % h, Other(format, bg.value, k));
            WriteRaw(page, raw);
            RECT box{};
            ASSERT_EQ(IMG_PageFindCropBox(page, &box, bg.colour, bg.flags), 0);
            const RECT want = BoxReference(ReadRaw(page), bg.value);
            EXPECT_TRUE(Same(box, want)) << Text(box) << " instead of " << Text(want);
        }
}

TEST(FindCropBox, OneBitPaddingIsNotContent) {
    // Width 10, background bit 1: the 6 bits after each row's last pixel hold zeros.
    PageHolder page;
    page.page = NewPage(10, 4, IMG_PIXFMT_INDEXED1);
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits), 0);
    // Ten one bits and then six zeros: 0xFF for pixels 0 to 7, and the top two bits of 0xC0 for
    // pixels 8 and 9. Reading the zeros as pixels would make them content.
    for (uint32_t y = 0; y < 4; ++y) bits.bits[ptrdiff_t(y) * bits.pitch] = 0xFF, bits.bits[ptrdiff_t(y) * bits.pitch + 1] = 0xC0;
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    RECT box{};
    ASSERT_EQ(IMG_PageFindCropBox(page, &box, 1, 1), 0);
    EXPECT_TRUE(Same(box, RECT{0, 0, 10, 4})) << Text(box);
    Raw raw = ReadRaw(page);
    // The last real pixel of a row, right beside the padding, must still be found.
    raw.Set(9, 2, 0);
    WriteRaw(page, raw);
    ASSERT_EQ(IMG_PageFindCropBox(page, &box, 1, 1), 0);
    EXPECT_TRUE(Same(box, RECT{9, 2, 10, 3})) << Text(box);
}

TEST(FindCropBox, BackgroundsFromColourArguments) {
    // Palette of 200 (entry i: R = 7i, G = 255 - i, B = i) with entry 150 repeated at 20 and
    // 180; every pixel is index `fill` but one, at (4, 3), which is index 90.
    struct Case {
        const char* name;
        uint32_t format, fill, colour, flags;
        IMG_RESULT status;
        bool boxed;  // the background is the fill: the box is the one pixel; else the whole page
    };
    // Packs palette entry i as a colour argument, red lowest: entry 33 has R = 231, G = 222, B =
    // 33 and gives 0x21DEE7.
    auto rgb = [](uint32_t i) { return ((i * 7) & 0xFF) | ((255 - i) & 0xFF) << 8 | (i & 0xFF) << 16; };
    // A box of the whole page has two causes here: the colour was refused, or it resolved to
    // something other than the fill, so that the fill itself is content up to each edge. The
    // status tells them apart.
    const Case cases[] = {
        {"index", IMG_PIXFMT_INDEXED8, 33, 33, 1, 0, true},
        {"index of the odd pixel", IMG_PIXFMT_INDEXED8, 33, 90, 1, 0, false},
        {"index 255, past the palette count", IMG_PIXFMT_INDEXED8, 33, 255, 1, 0, false},
        {"index 256", IMG_PIXFMT_INDEXED8, 33, 256, 1, IMG_E_INVALID_ARG, false},
        {"index beside alpha bits", IMG_PIXFMT_INDEXED8, 33, 0xFF000021, 1, IMG_E_INVALID_ARG, false},
        {"exact entry", IMG_PIXFMT_INDEXED8, 33, rgb(33), 0, 0, true},
        {"exact entry: the last of equal ones", IMG_PIXFMT_INDEXED8, 180, rgb(150), 0, 0, true},
        {"exact entry, alpha byte ignored", IMG_PIXFMT_INDEXED8, 33, rgb(33) | 0xAB000000, 0, 0, true},
        {"no exact entry", IMG_PIXFMT_INDEXED8, 33, rgb(33) ^ 1, 0, IMG_E_INVALID_ARG, false},
        {"entry past the palette count", IMG_PIXFMT_INDEXED8, 33, rgb(230), 0, IMG_E_INVALID_ARG, false},
        {"nearest entry", IMG_PIXFMT_INDEXED8, 33, rgb(33) ^ 1, 2, 0, true},
        {"nearest entry: the first of equal ones", IMG_PIXFMT_INDEXED8, 20, rgb(150), 2, 0, true},
        {"index wins over nearest", IMG_PIXFMT_INDEXED8, 33, 33, 3, 0, true},
        {"gray level", IMG_PIXFMT_GRAY8, 120, 120, 1, 0, true},
        {"gray exact", IMG_PIXFMT_GRAY8, 120, 0x787878, 0, 0, true},
        {"gray without an exact level", IMG_PIXFMT_GRAY8, 120, 0x787879, 0, IMG_E_INVALID_ARG, false},
        {"gray nearest", IMG_PIXFMT_GRAY8, 120, 0x777879, 2, 0, true},
        {"gray and alpha level", IMG_PIXFMT_GRAYALPHA16, 120, 120, 1, 0, true},
        {"1-bit index 1", IMG_PIXFMT_INDEXED1, 1, 1, 1, 0, true},
        {"1-bit index 2", IMG_PIXFMT_INDEXED1, 1, 2, 1, IMG_E_INVALID_ARG, false},
        {"1-bit exact entry", IMG_PIXFMT_INDEXED1, 1, rgb(1), 0, 0, true},
        {"1-bit nearest entry", IMG_PIXFMT_INDEXED1, 0, 0x00F000, 2, 0, true},
        {"colour: flags ignored", IMG_PIXFMT_BGR24, 0x112233, 0x332211, 3, 0, true},
        {"colour: alpha ignored", IMG_PIXFMT_BGRA32, 0xFF112233, 0x00332211, 0, 0, true},
        {"colour differing in blue", IMG_PIXFMT_BGR24, 0x112233, 0x342211, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHolder page;
        page.page = NewPage(9, 6, c.format);
        if (c.format == IMG_PIXFMT_INDEXED8) {
            RGBQUAD pal[200];
            for (uint32_t i = 0; i < 200; ++i) pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
            // Three equal entries show which one a search settles on: the exact match takes the
            // last, 180, and the nearest match the first, 20. The fill in those two cases is the
            // entry expected, as any other would make the fill content.
            pal[20] = pal[180] = pal[150];
            ASSERT_EQ(IMG_PageSetPalette(page, pal, 200), 0);
        }
        Raw raw = UniformRaw(page, c.format, c.fill);
        // The odd pixel differs from the fill in each format: the other bit on a 1-bit page, the
        // top bit of red on a colour page, and the value 90 elsewhere.
        raw.Set(4, 3, c.format == IMG_PIXFMT_INDEXED1 ? c.fill ^ 1 : c.format >= IMG_PIXFMT_BGR24 ? c.fill ^ 0x800000 : 90);
        WriteRaw(page, raw);
        RECT box{-7, -7, -7, -7};
        EXPECT_EQ(IMG_PageFindCropBox(page, &box, c.colour, c.flags), c.status);
        const RECT want = c.boxed ? RECT{4, 3, 5, 4} : RECT{0, 0, 9, 6};
        EXPECT_TRUE(Same(box, want)) << Text(box) << " instead of " << Text(want) << ": written on every return";
    }
}

TEST(FindCropBox, RefusalsAndTheBoxLeftAlone) {
    PageHolder page(12, 8, IMG_PIXFMT_GRAY8, 0);
    const RECT untouched{-7, -7, -7, -7};
    RECT box = untouched;
    // Without a box there is nowhere to put the result, so the call is refused even though the
    // page is good.
    EXPECT_EQ(IMG_PageFindCropBox(page, nullptr, 0, 1), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageFindCropBox(nullptr, &box, 0, 1), IMG_E_INVALID_ARG);
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(IMG_PageFindCropBox(reinterpret_cast<IMG_PAGE>(notAPage), &box, 0, 1), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    // The same two page states as in the crop's refusals, set and undone by hand. They are checked
    // before the box is written, unlike a bad colour argument, which still gives the whole page.
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageFindCropBox(page, &box, 0, 1), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageFindCropBox(page, &box, 0, 1), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(Same(box, untouched)) << "a page not accepted leaves the box as it was";
    ASSERT_EQ(IMG_PageFindCropBox(page, &box, 0, 1), 0);
    EXPECT_TRUE(Same(box, RECT{0, 0, 12, 8})) << Text(box);
}

TEST(FindCropBox, ScansStopEarly) {
    // A 20 x 50 gray page: the ticks count the rows read.
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> pixels;
        uint32_t ticks;
    };
    // The top scan reads rows 0 to 10, which is 11 ticks, and the bottom scan rows 49 to 40, which
    // is 10. If the span is full width by then, nothing between needs reading. In the last case it
    // becomes so at row 25, after 15 more rows.
    const Case cases[] = {
        {"uniform: every row from the top", {}, 50},
        {"first row full width: the bottom scan up to its content", {{0, 10}, {19, 10}, {5, 40}}, 11 + 10},
        {"one content row: the bottom scan ends above it", {{5, 10}}, 50},
        {"full width only with the bottom row", {{5, 10}, {0, 40}, {19, 40}}, 11 + 10},
        {"narrow: the rows between in their margins", {{5, 10}, {6, 40}}, 50},
        {"widened to full width in the middle", {{5, 10}, {6, 40}, {0, 20}, {19, 25}}, 11 + 10 + 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageHolder page(20, 50, IMG_PIXFMT_GRAY8, 0);
        Raw raw = ReadRaw(page);
        for (const auto& [x, y] : c.pixels) raw.Set(x, y, 9);
        WriteRaw(page, raw);
        ProgressLog progress;
        progress.Attach(page);
        RECT box{};
        ASSERT_EQ(IMG_PageFindCropBox(page, &box, 0, 1), 0);
        // raw was taken before the search and still describes the page, since the search only
        // reads it.
        EXPECT_TRUE(Same(box, BoxReference(raw, 0))) << Text(box);
        EXPECT_EQ(progress.ticks, c.ticks);
    }
}

TEST(FindCropBox, StopRequestsCancelWithTheBoxSoFar) {
    struct Case {
        uint32_t stopAfter;
        RECT box;
    };
    // Content at (5, 10), (6, 40) and (2, 20) on a 20 x 50 page: rows 0..10 from the top, 49..40
    // from the bottom, then 11..39.
    const Case cases[] = {
        {3, {0, 0, 20, 50}},
        {11, {5, 10, 6, 11}},
        {15, {5, 10, 6, 11}},
        {21, {5, 10, 7, 41}},
        {40, {2, 10, 7, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stop at tick " << c.stopAfter);
        PageHolder page(20, 50, IMG_PIXFMT_GRAY8, 0);
        Raw raw = ReadRaw(page);
        for (const auto& [x, y] : {std::pair{5u, 10u}, {6u, 40u}, {2u, 20u}}) raw.Set(x, y, 9);
        WriteRaw(page, raw);
        ProgressLog progress;
        progress.stopAfter = c.stopAfter;
        progress.Attach(page);
        RECT box{};
        EXPECT_EQ(IMG_PageFindCropBox(page, &box, 0, 1), IMG_E_CANCELLED);
        EXPECT_TRUE(Same(box, c.box)) << Text(box) << " instead of " << Text(c.box);
        // A cancelled search must still report its end, and just once.
        EXPECT_EQ(progress.finishes, 1u);
    }
}

TEST(FindCropBox, PagesInSwapFilesAsInMemoryAndShortOfMemory) {
    // 1000 x 200 pixels of 3 bytes: some 21 rows to a 64 KiB window, each scan over several.
    SwapFolder swap;
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        const uint32_t w = format == IMG_PIXFMT_INDEXED1 ? 9000 : 1000;
        PageHolder page;
        page.page = NewPage(w, 200, format);
        const Background bg = BackgroundOf(format);
        Raw raw = UniformRaw(page, format, bg.value);
        // Each side of the expected box comes from a different pixel: top from row 30, bottom from
        // row 170, left from column 120 and right from column w - 3. Missing any one of them
        // changes the box.
        const std::pair<uint32_t, uint32_t> content[] = {{500, 30}, {501, 170}, {120, 100}, {w - 3, 60}};
        uint32_t k = 0;
        for (const auto& [x, y] : content) raw.Set(x, y, Other(format, bg.value, k++));
        WriteRaw(page, raw);
        swap.Swap(page);
        const RECT want{120, 30, int32_t(w - 2), 171};
        // The search only reads, so one page serves for all the runs, unlike in the crop's
        // shortage test. The box is checked just for the runs that succeed.
        for (AllocationFailures runs({Shortage::OneAllocation, {}}); runs.Next();) {
            RECT box{};
            if (runs.Run([&] { return IMG_PageFindCropBox(page, &box, bg.colour, bg.flags); }) >= 0) {
                EXPECT_TRUE(Same(box, want)) << Text(box);
            }
        }
        // Neither the search nor its failed runs may have brought the page into memory for good.
        EXPECT_FALSE(SwapFolder::InMemory(page));
    }
}

TEST(CropAndFindCropBox, TrimmingLeavesTheContent) {
    // Find the box, then crop to it: what remains is the content with no margin left.
    std::mt19937 rng(8);
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        PageHolder page;
        page.page = NewPage(61, 33, format);
        const Background bg = BackgroundOf(format);
        Raw raw = UniformRaw(page, format, bg.value);
        for (uint32_t y = 9; y < 20; ++y)
            for (uint32_t x = 13; x < 47; ++x)
                if (rng() % 3 == 0 || x == 13 || x == 46 || y == 9 || y == 19) raw.Set(x, y, Other(format, bg.value, x + y));
        WriteRaw(page, raw);
        const Raw before = ReadRaw(page);
        RECT box{};
        ASSERT_EQ(IMG_PageFindCropBox(page, &box, bg.colour, bg.flags), 0);
        EXPECT_TRUE(Same(box, RECT{13, 9, 47, 20})) << Text(box);
        // The box goes to the crop unchanged: both calls treat right and bottom as exclusive, so
        // nothing has to be adjusted between them.
        ASSERT_EQ(IMG_PageCrop(page, &box), 0);
        EXPECT_TRUE(ReadRaw(page) == CropReference(before, 13, 9, 47, 20));
    }
}

}  // namespace
