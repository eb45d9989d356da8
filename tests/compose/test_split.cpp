// test_split.cpp: splitting a page into three gray pages of a colour model: known colours in
// each model (sums that land just below a whole number included), every format through its
// routine, the pages made and their description, and the refusals and memory shortages that
// leave no page behind.
#include "channel_util.h"
#include "memory_shortage.h"

namespace {

// One pixel's level in each of the three output pages, p[0] from the first page handed to the
// split. For RGB that order is red, green, blue, the reverse of the byte order in a 24-bit row.
struct Planes {
    uint8_t p[3];
    bool operator==(const Planes& o) const { return p[0] == o.p[0] && p[1] == o.p[1] && p[2] == o.p[2]; }
};

// One 24-bit pixel split; the planes read back from the three pages.
Planes SplitPixel(uint8_t b, uint8_t g, uint8_t r, uint32_t model) {
    // The colour value has red in its lowest byte: b 10, g 20, r 30 becomes 0x000A141E.
    PageHolder page(1, 1, IMG_PIXFMT_BGR24, uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16);
    IMG_PAGE out[3] = {};
    // EXPECT, not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns one.
    EXPECT_EQ(IMG_PageSplit3(page, &out[0], &out[1], &out[2], model), 0);
    Planes planes{};
    for (int k = 0; k < 3; ++k) {
        // On a 1x1 page the first byte is the whole plane. A page that was not made counts as 0,
        // so a failed split shows up as wrong planes too.
        planes.p[k] = out[k] ? ReadRaw(out[k]).bytes[0] : 0;
        IMG_PageDestroy(out[k]);
    }
    return planes;
}

// Returns copies of the planes in output order. The pages themselves are destroyed here, so
// callers have nothing to release.
std::vector<Raw> SplitPage(IMG_PAGE page, uint32_t model) {
    IMG_PAGE out[3] = {};
    EXPECT_EQ(IMG_PageSplit3(page, &out[0], &out[1], &out[2], model), 0);
    std::vector<Raw> planes;
    for (IMG_PAGE p : out) {
        planes.push_back(ReadRaw(p));
        IMG_PageDestroy(p);
    }
    return planes;
}

}  // namespace

TEST(Split, KnownColoursInEveryModel) {
    struct Case {
        uint8_t b, g, r;
        uint32_t model;
        Planes planes;
    };
    // Results are cut to whole numbers, not rounded. For b 10, g 20, r 30 the luma is 8.97 + 11.74
    // + 1.14 = 21.85, giving 21. For b 40, g 200, r 120 the hue is 90 degrees, 90 * 255 / 360 =
    // 63.75, giving 63; lightness is (200 + 40) / 2 = 120 and saturation 160 / 240 * 255 = 170.
    const Case cases[] = {
        {10, 20, 30, IMG_SPLIT_RGB, {{30, 20, 10}}},
        {255, 255, 255, IMG_SPLIT_YCBCR, {{255, 128, 128}}},
        {255, 255, 255, IMG_SPLIT_YIQ, {{255, 127, 127}}},  // I and Q come to 127.99999999999999
        {255, 255, 255, IMG_SPLIT_XYZ, {{242, 255, 255}}},
        {0, 0, 0, IMG_SPLIT_YIQ, {{0, 128, 128}}},
        {10, 20, 30, IMG_SPLIT_YCBCR, {{21, 121, 133}}},
        {10, 20, 30, IMG_SPLIT_YIQ, {{21, 137, 126}}},
        {10, 20, 30, IMG_SPLIT_XYZ, {{21, 21, 12}}},
        // Grays whose weighted sums fall a hair below the level.
        {1, 1, 1, IMG_SPLIT_YCBCR, {{0, 128, 128}}},
        {128, 128, 128, IMG_SPLIT_YCBCR, {{127, 128, 128}}},
        {128, 128, 128, IMG_SPLIT_YIQ, {{128, 128, 128}}},
        {128, 128, 128, IMG_SPLIT_XYZ, {{121, 128, 139}}},
        // Limits: Cb above 255, I below 0.
        {255, 0, 0, IMG_SPLIT_YCBCR, {{29, 255, 107}}},
        {255, 0, 0, IMG_SPLIT_YIQ, {{29, 45, 207}}},
        {0, 0, 255, IMG_SPLIT_YIQ, {{76, 255, 181}}},
        {0, 0, 255, IMG_SPLIT_XYZ, {{105, 54, 4}}},
        // HLS: hue in 0..360 as 0..255 (pure red stays at 360), lightness and saturation.
        {0, 0, 255, IMG_SPLIT_HLS, {{255, 127, 255}}},
        {0, 255, 0, IMG_SPLIT_HLS, {{85, 127, 255}}},
        {255, 0, 0, IMG_SPLIT_HLS, {{170, 127, 255}}},
        {40, 200, 120, IMG_SPLIT_HLS, {{63, 120, 170}}},
        {100, 100, 100, IMG_SPLIT_HLS, {{0, 100, 0}}},
    };
    for (const Case& c : cases) {
        const Planes got = SplitPixel(c.b, c.g, c.r, c.model);
        // The int casts make the message print numbers; a uint8_t would be streamed as a
        // character.
        EXPECT_TRUE(got == c.planes) << "model " << c.model << " of (" << int(c.b) << ", " << int(c.g) << ", "
                                     << int(c.r) << "): " << int(got.p[0]) << ", " << int(got.p[1]) << ", "
                                     << int(got.p[2]);
    }
}

