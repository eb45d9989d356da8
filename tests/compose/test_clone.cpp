// test_clone.cpp: copying pages whole or in part, what the copy takes along, rectangles beyond
// the page, refusals, and memory running out at every step.
#include "compose_util.h"
#include "memory_shortage.h"

namespace {

// A callback with an address to recognise: the test compares this pointer and the number 77 on the
// copy.
int32_t Quiet(uint32_t, uint32_t, int64_t) { return 1; }

// Owns the page a clone call stores in it. The destructor also runs when an ASSERT leaves the test
// early, so a failed check does not leak the copy.
struct Cloned {
    IMG_PAGE page = nullptr;
    ~Cloned() { IMG_PageDestroy(page); }
    operator IMG_PAGE() const { return page; }
};

}  // namespace

TEST(Clone, WholePagesOfEveryFormatAreIdentical) {
    std::mt19937 rng(4);
    for (uint32_t format = 1; format <= 6; ++format) {
        // Gray formats start from 0 and the others from white; the pixels are replaced by random
        // ones further down.
        PageHolder page(13, 5, format, format == 3 || format == 4 ? 0 : 0x00FFFFFF);
        if (format <= 2) {
            RGBQUAD pal[256];
            // No two entries are alike. Red wraps at 256: entry 100 has blue 100, green 155 and
            // red 300 - 256 = 44.
            for (uint32_t i = 0; i < 256; ++i) pal[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
            ASSERT_EQ(IMG_PageSetPalette(page, pal, 256), 0);
        }
        Raw pixels = FillRandom(page, rng);
        ASSERT_EQ(IMG_PageSetNameA(page, "sheet"), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_DPIX, 300), 0);
        // A background unlike the default, so that the check on the copy can tell one from the
        // other.
        ASSERT_EQ(IMG_PageSetBgColor(page, 0x00123456), 0);
        ASSERT_EQ(IMG_PageSetCallback(page, Quiet, 77), 0);
        Cloned copy;
        ASSERT_EQ(IMG_PageClone(page, &copy.page, nullptr), 0) << format;
        EXPECT_TRUE(ReadRaw(copy) == pixels) << format;
        std::vector<RGBQUAD> a = Palette(page), b = Palette(copy);
        for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(SameRgb(a[i], b[i]));
        char name[16] = "";
        // The count includes the terminator: five letters and the zero.
        EXPECT_EQ(IMG_PageGetNameA(copy, name, sizeof name), 6u);
        EXPECT_STREQ(name, "sheet");
        uint32_t dpi = 0, bg = 0;
        EXPECT_EQ(IMG_PageGetFormatLongParameter(copy, IMG_PARAM_DPIX, &dpi), 0);
        EXPECT_EQ(dpi, 300u);
        // The constructor's background, the source's callback.
        EXPECT_EQ(IMG_PageGetBgColor(copy, &bg), 0);
        EXPECT_EQ(bg, 0xFF000000u);
        IMG_CALLBACK cb = nullptr;
        int64_t user = 0;
        EXPECT_EQ(IMG_PageGetCallback(copy, &cb, &user), 0);
        EXPECT_EQ(cb, &Quiet);
        EXPECT_EQ(user, 77);
    }
}

