// test_convert.cpp: whole-page conversion between the raster formats, gray conversion in place,
// the gray test, vector sources, and the checks and failure paths of these exports.
#include <vector>

#include "convert_util.h"
#include "memory_shortage.h"
#include "core/api_frame.h"
#include "core/guards.h"

namespace {

// One pixel written in a source format, and what each target must hold for it.
struct Source {
    // The table in the first test gives raw format codes: 1 is a 1-bit index, 2 an index byte, 3
    // gray, 4 gray then alpha, 5 is B, G, R and 6 is B, G, R, A.
    uint32_t format;
    std::vector<uint8_t> bytes;  // the first pixel (1-bit: its byte)
};

// The caller owns the returned page. Creation is checked with EXPECT because gtest's ASSERT macros
// can only be used in functions that return void.
IMG_PAGE OnePixel(const Source& s) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(1, 1, s.format, 0, &page), 0);
    WritePixels(page, [&](uint32_t, uint32_t, uint8_t* p) { std::memcpy(p, s.bytes.data(), s.bytes.size()); });
    return page;
}

}  // namespace

// Each row builds a fresh 1 x 1 page, converts it in place and checks the reported format, the
// pixel bytes and the palette the target format must carry.
TEST(ConvertToFormat, EveryDirectCaseByTheTable) {
    // Y(R 30, G 20, B 10) = (306*30 + 601*20 + 117*10) >> 10 = 21.
    const RGBQUAD entry{10, 20, 30, 0};
    struct Case {
        Source source;
        uint32_t target;
        // Pixel bytes in memory order. For the indexed target this is the index itself, so a set
        // 1-bit pixel (0x80) becomes index 1.
        std::vector<uint8_t> expect;
    } cases[] = {
        {{5, {10, 20, 30}}, 3, {21}},
        {{5, {10, 20, 30}}, 4, {21, 255}},
        {{5, {10, 20, 30}}, 6, {10, 20, 30, 255}},
        {{6, {10, 20, 30, 7}}, 5, {10, 20, 30}},
        {{6, {10, 20, 30, 7}}, 4, {21, 7}},
        {{6, {10, 20, 30, 7}}, 3, {21}},
        {{4, {99, 7}}, 6, {99, 99, 99, 7}},
        {{4, {99, 7}}, 5, {99, 99, 99}},
        {{4, {99, 7}}, 3, {99}},
        {{3, {99}}, 4, {99, 255}},
        {{3, {99}}, 6, {99, 99, 99, 255}},
        {{2, {3}}, 5, {10, 20, 30}},
        {{2, {3}}, 6, {10, 20, 30, 255}},
        {{2, {3}}, 3, {21}},
        {{2, {3}}, 4, {21, 255}},
        {{1, {0x80}}, 6, {10, 20, 30, 255}},
        {{1, {0x80}}, 3, {21}},
        {{1, {0x80}}, 4, {21, 255}},
        {{1, {0x80}}, 2, {1}},
    };
    for (const Case& c : cases) {
        PageHolder page;
        page.page = OnePixel(c.source);
        // The entry goes where the indexed sources point: index 1 for the 1-bit byte 0x80, index 3
        // for the 8-bit byte 3. The call is made for the other sources too and must succeed there,
        // although their expected bytes come from the pixel alone.
        ASSERT_EQ(IMG_PageSetPaletteItem(page, reinterpret_cast<const uint32_t*>(&entry),
                                         c.source.format == 1 ? 1 : 3),
                  0);
        ASSERT_EQ(IMG_PageConvertToFormat(page, c.target), 0) << c.source.format << " -> " << c.target;
        uint32_t format = 0;
        IMG_PageGetFormat(page, &format);
        EXPECT_EQ(format, c.target);
        EXPECT_EQ(RowBytes(page), c.expect) << c.source.format << " -> " << c.target;
        const std::vector<RGBQUAD> palette = PaletteOf(page);
        if (c.target == 3 || c.target == 4) {
            ASSERT_EQ(palette.size(), 256u);
            // Gray targets carry a full ramp in which entry i has i in all three channels, so
            // level 21 is 0x151515.
            for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(Rgb(palette[i]), i * 0x010101u);
        } else if (c.target == 2) {
            ASSERT_EQ(palette.size(), 2u);  // the two source entries
            EXPECT_EQ(Rgb(palette[1]), Rgb(entry));
        } else {
            EXPECT_TRUE(palette.empty());
        }
    }
}

