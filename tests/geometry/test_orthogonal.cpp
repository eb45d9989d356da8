// test_orthogonal.cpp: IMG_PageRotate and IMG_PageFlip: every format moved by the mapping of
// each code, 1-bit padding, statuses and format queries, memory shortage, swap files.
#include <functional>

#include "rotation_util.h"
#include "memory_shortage.h"

namespace {

// Where each operation sends source pixel (x, y) of a w x h page, and the size it makes.
struct Move {
    const char* name;
    // Chooses the export: IMG_PageRotate when true, IMG_PageFlip when false.
    bool rotate;
    uint32_t code;
    // Besides the size, this decides the expected change flags (3 or 1) and whether a swapped page
    // must take several blocks.
    bool swapsSides;
    // Coordinates count from 0 at the top left. Each mapping must set both outputs, since Expected
    // passes them in uninitialised.
    std::function<void(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy)> to;
};

// On a 13 x 7 page, pixel (0, 0) goes to (0, 12) with rotate 0, to (12, 6) with rotate 1 and to
// (6, 0) with rotate 2. Flip 7 expects the top-to-bottom mirror, so that flip is not tied to code
// 1.
const Move kMoves[] = {
    {"rotate 0", true, 0, true, [](uint32_t w, uint32_t, uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = y, *dy = w - 1 - x; }},
    {"rotate 1", true, 1, false,
     [](uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = w - 1 - x, *dy = h - 1 - y; }},
    {"rotate 2", true, 2, true, [](uint32_t, uint32_t h, uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = h - 1 - y, *dy = x; }},
    {"flip 0", false, 0, false, [](uint32_t w, uint32_t, uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = w - 1 - x, *dy = y; }},
    {"flip 7", false, 7, false, [](uint32_t, uint32_t h, uint32_t x, uint32_t y, uint32_t* dx, uint32_t* dy) { *dx = x, *dy = h - 1 - y; }},
};

// Moves the pixels one at a time through the mapping, slow but independent of the block and row
// handling that the exports use.
Raw Expected(const Move& m, const Raw& src) {
    Raw out;
    out.format = src.format;
    out.width = m.swapsSides ? src.height : src.width;
    out.height = m.swapsSides ? src.width : src.height;
    // Rows are packed to whole bytes without further alignment: 21 pixels of 1 bit take 3 bytes.
    out.rowBytes = (out.width * BitsOf(src.format) + 7) / 8;
    // Starting from zero leaves the unused bits at the end of 1-bit rows clear, as the exports
    // must.
    out.bytes.assign(size_t(out.rowBytes) * out.height, 0);
    for (uint32_t y = 0; y < src.height; ++y)
        for (uint32_t x = 0; x < src.width; ++x) {
            uint32_t dx, dy;
            m.to(src.width, src.height, x, y, &dx, &dy);
            out.Set(dx, dy, src.Get(x, y));
        }
    return out;
}

IMG_RESULT Apply(const Move& m, IMG_PAGE page) { return m.rotate ? IMG_PageRotate(page, m.code) : IMG_PageFlip(page, m.code); }

}  // namespace

TEST(Orthogonal, EveryFormatMovesPixelsByTheMapping) {
    std::mt19937 rng(3);
    // Odd sides, 1-bit widths that end inside a byte, single rows and columns.
    const std::pair<uint32_t, uint32_t> sizes[] = {{13, 7}, {21, 10}, {1, 9}, {9, 1}, {1, 1}, {300, 37}};
    for (const Move& m : kMoves)
        for (uint32_t format = 1; format <= 6; ++format)
            for (auto [w, h] : sizes) {
                SCOPED_TRACE(testing::Message() << m.name << ", format " << format << ", " << w << " x " << h);
                PageHolder page;
                page.page = RandomPage(w, h, format, rng);
                const Raw before = ReadRaw(page);
                // Cleared so that the flags checked below come from this operation alone.
                AsPage(page)->rec.changeFlags = 0;
                ASSERT_EQ(Apply(m, page), 0);
                const Raw after = ReadRaw(page);
                EXPECT_EQ(after.width, m.swapsSides ? h : w);
                EXPECT_TRUE(after == Expected(m, before));
                // The flags follow the operation, not the sizes: a 1 x 1 page turned by code 0
                // still reports 3.
                EXPECT_EQ(ChangeFlags(page), m.swapsSides ? 3u : 1u);
            }
}

