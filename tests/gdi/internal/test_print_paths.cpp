// test_print_paths.cpp: the printing paths chosen by a device's raster capabilities, taken on
// a memory DC whatever it says of itself: through a DIB, through a device bitmap, or none.
#include <windows.h>

#include <random>

#include "core/api_frame.h"
#include "gdi/print.h"
#include "gdi/gdi_util.h"

namespace {
// Prints random pages onto memory DCs filled with one known colour, with the raster capabilities
// passed as an argument. The result is compared pixel by pixel with the source page, so both
// stretch routes must agree exactly and leave the surroundings alone.
constexpr uint32_t kDevice = 0x00405060;
}

TEST(PrintPaths, BothStretchesPrintTheSamePixels) {
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24}) {
        SCOPED_TRACE(format);
        PageHolder page(11, 7, format, 0);
        Randomise(page, format);
        CorePage* p = CheckPage(page);
        ASSERT_NE(p, nullptr);
        const RECT destination{1, 2, 19, 12}, source{1, 1, 10, 6};  // 2:1
        DibDc viaDib(24, 16, kDevice), viaBitmap(24, 16, kDevice);
        // Counted once both DCs exist, so only objects left behind by the two prints can change
        // it.
        const int objects = LiveGdiObjects();
        ASSERT_EQ(PrintPage(p, viaDib.dc, destination, source, 0, RC_STRETCHDIB), 0);
        ASSERT_EQ(PrintPage(p, viaBitmap.dc, destination, source, 0, RC_STRETCHBLT), 0);
        EXPECT_EQ(LiveGdiObjects(), objects);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 24; ++x) {
                const bool inside = x >= 1 && x < 19 && y >= 2 && y < 12;
                // Two device pixels share one source pixel: x = 1 and 2 both give column 1, and x
                // = 18 gives 1 + 17 / 2 = 9, the last one.
                const uint32_t want = inside ? DibWord(Pixel(page, 1 + (x - 1) / 2, 1 + (y - 2) / 2)) : kDevice;
                ASSERT_EQ(viaDib.At(x, y), want) << x << ", " << y;
                ASSERT_EQ(viaBitmap.At(x, y), want) << x << ", " << y;
            }
    }
}

TEST(PrintPaths, ADeviceThatStretchesNothingPrintsNothing) {
    PageHolder page(6, 6, IMG_PIXFMT_BGR24, 0x00FFFFFF);
    DibDc dc(6, 6, kDevice);
    const RECT destination{0, 0, 6, 6}, source{0, 0, 6, 6};
    // Even at 1:1 size, plain blitting without a stretch capability returns 1.
    EXPECT_EQ(PrintPage(CheckPage(page), dc.dc, destination, source, 0, RC_BITBLT | RC_DI_BITMAP), 1);
    for (int i = 0; i < 36; ++i) ASSERT_EQ(dc.bits[i] & 0xFFFFFF, kDevice) << i;
}
