// test_tile.cpp: tiling through the interface: every (destination, source, alpha) case against
// placing the same tile pixel, the tile's geometry (offsets, wraps, clipping, 1-bit tiles that
// start inside a byte), opacity, a page tiled with itself, swap-file pages, progress, the format
// query, the checks and memory shortage.
#include <algorithm>
#include <climits>

#include "compose_util.h"
#include "memory_shortage.h"

namespace {

IMG_PAGE RandomPage(uint32_t w, uint32_t h, uint32_t format, std::mt19937& rng) {
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    if (format <= 2) {
        RGBQUAD pal[256];
        for (RGBQUAD& e : pal) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        EXPECT_EQ(IMG_PageSetPalette(page, pal, format == 1 ? 2 : 256), 0);
    }
    FillRandom(page, rng);
    return page;
}

IMG_PAGE Clone(IMG_PAGE page) {
    IMG_PAGE copy = nullptr;
    EXPECT_EQ(IMG_PageClone(page, &copy, nullptr), 0);
    return copy;
}

uint32_t FormatOf(IMG_PAGE page) {
    uint32_t f = 0;
    EXPECT_EQ(IMG_PageGetFormat(page, &f), 0);
    return f;
}

// rect (null: the whole page) cut to a w x h page; false when nothing is left.
bool Cut(const RECT* rect, uint32_t w, uint32_t h, int64_t out[4]) {
    const int64_t in[4] = {rect ? rect->left : 0, rect ? rect->top : 0, rect ? rect->right : int64_t(w),
                           rect ? rect->bottom : int64_t(h)};
    out[0] = std::max<int64_t>(in[0], 0), out[1] = std::max<int64_t>(in[1], 0);
    out[2] = std::min<int64_t>(in[2], w), out[3] = std::min<int64_t>(in[3], h);
    return out[2] > out[0] && out[3] > out[1];
}

struct Call {
    const RECT* dstRect = nullptr;
    const RECT* tileRect = nullptr;
    const int32_t* offset = nullptr;
    uint32_t opacity = 255;
    uint32_t flags = 0;
};

IMG_RESULT TileWith(IMG_PAGE dst, IMG_PAGE src, const Call& c) {
    if (c.opacity == 255) return IMG_PageTile(dst, c.dstRect, src, c.tileRect, c.offset, c.flags);
    return IMG_PageAlphaTile(dst, c.dstRect, src, c.tileRect, c.offset, uint8_t(c.opacity), c.flags);
}

// What tiling dst with tile (a page that stands for the source as it was before the call) must
// leave: every pixel of the cut rectangle shows its tile pixel as placing that one pixel puts it,
// from a copy of the tile whose bytes (or, for indexed tiles, palette colours) were scaled by the
// opacity; a 32-bit tile mixed onto a 32-bit page mixes straight, by the plain formula.
Raw Expected(IMG_PAGE dst, IMG_PAGE tile, const Call& c) {
    uint32_t dw, dh, sw, sh;
    EXPECT_EQ(IMG_PageGetSize(dst, &dw, &dh), 0);
    EXPECT_EQ(IMG_PageGetSize(tile, &sw, &sh), 0);
    PageHolder out, scaled;
    out.page = Clone(dst);
    scaled.page = Clone(tile);
    const uint32_t df = FormatOf(dst), sf = FormatOf(tile);
    auto scale = [&](uint32_t v) { return uint8_t((v * c.opacity + 63) / 255); };
    if (sf <= 2) {
        std::vector<RGBQUAD> pal = Palette(tile);
        for (RGBQUAD& e : pal) e.rgbBlue = scale(e.rgbBlue), e.rgbGreen = scale(e.rgbGreen), e.rgbRed = scale(e.rgbRed);
        EXPECT_EQ(IMG_PageSetPalette(scaled, pal.data(), uint32_t(pal.size())), 0);
    } else {
        Raw r = ReadRaw(scaled);
        for (uint8_t& b : r.bytes) b = scale(b);
        WriteRaw(scaled, r);
    }
    int64_t d[4], t[4];
    if (!Cut(c.dstRect, dw, dh, d) || !Cut(c.tileRect, sw, sh, t)) return ReadRaw(out);
    const int64_t tw = t[2] - t[0], th = t[3] - t[1];
    const int64_t ox = c.offset && c.offset[0] > 0 ? c.offset[0] % tw : 0;
    const int64_t oy = c.offset && c.offset[1] > 0 ? c.offset[1] % th : 0;
    const bool straight = df == 6 && sf == 6 && (c.flags & IMG_PLACE_USE_ALPHA);
    const Raw s = ReadRaw(scaled);
    Raw mixed = ReadRaw(out);
    for (int64_t y = d[1]; y < d[3]; ++y)
        for (int64_t x = d[0]; x < d[2]; ++x) {
            const uint32_t tx = uint32_t(t[0] + (ox + x - d[0]) % tw), ty = uint32_t(t[1] + (oy + y - d[1]) % th);
            if (straight) {
                uint8_t* p = mixed.Row(uint32_t(y)) + 4 * x;
                const uint8_t* q = s.Row(ty) + 4 * tx;
                for (int k = 0; k < 3; ++k) p[k] = Mix(q[k], p[k], q[3]);
                p[3] = Mix(q[3], p[3], q[3]);
                continue;
            }
            const RECT one{int32_t(x), int32_t(y), int32_t(x + 1), int32_t(y + 1)};
            EXPECT_EQ(IMG_PagePlace(out, &one, scaled, tx, ty, c.flags), 0);
        }
    return straight ? mixed : ReadRaw(out);
}

// Tiles and compares with Expected; the status of the call.
IMG_RESULT TileAndCheck(IMG_PAGE dst, IMG_PAGE src, const Call& c) {
    const Raw want = Expected(dst, src, c);
    const IMG_RESULT status = TileWith(dst, src, c);
    EXPECT_TRUE(ReadRaw(dst) == want);
    return status;
}

std::string Describe(const RECT* r) {
    if (!r) return "null";
    return std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + "," +
           std::to_string(r->bottom);
}

}  // namespace