TEST(Split, EveryColourFormatGivesThePlanesOfItsColours) {
    // The 24-bit page is the reference: a 32-bit page of the same colours (any alpha) and palette
    // pages whose entries hold them give the same planes, and so does each pixel split alone.
    std::mt19937 rng(31);
    // 37 * 7 = 259 pixels, so every palette entry is used and the last three pixels repeat entries
    // 0 to 2. The odd width also ends each 1-bit row inside a byte, after 5 bits.
    const uint32_t w = 37, h = 7;
    // Pixel n of every page has the colour of palette entry n % 256, a random one.
    std::vector<RGBQUAD> palette(256);
    for (RGBQUAD& e : palette) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    PageHolder rgb(w, h, IMG_PIXFMT_BGR24, 0), indexed(w, h, IMG_PIXFMT_INDEXED8, 0), bits(w, h, IMG_PIXFMT_INDEXED1, 0);
    PageHolder argb;
    argb.page = RandomChannelPage(w, h, IMG_PIXFMT_BGRA32, rng);
    Raw colours = ReadRaw(rgb), a = ReadRaw(argb), i8 = ReadRaw(indexed), i1 = ReadRaw(bits);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t n = (y * w + x) % 256;
            const uint8_t c[3] = {palette[n].rgbBlue, palette[n].rgbGreen, palette[n].rgbRed};
            std::copy(c, c + 3, colours.Row(y) + 3 * x);
            // Three bytes copied at a step of four: the fourth is left as RandomChannelPage filled
            // it, so a split that let alpha in would differ from the reference.
            std::copy(c, c + 3, a.Row(y) + 4 * x);  // the alpha stays random
            i8.Row(y)[x] = uint8_t(n);
        }
    WriteRaw(rgb, colours);
    WriteRaw(argb, a);
    WriteRaw(indexed, i8);
    ASSERT_EQ(IMG_PageSetPalette(indexed, palette.data(), 256), 0);
    // The 1-bit page: its two entries, and the same colours on a 24-bit page.
    const RGBQUAD two[2] = {{200, 10, 90, 0}, {5, 250, 128, 0}};
    ASSERT_EQ(IMG_PageSetPalette(bits, two, 2), 0);
    PageHolder twoColours(w, h, IMG_PIXFMT_BGR24, 0);
    Raw tc = ReadRaw(twoColours);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // One draw sets both the index bit and the 24-bit colour, which keeps the two pages
            // equal pixel by pixel.
            const uint32_t v = rng() & 1;
            i1.Set(x, y, v);
            tc.Row(y)[3 * x] = two[v].rgbBlue, tc.Row(y)[3 * x + 1] = two[v].rgbGreen, tc.Row(y)[3 * x + 2] = two[v].rgbRed;
        }
    WriteRaw(bits, i1);
    WriteRaw(twoColours, tc);
    // Counts through the models by number, so it relies on the constants running from 0 up to
    // IMG_SPLIT_XYZ without a gap.
    for (uint32_t model = 0; model <= IMG_SPLIT_XYZ; ++model) {
        const std::vector<Raw> reference = SplitPage(rgb, model);
        EXPECT_TRUE(SplitPage(argb, model) == reference) << "32-bit, model " << model;
        EXPECT_TRUE(SplitPage(indexed, model) == reference) << "8-bit indexed, model " << model;
        EXPECT_TRUE(SplitPage(bits, model) == SplitPage(twoColours, model)) << "1-bit, model " << model;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint8_t* c = colours.Row(y) + 3 * x;
                // Splitting the pixel alone shows that its result does not depend on its place in
                // the row or on its neighbours.
                const Planes one = SplitPixel(c[0], c[1], c[2], model);
                // The extra parentheses are needed: the preprocessor would take the commas inside
                // the braces as separating macro arguments.
                ASSERT_TRUE((Planes{{reference[0].Row(y)[x], reference[1].Row(y)[x], reference[2].Row(y)[x]}} == one))
                    << "pixel " << x << "," << y << " of model " << model << " as a page of its own";
            }
    }
}

