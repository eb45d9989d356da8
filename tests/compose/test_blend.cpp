// test_blend.cpp: blending through the export: the modes' results at their edges, every mode on
// every format it takes within its clipped rectangle, mode 0 as placing, modes out of range,
// clipping and refused origins, a page blended onto itself, swap-file pages, progress, the
// format query, the checks, and memory running short.
#include <random>

#include "blend_reference.h"
#include "compose_util.h"
#include "memory_shortage.h"

namespace {

// What the blend must leave: every destination byte of the rectangle whose source pixel lies
// inside the source is op(d, s); everything else stays.
Raw ExpectedBlend(Raw dst, const Raw& src, RECT r, uint32_t srcX, uint32_t srcY, uint32_t mode) {
    const uint32_t bytes = BytesOf(dst.format);
    for (int64_t y = std::max<int64_t>(r.top, 0); y < std::min<int64_t>(r.bottom, dst.height); ++y)
        for (int64_t x = std::max<int64_t>(r.left, 0); x < std::min<int64_t>(r.right, dst.width); ++x) {
            const int64_t sx = int64_t(srcX) + (x - r.left), sy = int64_t(srcY) + (y - r.top);
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
            for (uint32_t k = 0; k < bytes; ++k) {
                uint8_t& d = dst.Row(uint32_t(y))[x * bytes + k];
                d = BlendReference(mode, d, src.Row(uint32_t(sy))[sx * bytes + k]);
            }
        }
    return dst;
}

IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    FillRandom(page, rng);
    return page;
}

IMG_RESULT BlendAndCheck(IMG_PAGE dst, IMG_PAGE src, RECT r, uint32_t srcX, uint32_t srcY, uint32_t mode) {
    const Raw want = ExpectedBlend(ReadRaw(dst), ReadRaw(src), r, srcX, srcY, mode);
    const IMG_RESULT status = IMG_PageBlend(dst, &r, src, srcX, srcY, mode, 0);
    EXPECT_TRUE(ReadRaw(dst) == want) << "mode " << mode << ", rect " << r.left << "," << r.top << "," << r.right << ","
                                      << r.bottom << " from " << int32_t(srcX) << "," << int32_t(srcY);
    return status;
}

}  // namespace

TEST(Blend, ModesAtTheirEdges) {
    struct Case {
        uint32_t mode;
        uint8_t d, s, want;
    } cases[] = {
        {1, 255, 255, 255}, {1, 128, 128, 64},  {1, 0, 255, 0},                          // multiply
        {2, 0, 0, 0},       {2, 128, 128, 192}, {2, 255, 3, 255},                        // screen
        {3, 10, 200, 10},   {3, 200, 10, 10},                                            // darken
        {4, 0, 255, 255},   {4, 100, 100, 164}, {4, 200, 100, 255},                      // dodge
        {5, 255, 0, 0},     {5, 100, 200, 58},  {5, 255, 1, 255},                        // burn: -197.6 truncates to -197
        {6, 255, 255, 0},   {6, 100, 200, 144}, {6, 0, 77, 77},                          // exclusion
        {7, 128, 100, 101}, {7, 127, 100, 99},                                           // overlay: by d
        {8, 100, 128, 101}, {8, 100, 127, 99},                                           // hard light: by s
        {9, 0, 255, 255},   {9, 255, 0, 0},     {9, 128, 128, 128}, {9, 64, 192, 168},   // soft light
        {10, 0xF0, 0x3C, 0xCC},
    };
    for (const Case& c : cases) {
        PageHolder dst(1, 1, IMG_PIXFMT_GRAY8, 0), src(1, 1, IMG_PIXFMT_GRAY8, 0);
        Raw d = ReadRaw(dst), s = ReadRaw(src);
        d.Row(0)[0] = c.d, s.Row(0)[0] = c.s;
        WriteRaw(dst, d);
        WriteRaw(src, s);
        const RECT r{0, 0, 1, 1};
        ASSERT_EQ(IMG_PageBlend(dst, &r, src, 0, 0, c.mode, 0), 0);
        EXPECT_EQ(ReadRaw(dst).Row(0)[0], c.want) << "mode " << c.mode << " d " << int(c.d) << " s " << int(c.s);
    }
    // Alpha bytes are blended by the same rule as colours.
    PageHolder dst(1, 1, IMG_PIXFMT_BGRA32, 0x80808080), src(1, 1, IMG_PIXFMT_BGRA32, 0x80808080);
    const RECT r{0, 0, 1, 1};
    ASSERT_EQ(IMG_PageBlend(dst, &r, src, 0, 0, IMG_BLEND_MULTIPLY, 0), 0);
    EXPECT_EQ(ReadRaw(dst).Get(0, 0), 0x40404040u);
}

