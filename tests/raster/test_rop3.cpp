// test_rop3.cpp: IMG_PageRop3 through the interface: every code on every destination format and
// store mode against the per-pixel rule, the cases hosts lean on, its checks, clipping, format
// query, progress and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/page.h"
#include "geometry/geometry_util.h"
#include "memory_shortage.h"
#include "runtime/platform/platform.h"
#include "test_util.h"
#include "vlmcore.h"

namespace {

// The rule, written out: bit (4p + 2s + d) of the code at every bit, 0xFF being white with a
// zero top byte.
uint32_t Rule(uint8_t rop, uint32_t d, uint32_t s, uint32_t p) {
    // This has to come before the loop, which would give 0xFFFFFFFF for a code with all eight bits
    // set. The difference shows only when alpha is written, as Expected masks the top byte of the
    // result away in the other modes.
    if (rop == 0xFF) return 0x00FFFFFF;
    uint32_t r = 0;
    // Each bit position picks one bit of the code. With 0x66 and p = 0, s = 1, d = 0 the index is
    // 2 and the result bit is 1; with d = 1 the index is 3 and the bit is 0, so the code is an
    // exclusive or of source and destination.
    for (int b = 0; b < 32; ++b)
        r |= uint32_t((rop >> ((p >> b & 1) * 4 + (s >> b & 1) * 2 + (d >> b & 1))) & 1) << b;
    return r;
}

// The vector has 256 entries whatever the page holds, and entries the call does not write stay
// zero. Operand asks this of pages of every format, so a negative status for a page without a
// palette would fail the test that built the operand.
std::vector<RGBQUAD> Palette(IMG_PAGE page) {
    std::vector<RGBQUAD> pal(256);
    uint32_t count = 256;
    EXPECT_GE(IMG_PageGetPalette(page, pal.data(), &count), 0);
    return pal;
}

// An operand page read the way the operation must see it, or a solid colour when page is null.
struct Operand {
    IMG_PAGE page = nullptr;
    uint32_t colour = 0;
    uint32_t x0 = 0, y0 = 0;
    Raw raw;
    std::vector<RGBQUAD> palette;

    // The pixels and palette are read here, once, so an Operand must be built before the call
    // under test if that call may change the page. Without a page both stay empty, and At returns
    // the colour before it would touch them.
    Operand(IMG_PAGE p, uint32_t c, uint32_t x, uint32_t y) : page(p), colour(c), x0(x), y0(y) {
        if (page) {
            raw = ReadRaw(page);
            palette = Palette(page);
        }
    }
    // The 32-bit value of the operand at column i, row j of the area.
    uint32_t At(uint32_t i, uint32_t j) const {
        // The colour value has red in its low byte while pixels have blue there, so the two are
        // swapped: 0x00332211 becomes 0x00112233. The top byte passes through as it is and reaches
        // the page when alpha is written.
        if (!page) return (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | (colour >> 16 & 0xFF);
        const uint32_t v = raw.Get(x0 + i, y0 + j);
        // The palette's reserved byte is left out and the top byte forced to 0xFF, so an indexed
        // operand counts as opaque whatever its palette carries there.
        const auto entry = [&](uint32_t k) {
            return 0xFF000000u | uint32_t(palette[k].rgbRed) << 16 | uint32_t(palette[k].rgbGreen) << 8 |
                   palette[k].rgbBlue;
        };
        switch (raw.format) {
            case IMG_PIXFMT_INDEXED1:
            case IMG_PIXFMT_INDEXED8: return entry(v);
            case IMG_PIXFMT_GRAY8: return 0xFF000000u | v * 0x010101u;
            // The high byte is alpha and the low byte the grey level, which the multiplication
            // copies into all three colours: 0x40C0 becomes 0x40C0C0C0.
            case IMG_PIXFMT_GRAYALPHA16: return (v >> 8) << 24 | (v & 0xFF) * 0x010101u;
            case IMG_PIXFMT_BGR24: return 0xFF000000u | v;
            default: return v;
        }
    }
};

// The destination the rule makes of before over area.
Raw Expected(const Raw& before, const RECT& area, const Operand& s, const Operand& p, uint8_t rop, uint32_t flags) {
    // Starting from a copy keeps every pixel outside the area as it was, so comparing whole pages
    // also catches writes beyond the rectangle.
    Raw out = before;
    const bool all = before.format == IMG_PIXFMT_BGRA32 && (flags & ROP_WRITE_ALPHA);
    for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) {
            const uint32_t d = before.Get(x, y);
            // Operand coordinates count from the area's top left corner, not the page's, because
            // an operand's origin is the pixel that meets that corner.
            const uint32_t i = uint32_t(x - area.left), j = uint32_t(y - area.top);
            const uint32_t r = Rule(rop, d, s.At(i, j), p.At(i, j));
            // Without the alpha flag a 32-bit pixel keeps its own top byte: d = 0x80102030 and r =
            // 0xFFEFDFCF store 0x80EFDFCF. A 24-bit destination has no top byte, so the result is
            // cut to its colour bits before the comparison.
            out.Set(x, y, all ? r : before.format == IMG_PIXFMT_BGRA32 ? (d & 0xFF000000u) | (r & 0xFFFFFF) : r & 0xFFFFFF);
        }
    return out;
}

// A page of random pixels (and palette, where it has one).
struct RandomPage {
    PageHolder page;
    RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) : page(w, h, format, 0) {
        if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) SetRandomPalette(page, rng);
        FillRandom(page, rng);
    }
};

