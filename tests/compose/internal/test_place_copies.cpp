// test_place_copies.cpp: same-format placing of whole rows, with and without padding: the bytes
// are the source's rows from the origin on, the rows beyond the area keep theirs, and the padding
// of rows to 4 bytes stays zero.
#include <cstring>
#include <vector>

#include "page_pixels.h"

namespace {

// Every byte of the page's rows up to the pitch, padding included.
std::vector<uint8_t> WholeRows(IMG_PAGE page, uint32_t height, uint32_t* pitch) {
    DBitsData bits{};
    EXPECT_EQ(IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits), 0);
    *pitch = uint32_t(bits.pitch < 0 ? -bits.pitch : bits.pitch);
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = bits.bits + ptrdiff_t(y) * bits.pitch;
        out.insert(out.end(), row, row + *pitch);
    }
    EXPECT_EQ(IMG_PageUnlockBlock(page, &bits), 0);
    return out;
}

}  // namespace

TEST(PlaceCopies, WholeRowsAreTheSourceRowsAndThePaddingStaysZero) {
    // Widths whose rows fill their pitch and ones padded to it.
    struct Case {
        uint32_t format, width;
    } cases[] = {
        {IMG_PIXFMT_BGR24, 4}, {IMG_PIXFMT_BGR24, 5},     {IMG_PIXFMT_BGRA32, 3},      {IMG_PIXFMT_GRAY8, 8},
        {IMG_PIXFMT_GRAY8, 7}, {IMG_PIXFMT_GRAYALPHA16, 6}, {IMG_PIXFMT_GRAYALPHA16, 3}, {IMG_PIXFMT_BGR24, 333},
    };
    constexpr uint32_t kHeight = 9;
    for (const Case& c : cases)
        for (uint32_t from : {0u, 2u}) {
            PageHolder dst(c.width, kHeight, c.format, 0), src(c.width, kHeight, c.format, 0);
            PaintPhoto(dst, 2);
            PaintPhoto(src, 1);
            const Raw before = ReadRaw(dst), source = ReadRaw(src);
            // The area runs to the last row; from row `from` of the source, so the rows it
            // cannot reach (the last `from` of the destination) stay.
            const RECT area{0, 0, int32_t(c.width), int32_t(kHeight)};
            ASSERT_EQ(IMG_PagePlace(dst, &area, src, 0, from, 0), 0);
            const Raw after = ReadRaw(dst);
            for (uint32_t y = 0; y < kHeight; ++y) {
                const uint8_t* expected = y + from < kHeight ? source.Row(y + from) : before.Row(y);
                EXPECT_EQ(std::memcmp(after.Row(y), expected, after.rowBytes), 0)
                    << "format " << c.format << ", width " << c.width << ", from row " << from << ": row " << y;
            }
            uint32_t pitch = 0;
            const std::vector<uint8_t> rows = WholeRows(dst, kHeight, &pitch);
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t i = after.rowBytes; i < pitch; ++i)
                    EXPECT_EQ(rows[size_t(y) * pitch + i], 0) << "padding of row " << y << ", format " << c.format;
        }
}
