// test_alpha_place.cpp: alpha placing through the export: every pair of formats with and without
// the source's alpha against the mixing rules, the two divisions (by 255 for equal formats and
// per-pixel alpha, by 256 for the constant opacity of mixed formats), clipping and the whole
// page, a page placed onto itself, swap-file pages, no progress, the format query, the checks and
// memory running short.
#include <random>

#include "blend_reference.h"
#include "compose_util.h"
#include "memory_shortage.h"

namespace {

struct Px {
    uint8_t b, g, r, a;
    bool gray;
};

Px ReadPx(const Raw& s, const std::vector<RGBQUAD>& pal, int64_t x, int64_t y) {
    const uint8_t* p = s.Row(uint32_t(y)) + x * BytesOf(s.format);
    switch (s.format) {
    case 2: return {pal[p[0]].rgbBlue, pal[p[0]].rgbGreen, pal[p[0]].rgbRed, 255, false};
    case 3: return {p[0], p[0], p[0], 255, true};
    case 4: return {p[0], p[0], p[0], p[1], true};
    case 5: return {p[0], p[1], p[2], 255, false};
    default: return {p[0], p[1], p[2], p[3], false};
    }
}

// What alpha placing must leave: equal formats mix every byte by L with the opacity; other pairs
// mix the source's level or colours into the destination's by the shift rule, or with the flag
// and a source alpha by L with the effective alpha; destination alpha bytes stay.
Raw ExpectedAlpha(Raw dst, const Raw& src, const std::vector<RGBQUAD>& pal, RECT r, uint32_t srcX, uint32_t srcY,
                  uint32_t opacity, uint32_t flags) {
    const uint32_t db = BytesOf(dst.format), sb = BytesOf(src.format);
    const bool sameFormat = dst.format == src.format;
    const bool perPixel = (flags & IMG_ALPHA_USE_SOURCE) && (src.format == 4 || src.format == 6);
    for (int64_t y = std::max<int64_t>(r.top, 0); y < std::min<int64_t>(r.bottom, dst.height); ++y)
        for (int64_t x = std::max<int64_t>(r.left, 0); x < std::min<int64_t>(r.right, dst.width); ++x) {
            const int64_t sx = int64_t(srcX) + (x - r.left), sy = int64_t(srcY) + (y - r.top);
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
            uint8_t* d = dst.Row(uint32_t(y)) + x * db;
            if (sameFormat) {
                const uint8_t* s = src.Row(uint32_t(sy)) + sx * sb;
                for (uint32_t k = 0; k < db; ++k) d[k] = MixReference(s[k], d[k], opacity);
                continue;
            }
            const Px c = ReadPx(src, pal, sx, sy);
            const uint32_t ea = (opacity * c.a + 63) / 255;
            auto mix = [&](uint8_t s, uint8_t v) {
                return perPixel ? MixReference(s, v, ea) : ShiftMixReference(s, v, opacity);
            };
            if (dst.format <= 4) {
                d[0] = mix(c.gray ? c.g : Luma(c.b, c.g, c.r), d[0]);
            } else {
                d[0] = mix(c.b, d[0]), d[1] = mix(c.g, d[1]), d[2] = mix(c.r, d[2]);
            }
        }
    return dst;
}

IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, format == 3 || format == 4 ? 0 : 0x00102030, &page), 0);
    if (format <= 2) {
        RGBQUAD pal[256];
        for (RGBQUAD& e : pal) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        EXPECT_EQ(IMG_PageSetPalette(page, pal, 256), 0);
    }
    FillRandom(page, rng);
    return page;
}

IMG_RESULT PlaceAndCheck(IMG_PAGE dst, IMG_PAGE src, const RECT* r, uint32_t srcX, uint32_t srcY, uint8_t opacity,
                         uint32_t flags) {
    const Raw before = ReadRaw(dst);
    const RECT whole{0, 0, int32_t(before.width), int32_t(before.height)};
    const Raw want = ExpectedAlpha(before, ReadRaw(src), Palette(src), r ? *r : whole, srcX, srcY, opacity, flags);
    const IMG_RESULT status = IMG_PageAlphaPlace(dst, r, src, srcX, srcY, opacity, flags);
    EXPECT_TRUE(ReadRaw(dst) == want) << "opacity " << int(opacity) << " flags " << flags;
    return status;
}

}  // namespace

