// test_deskew.cpp: IMG_PageDeskew finds the tilt of drawn lines, and turns the page back exactly
// as IMG_PageFreeRotate turns it by the angle the plain search finds; blank, noisy and thin
// pages, formats and their queries, statuses, memory shortage, progress and cancellation.
#include "deskew_reference.h"
#include "memory_shortage.h"
#include "rotation_util.h"

#include <set>

#include "core/pixel_format.h"

namespace {

// The page's own gray copy, as the conversion to 8-bit gray makes it.
GrayPixels GrayCopy(IMG_PAGE page) {
    PageHolder gray;
    EXPECT_EQ(IMG_PageClone(page, &gray.page, nullptr), 0);
    EXPECT_EQ(IMG_PageConvertToFormat(gray, IMG_PIXFMT_GRAY8), 0);
    const Raw raw = ReadRaw(gray);
    return GrayPixels{raw.width, raw.height, raw.bytes};
}

// A page of the format showing the gray pixels: indexed pages through a gray palette, colour
// pages tinted so that the channels differ, alpha varying.
IMG_PAGE PageOf(const GrayPixels& g, uint32_t format) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(g.w, g.h, format, 0, &page), 0);
    if (format == IMG_PIXFMT_INDEXED8) {
        MakeGrayRamp(AsPage(page)->rec.palette);
        AsPage(page)->rec.header.biClrUsed = 256;
    }
    const uint32_t bytes = BytesOf(format);
    WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) {
        const uint8_t v = g.v[size_t(y) * g.w + x];
        const uint8_t channels[4] = {v, uint8_t(v / 2 + 60), uint8_t(255 - v / 3), uint8_t(128 + (x + y) % 100)};
        if (bytes <= 2) {
            p[0] = v;
            if (bytes == 2) p[1] = channels[3];
        } else {
            std::memcpy(p, channels, bytes);
        }
    });
    AsPage(page)->rec.changeFlags = 0;
    return page;
}

// Colour arguments every format resolves: indexed and gray pages name the index or level
// (mode 1) with the alpha in use, colour pages the colour itself.
uint32_t ColourFor(uint32_t format) { return format <= IMG_PIXFMT_GRAYALPHA16 ? 0x8000002Bu : 0x7F1040C0u; }
uint32_t FlagsFor(uint32_t format) { return format <= IMG_PIXFMT_GRAYALPHA16 ? 5u : 4u; }

// Deskews the page and checks it against its twin turned by the negated angle the plain search
// finds on the page's gray copy (or left alone, when that angle is 0). Returns the angle.
double ExpectTurnedBack(IMG_PAGE page, uint32_t interpolation) {
    uint32_t format = 0;
    EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
    const double angle = ReferenceSkew(GrayCopy(page));
    PageHolder twin;
    EXPECT_EQ(IMG_PageClone(page, &twin.page, nullptr), 0);
    // The finder answers the same angle and leaves the page as it was.
    const PageState before(page);
    double reported = -99;
    EXPECT_EQ(IMG_PageFindSkewAngle(page, &reported), 0);
    EXPECT_EQ(reported, angle);
    EXPECT_TRUE(PageState(page) == before);
    EXPECT_EQ(IMG_PageDeskew(page, ColourFor(format), interpolation, FlagsFor(format)), 0);
    if (angle == 0) {
        EXPECT_TRUE(PageState(page) == before);
        EXPECT_EQ(ChangeFlags(page), 0u);
        return angle;
    }
    EXPECT_EQ(IMG_PageFreeRotate(twin, -angle, ColourFor(format), interpolation, FlagsFor(format)), 0);
    const Raw got = ReadRaw(page), want = ReadRaw(twin);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(ChangeFlags(page) & 3u, 3u);
    EXPECT_EQ(AsPage(page)->rec.PaletteCount(), AsPage(twin)->rec.PaletteCount());
    return angle;
}

