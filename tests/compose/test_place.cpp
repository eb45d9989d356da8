// test_place.cpp: placing onto gray and colour pages: every row converter against the design's
// table, the mixing arithmetic, over-compositing, clipping, a page placed onto itself, swap-file
// pages, progress, the format query and the export's checks.
#include <algorithm>

#include "compose_util.h"
#include "memory_shortage.h"

namespace {

struct Px {
    int b, g, r, a;
};

Px ReadPx(const Raw& s, const std::vector<RGBQUAD>& pal, int64_t x, int64_t y) {
    const uint8_t* row = s.Row(uint32_t(y));
    switch (s.format) {
        case 1: {
            const RGBQUAD& p = pal[(row[x / 8] >> (7 - x % 8)) & 1];
            return {p.rgbBlue, p.rgbGreen, p.rgbRed, 255};
        }
        case 2: {
            const RGBQUAD& p = pal[row[x]];
            return {p.rgbBlue, p.rgbGreen, p.rgbRed, 255};
        }
        case 3: return {row[x], row[x], row[x], 255};
        case 4: return {row[2 * x], row[2 * x], row[2 * x], row[2 * x + 1]};
        case 5: return {row[3 * x], row[3 * x + 1], row[3 * x + 2], 255};
        default: return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
}

// One destination pixel as the design's converter table has it.
void WritePx(Raw& d, int64_t x, int64_t y, const Px& s, uint32_t srcFormat, bool alphaFlag) {
    uint8_t* p = d.Row(uint32_t(y)) + x * (BitsOf(d.format) / 8);
    const bool mixing = alphaFlag && (srcFormat == 4 || srcFormat == 6);
    const int gray = srcFormat == 3 || srcFormat == 4 ? s.g : Luma(s.b, s.g, s.r);
    const int a = s.a;
    if (!mixing) {
        switch (d.format) {
            case 3: p[0] = uint8_t(gray); break;
            case 4: p[0] = uint8_t(gray), p[1] = uint8_t(a); break;
            case 5: p[0] = uint8_t(s.b), p[1] = uint8_t(s.g), p[2] = uint8_t(s.r); break;
            default: p[0] = uint8_t(s.b), p[1] = uint8_t(s.g), p[2] = uint8_t(s.r), p[3] = uint8_t(a); break;
        }
        return;
    }
    if (d.format == 6 && srcFormat == 6) {  // over-compositing
        const int D = p[3], outA = Mix(255, D, a);
        p[3] = uint8_t(outA);
        if (outA == 0) return;
        const int c[3] = {s.b, s.g, s.r};
        for (int k = 0; k < 3; ++k) {
            int32_t v = ((a * c[k] + 63) * 255 + ((255 - a) * p[k] + 63) * D) / (outA * 255);
            p[k] = uint8_t(std::min(v, 255));
        }
        return;
    }
    switch (d.format) {
        case 3: p[0] = Mix(gray, p[0], a); break;
        case 4: p[0] = Mix(gray, p[0], a), p[1] = Mix(a, p[1], a); break;
        default:
            p[0] = Mix(s.b, p[0], a), p[1] = Mix(s.g, p[1], a), p[2] = Mix(s.r, p[2], a);
            if (d.format == 6) p[3] = Mix(a, p[3], a);
    }
}

// What placing must leave: every destination pixel of the rectangle whose source pixel lies
// inside the source takes it; everything else stays.
Raw Expected(Raw dst, const Raw& src, const std::vector<RGBQUAD>& pal, RECT r, uint32_t srcX, uint32_t srcY,
             uint32_t flags) {
    for (int64_t y = std::max<int64_t>(r.top, 0); y < std::min<int64_t>(r.bottom, dst.height); ++y)
        for (int64_t x = std::max<int64_t>(r.left, 0); x < std::min<int64_t>(r.right, dst.width); ++x) {
            int64_t sx = int64_t(srcX) + (x - r.left), sy = int64_t(srcY) + (y - r.top);
            if (sx < 0 || sy < 0 || sx >= src.width || sy >= src.height) continue;
            WritePx(dst, x, y, ReadPx(src, pal, sx, sy), src.format, (flags & IMG_PLACE_USE_ALPHA) != 0);
        }
    return dst;
}

// A page of random pixels; indexed pages get a random full palette.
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

struct PagePair {
    PageHolder dst, src;
};

IMG_RESULT PlaceAndCheck(IMG_PAGE dst, IMG_PAGE src, RECT r, uint32_t srcX, uint32_t srcY, uint32_t flags) {
    Raw want = Expected(ReadRaw(dst), ReadRaw(src), Palette(src), r, srcX, srcY, flags);
    IMG_RESULT status = IMG_PagePlace(dst, &r, src, srcX, srcY, flags);
    EXPECT_TRUE(ReadRaw(dst) == want) << "rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom
                                      << " from " << int32_t(srcX) << "," << int32_t(srcY);
    return status;
}

}  // namespace

TEST(Place, EveryConverterFollowsTheTable) {
    std::mt19937 rng(7);
    for (uint32_t d = 3; d <= 6; ++d)
        for (uint32_t s = 1; s <= 6; ++s)
            for (uint32_t flags : {0u, IMG_PLACE_USE_ALPHA}) {
                SCOPED_TRACE(testing::Message() << "dst " << d << " src " << s << " flags " << flags);
                PageHolder dst, src;
                dst.page = RandomPage(11, 4, d, rng);
                src.page = RandomPage(13, 3, s, rng);
                // The source origin 3 starts a 1-bit source inside its first byte; the rectangle
                // leaves a column and a row of the destination on each side alone.
                EXPECT_EQ(PlaceAndCheck(dst, src, RECT{2, 1, 10, 3}, 3, 1, flags), 0);
            }
}

TEST(Place, MixingArithmetic) {
    // Gray+alpha onto gray: every (level, alpha) pair over a spread of destination levels.
    PageHolder src(256, 256, IMG_PIXFMT_GRAYALPHA16, 0), dst(256, 256, IMG_PIXFMT_GRAY8, 0);
    Raw s = ReadRaw(src), d = ReadRaw(dst);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            s.Row(y)[2 * x] = uint8_t(x), s.Row(y)[2 * x + 1] = uint8_t(y);
            d.Row(y)[x] = uint8_t(x * 7 + y * 13);
        }
    WriteRaw(src, s);
    WriteRaw(dst, d);
    EXPECT_EQ(PlaceAndCheck(dst, src, RECT{0, 0, 256, 256}, 0, 0, IMG_PLACE_USE_ALPHA), 0);
    Raw out = ReadRaw(dst);
    for (uint32_t x = 0; x < 256; ++x) {
        ASSERT_EQ(out.Row(255)[x], x);                   // alpha 255: the source
        ASSERT_EQ(out.Row(0)[x], uint8_t(x * 7));        // alpha 0: the destination
    }
    // 255 over 0 at alpha 128: (32640 + 126) / 255 = 128, the offset being 126.
    PageHolder one(1, 1, IMG_PIXFMT_GRAYALPHA16, 0x80FFFFFF), black(1, 1, IMG_PIXFMT_GRAY8, 0);
    RECT r{0, 0, 1, 1};
    ASSERT_EQ(IMG_PagePlace(black, &r, one, 0, 0, IMG_PLACE_USE_ALPHA), 0);
    EXPECT_EQ(Pixel(black, 0, 0) & 0xFF, 128u);
}