struct StoreCase {
    uint32_t format, flags;
};

class Rop3Codes : public ::testing::TestWithParam<StoreCase> {};

// All 256 codes; each takes its source and pattern kinds in turn from absent (a solid colour)
// and pages of the six formats, so that every kind meets every code's neighbours, on a rectangle
// of odd width with operands read from odd origins (1-bit rows starting inside a byte).
TEST_P(Rop3Codes, EveryCodeAgainstTheRule) {
    const StoreCase c = GetParam();
    // The seed depends only on the case, so a failing code meets the same pixels and colours on
    // the next run.
    std::mt19937 rng(c.format * 10 + c.flags);
    std::vector<std::unique_ptr<RandomPage>> sources, patterns;
    // Pages are added in format order, so the page of format f is at index f - 1; the loop below
    // relies on this when it takes sources[sk - 1].
    for (uint32_t f = IMG_PIXFMT_INDEXED1; f <= IMG_PIXFMT_BGRA32; ++f) {
        sources.push_back(std::make_unique<RandomPage>(16, 6, f, rng));
        patterns.push_back(std::make_unique<RandomPage>(12, 7, f, rng));
    }
    RandomPage dst(11, 6, c.format, rng);
    const RECT rect{2, 1, 9, 5};  // 7 x 4
    for (uint32_t rop = 0; rop < 256; ++rop) {
        // Kind 0 is a solid colour and 1 to 6 are the page formats. Adding rop / 7 shifts the
        // pattern kind by one every seven codes, so codes 0 to 48 go through all 49 pairs before
        // they repeat: code 9 gives source kind 2 and pattern kind 3.
        const uint32_t sk = rop % 7, pk = (rop / 7 + rop) % 7;
        IMG_PAGE src = sk ? sources[sk - 1]->page.page : nullptr;
        IMG_PAGE pat = pk ? patterns[pk - 1]->page.page : nullptr;
        // The origins are kept small enough that no operand clips the 7 x 4 area: the source ends
        // at column 14 of 16 at most and row 5 of 6, the pattern at column 11 of 12 and row 6 of
        // 7. Expected does no clipping, so larger origins would break the comparison.
        const uint32_t sx = 3 + rop % 5, sy = 1, px = 1 + rop % 4, py = 2;
        const uint32_t sc = uint32_t(rng()), pc = uint32_t(rng());
        const Raw before = FillRandom(dst.page, rng);
        // The expected page is worked out before the call, from the destination as it was just
        // refilled.
        const Raw want = Expected(before, rect, Operand(src, sc, sx, sy), Operand(pat, pc, px, py), uint8_t(rop), c.flags);
        ASSERT_EQ(IMG_PageRop3(dst.page, &rect, src, sx, sy, sc, pat, px, py, pc, uint8_t(rop), c.flags), 0);
        ASSERT_TRUE(ReadRaw(dst.page) == want)
            << "rop 0x" << std::hex << rop << std::dec << " source kind " << sk << " pattern kind " << pk;
    }
}