TEST(ConvertToFormat, GrayIsExactForEveryLevelFromBothColourFormats) {
    // Rows wide enough for the four-at-a-time path, with every level of each channel against
    // the others at both ends and in between, and a width that leaves a tail.
    for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t width : {256u, 259u}) {
            PageHolder page(width, 4, format, 0);
            WritePixels(page, [](uint32_t x, uint32_t y, uint8_t* p) {
                // Blue runs through all levels in every row. Green is 0, 255, 7x and 255 - x in
                // rows 0 to 3, while red is 255 - x, except in row 2, where it is 255. At width
                // 259 the byte wraps, so the last three pixels repeat levels 0, 1 and 2.
                const uint8_t v = uint8_t(x), other[4] = {0, 255, uint8_t(x * 7), uint8_t(255 - x)};
                p[0] = v, p[1] = other[y], p[2] = uint8_t(y % 2 ? 255 - v : other[3 - y]);
            });
            // The conversion replaces the pixels in place, so the source bytes must be copied
            // first to compute the expected gray from them.
            const std::vector<uint8_t> before = RowBytes(page);
            const uint32_t n = format == IMG_PIXFMT_BGR24 ? 3 : 4;
            ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_GRAY8), 0);
            const std::vector<uint8_t> gray = RowBytes(page);
            // This has to stop the test on failure, because the loop below indexes the old bytes
            // by the new size.
            ASSERT_EQ(gray.size() * n, before.size());
            // The product sum is truncated, not rounded, and the comparison is exact: B 10, G 20,
            // R 30 sum to 22370, and 22370 / 1024 = 21.8 gives 21.
            for (size_t i = 0; i < gray.size(); ++i)
                ASSERT_EQ(gray[i], (306 * before[n * i + 2] + 601 * before[n * i + 1] + 117 * before[n * i]) >> 10)
                    << "format " << format << ", width " << width << ", pixel " << i;
        }
}

TEST(ConvertToFormat, WholeRowsOfWidePagesAndOddWidths) {
    // Rows wider than one pixel catch strides; odd widths catch the packing of 1-bit rows.
    for (uint32_t width : {1u, 9u, 33u}) {
        PageHolder page(width, 3, IMG_PIXFMT_BGRA32, 0);
        PaintPhoto(page, width);
        const std::vector<uint8_t> original = RowBytes(page);
        ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_BGR24), 0);
        ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_BGRA32), 0);
        std::vector<uint8_t> back = RowBytes(page);
        ASSERT_EQ(back.size(), original.size());
        // The 24-bit step drops alpha, so every fourth byte must come back as 255, while the
        // colour bytes survive the round trip unchanged.
        for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], i % 4 == 3 ? 255 : original[i]) << i;

        PageHolder colour(width, 2, IMG_PIXFMT_BGR24, 0);
        PaintPhoto(colour, width + 7);
        const std::vector<uint8_t> bgr = RowBytes(colour);
        ASSERT_EQ(IMG_PageConvertToFormat(colour, IMG_PIXFMT_GRAY8), 0);
        const std::vector<uint8_t> y = RowBytes(colour);
        ASSERT_EQ(y.size() * 3, bgr.size());
        for (size_t i = 0; i < y.size(); ++i)
            EXPECT_EQ(y[i], (306 * bgr[3 * i + 2] + 601 * bgr[3 * i + 1] + 117 * bgr[3 * i]) >> 10) << i;

        PageHolder bits(width, 2, IMG_PIXFMT_INDEXED1, 0);
        // The leftmost pixel is the top bit of its byte. Pixel x = 9 in row 0 sets 0x80 >> 1 =
        // 0x40 in the second byte. The OR keeps the bits already set for neighbours in the same
        // byte, and relies on the page starting out zeroed.
        WritePixels(bits, [](uint32_t x, uint32_t y, uint8_t* p) {
            if ((x + y) % 3 == 0) *p |= uint8_t(0x80u >> (x & 7));
        });
        // With black and white entries a set bit must become exactly 255: the weights 306 + 601 +
        // 117 add up to 1024, so white loses nothing in the shift.
        const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        ASSERT_EQ(IMG_PageSetPalette(bits, bw, 2), 0);
        ASSERT_EQ(IMG_PageConvertToFormat(bits, IMG_PIXFMT_GRAY8), 0);
        const std::vector<uint8_t> gray = RowBytes(bits);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < width; ++x)
                EXPECT_EQ(gray[y * width + x], (x + y) % 3 == 0 ? 255 : 0) << x << "," << y;
    }
}