TEST(Place, OverCompositingEveryAlphaPair) {
    // Source alpha by row, destination alpha by column: all 65536 pairs, colours varying too.
    PageHolder src(256, 256, IMG_PIXFMT_BGRA32, 0), dst(256, 256, IMG_PIXFMT_BGRA32, 0);
    Raw s = ReadRaw(src), d = ReadRaw(dst);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            uint8_t* p = s.Row(y) + 4 * x;
            p[0] = uint8_t(x), p[1] = uint8_t(255 - x), p[2] = uint8_t(x * 5 + y), p[3] = uint8_t(y);
            uint8_t* q = d.Row(y) + 4 * x;
            q[0] = uint8_t(y), q[1] = uint8_t(x + y), q[2] = uint8_t(255 - y), q[3] = uint8_t(x);
        }
    WriteRaw(src, s);
    WriteRaw(dst, d);
    // 253 columns: rows end in a part block, which the vector paths leave to the plain one.
    EXPECT_EQ(PlaceAndCheck(dst, src, RECT{0, 0, 253, 256}, 0, 0, IMG_PLACE_USE_ALPHA), 0);
    EXPECT_EQ(PlaceAndCheck(dst, src, RECT{253, 0, 256, 256}, 253, 0, IMG_PLACE_USE_ALPHA), 0);
    // Transparent over transparent: the colour bytes stay, alpha 0.
    Raw out = ReadRaw(dst);
    EXPECT_EQ(std::memcmp(out.Row(0), "\x00\x00\xFF\x00", 4), 0);
}