TEST(Blend, EveryModeOnEveryFormatStaysInItsRectangle) {
    std::mt19937 rng(17);
    for (uint32_t format = IMG_PIXFMT_GRAY8; format <= IMG_PIXFMT_BGRA32; ++format)
        for (uint32_t mode = 1; mode <= 10; ++mode) {
            PageHolder dst, src;
            dst.page = RandomPage(13, 6, format, rng);
            src.page = RandomPage(9, 7, format, rng);
            // The rectangle reaches past the source's right edge and leaves a row and columns alone.
            EXPECT_EQ(BlendAndCheck(dst, src, RECT{2, 1, 12, 5}, 3, 2, mode), 0) << "format " << format;
        }
}

TEST(Blend, CopyModeIsPlacingWithoutFlags) {
    std::mt19937 rng(19);
    for (uint32_t format : {IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGRA32}) {
        PageHolder a, b, src;
        a.page = RandomPage(8, 6, format, rng);
        src.page = RandomPage(8, 6, format, rng);
        ASSERT_EQ(IMG_PageClone(a, &b.page, nullptr), 0);
        const RECT r{-1, 1, 6, 9};
        ASSERT_EQ(IMG_PageBlend(a, &r, src, 2, 0, IMG_BLEND_COPY, 0), 0);
        ASSERT_EQ(IMG_PagePlace(b, &r, src, 2, 0, 0), 0);
        EXPECT_TRUE(ReadRaw(a) == ReadRaw(b));  // alpha copied, not mixed
        EXPECT_FALSE(ReadRaw(a) == ReadRaw(src));
    }
}