INSTANTIATE_TEST_SUITE_P(StoreModes, Rop3Codes,
                         ::testing::Values(StoreCase{IMG_PIXFMT_BGR24, 0}, StoreCase{IMG_PIXFMT_BGRA32, 0},
                                           StoreCase{IMG_PIXFMT_BGRA32, ROP_WRITE_ALPHA}));

uint32_t Px(IMG_PAGE page, uint32_t x, uint32_t y) { return ReadRaw(page).Get(x, y); }

TEST(Rop3, CopiesFillsAndInverts) {
    std::mt19937 rng(3);
    RandomPage src(5, 4, IMG_PIXFMT_BGR24, rng);
    PageHolder dst(5, 4, IMG_PIXFMT_BGR24, 0);
    ASSERT_EQ(IMG_PageRop3(dst, nullptr, src.page, 0, 0, 0, nullptr, 0, 0, 0, 0xCC, 0), 0);
    EXPECT_TRUE(ReadRaw(dst) == ReadRaw(src.page)) << "0xCC copies a 24-bit source";
    ASSERT_EQ(IMG_PageRop3(dst, nullptr, nullptr, 0, 0, 0x00332211, nullptr, 0, 0, 0, 0xCC, 0), 0);
    EXPECT_EQ(Px(dst, 4, 3), 0x112233u) << "without a source page 0xCC fills with the source colour";

    // The calls on this page build on each other: pixel 0 goes from 0x80102030 to 0x80EFDFCF, then
    // to 0x7F102030, then to 0x7FFFFFFF. Changing or moving one call changes what the later ones
    // must give.
    PageHolder rgba(3, 1, IMG_PIXFMT_BGRA32, 0);
    Raw raw = ReadRaw(rgba);
    raw.Set(0, 0, 0x80102030);
    WriteRaw(rgba, raw);
    ASSERT_EQ(IMG_PageRop3(rgba, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0x55, 0), 0);
    EXPECT_EQ(Px(rgba, 0, 0), 0x80EFDFCFu) << "0x55 inverts the colour, alpha stays";
    ASSERT_EQ(IMG_PageRop3(rgba, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0x55, ROP_WRITE_ALPHA), 0);
    EXPECT_EQ(Px(rgba, 0, 0), 0x7F102030u) << "with the flag alpha is inverted too";
    ASSERT_EQ(IMG_PageRop3(rgba, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0xFF, 0), 0);
    EXPECT_EQ(Px(rgba, 0, 0), 0x7FFFFFFFu) << "0xFF: white, alpha kept";
    ASSERT_EQ(IMG_PageRop3(rgba, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0xFF, ROP_WRITE_ALPHA), 0);
    EXPECT_EQ(Px(rgba, 1, 0), 0x00FFFFFFu) << "0xFF with the flag: white with alpha 0";
    ASSERT_EQ(IMG_PageRop3(rgba, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0x00, ROP_WRITE_ALPHA), 0);
    EXPECT_EQ(Px(rgba, 2, 0), 0u);
}

