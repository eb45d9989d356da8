// test_rank_filters.cpp: IMG_PageFilterMedian, IMG_PageFilterDespeckle and IMG_PageFilterDustScratch
// against the sorted windows on every format they take, the rule's edge cases, refusals and
// format queries, progress and stops, memory shortage and pages in swap files.
#include <random>

#include "core/page.h"
#include "filters/rank_reference.h"
#include "geometry/geometry_util.h"
#include "memory_shortage.h"
#include "page_pixels.h"

namespace {

const uint32_t kFiltered[] = {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

RankImage ImageOf(IMG_PAGE page) {
    const Raw raw = ReadRaw(page);
    return RankImage{raw.width, raw.height, BytesOf(raw.format), raw.bytes};
}

IMG_PAGE NewPage(uint32_t w, uint32_t h, uint32_t format) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    return page;
}

// A page of a flat ground with specks of every value: filtered values both near and far.
IMG_PAGE SpeckledPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = NewPage(w, h, format);
    Raw raw = ReadRaw(page);
    for (uint8_t& b : raw.bytes) b = rng() % 5 == 0 ? uint8_t(rng()) : uint8_t(90 + rng() % 40);
    WriteRaw(page, raw);
    return page;
}

// A gray page from rows of levels.
IMG_PAGE GrayPage(std::initializer_list<std::initializer_list<uint8_t>> rows) {
    IMG_PAGE page = NewPage(uint32_t(rows.begin()->size()), uint32_t(rows.size()), IMG_PIXFMT_GRAY8);
    Raw raw = ReadRaw(page);
    uint32_t y = 0;
    for (const auto& row : rows) std::copy(row.begin(), row.end(), raw.Row(y++));
    WriteRaw(page, raw);
    return page;
}

IMG_PAGE FlatGrayPage(uint32_t w, uint32_t h, uint8_t level) {
    IMG_PAGE page = NewPage(w, h, IMG_PIXFMT_GRAY8);
    Raw raw = ReadRaw(page);
    std::fill(raw.bytes.begin(), raw.bytes.end(), level);
    WriteRaw(page, raw);
    return page;
}

uint8_t Level(IMG_PAGE page, uint32_t x, uint32_t y) { return uint8_t(ReadRaw(page).Get(x, y)); }

// One call of an export with what it means in the rule's terms.
struct Call {
    const char* name;
    uint32_t radius, threshold, flags;
    IMG_RESULT Run(IMG_PAGE page) const {
        if (std::string(name) == "despeckle") return IMG_PageFilterDespeckle(page, flags);
        if (std::string(name) == "dust") return IMG_PageFilterDustScratch(page, radius, uint8_t(threshold), flags);
        return IMG_PageFilterMedian(page, radius, flags);
    }
};

}  // namespace

TEST(RankFilters, EveryExportGivesTheSortedWindowsValuesOnEveryFormat) {
    struct Size {
        uint32_t w, h;
    };
    // Single pixels, rows and columns, and radii beyond the page's size.
    const Size sizes[] = {{1, 1}, {1, 9}, {11, 1}, {6, 5}, {40, 7}};
    const Call calls[] = {
        {"median", 1, 0, 0}, {"median", 2, 0, IMG_RANK_FILTER_ALPHA}, {"median", 7, 0, 0}, {"despeckle", 1, 32, 0},
        {"despeckle", 1, 32, IMG_RANK_FILTER_ALPHA}, {"dust", 2, 10, 0}, {"dust", 3, 0, IMG_RANK_FILTER_ALPHA}, {"dust", 1, 254, 0},
    };
    std::mt19937 rng(1);
    for (uint32_t format : kFiltered)
        for (const Size& s : sizes)
            for (const Call& c : calls) {
                SCOPED_TRACE(testing::Message() << c.name << " radius " << c.radius << " flags " << c.flags << ", format "
                                                << format << ", " << s.w << " x " << s.h);
                PageHolder page;
                page.page = SpeckledPage(s.w, s.h, format, rng);
                const RankImage before = ImageOf(page);
                AsPage(page)->rec.changeFlags = 0;
                ASSERT_EQ(c.Run(page), 0);
                EXPECT_TRUE(ImageOf(page) == RankReference(before, c.radius, c.threshold, c.flags & IMG_RANK_FILTER_ALPHA));
                EXPECT_EQ(AsPage(page)->rec.changeFlags, uint32_t(IMG_CHANGE_PIXELS));
            }
}