TEST(Orthogonal, TurnsAndFlipsUndoThemselves) {
    std::mt19937 rng(4);
    for (uint32_t format = 1; format <= 6; ++format) {
        PageHolder page;
        page.page = RandomPage(37, 23, format, rng);
        const Raw before = ReadRaw(page);
        // The first number is 1 for a rotation and 0 for a flip, then come the two codes to apply.
        // Codes 0 and 2 undo each other: (x, y) goes to (y, w - 1 - x), and code 2 on the turned
        // page, whose height is w, brings it back to (x, y).
        const std::pair<int, std::pair<uint32_t, uint32_t>> rounds[] = {{1, {0, 2}}, {1, {2, 0}}, {1, {1, 1}}, {0, {0, 0}}, {0, {1, 1}}};
        // The rounds share one page, so each starts from what the round before restored.
        for (auto [rotate, codes] : rounds) {
            for (uint32_t code : {codes.first, codes.second})
                ASSERT_EQ(rotate ? IMG_PageRotate(page, code) : IMG_PageFlip(page, code), 0);
            EXPECT_TRUE(ReadRaw(page) == before) << "format " << format << (rotate ? " rotate " : " flip ") << codes.first;
        }
    }
}

TEST(Orthogonal, MirroredOneBitRowsEndInZeroBits) {
    PageHolder page(10, 3, IMG_PIXFMT_INDEXED1, 0);
    DBitsData bits{};
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_WRITE, &bits), 0);
    // Both bytes of the row are filled, including the 6 bits that belong to no pixel, so there is
    // something for the flip to clear.
    for (uint32_t y = 0; y < 3; ++y) bits.bits[ptrdiff_t(y) * bits.pitch] = 0xFF, bits.bits[ptrdiff_t(y) * bits.pitch + 1] = 0xFF;
    // The lock must be given back before the flip, and the rows are locked afresh afterwards.
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    ASSERT_EQ(IMG_PageFlip(page, 0), 0);
    ASSERT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    // Byte 0 holds pixels 0 to 7 and the top two bits of byte 1 hold pixels 8 and 9, hence 0xFF
    // and 0xC0.
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(bits.bits[ptrdiff_t(y) * bits.pitch], 0xFF);
        EXPECT_EQ(bits.bits[ptrdiff_t(y) * bits.pitch + 1], 0xC0) << "the 6 bits past pixel 9 are cleared";
    }
    ASSERT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
}