TEST(Tile, EveryCaseGivesThePixelsOfPlacing) {
    std::mt19937 rng(21);
    // The tile starts at column 3, inside a 1-bit tile's first byte, and wraps in both
    // directions; the rectangle leaves a column and a row of the destination alone.
    const RECT dstRect{1, 1, 12, 5}, tileRect{3, 1, 8, 4};
    const int32_t offset[2] = {7, 4};
    for (uint32_t d = 3; d <= 6; ++d)
        for (uint32_t s = 1; s <= 6; ++s)
            for (uint32_t flags : {0u, IMG_PLACE_USE_ALPHA})
                for (uint32_t opacity : {255u, 100u, 0u}) {
                    SCOPED_TRACE(testing::Message() << "dst " << d << " src " << s << " flags " << flags << " opacity " << opacity);
                    PageHolder dst, src;
                    dst.page = RandomPage(13, 6, d, rng);
                    src.page = RandomPage(9, 7, s, rng);
                    const Raw before = ReadRaw(src);
                    const std::vector<RGBQUAD> palette = Palette(src);
                    EXPECT_EQ(TileAndCheck(dst, src, {&dstRect, &tileRect, offset, opacity, flags}), 0);
                    // The tile's page is only read, its palette too.
                    EXPECT_TRUE(ReadRaw(src) == before);
                    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), Palette(src).begin(), SameRgb));
                }
}