TEST(Split, GrayPagesGiveTheFixedPlanes) {
    PageHolder gray(256, 1, IMG_PIXFMT_GRAY8, 0), grayAlpha(256, 1, IMG_PIXFMT_GRAYALPHA16, 0);
    Raw g = ReadRaw(gray), ga = ReadRaw(grayAlpha);
    // Both pages have a single row, so bytes can be indexed without a row offset. The alpha wraps
    // past 255, for example 37 * 7 = 259 becomes 3.
    for (uint32_t x = 0; x < 256; ++x) g.bytes[x] = uint8_t(x), ga.bytes[2 * x] = uint8_t(x), ga.bytes[2 * x + 1] = uint8_t(x * 7);
    WriteRaw(gray, g);
    WriteRaw(grayAlpha, ga);
    for (uint32_t model = 0; model <= IMG_SPLIT_XYZ; ++model) {
        const std::vector<Raw> planes = SplitPage(gray, model);
        EXPECT_TRUE(SplitPage(grayAlpha, model) == planes) << "alpha plays no part, model " << model;
        for (uint32_t x = 0; x < 256; ++x) {
            const uint8_t v = uint8_t(x);
            // Indexed by model number, so the rows must stay in the order of the constants. Gray
            // pages do not simply repeat the colour arithmetic: level 128 in XYZ gives 121, 128,
            // 128 here, while the same gray as a 24-bit pixel gives 121, 128, 139.
            const Planes fixed[] = {{{v, v, v}}, {{0, v, 0}}, {{v, 128, 128}}, {{v, 0, 0}}, {{uint8_t(0.950456 * x), v, v}}};
            const Planes got{{planes[0].bytes[x], planes[1].bytes[x], planes[2].bytes[x]}};
            EXPECT_TRUE(got == fixed[model]) << "level " << x << ", model " << model;
        }
    }
}

TEST(Split, NewPagesAreGrayCopiesOfTheSourceDescription) {
    PageHolder page(9, 4, IMG_PIXFMT_BGRA32, 0x80102030);
    ASSERT_EQ(IMG_PageSetDPI(page, 300, 150), 0);
    ASSERT_EQ(IMG_PageSetNameA(page, "scan"), 0);
    IMG_PAGE only = nullptr;
    // Counted after the source has its resolution and name, so the difference at the end comes
    // from the split and what follows it.
    const int64_t blocks = MKDebugLiveBlocks();
    // Null outputs are allowed as long as one is given; here only the second plane is wanted.
    ASSERT_EQ(IMG_PageSplit3(page, nullptr, &only, nullptr, IMG_SPLIT_RGB), 0);
    ASSERT_NE(only, nullptr);
    uint32_t w = 0, h = 0, format = 0, dx = 0, dy = 0;
    ASSERT_EQ(IMG_PageGetSize(only, &w, &h), 0);
    ASSERT_EQ(IMG_PageGetFormat(only, &format), 0);
    ASSERT_EQ(IMG_PageGetDPI(only, &dx, &dy), 0);
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(format, uint32_t(IMG_PIXFMT_GRAY8));
    EXPECT_EQ(dx, 300u);
    EXPECT_EQ(dy, 150u);
    char name[16] = {};
    IMG_PageGetNameA(only, name, sizeof name);
    EXPECT_STREQ(name, "scan");
    const std::vector<RGBQUAD> ramp = Palette(only);
    ASSERT_EQ(ramp.size(), 256u);
    EXPECT_EQ(ramp[77].rgbRed, 77);
    // The last pixel of the 9x4 page. The three colour bytes 0x10, 0x20 and 0x30 differ, so a
    // mixed-up plane would be noticed.
    EXPECT_EQ(ReadRaw(only).Get(8, 3), 0x20u) << "plane 2 of RGB is green";
    IMG_PageDestroy(only);
    EXPECT_EQ(MKDebugLiveBlocks(), blocks) << "one page was made, and nothing else stayed";
}