TEST(Place, ClipsToBothPages) {
    struct Case {
        RECT rect;
        uint32_t srcX, srcY;
    } cases[] = {
        {{0, 0, 7, 6}, 0, 0},                                    // source smaller: cut at right, bottom
        {{-3, -2, 4, 3}, 1, 0},                                  // negative edges move the origin
        {{2, 1, 5, 4}, 4, 2},
        {{5, 4, 100, 100}, 0, 0},
        {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0},    // huge: no overflow anywhere
        {{INT32_MIN, 0, 3, 2}, 0, 0},                            // origin pushed far past the source
        {{7, 0, 9, 2}, 0, 0},                                    // wholly right of the destination
        {{-5, 0, 0, 2}, 0, 0},                                   // wholly left
        {{0, 0, 3, 3}, 6, 0},                                    // origin at the source's width
        {{0, 0, 3, 3}, 0, 5},                                    // and height
        {{0, 0, 3, 3}, 100000, 0},
        {{4, 4, 2, 2}, 0, 0},                                    // inverted
        {{1, 1, 1, 5}, 0, 0},                                    // empty
    };
    struct Pair {
        uint32_t dst, src, flags;
    } pairs[] = {{5, 5, 0}, {4, 6, IMG_PLACE_USE_ALPHA}, {6, 1, 0}};
    std::mt19937 rng(11);
    for (const Pair& pair : pairs)
        for (const Case& c : cases) {
            PageHolder dst, src;
            dst.page = RandomPage(7, 6, pair.dst, rng);
            src.page = RandomPage(6, 5, pair.src, rng);
            EXPECT_EQ(PlaceAndCheck(dst, src, c.rect, c.srcX, c.srcY, pair.flags), 0);
        }
}

TEST(Place, NegativeOriginIsRefusedUntouched) {
    std::mt19937 rng(3);
    PageHolder dst, src;
    dst.page = RandomPage(8, 8, IMG_PIXFMT_BGR24, rng);
    src.page = RandomPage(8, 8, IMG_PIXFMT_BGR24, rng);
    Raw before = ReadRaw(dst);
    // -5 would become 0 after the rectangle's own -5 was taken off: refused all the same.
    RECT r{-5, 0, 4, 4};
    for (uint32_t origin : {0xFFFFFFFBu, 0x80000000u}) {
        EXPECT_EQ(IMG_PagePlace(dst, &r, src, origin, 0, 0), IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_PagePlace(dst, &r, src, 0, origin, 0), IMG_E_INVALID_ARG);
    }
    EXPECT_TRUE(ReadRaw(dst) == before);
}

TEST(Place, PageOntoItselfReadsBeforeItWrites) {
    struct Case {
        uint32_t format, flags;
        RECT rect;
        uint32_t srcX, srcY;
    } cases[] = {
        {5, 0, {2, 1, 9, 7}, 0, 0},  // down and right over its own source
        {5, 0, {0, 0, 7, 6}, 2, 1},  // up and left
        {5, 0, {3, 2, 9, 3}, 0, 2},  // along one row, rightwards
        {6, IMG_PLACE_USE_ALPHA, {1, 1, 9, 7}, 0, 0},
        {4, IMG_PLACE_USE_ALPHA, {0, 2, 8, 7}, 1, 0},
        {3, 0, {0, 0, 6, 7}, 3, 0},
    };
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        PageHolder page;
        page.page = RandomPage(9, 7, c.format, rng);
        Raw before = ReadRaw(page);
        Raw want = Expected(before, before, {}, c.rect, c.srcX, c.srcY, c.flags);
        EXPECT_EQ(IMG_PagePlace(page, &c.rect, page, c.srcX, c.srcY, c.flags), 0);
        EXPECT_TRUE(ReadRaw(page) == want) << c.format;
    }
}