// Lines drawn at one tilt shift by a row over 1 / tan of a column; angles closer than that to
// the tilt sum the same, so the search is as fine as its last half step or the page's width.
double Resolution(uint32_t w) { return std::atan(1.0 / w) * 180 / 3.14159265358979323846 + 0.015625; }

}  // namespace

TEST(Deskew, TiltedLinesAreFoundAndTurnedBack) {
    const double tilts[] = {5, -3.2, 12.3, -27.6, 0.8, -0.65, 29.7, 17.05};
    const uint32_t w = 320, h = 90;
    for (double tilt : tilts) {
        SCOPED_TRACE(testing::Message() << tilt << " degrees");
        double found[2] = {};
        for (int light = 0; light < 2; ++light) {
            // Dark text on white and white text on black.
            PageHolder page;
            page.page = PageOf(TiltedLines(w, h, tilt, 11, light ? 20 : 250, light ? 250 : 20), IMG_PIXFMT_GRAY8);
            found[light] = ExpectTurnedBack(page, 0);
            EXPECT_NEAR(found[light], tilt, Resolution(w));
        }
        EXPECT_EQ(found[0], found[1]);
    }
}

TEST(Deskew, EveryFormatTurnsLikeTheFreeRotation) {
    const GrayPixels lines = TiltedLines(150, 70, 7.5, 9, 30, 235);
    for (uint32_t format = IMG_PIXFMT_INDEXED8; format <= IMG_PIXFMT_BGRA32; ++format)
        for (uint32_t interpolation : {0u, 1u}) {
            if (format == IMG_PIXFMT_INDEXED8 && interpolation) continue;
            SCOPED_TRACE(testing::Message() << "format " << format << ", interpolation " << interpolation);
            PageHolder page;
            page.page = PageOf(lines, format);
            EXPECT_NEAR(ExpectTurnedBack(page, interpolation), 7.5, Resolution(150));
            uint32_t w = 0, h = 0;
            ASSERT_EQ(IMG_PageGetSize(page, &w, &h), 0);
            EXPECT_GT(w, 150u);  // the canvas grows to the turned page's bounding box
            EXPECT_GT(h, 70u);
        }
}

TEST(Deskew, BlankNoisyAndThinPages) {
    struct Case {
        uint32_t w, h;
        int level;  // every pixel this gray level; -1: noise
    };
    const Case cases[] = {{64, 48, 0},  {64, 48, 255}, {64, 48, 100}, {64, 48, 200}, {1, 1, -1}, {1, 1, 77},
                          {64, 48, -1}, {200, 1, -1},  {200, 1, 90},  {1, 60, -1},   {2, 2, -1}};
    std::mt19937 rng(31);
    for (const Case& c : cases)
        for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24}) {
            SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", level " << c.level << ", format " << format);
            GrayPixels g{c.w, c.h, std::vector<uint8_t>(size_t(c.w) * c.h)};
            for (uint8_t& v : g.v) v = c.level >= 0 ? uint8_t(c.level) : uint8_t(rng());
            PageHolder page;
            page.page = PageOf(g, format);
            const double angle = ExpectTurnedBack(page, 1);
            // A blank page holds no lines, whatever its level: it stays as it is.
            if (c.level >= 0 && format == IMG_PIXFMT_GRAY8) {
                EXPECT_EQ(angle, 0.0);
            }
        }
}