TEST(Rop3, PatternPagesAreReadInStepNotRepeated) {
    PageHolder pat(4, 3, IMG_PIXFMT_INDEXED8, 0);
    std::vector<RGBQUAD> pal(256);
    // The reserved byte is 0x55, so a load that copied it instead of forcing 0xFF would show in
    // the alpha that this test writes. The three colours follow different formulas, so swapped
    // channels show as well.
    for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0x55};
    ASSERT_EQ(IMG_PageSetPalette(pat, pal.data(), 256), 0);
    Raw raw = ReadRaw(pat);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) raw.Set(x, y, 10 * y + x);
    WriteRaw(pat, raw);
    PageHolder dst(6, 6, IMG_PIXFMT_BGRA32, 0);
    const RECT rect{1, 1, 6, 6};
    // The rectangle asks for 5 x 5 pixels, but a 4 x 3 pattern read from (1, 1) has only 3 x 2
    // left. A pattern that was repeated would fill the remaining pixels, which must stay zero.
    ASSERT_EQ(IMG_PageRop3(dst, &rect, nullptr, 0, 0, 0, pat, 1, 1, 0, 0xF0, ROP_WRITE_ALPHA), 0);
    const Raw out = ReadRaw(dst);
    // The pattern from (1, 1) covers 3 x 2 pixels: the area shrinks to them.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            const bool in = x >= 1 && x < 4 && y >= 1 && y < 3;
            // The rectangle and the pattern origin both start at (1, 1), so destination pixel (x,
            // y) takes pattern pixel (x, y), whose index is 10 * y + x. Outside the area the entry
            // is looked up but not used.
            const RGBQUAD& e = pal[10 * y + x];
            const uint32_t want = in ? 0xFF000000u | e.rgbRed << 16 | e.rgbGreen << 8 | e.rgbBlue : 0;
            EXPECT_EQ(out.Get(x, y), want) << x << "," << y;
        }
}