TEST(Place, SwapFilePagesGiveTheSameResult) {
    TempFolder folder;
    auto wide = folder.Wide();
    std::mt19937 rng(9);
    for (uint32_t flags : {0u, IMG_PLACE_USE_ALPHA}) {
        PageHolder dst, src, dstMem, srcMem;
        dst.page = RandomPage(300, 120, IMG_PIXFMT_BGRA32, rng);
        src.page = RandomPage(200, 180, IMG_PIXFMT_GRAYALPHA16, rng);
        // Copies that stay in memory, placed alike, tell what the swapped pages must hold.
        Raw d0 = ReadRaw(dst), s0 = ReadRaw(src);
        for (IMG_PAGE p : {dst.page, src.page}) {
            ASSERT_EQ(IMG_PageSetSwapParamsW(p, wide.c_str(), 0x10000, 0, 1), 0);
            ASSERT_EQ(IMG_PageSwapToDisk(p, 1), 0);
            uint32_t inMemory = 1;
            ASSERT_EQ(IMG_PageIsInMemory(p, &inMemory), 0);
            ASSERT_EQ(inMemory, 0u);
        }
        RECT r{-10, 7, 290, 115};
        Raw want = Expected(d0, s0, {}, r, 5, 3, flags);
        ASSERT_EQ(IMG_PagePlace(dst, &r, src, 5, 3, flags), 0);
        EXPECT_TRUE(ReadRaw(dst) == want);
    }
}

namespace {
struct Events {
    std::vector<uint32_t> kinds;
    uint32_t steps = 0;
};
int32_t Record(uint32_t event, uint32_t value, int64_t user) {
    auto* e = reinterpret_cast<Events*>(user);
    e->kinds.push_back(event);
    if (event == IMG_EVENT_START) e->steps = value;
    return 0;  // asks to stop: placing goes on regardless
}
}  // namespace