TEST(Tile, AlphaTileAtFullOpacityIsTile) {
    std::mt19937 rng(5);
    const int32_t offset[2] = {2, 1};
    for (uint32_t s : {1u, 4u, 6u})
        for (uint32_t flags : {0u, IMG_PLACE_USE_ALPHA}) {
            PageHolder a, b, src;
            a.page = RandomPage(17, 5, 6, rng);
            b.page = Clone(a);
            src.page = RandomPage(4, 3, s, rng);
            ASSERT_EQ(IMG_PageTile(a, nullptr, src, nullptr, offset, flags), 0);
            ASSERT_EQ(IMG_PageAlphaTile(b, nullptr, src, nullptr, offset, 255, flags), 0);
            EXPECT_TRUE(ReadRaw(a) == ReadRaw(b)) << s << " " << flags;
        }
    // Opacity 0 without the flag: black, and a 32-bit page's alpha 0 too.
    PageHolder colour(6, 4, IMG_PIXFMT_BGR24, 0x00FFFFFF), rgba(6, 4, IMG_PIXFMT_BGRA32, 0xFFFFFFFF);
    PageHolder tile;
    tile.page = RandomPage(3, 2, IMG_PIXFMT_BGRA32, rng);
    const RECT part{1, 1, 5, 3};
    for (IMG_PAGE page : {colour.page, rgba.page}) {
        ASSERT_EQ(IMG_PageAlphaTile(page, &part, tile, nullptr, nullptr, 0, 0), 0);
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 3;
                const uint32_t got = ReadRaw(page).Get(x, y);
                EXPECT_EQ(got, inside ? 0u : (page == colour.page ? 0xFFFFFFu : 0xFFFFFFFFu)) << x << "," << y;
            }
    }
}

TEST(Tile, TileGeometry) {
    std::mt19937 rng(8);
    const RECT whole{0, 0, 9, 7}, tile3x2{0, 0, 3, 2}, one{2, 3, 3, 4}, wide{0, 0, 9, 2};
    const RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, outside{9, 0, 20, 7}, above{0, -5, 9, 0};
    const RECT inverted{5, 5, 2, 2}, empty{3, 1, 3, 6}, part{2, 1, 7, 6}, sliver{7, 0, 8, 7};
    const int32_t o43[2] = {4, 3}, negative[2] = {-5, -1}, mixedSign[2] = {-2, 5}, nearMax[2] = {INT_MAX, INT_MAX - 1},
                  minimum[2] = {INT_MIN, INT_MIN}, zero[2] = {0, 0};
    struct Case {
        const RECT *dstRect, *tileRect;
        const int32_t* offset;
    } cases[] = {
        {nullptr, nullptr, nullptr},
        {nullptr, &tile3x2, o43},       // starts at tile column 1 and row 1
        {nullptr, &tile3x2, negative},  // as (0, 0)
        {&part, &tile3x2, mixedSign},
        {&part, &tile3x2, nearMax},
        {&part, &tile3x2, minimum},
        {&part, &tile3x2, zero},
        {nullptr, &one, nullptr},     // a 1 x 1 tile
        {&part, &one, o43},
        {&part, &wide, o43},          // wider than the rectangle: cut at its right edge
        {&sliver, &whole, o43},
        {&huge, &huge, o43},
        {&part, &huge, nearMax},
        {&outside, &tile3x2, nullptr},  // nothing to do: 0, nothing changed
        {&above, &tile3x2, nullptr},
        {&inverted, &tile3x2, nullptr},
        {&empty, &tile3x2, nullptr},
        {&part, &outside, nullptr},
        {&part, &inverted, nullptr},
        {&part, &empty, nullptr},
        {&part, &above, nullptr},
    };
    struct Pair {
        uint32_t dst, src, flags;
    } pairs[] = {{5, 5, 0}, {3, 1, 0}, {6, 6, IMG_PLACE_USE_ALPHA}, {4, 2, 0}};
    for (const Pair& p : pairs)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << p.dst << " from " << p.src << ": rect " << Describe(c.dstRect) << " tile "
                                            << Describe(c.tileRect) << " offset "
                                            << (c.offset ? std::to_string(c.offset[0]) + "," + std::to_string(c.offset[1]) : "null"));
            PageHolder dst, src;
            dst.page = RandomPage(9, 7, p.dst, rng);
            src.page = RandomPage(9, 7, p.src, rng);
            EXPECT_EQ(TileAndCheck(dst, src, {c.dstRect, c.tileRect, c.offset, 255, p.flags}), 0);
        }
}