TEST(Blend, ModesAboveTenChangeNothing) {
    std::mt19937 rng(23);
    PageHolder dst, src;
    dst.page = RandomPage(6, 6, IMG_PIXFMT_BGR24, rng);
    src.page = RandomPage(6, 6, IMG_PIXFMT_BGR24, rng);
    const Raw before = ReadRaw(dst);
    const RECT r{0, 0, 6, 6}, outside{10, 10, 20, 20};
    for (uint32_t mode : {11u, 12u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(IMG_PageBlend(dst, &r, src, 0, 0, mode, 0), IMG_E_NOT_IMPLEMENTED) << mode;
        // The mode is refused before the rectangle or the origin are looked at.
        EXPECT_EQ(IMG_PageBlend(dst, &outside, src, 0x80000000u, 0, mode, 0), IMG_E_NOT_IMPLEMENTED) << mode;
    }
    EXPECT_TRUE(ReadRaw(dst) == before);
}

TEST(Blend, ClipsToBothPagesAndRefusesNegativeOrigins) {
    struct Case {
        RECT rect;
        uint32_t srcX, srcY;
    } cases[] = {
        {{0, 0, 7, 6}, 0, 0},                                  // source smaller: cut at right and bottom
        {{-3, -2, 4, 3}, 1, 0},                                // negative edges move the origin
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0},  // huge
        {{INT32_MIN, 0, 3, 2}, 0, 0},                          // origin pushed far past the source
        {{7, 0, 9, 2}, 0, 0},                                  // wholly right of the destination
        {{-5, 0, 0, 2}, 0, 0},                                 // wholly left
        {{0, 0, 3, 3}, 6, 0},                                  // origin at the source's width
        {{0, 0, 3, 3}, 0, 5},                                  // and height
        {{0, 0, 3, 3}, 0x7FFFFFFFu, 0},                        // just below 2^31
        {{4, 4, 2, 2}, 0, 0},                                  // inverted
        {{1, 1, 1, 5}, 0, 0},                                  // empty
    };
    std::mt19937 rng(29);
    for (uint32_t mode : {IMG_BLEND_SCREEN, IMG_BLEND_COLOR_BURN})
        for (const Case& c : cases) {
            PageHolder dst, src;
            dst.page = RandomPage(7, 6, IMG_PIXFMT_BGRA32, rng);
            src.page = RandomPage(6, 5, IMG_PIXFMT_BGRA32, rng);
            EXPECT_EQ(BlendAndCheck(dst, src, c.rect, c.srcX, c.srcY, mode), 0);
        }
    PageHolder dst, src;
    dst.page = RandomPage(8, 8, IMG_PIXFMT_GRAY8, rng);
    src.page = RandomPage(8, 8, IMG_PIXFMT_GRAY8, rng);
    const Raw before = ReadRaw(dst);
    // -5 would come back to 0 once the rectangle's own -5 is taken off: refused all the same.
    const RECT r{-5, 0, 4, 4};
    for (uint32_t origin : {0xFFFFFFFBu, 0x80000000u})
        for (uint32_t mode : {IMG_BLEND_COPY, IMG_BLEND_MULTIPLY}) {
            EXPECT_EQ(IMG_PageBlend(dst, &r, src, origin, 0, mode, 0), IMG_E_INVALID_ARG);
            EXPECT_EQ(IMG_PageBlend(dst, &r, src, 0, origin, mode, 0), IMG_E_INVALID_ARG);
        }
    EXPECT_TRUE(ReadRaw(dst) == before);
}

TEST(Blend, PageOntoItselfBlendsWithItsSourceAsItWas) {
    struct Case {
        uint32_t mode;
        RECT rect;
        uint32_t srcX, srcY;
    } cases[] = {
        {IMG_BLEND_SCREEN, {2, 1, 9, 7}, 0, 0},         // down and right over its own source
        {IMG_BLEND_COLOR_DODGE, {0, 0, 7, 6}, 2, 1},    // up and left
        {IMG_BLEND_EXCLUSION, {3, 2, 9, 3}, 0, 2},      // along one row, rightwards
        {IMG_BLEND_SOFT_LIGHT, {0, 3, 9, 7}, 1, 3},     // within the same rows, leftwards
        {IMG_BLEND_XOR, {0, 0, 9, 7}, 0, 0},            // onto itself exactly
    };
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        PageHolder page;
        page.page = RandomPage(9, 7, IMG_PIXFMT_BGR24, rng);
        const Raw before = ReadRaw(page);
        const Raw want = ExpectedBlend(before, before, c.rect, c.srcX, c.srcY, c.mode);
        EXPECT_EQ(IMG_PageBlend(page, &c.rect, page, c.srcX, c.srcY, c.mode, 0), 0);
        EXPECT_TRUE(ReadRaw(page) == want) << "mode " << c.mode;
    }
}

TEST(Blend, SwapFilePagesGiveTheSameResult) {
    TempFolder folder;
    const auto wide = folder.Wide();
    std::mt19937 rng(37);
    // Above the cut-over: the table (or the vector body) walks bands of a few rows.
    for (uint32_t mode : {IMG_BLEND_OVERLAY, IMG_BLEND_COLOR_BURN}) {
        PageHolder dst, src;
        dst.page = RandomPage(300, 120, IMG_PIXFMT_BGRA32, rng);
        src.page = RandomPage(200, 180, IMG_PIXFMT_BGRA32, rng);
        const Raw want = ExpectedBlend(ReadRaw(dst), ReadRaw(src), RECT{-10, 7, 290, 115}, 5, 3, mode);
        for (IMG_PAGE p : {dst.page, src.page}) {
            ASSERT_EQ(IMG_PageSetSwapParamsW(p, wide.c_str(), 0x10000, 0, 1), 0);
            ASSERT_EQ(IMG_PageSwapToDisk(p, 1), 0);
        }
        const RECT r{-10, 7, 290, 115};
        ASSERT_EQ(IMG_PageBlend(dst, &r, src, 5, 3, mode, 0), 0);
        EXPECT_TRUE(ReadRaw(dst) == want);
    }
}

