// test_free_rotate.cpp: IMG_PageFreeRotate against the mapping and the 12-bit blend worked out
// pixel by pixel, the hand-over to the quarter turns, background colours, statuses and format
// queries, bad angles, memory shortage and swap files.
#include "rotation_util.h"
#include "memory_shortage.h"

namespace {

// The background bytes a colour gives each byte format, worked out by hand from the fill rule.
std::vector<uint8_t> FillOf(uint32_t format, uint32_t colour, uint32_t flags) {
    // Flag 4 decides whether the colour's top byte counts as alpha. With flags 5, colour
    // 0x8000002B gives alpha 0x80; without flag 4 the alpha is 255 whatever the top byte holds.
    const uint8_t alpha = (flags & 4) ? uint8_t(colour >> 24) : 255;
    switch (format) {
        case IMG_PIXFMT_INDEXED8: return {uint8_t(colour)};  // mode 1: c0 is the index
        case IMG_PIXFMT_GRAY8: return {uint8_t(colour)};
        case IMG_PIXFMT_GRAYALPHA16: return {uint8_t(colour), alpha};
        default: return ColourFill(format, colour, flags & 4);
    }
}

}  // namespace

// The expected pixels come from RotateReference, which works from a raw copy of the page and the
// fill bytes of FillOf, so the export is checked against a separate calculation.
TEST(FreeRotate, EveryPixelFollowsTheMappingAndTheBlend) {
    std::mt19937 rng(11);
    // None of these is a multiple of 90, because such angles go to the quarter turns instead.
    // 89.999 and -359.25 (the same turn as 0.75) lie close to one without being one.
    const double angles[] = {30, -17.5, 1, 135.7, 300, -359.25, 45, 89.999};
    // Single pixels, rows and columns test the edges of the mapping, and 70 x 45 is larger than
    // one 32-pixel tile on both axes.
    const std::pair<uint32_t, uint32_t> sizes[] = {{23, 11}, {1, 1}, {1, 9}, {12, 1}, {70, 45}};
    for (uint32_t format = IMG_PIXFMT_INDEXED8; format <= IMG_PIXFMT_BGRA32; ++format)
        for (uint32_t interpolation : {0u, 1u}) {
            // Palette indices cannot be blended, and the export refuses this pair with
            // IMG_E_INVALID_PAGE_FORMAT.
            if (format == IMG_PIXFMT_INDEXED8 && interpolation) continue;
            // Indexed pages name the fill by index, gray pages by level (mode 1).
            const uint32_t colour = format <= IMG_PIXFMT_GRAYALPHA16 ? 0x8000002Bu : 0x7F1040C0u, flags = format <= 4 ? 5u : 4u;
            // For gray+alpha, colour 0x8000002B gives the bytes 0x2B, 0x80. For an indexed page it
            // gives index 43, which lies within the 200 palette entries of a random page.
            const std::vector<uint8_t> fill = FillOf(format, colour, flags);
            for (double angle : angles)
                for (auto [w, h] : sizes) {
                    SCOPED_TRACE(testing::Message() << "format " << format << ", interpolation " << interpolation << ", "
                                                    << angle << " degrees, " << w << " x " << h);
                    PageHolder page;
                    page.page = RandomPage(w, h, format, rng);
                    // This must run before the rotation, which replaces the pixels it reads.
                    const Raw want = RotateReference(ReadRaw(page), BytesOf(format), angle, fill.data(), interpolation);
                    // Cleared so that the flags checked below can only come from the rotation.
                    AsPage(page)->rec.changeFlags = 0;
                    ASSERT_EQ(IMG_PageFreeRotate(page, angle, colour, interpolation, flags), 0);
                    const Raw got = ReadRaw(page);
                    ASSERT_EQ(got.width, want.width);
                    ASSERT_EQ(got.height, want.height);
                    EXPECT_TRUE(got == want);
                    // A quarter turn that swaps the sides leaves 3 as well, while a turn or flip
                    // that keeps them leaves 1.
                    EXPECT_EQ(ChangeFlags(page), 3u);
                }
        }
}

