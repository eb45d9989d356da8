// test_page_from_memory.cpp: pages made from raw pixel rows in the caller's memory, for every
// memory layout, both row directions and the arguments that are refused.
#include <vector>

#include "memory_shortage.h"
#include "test_util.h"

namespace {

struct Made : PageHolder {
    IMG_RESULT result;
    Made(uint32_t w, uint32_t h, uint32_t layout, const std::vector<uint8_t>& data, int32_t stride,
         const std::vector<uint32_t>& palette = {}) {
        const uint8_t* at = data.data();
        if (stride < 0) at += size_t(h - 1) * size_t(-stride);  // the bottom row is the last in memory
        result = IMG_PageCreateFromMemory(w, h, layout, at, stride, uint32_t(data.size()), uint32_t(palette.size()),
                                          palette.empty() ? nullptr : palette.data(), &page);
    }
};

uint32_t Colour(IMG_PAGE page, uint32_t x, uint32_t y) { return Pixel(page, x, y) & 0xFFFFFF; }

TEST(PageFromMemory, EveryLayoutDecodesBottomRowFirst) {
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};  // B, G, R as u32
    struct Case {
        const char* name;
        uint32_t layout;
        std::vector<uint8_t> data;  // two rows of two pixels, bottom row first, rows of 4 bytes
        std::vector<uint32_t> palette;
        uint32_t format;
        uint32_t topLeft, bottomRight;  // colours as the library reads them (red in the low byte)
    };
    const Case cases[] = {
        {"1-bit", 1, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, palette, IMG_PIXFMT_INDEXED1, 0x0000FF, 0x0000FF},
        {"4-bit", 2, {0x01, 0, 0, 0, 0x23, 0, 0, 0}, palette, IMG_PIXFMT_INDEXED8, 0x00FF00, 0x0000FF},
        {"8-bit", 3, {0, 1, 0, 0, 2, 3, 0, 0}, palette, IMG_PIXFMT_INDEXED8, 0x00FF00, 0x0000FF},
        {"24-bit", 5, {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}, {}, IMG_PIXFMT_BGR24, 0x070809, 0x040506},
        {"16-bit 5-5-5", 4, {0, 0, 0x1F, 0, 0x00, 0x7C, 0, 0}, {}, IMG_PIXFMT_BGR24, 0x0000FF, 0xFF0000},
        {"32-bit", 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, {}, IMG_PIXFMT_BGRA32, 0x090A0B, 0x050607},
        {"RLE8", 8, {2, 2, 0, 0, 2, 3, 0, 0, 0, 1}, palette, IMG_PIXFMT_INDEXED8, 0xFF0000, 0x00FF00},
        {"RLE4", 7, {2, 0x12, 0, 0, 2, 0x33, 0, 0, 0, 1}, palette, IMG_PIXFMT_INDEXED8, 0xFF0000, 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t stride = c.layout >= 7 ? 0 : int32_t(c.data.size() / 2);
        Made page(2, 2, c.layout, c.data, stride, c.palette);
        ASSERT_GE(page.result, 0);
        uint32_t format = 0;
        EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(Colour(page, 0, 0), c.topLeft);
        EXPECT_EQ(Colour(page, 1, 1), c.bottomRight);
    }
}

TEST(PageFromMemory, NegativeStrideRunsUpwardsAndMasksAreHonoured) {
    // The same two rows with a negative stride: the row at the given address is still the bottom.
    const std::vector<uint8_t> rows = {7, 8, 9, 0, 1, 2, 3, 0};  // top row first in memory
    Made up(1, 2, 5, rows, -4);
    ASSERT_GE(up.result, 0);
    EXPECT_EQ(Colour(up, 0, 0), 0x070809u);
    EXPECT_EQ(Colour(up, 0, 1), 0x010203u);
    // 5-6-5 masks given in the palette argument: pure green comes back as pure green.
    const std::vector<uint32_t> masks = {0xF800, 0x07E0, 0x001F};
    Made g(1, 1, 4, {0xE0, 0x07, 0, 0}, 4, masks);
    ASSERT_GE(g.result, 0);
    EXPECT_EQ(Colour(g, 0, 0), 0x00FF00u);
}

TEST(PageFromMemory, RefusedArgumentsLeaveNoPage) {
    LeakCheck leaks;
    const std::vector<uint8_t> data(16, 0);
    IMG_PAGE page = reinterpret_cast<IMG_PAGE>(1);
    EXPECT_EQ(IMG_PageCreateFromMemory(2, 2, 3, data.data(), 4, 16, 0, nullptr, &page), IMG_E_INVALID_ARG);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(IMG_PageCreateFromMemory(2, 2, 9, data.data(), 4, 16, 0, nullptr, &page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageCreateFromMemory(2, 2, 0, data.data(), 4, 16, 0, nullptr, &page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageCreateFromMemory(2, 2, 5, nullptr, 8, 16, 0, nullptr, &page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageCreateFromMemory(2, 2, 5, data.data(), 8, 16, 0, nullptr, nullptr), IMG_E_INVALID_ARG);
    // Too little data: the page comes back with the decoder's status and zeros where data was missing.
    EXPECT_LT(IMG_PageCreateFromMemoryEx(4, 4, 5, data.data(), 12, 16, 0, nullptr, &page, 0), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Pixel(page, 3, 0) & 0xFFFFFF, 0u);
    IMG_PageDestroy(page);
    ShortageOptions options;
    options.limit = 20;
    ForEachFailedAllocation([&] { return IMG_PageCreateFromMemory(2, 2, 5, data.data(), 8, 16, 0, nullptr, &page); },
                            [&](IMG_RESULT) { EXPECT_EQ(page, nullptr); }, options);
    IMG_PageDestroy(page);
}

}  // namespace