TEST(Place, ReportsRowsThroughTheDestinationAndRunsToTheEnd) {
    PageHolder dst(10, 10, IMG_PIXFMT_BGR24, 0), src(10, 10, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    Events onDst, onSrc;
    IMG_PageSetCallback(dst, Record, reinterpret_cast<int64_t>(&onDst));
    IMG_PageSetCallback(src, Record, reinterpret_cast<int64_t>(&onSrc));
    RECT r{0, 2, 10, 9};
    ASSERT_EQ(IMG_PagePlace(dst, &r, src, 0, 0, 0), 0);
    EXPECT_EQ(Pixel(dst, 5, 8), 0xFFFFFFFFu);  // the last row too, though the callback said stop
    ASSERT_FALSE(onDst.kinds.empty());
    EXPECT_EQ(onDst.kinds.front(), IMG_EVENT_START);
    EXPECT_EQ(onDst.kinds.back(), IMG_EVENT_FINISH);
    EXPECT_EQ(onDst.steps, 7u);
    EXPECT_TRUE(onSrc.kinds.empty());
}

TEST(Place, FormatQuery) {
    struct Case {
        uint32_t dst, src;
        IMG_RESULT result;
        uint32_t needDst, needSrc;
    } cases[] = {
        {1, 1, 0, 1, 1},  {1, 5, IMG_W_CONVERSION_NEEDED, 5, 5}, {1, 9, IMG_W_CONVERSION_NEEDED, 5, 9},
        {2, 1, 0, 2, 1},  {2, 2, 0, 2, 2},  {2, 3, IMG_W_CONVERSION_NEEDED, 5, 3},
        {2, 5, IMG_W_CONVERSION_NEEDED, 5, 5}, {2, 4, IMG_W_CONVERSION_NEEDED, 6, 4},
        {2, 6, IMG_W_CONVERSION_NEEDED, 6, 6}, {2, 0, IMG_W_CONVERSION_NEEDED, 2, 6},
        {3, 1, 0, 3, 1},  {4, 6, 0, 4, 6},  {5, 1, 0, 5, 1},  {6, 2, 0, 6, 2},
        {5, 7, IMG_W_CONVERSION_NEEDED, 5, 6}, {6, 0x8000, IMG_W_CONVERSION_NEEDED, 6, 6},
        {0, 5, IMG_W_CONVERSION_NEEDED, 6, 5}, {7, 7, IMG_W_CONVERSION_NEEDED, 6, 7},
    };
    RECT r{0, 0, 1, 1};
    for (const Case& c : cases) {
        uint32_t d = c.dst, s = c.src;
        EXPECT_EQ(IMG_PagePlace(reinterpret_cast<IMG_PAGE>(&d), &r, reinterpret_cast<IMG_PAGE>(&s), 0, 0, 0), c.result)
            << c.dst << " " << c.src;
        EXPECT_EQ(d, c.needDst) << c.dst << " " << c.src;
        EXPECT_EQ(s, c.needSrc) << c.dst << " " << c.src;
    }
    // A real page takes part with its format but is never written; a query needs no rectangle.
    PageHolder indexed(4, 4, IMG_PIXFMT_INDEXED8, 0x00112233);
    Raw before = ReadRaw(indexed);
    uint32_t s = 5;
    EXPECT_EQ(IMG_PagePlace(indexed, nullptr, reinterpret_cast<IMG_PAGE>(&s), 0, 0, 0), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(s, 5u);
    EXPECT_TRUE(ReadRaw(indexed) == before);
    uint32_t d = 2;
    PageHolder bilevel(4, 4, IMG_PIXFMT_INDEXED1, 0);
    EXPECT_EQ(IMG_PagePlace(reinterpret_cast<IMG_PAGE>(&d), nullptr, bilevel, 0, 0, 0), 0);
    // A word that is neither the magic nor a format number is no argument at all.
    uint32_t junk = 70000;
    EXPECT_EQ(IMG_PagePlace(indexed, &r, reinterpret_cast<IMG_PAGE>(&junk), 0, 0, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(junk, 70000u);
}

TEST(Place, ExportChecks) {
    PageHolder gray(4, 4, IMG_PIXFMT_GRAY8, 0x00808080), colour(4, 4, IMG_PIXFMT_BGR24, 0x00FF0000),
        indexed(4, 4, IMG_PIXFMT_INDEXED8, 0);
    RECT r{0, 0, 4, 4};
    EXPECT_EQ(IMG_PagePlace(nullptr, &r, gray, 0, 0, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PagePlace(gray, &r, nullptr, 0, 0, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PagePlace(gray, nullptr, colour, 0, 0, 0), IMG_E_INVALID_ARG);
    Raw before = ReadRaw(indexed);
    EXPECT_EQ(IMG_PagePlace(indexed, &r, colour, 0, 0, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_TRUE(ReadRaw(indexed) == before);
    // Gray+alpha onto 24-bit without the flag: three bytes a pixel, nothing past the rectangle.
    PageHolder ga(4, 4, IMG_PIXFMT_GRAYALPHA16, 0x10404040);
    RECT part{1, 1, 3, 2};
    ASSERT_EQ(IMG_PagePlace(colour, &part, ga, 0, 0, 0), 0);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(Pixel(colour, x, y), y == 1 && (x == 1 || x == 2) ? 0xFF404040u : 0xFFFF0000u) << x << "," << y;
}

TEST(Place, MemoryShortageLeaksNothing) {
    // Every allocation failing in turn: each call either completes or reports the shortage, and a
    // page placed onto itself fails before its first row is written.
    std::mt19937 rng(13);
    PageHolder page, other;
    page.page = RandomPage(16, 8, IMG_PIXFMT_BGRA32, rng);
    other.page = RandomPage(16, 8, IMG_PIXFMT_INDEXED8, rng);
    RECT r{2, 1, 14, 8};
    for (IMG_PAGE src : {page.page, other.page}) {
        ShortageOptions options;
        options.limit = 50;
        int64_t shortages = 0;
        for (AllocationFailures runs(options); runs.Next();) {
            LeakCheck leaks;
            Raw before = ReadRaw(page);
            Raw want = Expected(before, ReadRaw(src), Palette(src), r, 0, 0, IMG_PLACE_USE_ALPHA);
            const IMG_RESULT status = runs.Run([&] { return IMG_PagePlace(page, &r, src, 0, 0, IMG_PLACE_USE_ALPHA); });
            if (status < 0) {
                if (src == page.page) {
                    EXPECT_TRUE(ReadRaw(page) == before);
                }
                continue;
            }
            ASSERT_EQ(status, 0);
            EXPECT_TRUE(ReadRaw(page) == want);
            shortages = runs.FailedRuns();
        }
        EXPECT_TRUE(src != page.page || shortages > 0);  // a row set aside needs memory
    }
}
