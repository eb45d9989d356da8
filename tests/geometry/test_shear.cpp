// test_shear.cpp: IMG_PageShear against the offset tables and the 10-bit blend with its carry
// worked out line by line, the sizes at +-45 degrees, bad angles, cancellation and memory.
#include "rotation_util.h"
#include "memory_shortage.h"

// ShearReference predicts the bytes and the size, and the page must match both. The formats run by
// number from IMG_PIXFMT_INDEXED8 to IMG_PIXFMT_BGRA32, so a format added between those two joins
// the loop and needs a fill of its own here.
TEST(Shear, EveryLineFollowsTheOffsetsAndTheBlend) {
    std::mt19937 rng(21);
    const double angles[] = {45, -45, 30, -12.3, 0, 7, 0.001, -44.9};
    const std::pair<uint32_t, uint32_t> sizes[] = {{17, 9}, {1, 1}, {1, 12}, {12, 1}, {150, 140}};
    for (uint32_t format = IMG_PIXFMT_INDEXED8; format <= IMG_PIXFMT_BGRA32; ++format)
        for (uint32_t blend : {0u, 1u}) {
            // Blending indices is refused with IMG_E_INVALID_PAGE_FORMAT, which the bad argument
            // test checks.
            if (format == IMG_PIXFMT_INDEXED8 && blend) continue;
            const uint32_t colour = format <= IMG_PIXFMT_GRAYALPHA16 ? 0x9000007Du : 0x3388CC11u;
            std::vector<uint8_t> fill = ColourFill(format, colour, true);
            // Indexed and gray pages take the low byte of the colour, 0x7D of 0x9000007D, as index
            // or gray value; with gray and alpha the top byte 0x90 follows as alpha.
            if (format <= IMG_PIXFMT_GRAY8) fill = {0x7D};
            if (format == IMG_PIXFMT_GRAYALPHA16) fill = {0x7D, 0x90};
            // The 3 checks that vertical is not limited to 0 and 1, unlike blend, where 2 is
            // refused.
            for (uint32_t vertical : {0u, 3u})
                for (double angle : angles)
                    for (auto [w, h] : sizes) {
                        SCOPED_TRACE(testing::Message() << "format " << format << ", blend " << blend << ", vertical " << vertical
                                                        << ", " << angle << " degrees, " << w << " x " << h);
                        PageHolder page;
                        page.page = RandomPage(w, h, format, rng);
                        // The shear changes the page in place, so the reference has to read the
                        // pixels first.
                        const Raw want = ShearReference(ReadRaw(page), BytesOf(format), angle, vertical, fill.data(), blend);
                        ASSERT_EQ(IMG_PageShear(page, angle, vertical, colour, blend, 5), 0);
                        const Raw got = ReadRaw(page);
                        ASSERT_EQ(got.width, want.width);
                        ASSERT_EQ(got.height, want.height);
                        EXPECT_TRUE(got == want);
                        EXPECT_EQ(ChangeFlags(page), 3u);
                    }
        }
}

TEST(Shear, FortyFiveDegrees) {
    // Without blending every row moves one pixel more than the one above: W + H - 1 wide.
    PageHolder page(10, 6, IMG_PIXFMT_GRAY8, 0xFFFFFF);
    ASSERT_EQ(IMG_PageShear(page, 45, 0, 0, 0, 0), 0);
    Raw r = ReadRaw(page);
    EXPECT_EQ(r.width, 15u);
    EXPECT_EQ(r.height, 6u);
    // Row y is white from x = y to y + 9: row 0 covers 0 to 9 and row 5 covers 5 to 14. The
    // corners left free hold the fill colour 0.
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 15; ++x) EXPECT_EQ(r.Row(y)[x], x >= y && x < y + 10 ? 255 : 0) << x << ", " << y;
    // At -45 degrees row 0 goes furthest to the right.
    PageHolder other(10, 6, IMG_PIXFMT_GRAY8, 0xFFFFFF);
    ASSERT_EQ(IMG_PageShear(other, -45, 0, 0, 0, 0), 0);
    r = ReadRaw(other);
    EXPECT_EQ(r.width, 15u);
    // The shift is now 5 - y, so row 0 starts at x = 5 and row 5 at x = 0.
    EXPECT_EQ(r.Row(0)[5], 255);
    EXPECT_EQ(r.Row(0)[4], 0);
    EXPECT_EQ(r.Row(5)[0], 255);
}