TEST(Rop3, OneBitSourceStartsInsideItsByte) {
    PageHolder src(16, 1, IMG_PIXFMT_INDEXED1, 0);
    const RGBQUAD pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_EQ(IMG_PageSetPalette(src, pal, 2), 0);
    Raw raw = ReadRaw(src);
    raw.Row(0)[0] = 0x04;  // only bit 2 of byte 0: pixel 5
    WriteRaw(src, raw);
    PageHolder dst(3, 1, IMG_PIXFMT_BGR24, 0);
    // Source column 5 lands on destination column 0. A read that began at the start of the byte
    // would deliver pixels 0 to 2, all black, and miss the one white pixel.
    ASSERT_EQ(IMG_PageRop3(dst, nullptr, src, 5, 0, 0, nullptr, 0, 0, 0, 0xCC, 0), 0);
    EXPECT_EQ(Px(dst, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(Px(dst, 1, 0), 0u);
    EXPECT_EQ(Px(dst, 2, 0), 0u);
}

// A source that is the destination itself reads the pixels as they were before the call,
// whichever way the two overlap.
TEST(Rop3, SourceOverlappingTheDestination) {
    std::mt19937 rng(9);
    // The source starts at row 1, above the first rectangle's top and below the second's, and the
    // three columns put it to the left and right of the first. A plain copy in either row
    // direction would therefore overwrite source rows it has yet to read in one of the cases.
    for (const RECT& rect : {RECT{2, 3, 9, 8}, RECT{0, 0, 6, 5}})
        for (uint32_t sx : {0u, 1u, 3u}) {
            RandomPage page(10, 9, IMG_PIXFMT_BGRA32, rng);
            PageHolder copy(10, 9, IMG_PIXFMT_BGRA32, 0);
            WriteRaw(copy, ReadRaw(page.page));
            PageHolder expected(10, 9, IMG_PIXFMT_BGRA32, 0);
            WriteRaw(expected, ReadRaw(page.page));
            // The reference result reads from a separate copy, so no overlap can affect it.
            ASSERT_EQ(IMG_PageRop3(expected, &rect, copy, sx, 1, 0, nullptr, 0, 0, 0, 0x66, 0), 0);
            // The page is also given as the pattern, which 0x66 does not depend on: both halves of
            // the code are 6. The pattern has enough pixels from (1, 2) not to shrink the area, so
            // the result must equal the one without a pattern.
            ASSERT_EQ(IMG_PageRop3(page.page, &rect, page.page, sx, 1, 0, page.page, 1, 2, 0, 0x66, 0), 0);
            EXPECT_TRUE(ReadRaw(page.page) == ReadRaw(expected)) << sx;
        }
}

// Pages in swap files are locked a window at a time: the same rows as in memory.
TEST(Rop3, PagesInSwapFiles) {
    std::mt19937 rng(4);
    SwapFolder swap;
    RandomPage dst(300, 200, IMG_PIXFMT_BGRA32, rng), src(300, 220, IMG_PIXFMT_BGR24, rng),
        pat(400, 200, IMG_PIXFMT_GRAY8, rng);
    PageHolder inMemory(300, 200, IMG_PIXFMT_BGRA32, 0);
    WriteRaw(inMemory, ReadRaw(dst.page));
    const RECT rect{5, 7, 290, 199};
    // Code 0xE2 takes the pattern where the source bit is 1 and keeps the destination where it is
    // 0, so all three pages affect the result. This reference is made before the pages are swapped
    // out, and the 285 x 192 area fits within each operand.
    ASSERT_EQ(IMG_PageRop3(inMemory, &rect, src.page, 3, 4, 0, pat.page, 6, 0, 0, 0xE2, 0), 0);
    swap.Swap(dst.page);
    swap.Swap(src.page);
    swap.Swap(pat.page);
    ASSERT_EQ(IMG_PageRop3(dst.page, &rect, src.page, 3, 4, 0, pat.page, 6, 0, 0, 0xE2, 0), 0);
    EXPECT_TRUE(ReadRaw(dst.page) == ReadRaw(inMemory));
}

TEST(Rop3, ProgressIsOneTickPerRowAndDoesNotStop) {
    const RECT rect{1, 2, 8, 6};
    // UINT32_MAX stands for a log that does not ask to stop during these four rows; 1 asks at the
    // first tick.
    for (uint32_t stopAfter : {UINT32_MAX, 1u}) {
        PageHolder dst(9, 7, IMG_PIXFMT_BGR24, 0);
        ProgressLog log;
        log.stopAfter = stopAfter;
        log.Attach(dst);
        ASSERT_EQ(IMG_PageRop3(dst, &rect, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0xFF, 0), 0);
        EXPECT_EQ(log.starts, 1u);
        // The count is the height of the rectangle, rows 2 to 5, not that of the page.
        EXPECT_EQ(log.steps, 4u);
        // A stop request is heard once and the progress says nothing more; the rows go on.
        EXPECT_EQ(log.ticks, stopAfter == 1 ? 1u : 4u);
        EXPECT_EQ(log.finishes, 1u);
        EXPECT_EQ(Px(dst, 7, 5), 0xFFFFFFu) << "the last row is done whatever the callback says";
        EXPECT_EQ(Px(dst, 8, 5), 0u);
    }
}

// Refused calls: the status, the page as it was, nothing leaked and no code left mapped.
TEST(Rop3, BadArguments) {
    std::mt19937 rng(5);
    RandomPage dst(8, 6, IMG_PIXFMT_BGRA32, rng), src(4, 4, IMG_PIXFMT_BGR24, rng), pat(6, 3, IMG_PIXFMT_GRAY8, rng);
    const Raw before = ReadRaw(dst.page);
    const int64_t mappings = vlmplat::LiveCodeMappings();
    LeakCheck leaks;
    // The first word is no format number, unlike the words FormatQueries passes in place of pages,
    // so the call must refuse it rather than answer it as a query.
    uint32_t notAPage[4] = {0x12345678u};
    const IMG_PAGE foreign = reinterpret_cast<IMG_PAGE>(notAPage);
    IMG_PAGE none = nullptr;
    struct Case {
        const char* what;
        IMG_PAGE d, s;
        uint32_t sx, sy;
        IMG_PAGE p;
        uint32_t px, py;
        RECT rect;
    };
    const IMG_PAGE d = dst.page, s = src.page, p = pat.page;
    // Each case breaks one thing and leaves the other arguments usable. Right and bottom edges are
    // exclusive, so a rectangle starting at column 8 of an 8-wide page, or ending at row 0, shares
    // no pixel with it; likewise an origin of 4 in a 4-wide source leaves no column to read.
    const Case cases[] = {
        {"null destination", none, s, 0, 0, p, 0, 0, {0, 0, 8, 6}},
        {"foreign destination", foreign, s, 0, 0, p, 0, 0, {0, 0, 8, 6}},
        {"foreign source", d, foreign, 0, 0, p, 0, 0, {0, 0, 8, 6}},
        {"foreign pattern", d, s, 0, 0, foreign, 0, 0, {0, 0, 8, 6}},
        {"source x 2^31", d, s, 0x80000000u, 0, none, 0, 0, {0, 0, 8, 6}},
        {"source y 2^31", d, s, 0, 0xFFFFFFFFu, none, 0, 0, {0, 0, 8, 6}},
        {"pattern x 2^31", d, none, 0, 0, p, 0x80000000u, 0, {0, 0, 8, 6}},
        {"pattern y 2^31", d, none, 0, 0, p, 0, 0x90000000u, {0, 0, 8, 6}},
        {"empty rectangle", d, none, 0, 0, none, 0, 0, {3, 3, 3, 5}},
        {"inverted rectangle", d, none, 0, 0, none, 0, 0, {5, 4, 2, 1}},
        {"rectangle outside", d, none, 0, 0, none, 0, 0, {8, 0, 12, 6}},
        {"rectangle above", d, none, 0, 0, none, 0, 0, {0, -5, 8, 0}},
        {"source right of its page", d, s, 4, 0, none, 0, 0, {0, 0, 8, 6}},
        {"pattern below its page", d, none, 0, 0, p, 0, 3, {0, 0, 8, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IMG_PageRop3(c.d, &c.rect, c.s, c.sx, c.sy, 0, c.p, c.px, c.py, 0, 0xE2, 0), IMG_E_INVALID_ARG) << c.what;
        // This reads the real destination page even in the cases that pass a null or foreign one.
        EXPECT_TRUE(ReadRaw(d) == before) << c.what;
        EXPECT_EQ(vlmplat::LiveCodeMappings(), mappings) << c.what;
    }
    // Origins are not checked for operands that are not given.
    EXPECT_EQ(IMG_PageRop3(d, nullptr, nullptr, 0x80000000u, 0, 0, nullptr, 0, 0x80000000u, 0, 0x00, 0), 0);
}

TEST(Rop3, PageStatesAreCheckedInOrder) {
    std::mt19937 rng(6);
    RandomPage dst(4, 4, IMG_PIXFMT_BGR24, rng), src(4, 4, IMG_PIXFMT_BGR24, rng), pat(4, 4, IMG_PIXFMT_BGR24, rng);
    const Raw before = ReadRaw(dst.page);
    int dc = 0;
    // The pattern page is among those checked although 0x66 does not depend on the pattern: a page
    // that is given must be in a usable state whether or not the code needs its pixels.
    for (IMG_PAGE page : {dst.page.page, pat.page.page, src.page.page}) {
        CorePage* rec = AsPage(page);
        rec->rec.decodeIndex = 0;
        EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, src.page, 0, 0, 0, pat.page, 0, 0, 0, 0x66, 0),
                  IMG_E_PAGE_NOT_DECODED);
        rec->rec.decodeIndex = -1;
        // Any non-null pointer marks the page as having a device context, so the address of a
        // local variable will do. It is cleared again below, or the next page's turn could report
        // this page's state instead of its own.
        rec->dcState.dc = &dc;
        EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, src.page, 0, 0, 0, pat.page, 0, 0, 0, 0x66, 0), IMG_E_PAGE_DC_IN_USE);
        rec->dcState.dc = nullptr;
    }
    // The destination comes before the origins, the origins before the other pages.
    AsPage(dst.page)->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, src.page, 0x80000000u, 0, 0, nullptr, 0, 0, 0, 0x66, 0),
              IMG_E_PAGE_NOT_DECODED);
    AsPage(dst.page)->rec.decodeIndex = -1;
    AsPage(src.page)->rec.decodeIndex = 0;
    // Two things are wrong here, the source's origin and its decode state, and the status shows
    // that the origin is looked at first. The call above pairs the same bad origin with an
    // undecoded destination, and there the destination wins.
    EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, src.page, 0x80000000u, 0, 0, nullptr, 0, 0, 0, 0x66, 0), IMG_E_INVALID_ARG);
    AsPage(src.page)->rec.decodeIndex = -1;
    EXPECT_TRUE(ReadRaw(dst.page) == before);
}