TEST(Tile, BilevelTilesStartAtTheirOwnBit) {
    // A tile whose left edge is column 10 reads columns 10, 11, ... of each row: bit 2 of byte 1.
    std::mt19937 rng(4);
    for (int32_t left : {10, 8, 15, 0}) {
        PageHolder dst, src;
        dst.page = RandomPage(70, 4, IMG_PIXFMT_BGR24, rng);
        src.page = RandomPage(40, 3, IMG_PIXFMT_INDEXED1, rng);
        const RECT tile{left, 0, left + 13, 3};
        const int32_t offset[2] = {5, 2};
        EXPECT_EQ(TileAndCheck(dst, src, {nullptr, &tile, offset}), 0) << left;
    }
    // Palette entry 1 everywhere it is set: the bits read are the tile's and no others.
    PageHolder dst(16, 1, IMG_PIXFMT_GRAY8, 0), src(24, 1, IMG_PIXFMT_INDEXED1, 0);
    const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    ASSERT_EQ(IMG_PageSetPalette(src, bw, 2), 0);
    Raw bits = ReadRaw(src);
    bits.Row(0)[1] = 0x2C;  // columns 10, 12 and 13 set
    WriteRaw(src, bits);
    const RECT tile{10, 0, 14, 1};
    ASSERT_EQ(IMG_PageTile(dst, nullptr, src, &tile, nullptr, 0), 0);
    const Raw out = ReadRaw(dst);
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(out.Row(0)[x], (x % 4 == 1) ? 0 : 255) << x;
}

TEST(Tile, NarrowAndWideTilesAlongLongRows) {
    // Without mixing, a tile's converted run is copied along the row (narrow runs doubled into a
    // block first); with mixing each destination pixel is read, here a horizontal gradient under
    // narrow tiles (repeated into longer runs before they are mixed) and under tiles as wide as
    // the row.
    std::mt19937 rng(6);
    struct Case {
        uint32_t dst, src, tw, th, flags;
    } cases[] = {
        {5, 5, 1, 1, 0},   {5, 5, 3, 2, 0},   {6, 3, 5, 1, 0},   {3, 1, 13, 2, 0},  {5, 6, 171, 2, 0},
        {6, 6, 1, 1, IMG_PLACE_USE_ALPHA},    {6, 6, 3, 2, IMG_PLACE_USE_ALPHA},    {5, 4, 1, 3, IMG_PLACE_USE_ALPHA},
        {4, 6, 7, 1, IMG_PLACE_USE_ALPHA},    {3, 4, 63, 2, IMG_PLACE_USE_ALPHA},   {6, 6, 64, 2, IMG_PLACE_USE_ALPHA},
        {6, 4, 400, 2, IMG_PLACE_USE_ALPHA},
    };
    for (const Case& c : cases)
        for (uint32_t opacity : {255u, 77u}) {
            PageHolder dst(400, 3, c.dst, 0), src;
            Raw gradient = ReadRaw(dst);
            for (uint32_t y = 0; y < 3; ++y)
                for (uint32_t x = 0; x < gradient.rowBytes; ++x) gradient.Row(y)[x] = uint8_t(x * 255 / gradient.rowBytes);
            WriteRaw(dst, gradient);
            src.page = RandomPage(c.tw, c.th, c.src, rng);
            const RECT rect{2, 0, 399, 3};
            const int32_t offset[2] = {int32_t(c.tw / 2), 1};
            EXPECT_EQ(TileAndCheck(dst, src, {&rect, nullptr, offset, opacity, c.flags}), 0)
                << c.src << " onto " << c.dst << ", " << c.tw << " x " << c.th << ", flags " << c.flags << ", opacity " << opacity;
        }
}