TEST(AlphaPlace, EveryPairFollowsTheMixingRules) {
    std::mt19937 rng(43);
    for (uint32_t d = 3; d <= 6; ++d)
        for (uint32_t s = 2; s <= 6; ++s)
            for (uint32_t flags : {0u, IMG_ALPHA_USE_SOURCE, 0xFFFFFFFFu})
                for (uint8_t opacity : {uint8_t(0), uint8_t(97), uint8_t(255)}) {
                    SCOPED_TRACE(testing::Message() << "dst " << d << " src " << s);
                    PageHolder dst, src;
                    dst.page = RandomPage(11, 5, d, rng);
                    src.page = RandomPage(8, 6, s, rng);
                    // Past the source's right edge; a row and columns of the destination stay.
                    const RECT r{2, 1, 10, 4};
                    EXPECT_EQ(PlaceAndCheck(dst, src, &r, 3, 2, opacity, flags), 0);
                }
}

TEST(AlphaPlace, TheTwoDivisions) {
    const RECT r{0, 0, 3, 1};
    // Opacity 255 between 24-bit pages gives the source exactly; from a gray page the shift rule
    // gives 254 where the source is 255.
    PageHolder colour(3, 1, IMG_PIXFMT_BGR24, 0x00000000), white(3, 1, IMG_PIXFMT_BGR24, 0x00FFFFFF),
        gray(3, 1, IMG_PIXFMT_GRAY8, 0x00FFFFFF);
    ASSERT_EQ(IMG_PageAlphaPlace(colour, &r, white, 0, 0, 255, 0), 0);
    EXPECT_EQ(Pixel(colour, 1, 0), 0xFFFFFFFFu);
    PageHolder black(3, 1, IMG_PIXFMT_BGR24, 0);
    ASSERT_EQ(IMG_PageAlphaPlace(black, &r, gray, 0, 0, 255, 0), 0);
    EXPECT_EQ(Pixel(black, 1, 0), 0xFFFEFEFEu);
    // Opacity 0: equal formats stay; mixed formats without the flag take 255 to 254 and 200 to
    // 199, while 100 stays 100.
    PageHolder same(3, 1, IMG_PIXFMT_BGR24, 0x00C8FF64);
    ASSERT_EQ(IMG_PageAlphaPlace(same, &r, white, 0, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(same, 0, 0), 0xFFC8FF64u);
    PageHolder mixed(3, 1, IMG_PIXFMT_BGR24, 0x00C8FF64);
    ASSERT_EQ(IMG_PageAlphaPlace(mixed, &r, gray, 0, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(mixed, 0, 0), 0xFFC7FE64u);
    // 32-bit onto 32-bit mixes the alpha bytes too and ignores the flag.
    PageHolder over(1, 1, IMG_PIXFMT_BGRA32, 0x00000000), clear(1, 1, IMG_PIXFMT_BGRA32, 0x00FFFFFF);
    const RECT one{0, 0, 1, 1};
    ASSERT_EQ(IMG_PageAlphaPlace(over, &one, clear, 0, 0, 128, IMG_ALPHA_USE_SOURCE), 0);
    EXPECT_EQ(Pixel(over, 0, 0), 0x00808080u);  // (128 * 255 + 126) / 255 = 128; alpha 0 over 0 stays 0
    // 32-bit onto gray without the flag: the luminance of each source pixel (76 for red), one
    // byte a pixel; with the flag a transparent source pixel leaves the destination as it was.
    PageHolder level(2, 1, IMG_PIXFMT_GRAY8, 0), dim(2, 1, IMG_PIXFMT_GRAY8, 0x000A0A0A),
        red(2, 1, IMG_PIXFMT_BGRA32, 0x000000FF);
    const RECT two{0, 0, 2, 1};
    ASSERT_EQ(IMG_PageAlphaPlace(level, &two, red, 0, 0, 255, 0), 0);
    EXPECT_EQ(ReadRaw(level).bytes, (std::vector<uint8_t>{76, 76}));
    ASSERT_EQ(IMG_PageAlphaPlace(dim, &two, red, 0, 0, 255, IMG_ALPHA_USE_SOURCE), 0);
    EXPECT_EQ(ReadRaw(dim).bytes, (std::vector<uint8_t>{10, 10}));
}

TEST(AlphaPlace, NullRectangleIsTheWholePageAndClipsToBoth) {
    std::mt19937 rng(47);
    struct Case {
        RECT rect;
        uint32_t srcX, srcY;
    } cases[] = {
        {{-3, -2, 4, 3}, 1, 0},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0},
        {{INT32_MIN, 0, 3, 2}, 0, 0},
        {{7, 0, 9, 2}, 0, 0},
        {{0, 0, 3, 3}, 6, 0},
        {{0, 0, 3, 3}, 0x7FFFFFFFu, 0x7FFFFFFFu},
        {{4, 4, 2, 2}, 0, 0},
        {{1, 1, 1, 5}, 0, 0},
    };
    for (uint32_t s : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
        for (const Case& c : cases) {
            PageHolder dst, src;
            dst.page = RandomPage(7, 6, IMG_PIXFMT_BGR24, rng);
            src.page = RandomPage(6, 5, s, rng);
            EXPECT_EQ(PlaceAndCheck(dst, src, &c.rect, c.srcX, c.srcY, 180, IMG_ALPHA_USE_SOURCE), 0);
        }
        PageHolder dst, src;
        dst.page = RandomPage(7, 6, IMG_PIXFMT_BGR24, rng);
        src.page = RandomPage(6, 9, s, rng);
        EXPECT_EQ(PlaceAndCheck(dst, src, nullptr, 1, 2, 180, IMG_ALPHA_USE_SOURCE), 0);
        const Raw before = ReadRaw(dst);
        for (uint32_t origin : {0xFFFFFFFFu, 0x80000000u}) {
            EXPECT_EQ(IMG_PageAlphaPlace(dst, nullptr, src, origin, 0, 180, 0), IMG_E_INVALID_ARG);
            EXPECT_EQ(IMG_PageAlphaPlace(dst, nullptr, src, 0, origin, 180, 0), IMG_E_INVALID_ARG);
        }
        EXPECT_TRUE(ReadRaw(dst) == before);
    }
}

TEST(AlphaPlace, PageOntoItselfMixesWithItsSourceAsItWas) {
    struct Case {
        uint32_t format;
        RECT rect;
        uint32_t srcX, srcY;
    } cases[] = {
        {IMG_PIXFMT_BGR24, {2, 1, 9, 7}, 0, 0},
        {IMG_PIXFMT_BGRA32, {0, 0, 7, 6}, 2, 1},
        {IMG_PIXFMT_GRAYALPHA16, {3, 2, 9, 3}, 0, 2},
        {IMG_PIXFMT_GRAY8, {0, 3, 9, 7}, 1, 3},
    };
    std::mt19937 rng(53);
    for (const Case& c : cases) {
        PageHolder page;
        page.page = RandomPage(9, 7, c.format, rng);
        const Raw before = ReadRaw(page);
        const Raw want = ExpectedAlpha(before, before, {}, c.rect, c.srcX, c.srcY, 77, 0);
        EXPECT_EQ(IMG_PageAlphaPlace(page, &c.rect, page, c.srcX, c.srcY, 77, 0), 0);
        EXPECT_TRUE(ReadRaw(page) == want) << c.format;
    }
}

TEST(AlphaPlace, SwapFilePagesGiveTheSameResultAndNoProgress) {
    TempFolder folder;
    const auto wide = folder.Wide();
    std::mt19937 rng(59);
    for (uint32_t s : {IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGR24}) {
        PageHolder dst, src;
        dst.page = RandomPage(300, 120, IMG_PIXFMT_BGR24, rng);
        src.page = RandomPage(200, 180, s, rng);
        const RECT r{-10, 7, 290, 115};
        const Raw want = ExpectedAlpha(ReadRaw(dst), ReadRaw(src), {}, r, 5, 3, 200, IMG_ALPHA_USE_SOURCE);
        for (IMG_PAGE p : {dst.page, src.page}) {
            ASSERT_EQ(IMG_PageSetSwapParamsW(p, wide.c_str(), 0x10000, 0, 1), 0);
            ASSERT_EQ(IMG_PageSwapToDisk(p, 1), 0);
        }
        uint32_t events = 0;
        auto count = [](uint32_t, uint32_t, int64_t user) -> int32_t {
            ++*reinterpret_cast<uint32_t*>(user);
            return 1;
        };
        IMG_PageSetCallback(dst, count, reinterpret_cast<int64_t>(&events));
        ASSERT_EQ(IMG_PageAlphaPlace(dst, &r, src, 5, 3, 200, IMG_ALPHA_USE_SOURCE), 0);
        EXPECT_TRUE(ReadRaw(dst) == want);
        EXPECT_EQ(events, 0u);
    }
}

TEST(AlphaPlace, FormatQuery) {
    struct Case {
        uint32_t dst, src;
        IMG_RESULT result;
        uint32_t needDst, needSrc;
    } cases[] = {
        {3, 3, 0, 3, 3}, {6, 6, 0, 6, 6}, {3, 2, 0, 3, 2}, {6, 4, 0, 6, 4}, {4, 5, 0, 4, 5},
        {1, 5, IMG_W_CONVERSION_NEEDED, 5, 5}, {2, 6, IMG_W_CONVERSION_NEEDED, 6, 6},
        {1, 1, IMG_W_CONVERSION_NEEDED, 5, 5}, {2, 3, IMG_W_CONVERSION_NEEDED, 5, 5}, {2, 9, IMG_W_CONVERSION_NEEDED, 5, 5},
        {3, 1, IMG_W_CONVERSION_NEEDED, 3, 2}, {6, 1, IMG_W_CONVERSION_NEEDED, 6, 2},
        {5, 0, IMG_W_CONVERSION_NEEDED, 5, 6}, {4, 7, IMG_W_CONVERSION_NEEDED, 4, 6},
        {0, 5, IMG_W_CONVERSION_NEEDED, 0, 5}, {7, 1, IMG_W_CONVERSION_NEEDED, 7, 1},  // nothing to suggest
    };
    for (const Case& c : cases) {
        uint32_t d = c.dst, s = c.src;
        EXPECT_EQ(IMG_PageAlphaPlace(reinterpret_cast<IMG_PAGE>(&d), nullptr, reinterpret_cast<IMG_PAGE>(&s), 0, 0, 9, 0),
                  c.result)
            << c.dst << " " << c.src;
        EXPECT_EQ(d, c.needDst) << c.dst << " " << c.src;
        EXPECT_EQ(s, c.needSrc) << c.dst << " " << c.src;
    }
}

TEST(AlphaPlace, ExportChecks) {
    PageHolder colour(4, 4, IMG_PIXFMT_BGR24, 0x00FF0000), bilevel(4, 4, IMG_PIXFMT_INDEXED1, 0),
        indexed(4, 4, IMG_PIXFMT_INDEXED8, 0x00123456);
    EXPECT_EQ(IMG_PageAlphaPlace(nullptr, nullptr, colour, 0, 0, 9, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageAlphaPlace(colour, nullptr, nullptr, 0, 0, 9, 0), IMG_E_INVALID_ARG);
    const Raw before = ReadRaw(colour), beforeIndexed = ReadRaw(indexed);
    EXPECT_EQ(IMG_PageAlphaPlace(colour, nullptr, bilevel, 0, 0, 9, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageAlphaPlace(indexed, nullptr, colour, 0, 0, 9, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageAlphaPlace(indexed, nullptr, indexed, 0, 0, 9, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_TRUE(ReadRaw(colour) == before);
    EXPECT_TRUE(ReadRaw(indexed) == beforeIndexed);
    // An indexed source is read through its palette.
    EXPECT_EQ(PlaceAndCheck(colour, indexed, nullptr, 0, 0, 255, 0), 0);
}

TEST(AlphaPlace, MemoryShortageLeaksNothing) {
    // Two pages need no memory of the call's own; a page placed onto itself sets a row aside and
    // fails without it, before its first row changes.
    std::mt19937 rng(61);
    PageHolder page, other;
    page.page = RandomPage(40, 20, IMG_PIXFMT_BGRA32, rng);
    other.page = RandomPage(40, 20, IMG_PIXFMT_BGR24, rng);
    const RECT r{2, 1, 38, 19};
    for (IMG_PAGE src : {other.page, page.page}) {
        ShortageOptions options;
        options.pastSuccesses = true;
        int64_t failed = 0;
        for (AllocationFailures runs(options); runs.Next();) {
            LeakCheck leaks;
            const Raw before = ReadRaw(page);
            const Raw want = ExpectedAlpha(before, ReadRaw(src), {}, r, 1, 0, 99, IMG_ALPHA_USE_SOURCE);
            const IMG_RESULT status = runs.Run([&] { return IMG_PageAlphaPlace(page, &r, src, 1, 0, 99, IMG_ALPHA_USE_SOURCE); });
            EXPECT_TRUE(ReadRaw(page) == (status < 0 ? before : want));
            failed += status < 0;
        }
        EXPECT_EQ(failed > 0, src == page.page);
    }
}