TEST(Rop3, FormatsRefused) {
    std::mt19937 rng(8);
    for (uint32_t f = IMG_PIXFMT_INDEXED1; f <= IMG_PIXFMT_GRAYALPHA16; ++f) {
        RandomPage dst(4, 4, f, rng);
        const Raw before = ReadRaw(dst.page);
        EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0x55, 0), IMG_E_INVALID_PAGE_FORMAT)
            << f;
        EXPECT_TRUE(ReadRaw(dst.page) == before);
    }
    // A vector source or pattern.
    RandomPage dst(4, 4, IMG_PIXFMT_BGRA32, rng);
    PageHolder vector(4, 4, IMG_PIXFMT_BGR24, 0);
    FormatRecord& rec = AsPage(vector)->rec;
    // The page is turned into a vector page by hand: its pixel buffer is released and the pointer
    // cleared, so that nothing later follows or deletes a stale one.
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    rec.format = IMG_PIXFMT_VECTOR;
    rec.header.biBitCount = 0;
    const Raw before = ReadRaw(dst.page);
    EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, vector, 0, 0, 0, nullptr, 0, 0, 0, 0xCC, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageRop3(dst.page, nullptr, nullptr, 0, 0, 0, vector, 0, 0, 0, 0xF0, 0), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_TRUE(ReadRaw(dst.page) == before);
}

