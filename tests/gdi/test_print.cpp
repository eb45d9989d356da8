// test_print.cpp: printing pages of every format onto a device that stretches DIBs (a memory
// DC over a DIB section, read back), clipped sources, whole pages, and devices that fail.
#include <algorithm>

#include "core/page.h"
#include "gdi_util.h"

namespace {
// Not a gray, so an untouched pixel cannot pass for one printed from a gray page.
constexpr uint32_t kDevice = 0x00405060;

// The DIB pixel a printed page pixel shows: its colour, gray+alpha pages by their gray alone.
uint32_t Printed(IMG_PAGE page, uint32_t format, int x, int y) {
    const uint32_t c = Pixel(page, x, y);
    // The low byte is the gray value, repeated in three channels: 0x5A gives 0x5A5A5A. Alpha is
    // dropped, since printing does not mix with what is on the device.
    if (format == IMG_PIXFMT_GRAYALPHA16) return (c & 0xFF) * 0x010101u;
    return DibWord(c);
}
}  // namespace

TEST(PagePrint, EveryFormatPrintsItsPixelsUnmixed) {
    struct Case {
        RECT destination, source;  // whole-pixel scales, on which every stretch mode agrees
    } cases[] = {
        {{2, 3, 15, 12}, {0, 0, 0, 0}},    // all zeros: the whole page, 1:1
        {{0, 0, 18, 10}, {3, 2, 12, 7}},   // 2:1 from an odd left edge (inside a 1-bit byte)
        {{5, 5, 12, 10}, {-2, -1, 5, 4}},  // a source reaching off the page, clipped
    };
    // Relies on the format constants being consecutive from INDEXED1 to BGRA32.
    for (uint32_t format = IMG_PIXFMT_INDEXED1; format <= IMG_PIXFMT_BGRA32; ++format)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "format " << format << " source left " << c.source.left);
            PageHolder page(13, 9, format, 0);
            Randomise(page, format);
            DibDc dc(24, 20, kDevice);
            ASSERT_EQ(IMG_PagePrint(page, dc.dc, &c.destination, &c.source, 0), 0);
            RECT s = c.source, d = c.destination;
            // A zero right edge marks the whole-page case, so no other case may end its source at
            // 0.
            if (s.right == 0) s = RECT{0, 0, 13, 9};
            // Taken before clipping changes either rectangle, and used for both axes: a new case
            // needs the same whole-number scale across and down.
            const int scale = (d.right - d.left) / (s.right - s.left);
            // The clipped part: the source left of or above the page moves the destination in.
            if (s.left < 0) d.left -= s.left * scale, s.left = 0;
            if (s.top < 0) d.top -= s.top * scale, s.top = 0;
            for (int y = 0; y < dc.height; ++y)
                for (int x = 0; x < dc.width; ++x) {
                    const bool inside = x >= d.left && x < d.right && y >= d.top && y < d.bottom;
                    // Integer division repeats each page pixel. In the 2:1 case device (5, 3)
                    // shows column 3 + 5 / 2 = 5 and row 2 + 3 / 2 = 3.
                    const uint32_t want =
                        inside ? Printed(page, format, s.left + (x - d.left) / scale, s.top + (y - d.top) / scale)
                               : kDevice;
                    ASSERT_EQ(dc.At(x, y), want) << x << ", " << y;
                }
        }
}