namespace {
struct Events {
    uint32_t starts = 0, steps = 0, ticks = 0, finishes = 0;
    int32_t answer = 1;
    static int32_t Record(uint32_t event, uint32_t value, int64_t user) {
        auto* e = reinterpret_cast<Events*>(user);
        if (event == IMG_EVENT_START) ++e->starts, e->steps = value;
        if (event == IMG_EVENT_PROGRESS) ++e->ticks;
        if (event == IMG_EVENT_FINISH) ++e->finishes;
        return e->answer;
    }
};
}  // namespace

TEST(Blend, ReportsRowsThroughTheDestinationAndRunsToTheEnd) {
    for (int32_t answer : {1, 0}) {
        PageHolder dst(10, 10, IMG_PIXFMT_BGR24, 0x00FFFFFF), src(10, 10, IMG_PIXFMT_BGR24, 0x00808080);
        Events onDst, onSrc;
        onDst.answer = onSrc.answer = answer;
        IMG_PageSetCallback(dst, Events::Record, reinterpret_cast<int64_t>(&onDst));
        IMG_PageSetCallback(src, Events::Record, reinterpret_cast<int64_t>(&onSrc));
        const RECT r{0, 2, 10, 9};
        ASSERT_EQ(IMG_PageBlend(dst, &r, src, 0, 0, IMG_BLEND_MULTIPLY, 0), 0);
        EXPECT_EQ(Pixel(dst, 5, 8), 0xFF808080u);  // the last row too, even when the callback said stop
        EXPECT_EQ(onDst.starts, 1u);
        EXPECT_EQ(onDst.steps, 7u);
        EXPECT_EQ(onDst.ticks, answer ? 7u : 1u);  // a stopped callback hears no more ticks
        EXPECT_EQ(onDst.finishes, 1u);
        EXPECT_EQ(onSrc.starts + onSrc.finishes, 0u);
    }
}