// The sides come from the turned bounding box: 100 cos 30 + 50 sin 30 = 111.6 gives 112, and 100
// sin 30 + 50 cos 30 = 93.3 gives 93. The second shows rounding to nearest, not up.
TEST(FreeRotate, SizeOfTheTurnedPage) {
    PageHolder page(100, 50, IMG_PIXFMT_BGR24, 0);
    ASSERT_EQ(IMG_PageFreeRotate(page, 30, 0, 1, 0), 0);
    uint32_t w = 0, h = 0;
    ASSERT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    EXPECT_EQ(w, 112u);
    EXPECT_EQ(h, 93u);
}

TEST(FreeRotate, QuarterTurnsAreTheLosslessOnes) {
    std::mt19937 rng(12);
    struct Case {
        double angle;
        int code;  // -1: nothing happens
    };
    // Angles count modulo 360: 450 - 360 and -630 + 720 both leave 90, hence code 0. Whole turns,
    // negative zero included, must succeed and leave the pixels as they are.
    const Case cases[] = {{90, 0}, {-270, 0}, {450, 0}, {-630, 0}, {180, 1}, {-180, 1}, {540, 1},
                          {270, 2}, {-90, 2}, {0, -1}, {360, -1}, {-360, -1}, {720, -1}, {-0.0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        PageHolder page, twin;
        // Sides of different length make a missing or needless swap show in the width.
        page.page = RandomPage(19, 7, IMG_PIXFMT_GRAYALPHA16, rng);
        // The twin is cloned before either page turns, so both start from the same pixels.
        ASSERT_EQ(IMG_PageClone(page, &twin.page, nullptr), 0);
        if (c.code >= 0) {
            ASSERT_EQ(IMG_PageRotate(twin, uint32_t(c.code)), 0);
        }
        // The colour cannot be resolved (mode 0, not gray): only a real free rotation would ask.
        ASSERT_EQ(IMG_PageFreeRotate(page, c.angle, 0x00123456, 1, 0), 0);
        EXPECT_TRUE(ReadRaw(page) == ReadRaw(twin));
        EXPECT_EQ(ReadRaw(page).width, ReadRaw(twin).width);
    }
}

TEST(FreeRotate, BackgroundColours) {
    // A uniform page turned by 20 degrees: the page's colour inside, the background in the corners,
    // blends between them along the edges when interpolating.
    for (uint32_t interpolation : {0u, 1u}) {
        PageHolder page(60, 40, IMG_PIXFMT_BGRA32, 0x80FFFFFFu);
        ASSERT_EQ(IMG_PageFreeRotate(page, 20, 0x20000000u, interpolation, 4), 0);
        const Raw r = ReadRaw(page);
        // After a 20 degree turn the top left pixel lies outside the old page, so it holds pure
        // fill.
        const uint8_t* corner = r.Row(0);
        EXPECT_EQ(std::vector<uint8_t>(corner, corner + 4), (std::vector<uint8_t>{0, 0, 0, 0x20}));
        // The centre of the page stays inside it at any angle. The division comes first, then 4
        // bytes per pixel.
        const uint8_t* middle = r.Row(r.height / 2) + r.width / 2 * 4;
        EXPECT_EQ(std::vector<uint8_t>(middle, middle + 3), (std::vector<uint8_t>{255, 255, 255}));
        bool blended = false;
        // The middle row crosses both slanted edges. Its blue byte is 255 on the page and 0 in the
        // fill, the two byte values divisible by 255, so a remainder means that the two were
        // mixed.
        for (uint32_t x = 0; x < r.width; ++x) blended |= r.Row(r.height / 2)[x * 4] % 255 != 0;
        EXPECT_EQ(blended, interpolation == 1u);
    }
    // Without flag 4 the fill is opaque.
    {
        PageHolder page(10, 10, IMG_PIXFMT_BGRA32, 0);
        ASSERT_EQ(IMG_PageFreeRotate(page, 30, 0x20A0B0C0u, 0, 0), 0);
        // The 0x20 in the colour's top byte is ignored because flag 4 is not set.
        EXPECT_EQ(Pixel(page, 0, 0), 0xFFA0B0C0u);
    }
    // Gray pages: mode 2 takes the luminance (pure green: 149), mode 0 refuses a colour.
    {
        PageHolder page(10, 10, IMG_PIXFMT_GRAY8, 0);
        const PageState before(page);
        EXPECT_EQ(IMG_PageFreeRotate(page, 30, 0x0000FF00u, 0, 0), IMG_E_INVALID_COLOR);
        EXPECT_TRUE(PageState(page) == before);
        ASSERT_EQ(IMG_PageFreeRotate(page, 30, 0x0000FF00u, 0, 2), 0);
        EXPECT_EQ(ReadRaw(page).Row(0)[0], 149);
    }
    // Indexed pages: mode 3 appends the colour when there is room, and the count grows.
    {
        std::mt19937 rng(13);
        PageHolder page;
        page.page = RandomPage(10, 10, IMG_PIXFMT_INDEXED8, rng);  // 200 entries
        ASSERT_EQ(IMG_PageFreeRotate(page, 30, 0x00010203u, 0, 3), 0);
        // Entries 0 to 199 were taken, so the appended colour gets index 200.
        EXPECT_EQ(ReadRaw(page).Row(0)[0], 200);
        const PageState after(page);
        EXPECT_EQ(after.paletteCount, 201u);
        // The low byte of a colour is red: 0x00010203 means red 3, green 2, blue 1.
        EXPECT_EQ(after.palette[200].rgbRed, 3);
        EXPECT_EQ(after.palette[200].rgbBlue, 1);
    }
    {
        PageHolder page(10, 10, IMG_PIXFMT_INDEXED8, 0);
        RGBQUAD pal[256] = {};
        // RGBQUAD starts with blue, so the palette holds 256 shades of blue. White matches none of
        // them and there is no free entry to append it to.
        for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{uint8_t(i), 0, 0, 0};
        ASSERT_EQ(IMG_PageSetPalette(page, pal, 256), 0);
        // Taken after the palette is set, so the comparison also covers the palette.
        const PageState before(page);
        EXPECT_EQ(IMG_PageFreeRotate(page, 30, 0x00FFFFFFu, 0, 3), IMG_E_INVALID_COLOR) << "a full palette";
        EXPECT_TRUE(PageState(page) == before);
    }
}

TEST(FreeRotate, StatusesAndBadAnglesLeaveThePageAlone) {
    std::mt19937 rng(14);
    PageHolder page;
    page.page = RandomPage(9, 5, IMG_PIXFMT_BGR24, rng);
    const PageState before(page);
    const double nan = std::nan(""), inf = INFINITY;
    // 1e17 is finite, but neighbouring doubles there are 16 degrees apart, so the angle no longer
    // names a direction.
    for (double angle : {nan, inf, -inf, 1e300, -1e300, 1e17})
        EXPECT_EQ(IMG_PageFreeRotate(page, angle, 0, 1, 0), IMG_E_INVALID_ARG) << angle;
    EXPECT_EQ(IMG_PageFreeRotate(page, 30, 0, 2, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageFreeRotate(nullptr, 30, 0, 0, 0), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    // The test sets the page's state by hand: 0 stands for a page not yet decoded, -1 for a
    // decoded one. It is put back before the next check, which needs to get past this one.
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PageFreeRotate(page, 30, 0, 0, 0), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    int dc = 0;
    // Any non-null pointer marks the DC as in use. It must be cleared again before the page is
    // compared and used below.
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageFreeRotate(page, 30, 0, 0, 0), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    EXPECT_TRUE(PageState(page) == before);
    // Large but ordinary angles still turn: 1e9 degrees is 280 degrees.
    PageHolder twin;
    ASSERT_EQ(IMG_PageClone(page, &twin.page, nullptr), 0);
    // 1e9 = 2777777 x 360 + 280. The page can be turned here because the refusals above left it
    // equal to its twin's source.
    ASSERT_EQ(IMG_PageFreeRotate(page, 1e9, 0, 1, 0), 0);
    ASSERT_EQ(IMG_PageFreeRotate(twin, 280, 0, 1, 0), 0);
    EXPECT_TRUE(ReadRaw(page) == ReadRaw(twin));

    PageHolder bits(8, 8, IMG_PIXFMT_INDEXED1, 0), indexed(8, 8, IMG_PIXFMT_INDEXED8, 0);
    EXPECT_EQ(IMG_PageFreeRotate(bits, 30, 0, 0, 1), IMG_E_INVALID_PAGE_FORMAT);
    // A 1-bit page is refused even at 90 degrees, although IMG_PageRotate itself turns 1-bit
    // pages.
    EXPECT_EQ(IMG_PageFreeRotate(bits, 90, 0, 0, 1), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageFreeRotate(indexed, 30, 0, 1, 1), IMG_E_INVALID_PAGE_FORMAT);
}

TEST(FreeRotate, FormatQueriesOfRotationAndShear) {
    struct Case {
        uint32_t format, interpolation;
        IMG_RESULT status;
        uint32_t named;
    };
    // Without interpolation a 1-bit page is sent to 8-bit indexed (2), which keeps indices. With
    // interpolation both indexed formats are sent to 24-bit colour (5), where blending is
    // possible.
    const Case cases[] = {{1, 0, IMG_W_CONVERSION_NEEDED, 2}, {1, 1, IMG_W_CONVERSION_NEEDED, 5}, {2, 0, 0, 2},
                          {2, 1, IMG_W_CONVERSION_NEEDED, 5}, {3, 1, 0, 3}, {4, 0, 0, 4}, {5, 1, 0, 5}, {6, 0, 0, 6},
                          {IMG_PIXFMT_VECTOR, 1, IMG_W_CONVERSION_NEEDED, 5}};
    for (const Case& c : cases)
        for (bool shear : {false, true}) {
            uint32_t word = c.format;
            // In a query the handle points to a format word instead of a page, and the call writes
            // the format it can work with back into that word.
            IMG_PAGE q = reinterpret_cast<IMG_PAGE>(&word);
            // Shear must give the same answers as rotation, so one table serves both.
            const IMG_RESULT r = shear ? IMG_PageShear(q, 10, 0, 0, c.interpolation, 0) : IMG_PageFreeRotate(q, 10, 0, c.interpolation, 0);
            EXPECT_EQ(r, c.status) << (shear ? "shear" : "rotation") << " of format " << c.format;
            EXPECT_EQ(word, c.named);
        }
}

TEST(FreeRotate, MemoryShortageLeavesThePageAndLeaksNothing) {
    for (uint32_t format : {IMG_PIXFMT_INDEXED8, IMG_PIXFMT_BGR24}) {
        std::mt19937 rng(15);
        for (AllocationFailures runs; runs.Next();) {
            PageHolder page;
            // The page is built anew in each run, since a run that succeeds leaves it turned.
            page.page = RandomPage(50, 30, format, rng);
            const PageState before(page);
            // Mode 3 appends a colour: it must not count when the rotation fails.
            if (runs.Run([&] { return IMG_PageFreeRotate(page, 33, 0x00ABCDEFu, 0, 3); }) < 0) {
                // Negative statuses are failures. PageState includes the palette and its count, so
                // a colour appended before the failure would show here.
                EXPECT_TRUE(PageState(page) == before);
            }
        }
    }
}

TEST(FreeRotate, SwapFilesTurnAsMemoryDoes) {
    SwapFolder swap;
    std::mt19937 rng(16);
    for (uint32_t interpolation : {0u, 1u}) {
        PageHolder page;
        page.page = RandomPage(400, 300, IMG_PIXFMT_BGR24, rng);
        // The bytes of 0x00010203 in BGR order: blue 1, green 2, red 3.
        const uint8_t fill[3] = {1, 2, 3};
        // Worked out while the page is still in memory, so the reference does not depend on the
        // swap file.
        const Raw want = RotateReference(ReadRaw(page), 3, 30, fill, interpolation);
        swap.Swap(page);
        ASSERT_EQ(IMG_PageFreeRotate(page, 30, 0x00010203u, interpolation, 0), 0);
        // The turned page must stay in a swap file too, not just the source.
        EXPECT_FALSE(SwapFolder::InMemory(page));
        EXPECT_TRUE(ReadRaw(page) == want);
    }
}

TEST(FreeRotate, ProgressTicksOncePerTile) {
    // Colour 0 has equal red, green and blue, so mode 0 accepts it on a gray page.
    PageHolder page(100, 50, IMG_PIXFMT_GRAY8, 0);
    ProgressLog log;
    log.Attach(page);
    log.stopAfter = 2;  // asking to stop does not stop a rotation
    ASSERT_EQ(IMG_PageFreeRotate(page, 30, 0, 0, 0), 0);
    // 112 x 93 in tiles of 32: 4 x 3.
    EXPECT_EQ(log.steps, 12u);
    // The request to stop after 2 must neither cut the 12 steps short nor cause a second finish.
    EXPECT_EQ(log.finishes, 1u);
}