TEST(Tile, APageTiledWithItselfReadsTheTileAsItWas) {
    std::mt19937 rng(12);
    const RECT tile{1, 1, 5, 4}, over{0, 0, 7, 6}, beside{5, 0, 9, 3}, all{0, 0, 9, 7};
    const int32_t shift[2] = {3, 2};
    struct Case {
        uint32_t format, flags, opacity;
        const RECT *dstRect, *tileRect;
    } cases[] = {
        {5, 0, 255, &over, &tile},      // the rectangle holds the tile
        {5, 0, 255, &beside, &tile},    // beside it
        {5, 0, 255, nullptr, nullptr},  // the page shifted round by the offset
        {6, IMG_PLACE_USE_ALPHA, 255, &all, &tile},
        {4, IMG_PLACE_USE_ALPHA, 90, &over, &tile},
        {3, 0, 200, nullptr, &tile},
    };
    for (const Case& c : cases) {
        PageHolder page, before;
        page.page = RandomPage(9, 7, c.format, rng);
        before.page = Clone(page);
        const Call call{c.dstRect, c.tileRect, shift, c.opacity, c.flags};
        const Raw want = Expected(page, before, call);
        EXPECT_EQ(TileWith(page, page, call), 0);
        EXPECT_TRUE(ReadRaw(page) == want) << c.format << " rect " << Describe(c.dstRect);
    }
}

TEST(Tile, SwapFilePagesGiveTheSameResult) {
    TempFolder folder;
    const auto wide = folder.Wide();
    std::mt19937 rng(14);
    for (uint32_t opacity : {255u, 120u})
        for (uint32_t flags : {0u, IMG_PLACE_USE_ALPHA}) {
            PageHolder dst, src, dstMem, srcMem;
            dst.page = RandomPage(300, 90, IMG_PIXFMT_BGRA32, rng);
            src.page = RandomPage(250, 200, IMG_PIXFMT_GRAYALPHA16, rng);
            // Copies that stay in memory, tiled alike, tell what the swapped pages must hold.
            dstMem.page = Clone(dst);
            srcMem.page = Clone(src);
            // The tile is taller than the swap window holds: its rows are read one at a time.
            const RECT rect{-20, 3, 290, 88}, tile{7, 9, 243, 190};
            const int32_t offset[2] = {100, 150};
            const Call call{&rect, &tile, offset, opacity, flags};
            for (IMG_PAGE p : {dst.page, src.page}) {
                ASSERT_EQ(IMG_PageSetSwapParamsW(p, wide.c_str(), 0x10000, 0, 1), 0);
                ASSERT_EQ(IMG_PageSwapToDisk(p, 1), 0);
                uint32_t inMemory = 1;
                ASSERT_EQ(IMG_PageIsInMemory(p, &inMemory), 0);
                ASSERT_EQ(inMemory, 0u);
            }
            ASSERT_EQ(TileWith(dstMem, srcMem, call), 0);
            ASSERT_EQ(TileWith(dst, src, call), 0);
            EXPECT_TRUE(ReadRaw(dst) == ReadRaw(dstMem)) << opacity << " " << flags;
        }
    // A page in a swap file tiled with itself: its tile copy goes by the page's swap rules.
    PageHolder page, mem;
    page.page = RandomPage(200, 150, IMG_PIXFMT_BGR24, rng);
    mem.page = Clone(page);
    ASSERT_EQ(IMG_PageSetSwapParamsW(page, wide.c_str(), 0x10000, 0, 1), 0);
    ASSERT_EQ(IMG_PageSwapToDisk(page, 1), 0);
    const int32_t shift[2] = {70, 40};
    ASSERT_EQ(IMG_PageTile(mem, nullptr, mem, nullptr, shift, 0), 0);
    ASSERT_EQ(IMG_PageTile(page, nullptr, page, nullptr, shift, 0), 0);
    EXPECT_TRUE(ReadRaw(page) == ReadRaw(mem));
}