TEST(PagePrint, NothingLeftAfterClippingPrintsNothing) {
    PageHolder page(8, 8, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    DibDc dc(16, 16, kDevice);
    // The first source begins exactly at the page's width, where no column is left; the second has
    // its edges reversed. Neither is taken for the all-zero source that means the whole page.
    const RECT destination{0, 0, 16, 16}, outside{8, 0, 16, 8}, inverted{5, 5, 2, 2};
    EXPECT_EQ(IMG_PagePrint(page, dc.dc, &destination, &outside, 0), 0);
    EXPECT_EQ(IMG_PagePrint(page, dc.dc, &destination, &inverted, 0), 0);
    EXPECT_EQ(IMG_PagePrint(page, dc.dc, nullptr, nullptr, 0), 0);
    for (int i = 0; i < 16 * 16; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
}

TEST(PagePrint, RefusalsAndFailingDevices) {
    PageHolder page(8, 8, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    const RECT destination{0, 0, 8, 8};
    HDC gone = CreateCompatibleDC(nullptr);
    DeleteDC(gone);
    HBRUSH brush = CreateSolidBrush(0);
    DibDc dc(8, 8, kDevice);
    // Counted after the brush is made and compared before it is deleted, so the brush is in both
    // counts.
    const int objects = LiveGdiObjects();
    EXPECT_EQ(IMG_PagePrint(nullptr, gone, &destination, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PagePrint(page, nullptr, &destination, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PagePrint(page, gone, &destination, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PagePrint(page, HDC(brush), &destination, nullptr, 0), IMG_E_INVALID_ARG);
    CorePage* p = AsPage(page);
    p->dcState.dc = dc.dc;
    EXPECT_EQ(IMG_PagePrint(page, dc.dc, &destination, nullptr, 0), IMG_E_PAGE_DC_IN_USE);
    // Both states are now set, and the missing decoding must be reported ahead of the context in
    // use.
    p->rec.decodeIndex = 0;
    EXPECT_EQ(IMG_PagePrint(page, dc.dc, &destination, nullptr, 0), IMG_E_PAGE_NOT_DECODED);
    p->rec.decodeIndex = -1;
    p->dcState.dc = nullptr;
    for (int i = 0; i < 64; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
    EXPECT_EQ(LiveGdiObjects(), objects);
    DeleteObject(brush);
}

TEST(PagePrint, PagesInSwapFilesDrawAndPrintAsFromMemory) {
    // A 64 KiB window holds part of these pages: every path reads them band by band.
    struct Size {
        // Each page is larger than the window's 65536 bytes: even the 1-bit one needs at least 138
        // bytes a row, 66240 for 480 rows. Smaller sizes would fit in one band and test nothing
        // new.
        uint32_t format;
        int w, h;
    } sizes[] = {{IMG_PIXFMT_INDEXED1, 1100, 480}, {IMG_PIXFMT_GRAYALPHA16, 300, 160}, {IMG_PIXFMT_BGRA32, 300, 160}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(z.format);
        PageHolder inMemory(z.w, z.h, z.format, 0);
        Randomise(inMemory, z.format);
        PageHolder swapped;
        ASSERT_EQ(IMG_PageClone(inMemory, &swapped.page, nullptr), 0);
        TempFolder folder;
        const auto wide = folder.Wide();
        ASSERT_EQ(IMG_PageSetSwapParamsW(swapped, wide.c_str(), 0x10000, 0, 1), 0);
        ASSERT_EQ(IMG_PageSwapToDisk(swapped, 1), 0);
        // Starts as neither 0 nor 1, so the 0 expected below must have been written by the call.
        // That 0 also proves the page really left memory.
        uint32_t stored = 2;
        ASSERT_EQ(IMG_PageIsInMemory(swapped, &stored), 0);
        ASSERT_EQ(stored, 0u);
        const RECT destination{0, 0, z.w, z.h}, source{0, 0, z.w, z.h}, part{5, 3, z.w - 5, z.h - 10};
        DibDc fromMemory(z.w, z.h, kDevice), fromFile(z.w, z.h, kDevice);
        auto same = [&] {
            // GDI may still hold batched drawing, so it is flushed before the DIB bits are read
            // directly.
            GdiFlush();
            return std::equal(fromMemory.bits, fromMemory.bits + z.w * z.h, fromFile.bits);
        };
        ASSERT_EQ(IMG_PagePrint(inMemory, fromMemory.dc, &destination, &part, 0), 0);
        ASSERT_EQ(IMG_PagePrint(swapped, fromFile.dc, &destination, &part, 0), 0);
        EXPECT_TRUE(same());
        // Two untouched devices would also be equal. This checks that something was printed, and
        // as far down as the last row.
        EXPECT_NE(fromFile.At(z.w / 2, z.h - 1), kDevice);
        // Drawn over the earlier print without a refill. Both devices were just found equal, so
        // pages with alpha mix with the same pixels on each side.
        ASSERT_EQ(IMG_PageStretchDraw(inMemory, fromMemory.dc, &destination, &source, 0, IMG_SCALE_NEAREST), 0);
        ASSERT_EQ(IMG_PageStretchDraw(swapped, fromFile.dc, &destination, &source, 0, IMG_SCALE_NEAREST), 0);
        EXPECT_TRUE(same());
        // The source, up to 200 across and 150.5 down, fits the smallest page, and its fractional
        // edges make the scaler weigh partial pixels while reading from the file.
        ASSERT_EQ(IMG_PageDrawF(inMemory, fromMemory.dc, &part, 1.5, 2, 200, 150.5, 1, IMG_SCALE_AREA), 0);
        ASSERT_EQ(IMG_PageDrawF(swapped, fromFile.dc, &part, 1.5, 2, 200, 150.5, 1, IMG_SCALE_AREA), 0);
        EXPECT_TRUE(same());
    }
}