TEST(Shear, BadArgumentsLeaveThePageAlone) {
    std::mt19937 rng(22);
    PageHolder page;
    page.page = RandomPage(9, 5, IMG_PIXFMT_BGR24, rng);
    const PageState before(page);
    // 45.000001 lies just past the limit. NaN compares false with everything, so a plain test for
    // angle > 45 or angle < -45 would let it through.
    for (double angle : {45.000001, -45.5, 90.0, 1e300, std::nan(""), double(INFINITY), -double(INFINITY)})
        EXPECT_EQ(IMG_PageShear(page, angle, 0, 0, 0, 0), IMG_E_INVALID_ARG) << angle;
    EXPECT_EQ(IMG_PageShear(page, 10, 0, 0, 2, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageShear(nullptr, 10, 0, 0, 0, 0), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageShear(page, 10, 1, 0, 0, 0), IMG_E_PAGE_NOT_DECODED);
    // Put back before the next call, so that only the device context can be the reason for its
    // refusal.
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageShear(page, 10, 1, 0, 0, 0), IMG_E_PAGE_DC_IN_USE);
    // dc is a local variable, so the page must not keep its address.
    p->dcState.dc = nullptr;
    EXPECT_TRUE(PageState(page) == before);
    PageHolder bits(8, 8, IMG_PIXFMT_INDEXED1, 0), indexed(8, 8, IMG_PIXFMT_INDEXED8, 0), gray(8, 8, IMG_PIXFMT_GRAY8, 0);
    EXPECT_EQ(IMG_PageShear(bits, 10, 0, 0, 0, 1), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageShear(indexed, 10, 0, 0, 1, 1), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageShear(gray, 10, 0, 0x00FF0000, 0, 0), IMG_E_INVALID_COLOR);
}

TEST(Shear, AStopRequestCancelsAndLeavesThePage) {
    std::mt19937 rng(23);
    for (uint32_t vertical : {0u, 1u})
        for (uint32_t blend : {0u, 1u}) {
            // Declared first and therefore destroyed last, after the log and the page.
            LeakCheck leaks;
            PageHolder page;
            page.page = RandomPage(30, 20, IMG_PIXFMT_BGR24, rng);
            const PageState before(page);
            ProgressLog log;
            log.Attach(page);
            log.stopAfter = 1;
            EXPECT_EQ(IMG_PageShear(page, 20, vertical, 0, blend, 0), IMG_E_CANCELLED);
            EXPECT_TRUE(PageState(page) == before);
            // A cancelled run must still report its finish, and just once.
            EXPECT_EQ(log.finishes, 1u);
        }
}

TEST(Shear, MemoryShortageLeavesThePageAndLeaksNothing) {
    for (uint32_t vertical : {0u, 1u}) {
        std::mt19937 rng(24);
        for (AllocationFailures runs; runs.Next();) {
            PageHolder page;
            page.page = RandomPage(40, 30, IMG_PIXFMT_INDEXED8, rng);
            const PageState before(page);
            // Page and snapshot are made outside Run, so only the shear runs under it. A run that
            // succeeds has changed the page and is not compared.
            if (runs.Run([&] { return IMG_PageShear(page, -20, vertical, 0x00ABCDEF, 0, 3); }) < 0) {
                EXPECT_TRUE(PageState(page) == before);
            }
        }
    }
}

TEST(Shear, SwapFilesShearAsMemoryDoes) {
    SwapFolder swap;
    std::mt19937 rng(25);
    for (uint32_t vertical : {0u, 1u}) {
        PageHolder page;
        page.page = RandomPage(300, 200, IMG_PIXFMT_BGRA32, rng);
        const uint8_t fill[4] = {1, 2, 3, 255};
        // Taken while the page is still in memory, before Swap. The colour 0x00010203 has red in
        // its low byte, which gives 1, 2, 3 in blue, green, red order; its zero top byte is
        // expected to become alpha 255.
        const Raw want = ShearReference(ReadRaw(page), 4, 25, vertical, fill, true);
        swap.Swap(page);
        ASSERT_EQ(IMG_PageShear(page, 25, vertical, 0x00010203u, 1, 0), 0);
        EXPECT_TRUE(ReadRaw(page) == want);
    }
}