TEST(Split, ProgressTicksOncePerSourceRow) {
    PageHolder page(12, 9, IMG_PIXFMT_BGR24, 0);
    Progress progress;
    progress.Attach(page);
    IMG_PAGE out[3] = {};
    ASSERT_EQ(IMG_PageSplit3(page, &out[0], &out[1], &out[2], IMG_SPLIT_YCBCR), 0);
    EXPECT_EQ(progress.starts, 1u);
    // Nine steps for nine rows, not 27 for three planes, and not 12 as counting columns would
    // give.
    EXPECT_EQ(progress.steps, 9u);
    EXPECT_EQ(progress.ticks, 9u);
    EXPECT_EQ(progress.finishes, 1u);
    for (IMG_PAGE p : out) IMG_PageDestroy(p);
}

TEST(Split, RefusalsMakeNoPage) {
    // Declared before the page, so it is destroyed after it and the page's own memory is already
    // released by then.
    LeakCheck leaks;
    PageHolder page(5, 5, IMG_PIXFMT_BGR24, 0);
    // Any non-null value will do: the outputs must start out non-null for the null checks below to
    // prove that the refused call cleared them.
    IMG_PAGE a = reinterpret_cast<IMG_PAGE>(&leaks), b = a;
    EXPECT_EQ(IMG_PageSplit3(page, nullptr, nullptr, nullptr, 0), IMG_E_INVALID_ARG) << "no output at all";
    // 5 is the first number past the last model.
    EXPECT_EQ(IMG_PageSplit3(page, &a, nullptr, &b, 5), IMG_E_INVALID_ARG);
    EXPECT_EQ(a, nullptr) << "a failure leaves the outputs null";
    EXPECT_EQ(b, nullptr);
    // Read as a signed number this would be -1 and pass a check against the upper limit alone.
    EXPECT_EQ(IMG_PageSplit3(page, &a, nullptr, &b, UINT32_MAX), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSplit3(nullptr, &a, &b, nullptr, 0), IMG_E_INVALID_ARG);
    for (uint32_t word : {1u, 6u, 0u, 7u, uint32_t(IMG_PIXFMT_VECTOR)}) {
        uint32_t query = word;
        const bool takes = word >= 1 && word <= 6;
        // Model 9 does not exist, yet the query gets its answer: the format is settled without the
        // model being refused. Words 1 to 6 are kept, anything else is replaced by 6.
        EXPECT_EQ(IMG_PageSplit3(Query(&query), &a, &b, nullptr, 9), takes ? 0 : IMG_W_CONVERSION_NEEDED);
        EXPECT_EQ(query, takes ? word : 6u);
    }
}

TEST(Split, MemoryFailingAtEachPageLeavesNothing) {
    for (uint32_t format : {IMG_PIXFMT_INDEXED8, IMG_PIXFMT_BGR24})
        for (int wanted : {7, 2, 5}) {  // bits: which of the three planes are asked for
            SCOPED_TRACE(testing::Message() << "format " << format << ", planes " << wanted);
            PageHolder page(40, 6, format, 0);
            ASSERT_EQ(IMG_PageSetNameA(page, "named"), 0);
            IMG_PAGE out[3] = {};
            auto pointer = [&](int k) { return wanted & (1 << k) ? &out[k] : nullptr; };
            const int64_t failed = ForEachFailedAllocation(
                [&] {
                    // Refilled on every run, so a null found afterwards was written by that run
                    // and is not left from an earlier one.
                    for (IMG_PAGE& p : out) p = reinterpret_cast<IMG_PAGE>(&page);
                    return IMG_PageSplit3(page, pointer(0), pointer(1), pointer(2), IMG_SPLIT_YCBCR);
                },
                [&](IMG_RESULT) {
                    for (int k = 0; k < 3; ++k) {
                        // Outputs not asked for still hold the filler, so only the requested ones
                        // are checked.
                        if (wanted & (1 << k)) {
                            EXPECT_EQ(out[k], nullptr) << "plane " << k + 1;
                        }
                    }
                });
            // The bit count is the number of pages wanted: 7 needs at least 4 failures, 2 at least
            // 2, 5 at least 3.
            EXPECT_GT(failed, __builtin_popcount(unsigned(wanted))) << "every page made met a failure";
            // The last run succeeded and its pages belong to the test. The mask matters here too:
            // destroying an unrequested slot would pass the filler, which is no page, to
            // IMG_PageDestroy.
            for (int k = 0; k < 3; ++k)
                if (wanted & (1 << k)) {
                    EXPECT_NE(out[k], nullptr);
                    IMG_PageDestroy(out[k]);
                }
        }
}