// Converting to the format the page already has succeeds and changes nothing. Refused targets, bad
// handles and blocked page states must leave the page just as untouched, which the snapshot
// confirms at the end.
TEST(ConvertToFormat, OwnFormatAndChecks) {
    PageHolder page(3, 2, IMG_PIXFMT_INDEXED8, 0);
    WritePixels(page, [](uint32_t x, uint32_t y, uint8_t* p) { *p = uint8_t(x * 40 + y); });
    const PageSnapshot before(page);
    EXPECT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_INDEXED8), 0);
    EXPECT_TRUE(PageSnapshot(page) == before);

    EXPECT_EQ(IMG_PageConvertToFormat(page, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageConvertToFormat(page, 7), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_VECTOR), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageConvertToFormat(nullptr, 5), IMG_E_INVALID_ARG);
    // Memory whose first word is neither a page nor a format code must be refused by looking at
    // that word.
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(IMG_PageConvertToFormat(reinterpret_cast<IMG_PAGE>(notAPage), 5), IMG_E_INVALID_ARG);

    // The page states come before the pixel format in every export of the family.
    CorePage* p = AsPage(page);
    // An index of 0 makes the page count as not yet decoded, and -1 puts it back. The null
    // arguments below do not matter, since the state is reported first.
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageConvertToFormat(page, 5), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageToGrayscale(page, nullptr), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageIsGrayscale(page, nullptr), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageReduceColors(page, 16, nullptr, 1), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageOptimizePalette(page), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    // Any non-null pointer marks the DC as in use. It points to a local, so it is cleared again
    // before the page is compared and released.
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageConvertToFormat(page, 5), IMG_E_PAGE_DC_IN_USE);
    EXPECT_EQ(IMG_PageReduceColors(page, 16, nullptr, 1), IMG_E_PAGE_DC_IN_USE);
    EXPECT_EQ(IMG_PageOptimizePalette(page), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(PageSnapshot(page) == before);
}

TEST(ConvertToFormat, MemoryShortageLeavesThePageAndLeaksNothing) {
    // Every allocation of each path fails once in turn; the first run that gets through ends
    // the loop.
    for (uint32_t target : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_INDEXED1}) {
        PageHolder page(40, 7, IMG_PIXFMT_BGR24, 0);
        PaintPhoto(page);
        // One snapshot serves all attempts: a failed run must leave the page unchanged, and the
        // next run converts that same page again.
        const PageSnapshot before(page);
        // Leaks are counted on the failed runs only: the successful one's new frame buffer keeps
        // its lock bookkeeping.
        SCOPED_TRACE(target);
        // Starting from an error means the final check can pass only if a conversion really ran
        // and succeeded.
        IMG_RESULT r = IMG_E_OUT_OF_MEMORY;
        // The first lambda is the attempt and keeps its latest result in r. The second compares
        // the page with the snapshot after a failed attempt.
        ForEachFailedAllocation([&] { return r = IMG_PageConvertToFormat(page, target); },
                                [&](IMG_RESULT) { EXPECT_TRUE(PageSnapshot(page) == before); });
        EXPECT_EQ(r, 0);
    }
}

namespace {

// Progress callback state, reached through the integer user value, which carries the address of
// the object. The object must therefore stay alive while the conversion runs.
struct CancelAt {
    // The default -1 never equals the count, which starts at 0, so a default object only counts
    // events.
    int stopAt = -1;  // the progress event to answer 0 to
    int seen = 0;
    static int32_t Callback(uint32_t event, uint32_t, int64_t user) {
        auto* self = reinterpret_cast<CancelAt*>(intptr_t(user));
        if (event != IMG_EVENT_PROGRESS) return 1;
        // The count is compared before it is raised. With stopAt 2, the first two progress events
        // get 1, the third gets 0 and later ones get 1 again, so the stop is requested just once.
        return self->seen++ == self->stopAt ? 0 : 1;
    }
};

}  // namespace