TEST(RankFilters, TheRankIsOneBelowTheMiddleAndBordersRepeat) {
    // The centre's window holds 0 x 4 and 100 x 5: its 4th smallest is 0.
    PageHolder window;
    window.page = GrayPage({{0, 0, 0}, {0, 100, 100}, {100, 100, 100}});
    ASSERT_EQ(IMG_PageFilterMedian(window, 1, 0), 0);
    EXPECT_EQ(Level(window, 1, 1), 0);
    // A corner's window holds the corner 4 times: a white corner on black goes black, a black
    // corner on white stays black.
    PageHolder white, black;
    white.page = FlatGrayPage(5, 4, 0);
    SetPixelBytes(white, 0, 0, {255});
    black.page = FlatGrayPage(5, 4, 255);
    SetPixelBytes(black, 0, 0, {0});
    ASSERT_EQ(IMG_PageFilterMedian(white, 1, 0), 0);
    ASSERT_EQ(IMG_PageFilterMedian(black, 1, 0), 0);
    EXPECT_EQ(Level(white, 0, 0), 0);
    EXPECT_EQ(Level(black, 0, 0), 0);
    EXPECT_EQ(Level(black, 1, 1), 255);
    // A line one pixel wide goes with radius 1.
    PageHolder line;
    line.page = FlatGrayPage(9, 9, 50);
    for (uint32_t y = 0; y < 9; ++y) SetPixelBytes(line, 4, y, {255});
    ASSERT_EQ(IMG_PageFilterMedian(line, 1, 0), 0);
    const Raw flat = ReadRaw(line);
    EXPECT_TRUE(std::all_of(flat.bytes.begin(), flat.bytes.end(), [](uint8_t v) { return v == 50; }));
}

TEST(RankFilters, ThresholdsSpareValuesCloseToTheRank) {
    // Despeckle: 32 from the ground stays, a lone white pixel on black goes.
    PageHolder within, speck;
    within.page = FlatGrayPage(5, 5, 100);
    SetPixelBytes(within, 2, 2, {132});
    SetPixelBytes(within, 0, 4, {68});
    speck.page = FlatGrayPage(5, 5, 0);
    SetPixelBytes(speck, 2, 2, {255});
    const Raw withinBefore = ReadRaw(within);
    ASSERT_EQ(IMG_PageFilterDespeckle(within, 0), 0);
    ASSERT_EQ(IMG_PageFilterDespeckle(speck, 0), 0);
    EXPECT_TRUE(ReadRaw(within) == withinBefore);
    EXPECT_EQ(Level(speck, 2, 2), 0);
    // One more than 32 is replaced.
    SetPixelBytes(within, 2, 2, {133});
    ASSERT_EQ(IMG_PageFilterDespeckle(within, 0), 0);
    EXPECT_EQ(Level(within, 2, 2), 100);
    // Threshold 255 changes nothing, whatever the pixels.
    std::mt19937 rng(2);
    for (uint32_t format : kFiltered) {
        PageHolder page;
        page.page = SpeckledPage(17, 6, format, rng);
        const Raw before = FillRandom(page, rng);
        ASSERT_EQ(IMG_PageFilterDustScratch(page, 2, 255, IMG_RANK_FILTER_ALPHA), 0);
        EXPECT_TRUE(ReadRaw(page) == before) << "format " << format;
    }
}

TEST(RankFilters, AlphaIsFilteredOnlyWhenAsked) {
    std::mt19937 rng(3);
    for (uint32_t format : {IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGRA32}) {
        const uint32_t bpp = BytesOf(format);
        for (uint32_t flags : {0u, uint32_t(IMG_RANK_FILTER_ALPHA)}) {
            PageHolder page;
            page.page = NewPage(12, 8, format);
            FillRandom(page, rng);
            const RankImage noisy = ImageOf(page);
            ASSERT_EQ(IMG_PageFilterMedian(page, 1, flags), 0);
            const RankImage after = ImageOf(page);
            uint32_t alphaChanged = 0;
            for (uint32_t i = bpp - 1; i < after.bytes.size(); i += bpp) alphaChanged += after.bytes[i] != noisy.bytes[i];
            if (flags) {
                EXPECT_GT(alphaChanged, 0u) << "format " << format;
            } else {
                EXPECT_EQ(alphaChanged, 0u) << "format " << format;
            }
            EXPECT_TRUE(after == RankReference(noisy, 1, 0, flags != 0));
        }
    }
}

