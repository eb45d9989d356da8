// test_scale_exports.cpp: the scaling exports' checks and statuses, format queries, vector pages,
// progress and cancellation, memory running short at each allocation, swap-file pages, and sizes
// no frame buffer can hold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geometry_util.h"
#include "memory_shortage.h"
#include "scale_reference.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

IMG_PAGE AsQuery(uint32_t* format) { return reinterpret_cast<IMG_PAGE>(format); }


// A vector page's SetVectorSize, remembering what it was asked.
struct FakeVector {
    static inline uint32_t width = 0, height = 0, calls = 0;
    static IMG_RESULT SetSize(FormatRecord* rec, uint32_t w, uint32_t h) {
        ++calls, width = w, height = h;
        rec->header.biWidth = int32_t(w), rec->header.biHeight = int32_t(h);
        return 0x00000005;  // a success of the module's own, handed on as it is
    }
};

// Turns a page into a decoded vector page with the given operations.
void MakeVector(IMG_PAGE page, const VectorPageOps* ops) {
    FormatRecord& rec = AsPage(page)->rec;
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    rec.format = IMG_PIXFMT_VECTOR;
    rec.header.biBitCount = 0;
    rec.vectorOps = ops;
}

}  // namespace

TEST(PageScale, RefusalsLeaveThePageAsItWas) {
    PageHolder page(6, 4, IMG_PIXFMT_BGR24, 0x123456);
    PaintPhoto(page);
    const PageSnapshot before(page);
    struct Refusal {
        IMG_PAGE page;
        uint32_t w, h, method;
        IMG_RESULT status;
    } refusals[] = {
        {page, 3, 3, 3, IMG_E_INVALID_ARG},        {page, 3, 3, 0xFFFFFFFFu, IMG_E_INVALID_ARG},
        {page, 0, 3, 0, IMG_E_INVALID_ARG},        {page, 3, 0, 1, IMG_E_INVALID_ARG},
        {nullptr, 3, 3, 0, IMG_E_INVALID_ARG},
        // Sizes whose frame buffer overflows 32 bits a row, 64 bits in all, or any rectangle.
        {page, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, IMG_E_OUT_OF_MEMORY},
        {page, 0x80000000u, 1, 1, IMG_E_OUT_OF_MEMORY},
        {page, 0x7FFFFFFFu, 0x7FFFFFFFu, 2, IMG_E_OUT_OF_MEMORY},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << r.w << " x " << r.h << " method " << r.method);
        LeakCheck leaks;
        EXPECT_EQ(IMG_PageScale(r.page, r.w, r.h, r.method), r.status);
        EXPECT_TRUE(PageSnapshot(page) == before);
    }
    // Its own size: success at once, the very same frame buffer.
    EXPECT_EQ(IMG_PageScale(page, 6, 4, 2), 0);
    EXPECT_TRUE(PageSnapshot(page) == before);

    // The page states come first, then the format.
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageScale(page, 3, 3, 0), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageScale(page, 3, 3, 0), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(PageSnapshot(page) == before);

    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8}) {
        PageHolder indexed(6, 4, format, 0);
        const PageSnapshot kept(indexed);
        EXPECT_EQ(IMG_PageScale(indexed, 3, 3, 1), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_EQ(IMG_PageScale(indexed, 3, 3, 2), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_TRUE(PageSnapshot(indexed) == kept);
    }
}

TEST(PageScale, EveryFormatTakesItsNewSize) {
    // Nearest neighbour on every raster format, the weighted methods on gray and colour, down to
    // one pixel and out to one row and one column; indexed pages keep palette and indices.
    std::mt19937 rng(3);
    for (uint32_t format = 1; format <= 6; ++format)
        for (uint32_t method = 0; method <= 2; ++method) {
            if (format <= 2 && method) continue;
            for (auto [w, h, nw, nh] : {std::array<uint32_t, 4>{7, 5, 3, 11}, {1, 1, 5, 3}, {1, 9, 1, 4}, {9, 1, 1, 1}}) {
                SCOPED_TRACE(testing::Message() << "format " << format << " method " << method << " " << w << " x " << h
                                                << " -> " << nw << " x " << nh);
                PageHolder page(w, h, format, 0);
                const Raw s = FillRandom(page, rng);
                if (format <= 2) SetRandomPalette(page, rng);
                const std::vector<RGBQUAD> pal = PaletteOf(page);
                ASSERT_EQ(IMG_PageScale(page, nw, nh, method), 0);
                uint32_t gw = 0, gh = 0;
                ASSERT_EQ(IMG_PageGetSize(page, &gw, &gh), 0);
                EXPECT_EQ(gw, nw);
                EXPECT_EQ(gh, nh);
                EXPECT_EQ(PaletteOf(page).size(), pal.size());
                std::vector<uint8_t> got;
                const Raw d = ReadRaw(page);
                for (uint32_t y = 0; y < nh; ++y)
                    for (uint32_t x = 0; x < nw; ++x) {
                        if (format == 1)
                            got.push_back(uint8_t((d.Row(y)[x / 8] >> (7 - x % 8)) & 1));
                        else
                            got.insert(got.end(), d.Row(y) + x * BytesOf(format), d.Row(y) + (x + 1) * BytesOf(format));
                    }
                EXPECT_EQ(got, scale_ref::Scale(s, pal, 0, 0, w, h, format, nw, nh, method));
            }
        }
}

TEST(PageScale, VectorPagesAreGivenTheirSizeByTheirFormat) {
    VectorPageOps ops{};
    ops.size = 80;
    ops.SetVectorSize = FakeVector::SetSize;
    PageHolder page(6, 4, IMG_PIXFMT_BGR24, 0);
    MakeVector(page, &ops);
    FakeVector::calls = 0;
    EXPECT_EQ(IMG_PageScale(page, 6, 4, 0), 0);  // its own size: not asked
    EXPECT_EQ(FakeVector::calls, 0u);
    EXPECT_EQ(IMG_PageScale(page, 30, 20, 2), 0x00000005);
    EXPECT_EQ(FakeVector::calls, 1u);
    EXPECT_EQ(FakeVector::width, 30u);
    EXPECT_EQ(FakeVector::height, 20u);
    ops.SetVectorSize = nullptr;
    EXPECT_EQ(IMG_PageScale(page, 3, 2, 0), IMG_E_NO_HANDLER);
    MakeVector(page, nullptr);
    EXPECT_EQ(IMG_PageScale(page, 3, 2, 0), IMG_E_UNAVAILABLE);
    // A vector page has no pixels to resample from or into.
    PageHolder raster(6, 4, IMG_PIXFMT_BGR24, 0);
    EXPECT_EQ(IMG_PageScaleFrom(raster, nullptr, page, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageScaleFrom(page, nullptr, raster, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
}

TEST(PageScale, FormatQueries) {
    struct Query {
        uint32_t format, method;
        IMG_RESULT status;
        uint32_t named;
    } queries[] = {
        {1, 0, 0, 1}, {2, 0, 0, 2}, {3, 0, 0, 3}, {6, 0, 0, 6}, {4, 1, 0, 4}, {5, 2, 0, 5},
        {1, 1, IMG_W_CONVERSION_NEEDED, 5}, {2, 2, IMG_W_CONVERSION_NEEDED, 5},
        {IMG_PIXFMT_VECTOR, 1, 0, IMG_PIXFMT_VECTOR},
    };
    for (const Query& q : queries) {
        uint32_t f = q.format;
        EXPECT_EQ(IMG_PageScale(AsQuery(&f), 3, 3, q.method), q.status) << q.format << " method " << q.method;
        EXPECT_EQ(f, q.named) << q.format << " method " << q.method;
    }
    uint32_t f = 5;
    EXPECT_EQ(IMG_PageScale(AsQuery(&f), 3, 3, 3), IMG_E_INVALID_ARG);
}

TEST(ScaleFrom, FormatQueriesNameEachRolesFormat) {
    struct Query {
        uint32_t dst, src, method;
        uint32_t needDst, needSrc;  // as named when the pair has no scaler
    } queries[] = {
        // Nearest neighbour keeps indices: a 1-bit destination needs the source's format, an
        // 8-bit indexed one an 8-bit indexed source.
        {1, 1, 0, 1, 1}, {1, 5, 0, 5, 5}, {1, 4, 0, 4, 4}, {2, 2, 0, 2, 2}, {2, 1, 0, 2, 2},
        {2, 3, 0, 5, 3}, {2, 5, 0, 5, 5}, {2, 4, 0, 6, 4}, {2, 6, 0, 6, 6},
        // The weighted methods have no indexed destinations.
        {1, 1, 1, 5, 1}, {1, 2, 2, 5, 2}, {2, 3, 1, 5, 3}, {2, 5, 2, 5, 5}, {1, 4, 1, 6, 4}, {2, 6, 2, 6, 6},
        // Gray and colour destinations take every source, with every method.
        {3, 1, 1, 3, 1}, {4, 2, 2, 4, 2}, {5, 6, 1, 5, 6}, {6, 3, 2, 6, 3}, {4, 4, 1, 4, 4}, {3, 6, 0, 3, 6},
    };
    for (const Query& q : queries) {
        SCOPED_TRACE(testing::Message() << q.src << " -> " << q.dst << " method " << q.method);
        const bool works = q.needDst == q.dst && q.needSrc == q.src;
        uint32_t d = q.dst, s = q.src;
        EXPECT_EQ(IMG_PageScaleFromF(AsQuery(&d), nullptr, AsQuery(&s), 0, 0, 1, 1, q.method),
                  works ? 0 : IMG_W_CONVERSION_NEEDED);
        EXPECT_EQ(d, q.needDst);
        EXPECT_EQ(s, q.needSrc);
        // With one side a page only the other is written.
        PageHolder page(2, 2, q.src, 0);
        d = q.dst;
        EXPECT_EQ(IMG_PageScaleFrom(AsQuery(&d), nullptr, page, nullptr, q.method), works ? 0 : IMG_W_CONVERSION_NEEDED);
        EXPECT_EQ(d, q.needDst);
    }
}

TEST(ScaleFrom, RectanglesAndStatuses) {
    PageHolder src(8, 6, IMG_PIXFMT_BGR24, 0), dst(5, 5, IMG_PIXFMT_BGR24, 0x0000FF);
    PaintPhoto(src);
    const PageSnapshot before(dst);
    const RECT inside{1, 1, 4, 4};
    struct Refusal {
        const RECT* rect;
        double l, t, r, b;
        uint32_t method;
    } refusals[] = {
        {nullptr, -0.5, 0, 8, 6, 0},   {nullptr, 0, 0, 8.5, 6, 1},  {nullptr, 0, -1, 8, 6, 2},
        {nullptr, 0, 0, 8, 6.25, 0},   {nullptr, 3, 0, 3, 6, 1},    {nullptr, 4, 0, 2, 6, 1},
        {nullptr, 0, 2, 8, 2, 2},      {nullptr, kNaN, 0, 8, 6, 0}, {nullptr, 0, 0, kInf, 6, 1},
        {nullptr, 0, -kInf, 8, 6, 2},  {nullptr, 0, 0, 8, kNaN, 0}, {nullptr, -1e300, 0, 1e300, 6, 1},
        {nullptr, 0, 0, 8, 6, 3},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(testing::Message() << r.l << ", " << r.t << ", " << r.r << ", " << r.b);
        EXPECT_EQ(IMG_PageScaleFromF(dst, r.rect, src, r.l, r.t, r.r, r.b, r.method), IMG_E_INVALID_ARG);
    }
    for (const RECT& bad : {RECT{0, 0, 0, 5}, RECT{0, 2, 5, 2}, RECT{-1, 0, 3, 3}, RECT{0, 0, 6, 5}, RECT{0, 0, 5, 6}})
        EXPECT_EQ(IMG_PageScaleFrom(dst, &bad, src, nullptr, 1), IMG_E_INVALID_ARG);
    const RECT outsideSource{0, 0, 9, 6};
    EXPECT_EQ(IMG_PageScaleFrom(dst, nullptr, src, &outsideSource, 1), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageScaleFrom(nullptr, nullptr, src, nullptr, 1), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageScaleFrom(dst, nullptr, nullptr, nullptr, 1), IMG_E_INVALID_ARG);
    AsPage(src)->rec.decodeIndex = 0;
    int dc = 0;
    AsPage(dst)->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageScaleFrom(dst, nullptr, src, nullptr, 1), IMG_E_PAGE_NOT_DECODED);  // the source first
    AsPage(src)->rec.decodeIndex = -1;
    EXPECT_EQ(IMG_PageScaleFrom(dst, nullptr, src, nullptr, 1), IMG_E_PAGE_DC_IN_USE);
    AsPage(dst)->dcState.dc = nullptr;
    EXPECT_TRUE(PageSnapshot(dst) == before);

    // A rounding step outside the page is taken back in by (destination + source size) x 1e-15
    // on each axis; anything more is refused, above.
    for (uint32_t method : {0u, 1u, 2u}) {
        const double l = -1e-16, t = -1e-16, r = 8 + 1e-15, b = 6 + 1e-15;
        ASSERT_EQ(IMG_PageScaleFromF(dst, nullptr, src, l, t, r, b, method), 0);
        const Raw nudged = ReadRaw(dst);
        ASSERT_EQ(IMG_PageScaleFromF(dst, nullptr, src, l + 13e-15, t + 11e-15, r - 13e-15, b - 11e-15, method), 0);
        EXPECT_TRUE(ReadRaw(dst) == nudged) << "method " << method;
    }

    // A destination rectangle with its corners swapped is the same rectangle.
    const RECT swapped{4, 4, 1, 1};
    EXPECT_EQ(IMG_PageScaleFrom(dst, &swapped, src, nullptr, 2), 0);
    const Raw viaSwapped = ReadRaw(dst);
    EXPECT_EQ(IMG_PageScaleFrom(dst, &inside, src, nullptr, 2), 0);
    EXPECT_TRUE(ReadRaw(dst) == viaSwapped);
}

TEST(ScaleFrom, WithinOnePageOnlyWhereTheRectanglesDoNotMeet) {
    PageHolder page(12, 6, IMG_PIXFMT_BGRA32, 0);
    PaintPhoto(page);
    const Raw before = ReadRaw(page);
    const RECT left{0, 0, 6, 6}, right{6, 0, 12, 3}, overlapping{5, 0, 9, 6};
    EXPECT_EQ(IMG_PageScaleFrom(page, &overlapping, page, &left, 1), IMG_E_INVALID_ARG);
    // A fractional source whose integer extent reaches into the destination meets it too.
    EXPECT_EQ(IMG_PageScaleFromF(page, &right, page, 0, 0, 6.5, 6, 1), IMG_E_INVALID_ARG);
    EXPECT_TRUE(ReadRaw(page) == before);
    for (uint32_t method : {0u, 1u, 2u}) {
        WriteRaw(page, before);
        ASSERT_EQ(IMG_PageScaleFrom(page, &right, page, &left, method), 0);
        EXPECT_EQ(CountDifferencesOutside(ReadRaw(page), before, right), 0u);
        PageHolder copy(12, 6, IMG_PIXFMT_BGRA32, 0), target(12, 6, IMG_PIXFMT_BGRA32, 0);
        WriteRaw(copy, before);
        ASSERT_EQ(IMG_PageScaleFrom(target, &right, copy, &left, method), 0);
        const Raw expected = ReadRaw(target), got = ReadRaw(page);
        for (uint32_t y = 0; y < 3; ++y)
            EXPECT_EQ(0, std::memcmp(got.Row(y) + 24, expected.Row(y) + 24, 24)) << "row " << y;
    }
}

TEST(ScaleFrom, OneBitDestinationsKeepTheBitsBesideTheRectangle) {
    PageHolder src(5, 3, IMG_PIXFMT_INDEXED1, 0), dst(16, 2, IMG_PIXFMT_INDEXED1, 0);
    WritePixels(src, [](uint32_t, uint32_t, uint8_t* p) { *p = 0; });
    WritePixels(dst, [](uint32_t, uint32_t, uint8_t* p) { *p = 0xFF; });
    const RECT rect{3, 0, 13, 2};
    ASSERT_EQ(IMG_PageScaleFrom(dst, &rect, src, nullptr, 0), 0);
    EXPECT_EQ(RowBytes(dst), (std::vector<uint8_t>{0xE0, 0x07, 0xE0, 0x07}));
}

TEST(ScaleFrom, ProgressTicksOncePerRowAndAStopCancels) {
    for (uint32_t method : {0u, 1u, 2u}) {
        PageHolder src(9, 9, IMG_PIXFMT_BGR24, 0), dst(4, 7, IMG_PIXFMT_BGR24, 0);
        PaintPhoto(src);
        ProgressLog progress;
        ASSERT_EQ(IMG_PageSetCallback(dst, ProgressLog::Callback, int64_t(intptr_t(&progress))), 0);
        ASSERT_EQ(IMG_PageScaleFrom(dst, nullptr, src, nullptr, method), 0);
        EXPECT_EQ(progress.starts, 1u);
        EXPECT_EQ(progress.ticks, 7u);
        EXPECT_EQ(progress.finishes, 1u);

        // IMG_PageScale reports through the page's own callback, and a stop leaves it unchanged.
        ProgressLog stop;
        stop.stopAfter = 3;
        ASSERT_EQ(IMG_PageSetCallback(src, ProgressLog::Callback, int64_t(intptr_t(&stop))), 0);
        const PageSnapshot before(src);
        LeakCheck leaks;
        EXPECT_EQ(IMG_PageScale(src, 5, 6, method), IMG_E_CANCELLED);
        EXPECT_EQ(stop.ticks, 3u);
        EXPECT_EQ(stop.finishes, 1u);
        EXPECT_TRUE(PageSnapshot(src) == before);
    }
}

TEST(PageScale, MemoryShortageLeavesThePageAndLeaksNothing) {
    for (uint32_t method : {0u, 1u, 2u})
        for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGRA32}) {
            if (format == IMG_PIXFMT_INDEXED1 && method) continue;
            SCOPED_TRACE(testing::Message() << "format " << format << " method " << method);
            // Past successes: a frame buffer that memory will not take goes to a swap file.
            AllocationFailures runs(ShortageOptions{.pastSuccesses = true});
            while (runs.Next()) {
                PageHolder page(21, 9, format, 0);
                PaintPhoto(page);
                const PageSnapshot before(page);
                if (runs.Run([&] { return IMG_PageScale(page, 8, 13, method); }) < 0) {
                    EXPECT_TRUE(PageSnapshot(page) == before);
                }
            }
            EXPECT_GE(runs.FailedRuns(), 3) << "the frame buffer and the tables each allocate";
        }
    // The rectangle export with a conversion, which needs the adapter's buffers as well.
    for (uint32_t method : {0u, 1u, 2u}) {
        AllocationFailures runs;
        while (runs.Next()) {
            PageHolder src(21, 9, IMG_PIXFMT_INDEXED8, 0), dst(8, 13, IMG_PIXFMT_BGRA32, 0);
            PaintPhoto(src);
            const PageSnapshot before(dst);
            if (runs.Run([&] { return IMG_PageScaleFrom(dst, nullptr, src, nullptr, method); }) < 0) {
                EXPECT_TRUE(PageSnapshot(dst) == before);
            }
        }
        EXPECT_GE(runs.FailedRuns(), 3) << "the tables and the adapter's buffers each allocate";
    }
}

TEST(PageScale, SwapFilePagesScaleInBandsToTheSameBytes) {
    // Pages held in swap files with the smallest window: neither page is ever mapped whole.
    TempFolder folder;
    const auto wide = folder.Wide();
    for (uint32_t method : {0u, 1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "method " << method);
        PageHolder memory(700, 150, IMG_PIXFMT_BGR24, 0), swapped(700, 150, IMG_PIXFMT_BGR24, 0);
        PaintPhoto(memory);
        WriteRaw(swapped, ReadRaw(memory));
        ASSERT_EQ(IMG_PageSetSwapParamsW(swapped, wide.c_str(), 0x10000, 0, 1), 0);
        ASSERT_EQ(IMG_PageSwapToDisk(swapped, 1), 0);
        ASSERT_EQ(IMG_PageScale(memory, 333, 401, method), 0);
        ASSERT_EQ(IMG_PageScale(swapped, 333, 401, method), 0);
        uint32_t inMemory = 1;
        ASSERT_EQ(IMG_PageIsInMemory(swapped, &inMemory), 0);
        EXPECT_EQ(inMemory, 0u);
        EXPECT_TRUE(ReadRaw(swapped) == ReadRaw(memory));
    }
}