// A first run counts the progress events. The conversion is then repeated once for each of them on
// a new, identically painted page, with a stop requested at that event.
TEST(ConvertToFormat, CancellingAnyTickOfTheAnalysisLeavesThePage) {
    // Stop requests during the scans and the reduction cancel; the row pass cannot be stopped,
    // so a stop there still ends in a converted page.
    struct Case {
        uint32_t source, target;
    } cases[] = {{IMG_PIXFMT_BGR24, IMG_PIXFMT_INDEXED8}, {IMG_PIXFMT_GRAY8, IMG_PIXFMT_INDEXED1}};
    for (const Case& c : cases) {
        PageHolder counting(24, 5, c.source, 0);
        PaintPhoto(counting);
        CancelAt count;
        IMG_PageSetCallback(counting, CancelAt::Callback, int64_t(intptr_t(&count)));
        ASSERT_EQ(IMG_PageConvertToFormat(counting, c.target), 0);
        ASSERT_GT(count.seen, 5);
        bool cancelledSome = false, completedSome = false;
        // The counting run must take the same path as these runs for k to name the same event,
        // hence the same size, format and painting.
        for (int k = 0; k < count.seen; ++k) {
            PageHolder page(24, 5, c.source, 0);
            PaintPhoto(page);
            const PageSnapshot before(page);
            LeakCheck leaks;
            CancelAt cancel{k};
            IMG_PageSetCallback(page, CancelAt::Callback, int64_t(intptr_t(&cancel)));
            IMG_RESULT r = IMG_PageConvertToFormat(page, c.target);
            if (r == IMG_E_CANCELLED) {
                cancelledSome = true;
                EXPECT_TRUE(PageSnapshot(page) == before) << "tick " << k;
            } else {
                EXPECT_EQ(r, 0) << "tick " << k;
                completedSome = true;
            }
        }
        // Both outcomes must occur. Otherwise the loop would have checked only the cancelled or
        // only the completed branch.
        EXPECT_TRUE(cancelledSome && completedSome);
    }
}

TEST(ToGrayscale, InPlaceInsideTheClippedRectangle) {
    PageHolder page(4, 3, IMG_PIXFMT_BGRA32, 0);
    // Alpha holds the pixel's own number, 0 to 11, so an alpha byte that is altered or moved shows
    // up.
    WritePixels(page, [](uint32_t x, uint32_t y, uint8_t* p) { p[0] = 10, p[1] = 20, p[2] = 30, p[3] = uint8_t(x + 4 * y); });
    // Right and bottom lie beyond the 4 x 3 page. Clipping leaves columns 2 to 3 and rows 1 to 2,
    // four pixels in all.
    const RECT partly{2, 1, 10, 10};
    ASSERT_EQ(IMG_PageToGrayscale(page, &partly), 0);
    const std::vector<uint8_t> px = RowBytes(page);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint8_t* p = &px[(y * 4 + x) * 4];
            const bool inside = x >= 2 && y >= 1;
            EXPECT_EQ(p[0], inside ? 21 : 10);
            EXPECT_EQ(p[1], inside ? 21 : 20);
            EXPECT_EQ(p[2], inside ? 21 : 30);
            EXPECT_EQ(p[3], x + 4 * y);  // alpha untouched
        }
    const PageSnapshot before(page);
    // The left edge 5 is past the width 4, so nothing remains after clipping. That counts as
    // success, not as an error.
    const RECT outside{5, 0, 9, 3};
    EXPECT_EQ(IMG_PageToGrayscale(page, &outside), 0);
    EXPECT_TRUE(PageSnapshot(page) == before);

    PageHolder indexed(2, 1, IMG_PIXFMT_INDEXED8, 0);
    // The rectangle starts at column 2 and misses this 2 x 1 page altogether, yet the page still
    // becomes GRAY8: an indexed page changes format as a whole.
    ASSERT_EQ(IMG_PageToGrayscale(indexed, &partly), 0);  // whole page, rect ignored
    uint32_t format = 0;
    IMG_PageGetFormat(indexed, &format);
    EXPECT_EQ(format, IMG_PIXFMT_GRAY8);

    // Instead of a page, the handle may point to a format code. The call then overwrites the code
    // with the format the operation would need: a vector code becomes BGRA32 with a warning, while
    // gray with alpha stays as it is and returns 0.
    uint32_t query = IMG_PIXFMT_VECTOR;
    EXPECT_EQ(IMG_PageToGrayscale(reinterpret_cast<IMG_PAGE>(&query), nullptr), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(query, IMG_PIXFMT_BGRA32);
    query = IMG_PIXFMT_GRAYALPHA16;
    EXPECT_EQ(IMG_PageToGrayscale(reinterpret_cast<IMG_PAGE>(&query), nullptr), 0);
    EXPECT_EQ(query, IMG_PIXFMT_GRAYALPHA16);
}