TEST(RankFilters, RefusedPagesAndArgumentsLeaveThePageAlone) {
    std::mt19937 rng(4);
    PageHolder page;
    page.page = SpeckledPage(10, 6, IMG_PIXFMT_BGR24, rng);
    const Raw before = ReadRaw(page);
    for (uint32_t radius : {0u, 32768u, 0x7FFFFFFFu, UINT32_MAX}) {
        EXPECT_EQ(IMG_PageFilterMedian(page, radius, 0), IMG_E_INVALID_ARG) << "radius " << radius;
        EXPECT_EQ(IMG_PageFilterDustScratch(page, radius, 10, 0), IMG_E_INVALID_ARG) << "radius " << radius;
    }
    EXPECT_EQ(IMG_PageFilterMedian(nullptr, 1, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageFilterDespeckle(nullptr, 0), IMG_E_INVALID_ARG);
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(IMG_PageFilterDustScratch(reinterpret_cast<IMG_PAGE>(notAPage), 1, 0, 0), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageFilterMedian(page, 1, 0), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageFilterMedian(page, 0, 0), IMG_E_PAGE_NOT_DECODED) << "the page is tested before the radius";
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageFilterDespeckle(page, 0), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(ReadRaw(page) == before);
    // Indexed and vector pages.
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8}) {
        PageHolder indexed;
        indexed.page = NewPage(8, 4, format);
        const Raw pixels = FillRandom(indexed, rng);
        EXPECT_EQ(IMG_PageFilterMedian(indexed, 1, 0), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_EQ(IMG_PageFilterDespeckle(indexed, 0), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_EQ(IMG_PageFilterDustScratch(indexed, 0, 0, 0), IMG_E_INVALID_PAGE_FORMAT) << "the format before the radius";
        EXPECT_TRUE(ReadRaw(indexed) == pixels);
    }
    PageHolder vector(8, 6, IMG_PIXFMT_BGR24, 0);
    FormatRecord& rec = AsPage(vector)->rec;
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    rec.format = IMG_PIXFMT_VECTOR;
    rec.header.biBitCount = 0;
    EXPECT_EQ(IMG_PageFilterMedian(vector, 1, 0), IMG_E_INVALID_PAGE_FORMAT);
}

TEST(RankFilters, FormatQueries) {
    struct Case {
        uint32_t format;
        IMG_RESULT status;
        uint32_t named;
    };
    const Case cases[] = {
        {3, 0, 3}, {4, 0, 4}, {5, 0, 5}, {6, 0, 6}, {1, IMG_W_CONVERSION_NEEDED, 5}, {2, IMG_W_CONVERSION_NEEDED, 5},
        {0, IMG_W_CONVERSION_NEEDED, 6}, {7, IMG_W_CONVERSION_NEEDED, 6}, {IMG_PIXFMT_VECTOR, IMG_W_CONVERSION_NEEDED, 6},
        {65535, IMG_W_CONVERSION_NEEDED, 6}, {65536, IMG_E_INVALID_ARG, 65536},
    };
    for (const Case& c : cases)
        for (int which = 0; which < 3; ++which) {
            uint32_t query = c.format;
            const IMG_PAGE page = reinterpret_cast<IMG_PAGE>(&query);
            // A query is answered before the radius is looked at.
            const IMG_RESULT r = which == 0   ? IMG_PageFilterMedian(page, 0, 0)
                                 : which == 1 ? IMG_PageFilterDespeckle(page, 0)
                                              : IMG_PageFilterDustScratch(page, UINT32_MAX, 0, 0);
            EXPECT_EQ(r, c.status) << "format " << c.format << ", export " << which;
            EXPECT_EQ(query, c.named) << "format " << c.format << ", export " << which;
        }
}

TEST(RankFilters, ProgressCountsTheCopyThenTheRowsAndStopsAfterAnyTick) {
    std::mt19937 rng(5);
    const uint32_t w = 9, h = 6;
    for (uint32_t radius : {1u, 2u, 5u}) {
        PageHolder source;
        source.page = SpeckledPage(w, h, IMG_PIXFMT_BGR24, rng);
        const RankImage before = ImageOf(source), filtered = RankReference(before, radius, 0, false);
        // Units: a copied row and a padding row 1 each, a filtered row 2r + 1; steps of q units.
        const uint32_t units = (2 * radius + 2) * h + 2 * radius, q = (units + h + 2 * radius - 1) / (h + 2 * radius);
        const uint32_t ticks = h + 2 * radius + h;
        {
            PageHolder page;
            ASSERT_EQ(IMG_PageClone(source, &page.page, nullptr), 0);
            ProgressLog log;
            log.Attach(page);
            ASSERT_EQ(IMG_PageFilterMedian(page, radius, 0), 0);
            EXPECT_EQ(log.starts, 1u);
            EXPECT_EQ(log.steps, units / q) << "radius " << radius;
            EXPECT_EQ(log.ticks, ticks) << "radius " << radius;
            EXPECT_EQ(log.finishes, 1u);
        }
        // A stop during the copy changes nothing; a stop after a row's tick keeps the rows done.
        for (uint32_t stop = 1; stop <= ticks; ++stop) {
            SCOPED_TRACE(testing::Message() << "radius " << radius << ", stop at tick " << stop);
            PageHolder page;
            ASSERT_EQ(IMG_PageClone(source, &page.page, nullptr), 0);
            ProgressLog log;
            log.stopAfter = stop;
            log.Attach(page);
            ASSERT_EQ(IMG_PageFilterMedian(page, radius, 0), IMG_E_CANCELLED);
            EXPECT_EQ(log.ticks, stop);
            EXPECT_EQ(log.finishes, 1u);
            const uint32_t done = stop > h + 2 * radius ? stop - (h + 2 * radius) : 0;
            RankImage want = before;
            std::copy(filtered.bytes.begin(), filtered.bytes.begin() + ptrdiff_t(done * w * 3), want.bytes.begin());
            EXPECT_TRUE(ImageOf(page) == want);
        }
    }
}

TEST(RankFilters, MemoryShortageLeavesThePageAndLeaksNothing) {
    SwapFolder swap;
    std::mt19937 rng(6);
    // Radius 6 goes through the padded copy, the others through rows kept in memory.
    const Call calls[] = {{"median", 1, 0, 0}, {"dust", 3, 8, 0}, {"median", 6, 0, 0},
                          {"despeckle", 1, 32, IMG_RANK_FILTER_ALPHA}};
    for (bool onDisk : {false, true})
        for (const Call& c : calls) {
            SCOPED_TRACE(testing::Message() << c.name << (onDisk ? ", swapped" : ""));
            // A copy on disk that finds no memory for its file says so as the system would.
            ShortageOptions options;
            if (onDisk) options.statuses = {IMG_E_OUT_OF_MEMORY, IMG_WIN32_STATUS(8)};
            for (AllocationFailures runs(options); runs.Next();) {
                PageHolder page;
                page.page = SpeckledPage(onDisk ? 600 : 30, onDisk ? 30 : 9, IMG_PIXFMT_BGRA32, rng);
                if (onDisk) swap.Swap(page);
                const RankImage before = ImageOf(page);
                if (runs.Run([&] { return c.Run(page); }) < 0) {
                    EXPECT_TRUE(ImageOf(page) == before);
                } else {
                    EXPECT_TRUE(ImageOf(page) == RankReference(before, c.radius, c.threshold, c.flags != 0));
                }
            }
        }
}

TEST(RankFilters, PagesInSwapFilesFilterThroughTheirWindows) {
    // 1000 pixels of 3 bytes: a 64 KiB window holds 21 rows of the copy with radius 10, not the
    // 23 that radius 11 needs. The copy follows the page to disk.
    SwapFolder swap;
    std::mt19937 rng(7);
    for (uint32_t radius : {1u, 3u, 10u}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        PageHolder page, inMemory;
        page.page = SpeckledPage(1000, 24, IMG_PIXFMT_BGR24, rng);
        ASSERT_EQ(IMG_PageClone(page, &inMemory.page, nullptr), 0);
        swap.Swap(page);
        const RankImage before = ImageOf(page);
        ASSERT_EQ(IMG_PageFilterDustScratch(page, radius, 4, 0), 0);
        ASSERT_EQ(IMG_PageFilterDustScratch(inMemory, radius, 4, 0), 0);
        EXPECT_FALSE(SwapFolder::InMemory(page));
        // The sorted windows of the widest radius cost too much under the sanitizers; the page in
        // memory, held to them by the other tests, stands in for them there.
        EXPECT_TRUE(ImageOf(page) == ImageOf(inMemory));
        if (radius < 10) {
            EXPECT_TRUE(ImageOf(page) == RankReference(before, radius, 4, false));
        }
    }
    PageHolder page;
    page.page = SpeckledPage(1000, 24, IMG_PIXFMT_BGR24, rng);
    swap.Swap(page);
    const RankImage before = ImageOf(page);
    EXPECT_EQ(IMG_PageFilterMedian(page, 11, 0), IMG_E_UNAVAILABLE);
    EXPECT_TRUE(ImageOf(page) == before);
    EXPECT_EQ(swap.folder.CountFilesInUse("vlm"), 1) << "the copy's swap file is gone";
}