TEST(Clone, RectanglesAreTakenAsGiven) {
    std::mt19937 rng(8);
    PageHolder page(10, 6, IMG_PIXFMT_BGR24, 0);
    Raw src = FillRandom(page, rng);
    struct Case {
        RECT rect;
    } cases[] = {
        {{2, 1, 7, 4}},
        {{-3, -2, 4, 3}},    // partly left of and above the page
        {{6, 3, 15, 9}},     // beyond the right and bottom edges
        {{20, 20, 23, 22}},  // wholly outside: a copy of the right size, nothing copied
    };
    for (const Case& c : cases) {
        Cloned copy;
        ASSERT_EQ(IMG_PageClone(page, &copy.page, &c.rect), 0);
        Raw got = ReadRaw(copy);
        // The copy has the rectangle's size even where the page ends. 6,3,15,9 gives 9 by 6
        // pixels, of which only 4 by 3 come from the page.
        ASSERT_EQ(got.width, uint32_t(c.rect.right - c.rect.left));
        ASSERT_EQ(got.height, uint32_t(c.rect.bottom - c.rect.top));
        for (uint32_t y = 0; y < got.height; ++y)
            for (uint32_t x = 0; x < got.width; ++x) {
                int32_t sx = c.rect.left + int32_t(x), sy = c.rect.top + int32_t(y);
                bool inside = sx >= 0 && sy >= 0 && sx < 10 && sy < 6;
                // Pixels without a source are zero in all three bytes, which means that the copy
                // must clear them.
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(got.Row(y)[3 * x + k], inside ? src.Row(uint32_t(sy))[3 * sx + k] : 0)
                        << c.rect.left << " " << x << "," << y;
            }
    }
    // 1-bit pages cut inside a byte. The page's palette has one entry, so the bits set to 1 name
    // an entry past its count: a copy keeps them all the same.
    PageHolder bits(21, 3, IMG_PIXFMT_INDEXED1, 0);
    Raw b = FillRandom(bits, rng);
    // Columns 3 to 18 are 16 pixels that start inside a byte, so each byte of the copy is put
    // together from two bytes of the page.
    RECT cut{3, 1, 19, 3};
    Cloned part;
    ASSERT_EQ(IMG_PageClone(bits, &part.page, &cut), 0);
    Raw p = ReadRaw(part);
    // The leftmost pixel is the highest bit. Column 10 is in byte 1, shifted down by 7 - 2 = 5.
    auto bit = [](const Raw& raw, uint32_t x, uint32_t y) { return (raw.Row(y)[x / 8] >> (7 - x % 8)) & 1; };
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(bit(p, x, y), bit(b, x + 3, y + 1)) << x << "," << y;
}

TEST(Clone, Refusals) {
    PageHolder page(4, 4, IMG_PIXFMT_GRAY8, 0);
    // A marker that is only compared, never used as a page; a null here could not tell "not
    // written" from "cleared".
    IMG_PAGE copy = reinterpret_cast<IMG_PAGE>(uintptr_t(1));
    // The width of huge is 2^32 - 1, which does not fit a signed 32-bit number, so the size must
    // be checked before it is used.
    RECT empty{2, 2, 2, 5}, inverted{3, 0, 1, 2}, huge{INT32_MIN, 0, INT32_MAX, 1};
    EXPECT_EQ(IMG_PageClone(page, &copy, &empty), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageClone(page, &copy, &inverted), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageClone(page, &copy, &huge), IMG_E_INVALID_ARG);
    EXPECT_EQ(copy, reinterpret_cast<IMG_PAGE>(uintptr_t(1)));  // not written on failure
    EXPECT_EQ(IMG_PageClone(page, nullptr, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageClone(nullptr, &copy, nullptr), IMG_E_INVALID_ARG);
    // Memory that is no page must be refused as an argument error, just like null.
    uint32_t notAPage[64] = {5};
    EXPECT_EQ(IMG_PageClone(reinterpret_cast<IMG_PAGE>(notAPage), &copy, nullptr), IMG_E_INVALID_ARG);
}

TEST(Clone, MemoryRunningOutLeavesNothingBehind) {
    PageHolder page(40, 30, IMG_PIXFMT_INDEXED8, 0x00FF00FF);
    // A name and a parameter give the clone more to take along than its pixels and palette.
    ASSERT_EQ(IMG_PageSetNameA(page, "n"), 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_DPIX, 96), 0);
    Raw want = ReadRaw(page);
    // Starts after the source page is complete. The copy has to be destroyed before this object
    // goes out of scope.
    LeakCheck leaks;
    IMG_PAGE copy = nullptr;
    // The second function runs for a failed attempt and requires that no page was handed out.
    // After the loop, copy holds the page of the attempt that succeeded, which is compared and
    // destroyed below.
    ForEachFailedAllocation([&] { return IMG_PageClone(page, &copy, nullptr); },
                            [&](IMG_RESULT) { EXPECT_EQ(copy, nullptr); });
    EXPECT_TRUE(ReadRaw(copy) == want);
    IMG_PageDestroy(copy);
}