namespace {
struct Events {
    std::vector<uint32_t> kinds;
    uint32_t steps = 0, done = 0;
    int32_t answer = 1;
};
int32_t Record(uint32_t event, uint32_t value, int64_t user) {
    auto* e = reinterpret_cast<Events*>(user);
    e->kinds.push_back(event);
    if (event == IMG_EVENT_START) e->steps = value;
    if (event == IMG_EVENT_PROGRESS) e->done = value;
    return e->answer;
}
}  // namespace

TEST(Tile, ReportsRowsThroughTheDestinationAndRunsToTheEnd) {
    for (uint8_t opacity : {uint8_t(255), uint8_t(9)})
        for (int32_t answer : {1, 0}) {  // 0 asks to stop: tiling goes on regardless
            PageHolder dst(10, 10, IMG_PIXFMT_BGR24, 0), src(3, 2, IMG_PIXFMT_BGR24, 0x00FFFFFF);
            Events onDst, onSrc;
            onDst.answer = answer;
            IMG_PageSetCallback(dst, Record, reinterpret_cast<int64_t>(&onDst));
            IMG_PageSetCallback(src, Record, reinterpret_cast<int64_t>(&onSrc));
            const RECT r{-4, 2, 10, 9};
            ASSERT_EQ(IMG_PageAlphaTile(dst, &r, src, nullptr, nullptr, opacity, 0), 0);
            EXPECT_NE(Pixel(dst, 5, 8) & 0xFFFFFF, 0u);  // the last row too
            ASSERT_FALSE(onDst.kinds.empty());
            EXPECT_EQ(onDst.kinds.front(), IMG_EVENT_START);
            EXPECT_EQ(onDst.kinds.back(), IMG_EVENT_FINISH);
            EXPECT_EQ(onDst.steps, 7u);
            EXPECT_EQ(onDst.done, answer ? 7u : 1u);  // one tick a row
            EXPECT_TRUE(onSrc.kinds.empty());
        }
}