TEST(Orthogonal, StatusesLeaveThePageAlone) {
    std::mt19937 rng(5);
    PageHolder page;
    page.page = RandomPage(6, 4, IMG_PIXFMT_BGR24, rng);
    const Raw before = ReadRaw(page);
    // 3 is the first code past the three turns. It is reported as a format error, not as a bad
    // argument.
    EXPECT_EQ(IMG_PageRotate(page, 3), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageRotate(page, 0xFFFFFFFF), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageRotate(nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageFlip(nullptr, 0), IMG_E_INVALID_ARG);
    // The first word is neither the mark of a page nor a known format, so the handle must be
    // refused as an argument.
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(IMG_PageRotate(reinterpret_cast<IMG_PAGE>(notAPage), 0), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    // The bad code 3 shows the order of checks: the state of the page is reported before the code
    // is looked at.
    EXPECT_EQ(IMG_PageRotate(page, 3), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(IMG_PageFlip(page, 0), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageRotate(page, 0), IMG_E_PAGE_DC_IN_USE);
    EXPECT_EQ(IMG_PageFlip(page, 1), IMG_E_PAGE_DC_IN_USE);
    // Cleared before dc goes out of scope, so the page is not left with a dangling pointer.
    p->dcState.dc = nullptr;
    EXPECT_TRUE(ReadRaw(page) == before);
    EXPECT_EQ(ReadRaw(page).width, 6u);
}

TEST(Orthogonal, FormatQueries) {
    struct Case {
        bool rotate;
        uint32_t code, format;
        IMG_RESULT status;
        uint32_t named;  // what the word holds afterwards
    };
    // A query with the unknown code 3 does not fail but asks for a conversion, like the vector
    // format and format 0. All three name 32-bit colour (6), while raster formats with a valid
    // code come back unchanged.
    const Case cases[] = {
        {true, 0, 1, 0, 1},       {true, 1, 6, 0, 6},       {true, 2, 4, 0, 4},
        {true, 3, 5, IMG_W_CONVERSION_NEEDED, 6},           {true, 0, IMG_PIXFMT_VECTOR, IMG_W_CONVERSION_NEEDED, 6},
        {true, 0, 0, IMG_W_CONVERSION_NEEDED, 6},           {false, 0, 1, 0, 1},
        {false, 0, IMG_PIXFMT_VECTOR, IMG_W_CONVERSION_NEEDED, 6},
        {false, 1, 3, 0, 3},      {false, 1, IMG_PIXFMT_VECTOR, IMG_W_CONVERSION_NEEDED, 6},
    };
    for (const Case& c : cases) {
        uint32_t word = c.format;
        const IMG_RESULT r = c.rotate ? IMG_PageRotate(reinterpret_cast<IMG_PAGE>(&word), c.code)
                                      : IMG_PageFlip(reinterpret_cast<IMG_PAGE>(&word), c.code);
        EXPECT_EQ(r, c.status) << (c.rotate ? "rotate " : "flip ") << c.code << " of format " << c.format;
        EXPECT_EQ(word, c.named);
    }
}

TEST(Orthogonal, MemoryShortageLeavesThePageAndLeaksNothing) {
    for (const Move& m : kMoves)
        for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_BGR24}) {
            SCOPED_TRACE(testing::Message() << m.name << ", format " << format);
            std::mt19937 rng(6);
            // Each round makes a new page, because a run that gets all its memory leaves the page
            // turned.
            for (AllocationFailures runs; runs.Next();) {
                PageHolder page;
                page.page = RandomPage(40, 17, format, rng);
                const Raw before = ReadRaw(page);
                // Only a negative status counts as a failure, after which the pixels must be the
                // old ones.
                if (runs.Run([&] { return Apply(m, page); }) < 0) {
                    EXPECT_TRUE(ReadRaw(page) == before);
                }
            }
        }
}

TEST(Orthogonal, SwapFilesTurnAsMemoryDoes) {
    // 700 x 150 pixels of 3 bytes: some 30 rows to a 64 KiB lock, the new page on disk too.
    SwapFolder swap;
    std::mt19937 rng(7);
    for (const Move& m : kMoves)
        for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_BGR24}) {
            SCOPED_TRACE(testing::Message() << m.name << ", format " << format);
            // 5000 pixels of 1 bit are 625 bytes a row, so 150 rows take 93750 bytes, more than
            // one 64 KiB lock. At 700 pixels the 1-bit page would fit into a single lock.
            const uint32_t w = format == IMG_PIXFMT_INDEXED1 ? 5000 : 700;
            PageHolder page;
            page.page = RandomPage(w, 150, format, rng);
            // Read before the swap, so the expected pixels come from the page in memory.
            const Raw want = Expected(m, ReadRaw(page));
            swap.Swap(page);
            ProgressLog log;
            // Attached after the swap, so the counts below belong to the turn or flip alone.
            log.Attach(page);
            ASSERT_EQ(Apply(m, page), 0);
            // The result must stay on disk as the source did.
            EXPECT_FALSE(SwapFolder::InMemory(page));
            EXPECT_TRUE(ReadRaw(page) == want);
            EXPECT_EQ(log.starts, 1u);
            EXPECT_EQ(log.finishes, 1u);
            EXPECT_EQ(log.ticks, log.steps) << "one tick per block or row pair";
            if (m.swapsSides) {
                EXPECT_GT(log.steps, 1u) << "a swapped page turns in several blocks";
            }
        }
}

TEST(Orthogonal, APageInMemoryTurnsInOneBlock) {
    std::mt19937 rng(8);
    PageHolder page;
    // 300 x 200 x 4 is 240000 bytes, well over 64 KiB, so a single block here is due to the page
    // being in memory and not to its being small.
    page.page = RandomPage(300, 200, IMG_PIXFMT_BGRA32, rng);
    ProgressLog log;
    log.Attach(page);
    ASSERT_EQ(IMG_PageRotate(page, 2), 0);
    EXPECT_EQ(log.starts, 1u);
    // With a single block no step count is announced, yet one tick still arrives. On swapped pages
    // the two counts are equal.
    EXPECT_EQ(log.steps, 0u);
    EXPECT_EQ(log.ticks, 1u);
}