TEST(IsGrayscale, PalettesAndPixels) {
    // Starting from 7, which is neither answer, shows that the result is really written.
    uint32_t gray = 7;
    PageHolder indexed(2, 2, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> ramp(16);
    for (uint32_t i = 0; i < 16; ++i) ramp[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    ASSERT_EQ(IMG_PageSetPalette(indexed, ramp.data(), 16), 0);
    ASSERT_EQ(IMG_PageIsGrayscale(indexed, &gray), 0);
    EXPECT_EQ(gray, 1u);
    // Entries past the palette count are examined too.
    const uint32_t colour = 0x00102030u;
    // No pixels are written on this page, so the answer changes because of the palette alone,
    // whether or not a pixel uses entry 200.
    ASSERT_EQ(IMG_PageSetPaletteItem(indexed, &colour, 200), 0);
    ASSERT_EQ(IMG_PageIsGrayscale(indexed, &gray), 0);
    EXPECT_EQ(gray, 0u);

    PageHolder rgb(5, 4, IMG_PIXFMT_BGR24, 0x00404040u);
    ASSERT_EQ(IMG_PageIsGrayscale(rgb, &gray), 0);
    EXPECT_EQ(gray, 1u);
    // The result pointer is optional: null still returns success.
    EXPECT_EQ(IMG_PageIsGrayscale(rgb, nullptr), 0);
    // Only the green of the very last pixel changes, from 0x40 to 0x41. The test must therefore
    // look at every pixel and tolerate no difference between channels.
    WritePixels(rgb, [](uint32_t x, uint32_t y, uint8_t* p) {
        if (x == 4 && y == 3) p[1] = 0x41;
    });
    ASSERT_EQ(IMG_PageIsGrayscale(rgb, &gray), 0);
    EXPECT_EQ(gray, 0u);

    PageHolder ga(1, 1, IMG_PIXFMT_GRAYALPHA16, 0);
    ASSERT_EQ(IMG_PageIsGrayscale(ga, &gray), 0);
    EXPECT_EQ(gray, 1u);
    EXPECT_EQ(IMG_PageIsGrayscale(nullptr, &gray), IMG_E_INVALID_ARG);
}

// ---- Vector sources -------------------------------------------------------------------------

namespace {

// A vector renderer that records its use. The counters are static because the callbacks are plain
// functions without a user argument, so each case has to reset them before it starts.
struct FakeVector {
    static int released;
    static uint32_t rendered;  // formats rendered into, one bit each
    static IMG_RESULT Release(FormatRecord*) {
        ++released;
        return 0;
    }
    // Paints the background colour with a diagonal of pure red.
    static IMG_RESULT Paint(FormatRecord*, FormatRecord* target, uint32_t background, DCallback* progress) {
        rendered |= 1u << target->format;
        // Whole bytes per pixel, 1 for gray up to 4 with alpha, so the painter serves targets of
        // at least 8 bits.
        const uint32_t w = target->Width(), h = target->Height(), n = target->Bpp() / 8;
        ProgressScope scope(progress, h, w);
        for (uint32_t y = 0; y < h; ++y) {
            RowLock lock(target->frameBuffer, y, DLOCK_WRITE);
            if (lock.status() < 0) return lock.status();
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = lock.get() + x * n;
                // Colours here keep red in the low byte and blue in the third, so 0x0000FF is pure
                // red and is stored as the bytes 0, 0, 255.
                const uint32_t c = x == y ? 0x0000FFu : background;
                if (n >= 3) p[0] = uint8_t(c >> 16), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c);
                if (n == 4) p[3] = 255;
                // Red gives 306 * 255 >> 10 = 76. The 255 is fixed rather than taken from the
                // background argument, which fits the white background that MakeVector sets.
                if (n <= 2) p[0] = x == y ? 76 : 255;  // the luminance of red and of white
                if (n == 2) p[1] = 255;
            }
            scope.Tick(1);
        }
        return 0;
    }
};
int FakeVector::released = 0;
uint32_t FakeVector::rendered = 0;

// The initialisers go by position. The same painter fills both render slots, so whichever one the
// conversion calls is recorded in the same counters.
const VectorPageOps kFakeOps = {80, 0, FakeVector::Release, nullptr, nullptr, nullptr, nullptr,
                                FakeVector::Paint, FakeVector::Paint, nullptr, nullptr};

// A page that looks like a decoded vector page of 6 x 4.
void MakeVector(IMG_PAGE page, const VectorPageOps* ops) {
    // The raster page loses its frame buffer and takes the vector format and operations. The
    // header keeps its width and height, which later give the render target its size. The pointer
    // is cleared after the delete so that nothing frees the buffer again.
    FormatRecord& rec = AsPage(page)->rec;
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    rec.format = IMG_PIXFMT_VECTOR;
    rec.header.biBitCount = 0;
    rec.vectorOps = ops;
    rec.bgColour = 0x00FFFFFFu;
}

}  // namespace