TEST(Deskew, StatusesFormatsAndQueries) {
    PageHolder page;
    page.page = PageOf(TiltedLines(40, 30, 4, 6, 0, 255), IMG_PIXFMT_BGR24);
    const PageState before(page);
    EXPECT_EQ(IMG_PageDeskew(page, 0, 2, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageDeskew(nullptr, 0, 0, 0), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageDeskew(page, 0, 0, 0), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageDeskew(page, 0, 0, 0), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(PageState(page) == before);
    // The angle finder checks as the deskew does, and needs somewhere to put the angle.
    double angle = 0;
    EXPECT_EQ(IMG_PageFindSkewAngle(nullptr, &angle), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageFindSkewAngle(page, nullptr), IMG_E_INVALID_ARG);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageFindSkewAngle(page, &angle), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    PageHolder mono(8, 8, IMG_PIXFMT_INDEXED1, 0);
    EXPECT_EQ(IMG_PageFindSkewAngle(mono, &angle), IMG_E_INVALID_PAGE_FORMAT);

    // A colour the rule cannot resolve: a non-gray colour for a gray page, an index an indexed
    // page's palette lacks (mode 1), a colour a full palette has no room for (mode 3).
    PageHolder gray, indexed;
    gray.page = PageOf(TiltedLines(40, 30, 4, 6, 0, 255), IMG_PIXFMT_GRAY8);
    indexed.page = PageOf(TiltedLines(40, 30, 4, 6, 0, 255), IMG_PIXFMT_INDEXED8);
    for (auto [target, colour, flags] : {std::tuple{gray.page, 0x00123456u, 0u}, std::tuple{indexed.page, 0x00FEDCBAu, 3u}}) {
        const PageState untouched(target);
        EXPECT_EQ(IMG_PageDeskew(target, colour, 0, flags), IMG_E_INVALID_COLOR);
        EXPECT_TRUE(PageState(target) == untouched);
    }

    PageHolder bits(8, 8, IMG_PIXFMT_INDEXED1, 0);
    EXPECT_EQ(IMG_PageDeskew(bits, 0, 0, 1), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageDeskew(bits, 0, 1, 1), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageDeskew(indexed, 0, 1, 1), IMG_E_INVALID_PAGE_FORMAT);

    struct Query {
        uint32_t format, interpolation;
        IMG_RESULT status;
        uint32_t named;
    };
    const Query queries[] = {{1, 0, IMG_W_CONVERSION_NEEDED, 2}, {1, 1, IMG_W_CONVERSION_NEEDED, 5}, {2, 0, 0, 2},
                             {2, 1, IMG_W_CONVERSION_NEEDED, 5}, {3, 1, 0, 3}, {4, 0, 0, 4}, {5, 1, 0, 5}, {6, 0, 0, 6},
                             {IMG_PIXFMT_VECTOR, 0, IMG_W_CONVERSION_NEEDED, 2}};
    for (const Query& q : queries) {
        uint32_t word = q.format;
        EXPECT_EQ(IMG_PageDeskew(reinterpret_cast<IMG_PAGE>(&word), 0, q.interpolation, 0), q.status) << "format " << q.format;
        EXPECT_EQ(word, q.named) << "format " << q.format;
    }
}

TEST(Deskew, MemoryShortageLeavesThePageAndLeaksNothing) {
    const GrayPixels lines = TiltedLines(60, 40, -6, 7, 10, 240);
    for (uint32_t format : {IMG_PIXFMT_INDEXED8, IMG_PIXFMT_BGRA32}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        PageHolder want;
        want.page = PageOf(lines, format);
        ExpectTurnedBack(want, 0);
        for (AllocationFailures runs({.shortage = Shortage::FromThenOn}); runs.Next();) {
            PageHolder page;
            page.page = PageOf(lines, format);
            if (format == IMG_PIXFMT_INDEXED8) AsPage(page)->rec.header.biClrUsed = 250;
            const PageState before(page);
            // Mode 3 appends a colour to the indexed page: it must not count when the call fails.
            const uint32_t colour = format == IMG_PIXFMT_INDEXED8 ? 0x00ABCDEFu : ColourFor(format);
            const uint32_t flags = format == IMG_PIXFMT_INDEXED8 ? 3u : FlagsFor(format);
            if (runs.Run([&] { return IMG_PageDeskew(page, colour, 0, flags); }) < 0) {
                EXPECT_TRUE(PageState(page) == before);
            } else if (format != IMG_PIXFMT_INDEXED8) {
                EXPECT_TRUE(ReadRaw(page) == ReadRaw(want));
            }
        }
    }
}

namespace {

// Every progress event of a page's callback, and a stop asked for at one of them.
struct ProgressTrace {
    std::vector<uint32_t> values;
    uint32_t starts = 0, finishes = 0, range = 0, stopAt = UINT32_MAX;
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user) {
        auto* t = reinterpret_cast<ProgressTrace*>(user);
        if (event == 1) ++t->starts, t->range = value;
        if (event == 3) ++t->finishes;
        if (event != 2) return 1;
        t->values.push_back(value);
        return t->values.size() == t->stopAt ? 0 : 1;
    }
    void Attach(IMG_PAGE page) { EXPECT_EQ(IMG_PageSetCallback(page, Callback, reinterpret_cast<int64_t>(this)), 0); }
};

}  // namespace

TEST(Deskew, ProgressRunsThroughEverySearchPassAndTheTurn) {
    // The conversion, the sum, the inversion, 61 coarse and 12 refining scores and the turn are
    // one step each of 77: every step's start is reported as its share of the range.
    for (uint8_t paper : {uint8_t(240), uint8_t(15)}) {
        SCOPED_TRACE(testing::Message() << "paper " << int(paper));
        PageHolder page;
        page.page = PageOf(TiltedLines(50, 9, 3, 4, uint8_t(255 - paper), paper), IMG_PIXFMT_BGR24);
        ProgressTrace trace;
        trace.Attach(page);
        ASSERT_EQ(IMG_PageDeskew(page, 0, 1, 0), 0);
        EXPECT_EQ(trace.starts, 1u);
        EXPECT_EQ(trace.finishes, 1u);
        ASSERT_GT(trace.range, 0u);
        EXPECT_TRUE(std::is_sorted(trace.values.begin(), trace.values.end()));
        ASSERT_FALSE(trace.values.empty());
        EXPECT_EQ(trace.values.back(), trace.range);
        const std::set<uint32_t> seen(trace.values.begin(), trace.values.end());
        for (uint32_t step = 0; step < 77; ++step)
            EXPECT_TRUE(seen.count(uint32_t(uint64_t(step) * trace.range / 77))) << "step " << step;
    }
}

TEST(Deskew, CancelledAtAnyScanLeavesThePage) {
    // A stop asked for at each progress event in turn: every one up to the last row of the last
    // score cancels and leaves the page; after it only the turn's step and its one tile (its
    // ticks do not stop) remain, and the page is turned.
    const GrayPixels lines = TiltedLines(24, 6, -4, 3, 0, 255);
    PageHolder want;
    want.page = PageOf(lines, IMG_PIXFMT_GRAY8);
    ExpectTurnedBack(want, 1);
    uint32_t firstSuccess = 0;
    for (uint32_t stopAt = 1;; ++stopAt) {
        SCOPED_TRACE(testing::Message() << "stop at event " << stopAt);
        LeakCheck leaks;
        PageHolder page;
        page.page = PageOf(lines, IMG_PIXFMT_GRAY8);
        const PageState before(page);
        ProgressTrace trace;
        trace.stopAt = stopAt;
        trace.Attach(page);
        const IMG_RESULT r = IMG_PageDeskew(page, 0x8000002Bu, 1, 5);
        EXPECT_EQ(trace.finishes, 1u);
        if (r == IMG_E_CANCELLED) {
            EXPECT_EQ(firstSuccess, 0u) << "cancelled after a later stop got through";
            EXPECT_TRUE(PageState(page) == before);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_TRUE(ReadRaw(page) == ReadRaw(want));
        if (!firstSuccess) firstSuccess = stopAt;
        if (stopAt > trace.values.size()) {
            EXPECT_EQ(trace.values.size() + 1 - firstSuccess, 2u);
            break;
        }
    }
}