TEST(Rop3, FormatQueries) {
    PageHolder page24(4, 4, IMG_PIXFMT_BGR24, 0);
    struct Case {
        uint32_t dst, src, pat;  // 0: not given; kPage + 5: a 24-bit page
        IMG_RESULT status;
        uint32_t wantDst, wantSrc, wantPat;  // the words afterwards
    };
    // Table values from here up stand for the real page; smaller non-zero ones are format numbers,
    // passed by address where a page handle would go.
    constexpr uint32_t kPage = 0x10000;
    // A 24-bit or 32-bit destination word normally stays and other formats are replaced by one of
    // those two. A vector source is answered with 6 and here raises the destination from 5 to 6 as
    // well. Zeros in the wanted words of real or absent pages are placeholders that are not
    // compared.
    const Case cases[] = {
        {5, 0, 0, 0, 5, 0, 0},
        {6, 1, 4, 0, 6, 1, 4},
        {3, 0, 0, IMG_W_CONVERSION_NEEDED, 5, 0, 0},
        {1, 6, 0, IMG_W_CONVERSION_NEEDED, 5, 6, 0},
        {4, 0, 0, IMG_W_CONVERSION_NEEDED, 6, 0, 0},
        {7, 0, 0, IMG_W_CONVERSION_NEEDED, 6, 0, 0},
        {5, IMG_PIXFMT_VECTOR, 2, IMG_W_CONVERSION_NEEDED, 6, 6, 2},
        {kPage + 5, 0, 7, IMG_W_CONVERSION_NEEDED, 0, 0, 6},
        {kPage + 5, 3, kPage + 5, 0, 0, 3, 0},
    };
    for (const Case& c : cases) {
        // The call writes its answers through these pointers, so it gets a copy and the table
        // keeps the question for the messages.
        uint32_t words[3] = {c.dst, c.src, c.pat};
        IMG_PAGE args[3];
        for (int i = 0; i < 3; ++i)
            args[i] = words[i] >= kPage ? page24.page : words[i] ? reinterpret_cast<IMG_PAGE>(&words[i]) : nullptr;
        EXPECT_EQ(IMG_PageRop3(args[0], nullptr, args[1], 0, 0, 0, args[2], 0, 0, 0, 0xE2, 0), c.status)
            << c.dst << " " << c.src << " " << c.pat;
        const uint32_t want[3] = {c.wantDst, c.wantSrc, c.wantPat};
        for (int i = 0; i < 3; ++i)
            if (words[i] && words[i] < kPage) {
                EXPECT_EQ(words[i], want[i]) << c.dst << " " << c.src << " " << c.pat << " argument " << i;
            }
    }
}