TEST(Blend, FormatQuery) {
    struct Case {
        uint32_t dst, src;
        uint32_t needDst, needSrc;  // both as given: a routine exists
    } cases[] = {
        {3, 3, 3, 3},  {4, 4, 4, 4},  {5, 5, 5, 5},  {6, 6, 6, 6},
        {1, 6, 6, 6},  {2, 6, 6, 6},  {1, 1, 5, 5},  {2, 3, 5, 5},  {2, 0, 5, 5},
        {3, 1, 5, 5},  {3, 2, 5, 5},  {3, 4, 4, 4},  {3, 5, 5, 5},  {3, 6, 6, 6},  {3, 0, 6, 6},  {3, 7, 6, 6},
        {4, 1, 6, 6},  {4, 2, 6, 6},  {4, 3, 4, 4},  {4, 5, 5, 5},  {4, 6, 6, 6},  {4, 9, 6, 6},
        {5, 1, 5, 5},  {5, 2, 5, 5},  {5, 3, 6, 6},  {5, 4, 6, 6},  {5, 6, 6, 6},  {5, 0x8000, 5, 5},
        {6, 1, 6, 6},  {6, 3, 6, 6},  {6, 5, 6, 6},  {6, 7, 5, 5},
        {0, 5, 5, 5},  {7, 6, 5, 5},
    };
    const RECT r{0, 0, 1, 1};
    for (const Case& c : cases) {
        uint32_t d = c.dst, s = c.src;
        const IMG_RESULT want = c.dst == c.src && c.dst >= 3 && c.dst <= 6 ? 0 : IMG_W_CONVERSION_NEEDED;
        EXPECT_EQ(IMG_PageBlend(reinterpret_cast<IMG_PAGE>(&d), &r, reinterpret_cast<IMG_PAGE>(&s), 0, 0, 1, 0), want)
            << c.dst << " " << c.src;
        EXPECT_EQ(d, c.needDst) << c.dst << " " << c.src;
        EXPECT_EQ(s, c.needSrc) << c.dst << " " << c.src;
    }
    // A real page takes part with its format and is never written; the query needs no rectangle
    // and takes any mode.
    PageHolder colour(4, 4, IMG_PIXFMT_BGRA32, 0x00112233);
    const Raw before = ReadRaw(colour);
    uint32_t s = IMG_PIXFMT_GRAY8;
    EXPECT_EQ(IMG_PageBlend(colour, nullptr, reinterpret_cast<IMG_PAGE>(&s), 0, 0, 99, 0), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(s, uint32_t(IMG_PIXFMT_BGRA32));
    EXPECT_TRUE(ReadRaw(colour) == before);
}

TEST(Blend, ExportChecks) {
    PageHolder gray(4, 4, IMG_PIXFMT_GRAY8, 0x00808080), colour(4, 4, IMG_PIXFMT_BGR24, 0x00FF0000),
        indexed(4, 4, IMG_PIXFMT_INDEXED8, 0), other(4, 4, IMG_PIXFMT_GRAY8, 0);
    // (The order of the pages' own checks is in the internal suite, which can mark a page.)
    const RECT r{0, 0, 4, 4};
    EXPECT_EQ(IMG_PageBlend(nullptr, &r, gray, 0, 0, 1, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageBlend(gray, &r, nullptr, 0, 0, 1, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageBlend(gray, nullptr, other, 0, 0, 1, 0), IMG_E_INVALID_ARG);
    // The rectangle is looked at before the formats, the formats before the mode.
    EXPECT_EQ(IMG_PageBlend(indexed, nullptr, colour, 0, 0, 1, 0), IMG_E_INVALID_ARG);
    const Raw before = ReadRaw(indexed);
    EXPECT_EQ(IMG_PageBlend(indexed, &r, indexed, 0, 0, 1, 0), IMG_E_INVALID_PAGE_FORMAT);  // palettes are refused
    EXPECT_EQ(IMG_PageBlend(gray, &r, colour, 0, 0, 99, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_TRUE(ReadRaw(indexed) == before);
}

TEST(Blend, MemoryShortageCostsTheTableOnlyTimeAndLeaksNothing) {
    // Above the cut-over the table is one allocation: without it the bytes are worked out one by
    // one, to the same result. A page blended onto itself needs a row set aside and fails
    // without it, before its first row changes.
    std::mt19937 rng(41);
    PageHolder page, other;
    page.page = RandomPage(120, 50, IMG_PIXFMT_BGRA32, rng);
    other.page = RandomPage(120, 50, IMG_PIXFMT_BGRA32, rng);
    const RECT r{2, 1, 118, 49};
    for (uint32_t mode : {IMG_BLEND_COLOR_DODGE, IMG_BLEND_SOFT_LIGHT, IMG_BLEND_MULTIPLY})
        for (IMG_PAGE src : {other.page, page.page}) {
            ShortageOptions options;
            options.pastSuccesses = true;
            for (AllocationFailures runs(options); runs.Next();) {
                LeakCheck leaks;
                const Raw before = ReadRaw(page);
                const Raw want = ExpectedBlend(before, ReadRaw(src), r, 1, 0, mode);
                const IMG_RESULT status = runs.Run([&] { return IMG_PageBlend(page, &r, src, 1, 0, mode, 0); });
                EXPECT_TRUE(ReadRaw(page) == (status < 0 ? before : want)) << "mode " << mode;
                EXPECT_TRUE(status >= 0 || src == page.page);
            }
        }
}