TEST(Tile, FormatQuery) {
    struct Case {
        uint32_t dst, src;
        IMG_RESULT result;
        uint32_t needDst, needSrc;
    } cases[] = {
        {3, 1, 0, 3, 1},
        {6, 6, 0, 6, 6},
        {4, 2, 0, 4, 2},
        {1, 5, IMG_W_CONVERSION_NEEDED, 5, 5},
        {2, 2, IMG_W_CONVERSION_NEEDED, 5, 2},
        {2, 9, IMG_W_CONVERSION_NEEDED, 5, 9},
        {0, 5, IMG_W_CONVERSION_NEEDED, 6, 5},
        {7, 0, IMG_W_CONVERSION_NEEDED, 6, 0},
        {0x8000, 3, IMG_W_CONVERSION_NEEDED, 6, 3},
        {5, 0, IMG_W_CONVERSION_NEEDED, 5, 6},
        {5, 0x8000, IMG_W_CONVERSION_NEEDED, 5, 6},
    };
    for (const Case& c : cases)
        for (bool alpha : {false, true}) {
            uint32_t d = c.dst, s = c.src;
            const IMG_PAGE dq = reinterpret_cast<IMG_PAGE>(&d), sq = reinterpret_cast<IMG_PAGE>(&s);
            EXPECT_EQ(alpha ? IMG_PageAlphaTile(dq, nullptr, sq, nullptr, nullptr, 7, 0) : IMG_PageTile(dq, nullptr, sq, nullptr, nullptr, 0),
                      c.result)
                << c.dst << " " << c.src;
            EXPECT_EQ(d, c.needDst) << c.dst << " " << c.src;
            EXPECT_EQ(s, c.needSrc) << c.dst << " " << c.src;
        }
    // A real page takes part with its format and is never written.
    PageHolder indexed(4, 4, IMG_PIXFMT_INDEXED8, 0x00112233);
    const Raw before = ReadRaw(indexed);
    uint32_t s = 5;
    EXPECT_EQ(IMG_PageTile(indexed, nullptr, reinterpret_cast<IMG_PAGE>(&s), nullptr, nullptr, 0), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(s, 5u);
    EXPECT_TRUE(ReadRaw(indexed) == before);
}

TEST(Tile, ExportChecks) {
    PageHolder gray(4, 4, IMG_PIXFMT_GRAY8, 0x00808080), indexed(4, 4, IMG_PIXFMT_INDEXED8, 0x00102030),
        bilevel(4, 4, IMG_PIXFMT_INDEXED1, 0);
    EXPECT_EQ(IMG_PageTile(nullptr, nullptr, gray, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageTile(gray, nullptr, nullptr, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageAlphaTile(nullptr, nullptr, gray, nullptr, nullptr, 3, 0), IMG_E_INVALID_ARG);
    uint32_t junk = 70000;
    EXPECT_EQ(IMG_PageTile(gray, nullptr, reinterpret_cast<IMG_PAGE>(&junk), nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(junk, 70000u);
    // Indexed destinations are refused whole, before any rectangle is looked at.
    const RECT off{10, 10, 20, 20};
    for (IMG_PAGE page : {indexed.page, bilevel.page}) {
        const Raw before = ReadRaw(page);
        EXPECT_EQ(IMG_PageTile(page, nullptr, gray, nullptr, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_EQ(IMG_PageAlphaTile(page, &off, gray, nullptr, nullptr, 10, 0), IMG_E_INVALID_PAGE_FORMAT);
        EXPECT_TRUE(ReadRaw(page) == before);
    }
}

TEST(Tile, MemoryShortageLeaksNothingAndChangesNothing) {
    // The blocks tiling may take: the row of a scaled tile, the repeated row of a narrow tile to
    // be mixed, the copy of a tile taken from the page itself (and what placing it takes).
    std::mt19937 rng(17);
    PageHolder tile, narrow;
    tile.page = RandomPage(5, 4, IMG_PIXFMT_BGRA32, rng);
    narrow.page = RandomPage(2, 2, IMG_PIXFMT_GRAYALPHA16, rng);
    const RECT rect{1, 1, 90, 6}, part{0, 0, 4, 3};
    const int32_t offset[2] = {3, 1};
    struct Case {
        IMG_PAGE src;  // null: the page itself
        const RECT* tileRect;
        uint32_t opacity, flags;
    } cases[] = {
        {tile, nullptr, 130, 0},
        {narrow, nullptr, 255, IMG_PLACE_USE_ALPHA},
        {narrow, nullptr, 40, IMG_PLACE_USE_ALPHA},
        {nullptr, &part, 255, 0},
        {nullptr, &part, 60, IMG_PLACE_USE_ALPHA},
    };
    for (const Case& c : cases) {
        int64_t failed = 0;
        for (AllocationFailures runs; runs.Next();) {
            PageHolder page;
            page.page = RandomPage(96, 7, IMG_PIXFMT_BGRA32, rng);
            PageHolder before;
            before.page = Clone(page);
            IMG_PAGE src = c.src ? c.src : page.page;
            const Call call{&rect, c.tileRect, offset, c.opacity, c.flags};
            const Raw want = Expected(page, c.src ? c.src : before.page, call);
            LeakCheck leaks;
            const IMG_RESULT status = runs.Run([&] { return TileWith(page, src, call); });
            if (status < 0) {
                ++failed;
                EXPECT_TRUE(ReadRaw(page) == ReadRaw(before)) << "allocation " << runs.Allocation();
                continue;
            }
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(ReadRaw(page) == want);
        }
        EXPECT_GT(failed, 0) << "the call takes a block of its own";
    }
}
