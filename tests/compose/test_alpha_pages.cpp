// test_alpha_pages.cpp: the whole-page alpha operations: mixing 32-bit pages with their
// background colour, and undoing premultiplication.
#include "compose_util.h"

TEST(AlphaPages, MixWithBackground) {
    PageHolder page(256, 4, IMG_PIXFMT_BGRA32, 0);
    Raw raw = ReadRaw(page);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            uint8_t* p = raw.Row(y) + 4 * x;
            p[0] = uint8_t(x * 3), p[1] = uint8_t(255 - x), p[2] = uint8_t(y * 60), p[3] = uint8_t(x + y * 64);
        }
    WriteRaw(page, raw);
    const uint32_t bg = 0x00C08040;  // red 0x40, green 0x80, blue 0xC0
    ASSERT_EQ(IMG_PageSetBgColor(page, bg), 0);
    ASSERT_EQ(IMG_PageMixAlphaWithBackground(page), 0);
    Raw out = ReadRaw(page);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const uint8_t *p = raw.Row(y) + 4 * x, *q = out.Row(y) + 4 * x;
            ASSERT_EQ(q[0], Mix(p[0], 0xC0, p[3])) << x;
            ASSERT_EQ(q[1], Mix(p[1], 0x80, p[3])) << x;
            ASSERT_EQ(q[2], Mix(p[2], 0x40, p[3])) << x;
            ASSERT_EQ(q[3], p[3]);
        }
    // Other formats are left alone; the checks still apply.
    PageHolder colour(3, 3, IMG_PIXFMT_BGR24, 0x00102030);
    Raw before = ReadRaw(colour);
    EXPECT_EQ(IMG_PageMixAlphaWithBackground(colour), 0);
    EXPECT_TRUE(ReadRaw(colour) == before);
    EXPECT_EQ(IMG_PageMixAlphaWithBackground(nullptr), IMG_E_INVALID_ARG);
}

TEST(AlphaPages, UnpremultiplyInvertsTheProduct) {
    // Row a holds every premultiplied value v of alpha a; each one's straight value must
    // multiply back to v wherever some straight value gives v at all.
    PageHolder page(256, 256, IMG_PIXFMT_BGRA32, 0);
    Raw raw = ReadRaw(page);
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v) {
            uint8_t* p = raw.Row(a) + 4 * v;
            p[0] = p[1] = p[2] = uint8_t(v), p[3] = uint8_t(a);
        }
    WriteRaw(page, raw);
    ASSERT_EQ(IMG_PageUnpremultiply(page), 0);
    Raw out = ReadRaw(page);
    for (uint32_t a = 1; a < 256; ++a) {
        bool produced[256] = {};
        for (uint32_t x = 0; x < 256; ++x) produced[(x * a + 126) / 255] = true;
        for (uint32_t v = 0; v < 256; ++v) {
            const uint8_t* q = out.Row(a) + 4 * v;
            ASSERT_EQ(q[3], a);
            ASSERT_TRUE(q[0] == q[1] && q[1] == q[2]);
            if (produced[v])
                ASSERT_EQ((q[0] * a + 126) / 255, v) << "alpha " << a << " value " << v;
            else
                ASSERT_EQ(q[0], 0) << "alpha " << a << " value " << v;
        }
    }
    // The middle of a run: at alpha 128 the value 64 comes from 127 and 128, and alpha 1 gives
    // 1 from 129..255; alpha 0 knows only 0, whose run is everything.
    EXPECT_EQ(out.Row(128)[4 * 64], 128);
    EXPECT_EQ(out.Row(1)[4 * 1], 192);
    EXPECT_EQ(out.Row(255)[4 * 77], 77);
    EXPECT_EQ(out.Row(0)[0], 128);
    EXPECT_EQ(out.Row(0)[4 * 9], 0);

    PageHolder gray(2, 2, IMG_PIXFMT_GRAYALPHA16, 0);
    EXPECT_EQ(IMG_PageUnpremultiply(gray), IMG_E_INVALID_PAGE_FORMAT);
    EXPECT_EQ(IMG_PageUnpremultiply(nullptr), IMG_E_INVALID_ARG);
}

TEST(AlphaPages, SwapFilePagesInBands) {
    TempFolder folder;
    auto wide = folder.Wide();
    PageHolder page(300, 200, IMG_PIXFMT_BGRA32, 0x80402010);
    ASSERT_EQ(IMG_PageSetSwapParamsW(page, wide.c_str(), 0x10000, 0, 1), 0);
    ASSERT_EQ(IMG_PageSwapToDisk(page, 1), 0);
    ASSERT_EQ(IMG_PageUnpremultiply(page), 0);
    // Alpha 0x80: 0x10 comes from 31 and 32, 0x20 from 63 and 64, 0x40 from 127 and 128.
    for (uint32_t y : {0u, 99u, 199u})
        for (uint32_t x : {0u, 150u, 299u}) EXPECT_EQ(Pixel(page, x, y), 0x80804020u) << x << "," << y;
}