// Checks which format a vector page is rendered into on the way to each target, and that the
// vector data is released once the page has become a raster.
TEST(ConvertToFormat, VectorPagesRenderThenConvert) {
    struct Case {
        uint32_t target;
        // Format code the painter should see. BGRA32 and GRAY8 are rendered directly, while both
        // indexed targets are rendered as 24-bit colour first and then reduced.
        uint32_t renderedInto;
    } cases[] = {{IMG_PIXFMT_BGRA32, 6}, {IMG_PIXFMT_GRAY8, 3}, {IMG_PIXFMT_INDEXED8, 5}, {IMG_PIXFMT_INDEXED1, 5}};
    for (const Case& c : cases) {
        PageHolder page(6, 4, IMG_PIXFMT_BGR24, 0);
        MakeVector(page, &kFakeOps);
        FakeVector::released = 0;
        FakeVector::rendered = 0;
        uint32_t gray = 7;
        EXPECT_EQ(IMG_PageIsGrayscale(page, &gray), 0);
        EXPECT_EQ(gray, 0u);
        EXPECT_EQ(IMG_PageToGrayscale(page, nullptr), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_EQ(IMG_PageReduceColors(page, 16, nullptr, 1), IMG_E_INVALID_PAGE_FORMAT);
        ASSERT_EQ(IMG_PageConvertToFormat(page, c.target), 0);
        // The mask must match exactly, for example 1 << 5 = 0x20 for an indexed target. Nothing
        // else may have been rendered into since the reset, including by the gray test and the
        // refused calls above.
        EXPECT_EQ(FakeVector::rendered, 1u << c.renderedInto);
        // Exactly one release, with the operations pointer cleared, so that the finished raster
        // page no longer refers to the vector data.
        EXPECT_EQ(FakeVector::released, 1);
        EXPECT_EQ(AsPage(page)->rec.vectorOps, nullptr);
        uint32_t format = 0;
        IMG_PageGetFormat(page, &format);
        ASSERT_EQ(format, c.target);
        // Pixel (1, 1) is on the red diagonal and (2, 1) is background. In gray, red is 76 = 0x4C
        // in each channel. The indexed targets can hold both colours exactly, because the picture
        // has only two.
        EXPECT_EQ(Pixel(page, 1, 1) & 0xFFFFFF, c.target == IMG_PIXFMT_GRAY8 ? 0x4C4C4Cu : 0x0000FFu);
        EXPECT_EQ(Pixel(page, 2, 1) & 0xFFFFFF, 0xFFFFFFu);
    }
    // A vector page without a renderer stays as it was.
    VectorPageOps noRender{};
    noRender.size = 80;
    noRender.ReleaseVector = FakeVector::Release;
    // The page is declared after the operations table it points to, so it is destroyed first,
    // while the table still exists.
    PageHolder page(6, 4, IMG_PIXFMT_BGR24, 0);
    MakeVector(page, &noRender);
    LeakCheck leaks;
    // One target needs rendering followed by reduction, the other rendering alone. Both must fail
    // the same way and leave the page a vector page.
    EXPECT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_INDEXED8), IMG_E_UNAVAILABLE);
    EXPECT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_BGR24), IMG_E_UNAVAILABLE);
    EXPECT_EQ(AsPage(page)->rec.format, IMG_PIXFMT_VECTOR);
}