// No code memory: a shortage, the page untouched and marked changed all the same; a copy of an
// overlapping source that cannot be made: the shortage too, and nothing leaked.
TEST(Rop3, MemoryFailures) {
    std::mt19937 rng(10);
    RandomPage dst(6, 5, IMG_PIXFMT_BGRA32, rng);
    const Raw before = ReadRaw(dst.page);
    const int64_t mappings = vlmplat::LiveCodeMappings();
    // Cleared first, so that a pixel-change flag found afterwards can only come from this call.
    AsPage(dst.page)->rec.changeFlags = 0;
    vlmplat::SetCodeMemoryFault(vlmplat::CodeMemoryFault::Map);
    const IMG_RESULT r = IMG_PageRop3(dst.page, nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, 0, 0x55, 0);
    // The fault is lifted before any check, so that a failing check cannot leave it set for later
    // calls.
    vlmplat::SetCodeMemoryFault(vlmplat::CodeMemoryFault::None);
    // With the tiers capped to the portable bodies the evaluator runs, and needs no code memory.
    const char* cap = std::getenv("VLM_CPU_MAX");
    if (cap && std::string(cap) == "portable") {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(ReadRaw(dst.page).Get(0, 0), before.Get(0, 0) ^ 0x00FFFFFFu);
    } else {
        EXPECT_EQ(r, IMG_E_OUT_OF_MEMORY);
        EXPECT_TRUE(ReadRaw(dst.page) == before);
        EXPECT_NE(AsPage(dst.page)->rec.changeFlags & IMG_CHANGE_PIXELS, 0u);
    }
    EXPECT_EQ(vlmplat::LiveCodeMappings(), mappings);

    // Each run gets a fresh page, since a run that succeeds changes it. Source and destination are
    // the same page one pixel apart, which makes the call need its copy; only a negative status
    // promises that the pixels are as before.
    for (AllocationFailures runs; runs.Next();) {
        RandomPage page(7, 6, IMG_PIXFMT_BGR24, rng);
        const Raw was = ReadRaw(page.page);
        if (runs.Run([&] { return IMG_PageRop3(page.page, nullptr, page.page, 1, 1, 0, nullptr, 0, 0, 0, 0x66, 0); }) < 0) {
            EXPECT_TRUE(ReadRaw(page.page) == was);
        }
        EXPECT_EQ(vlmplat::LiveCodeMappings(), mappings);
    }
}

}  // namespace
