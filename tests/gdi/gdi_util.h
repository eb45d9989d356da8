// gdi_util.h: what the device-context, bitmap and clipboard suites share: a count of the
// process's GDI objects, pixels read back from bitmaps, and pages painted with known bytes.
#ifndef VLM_TESTS_GDI_GDI_UTIL_H
#define VLM_TESTS_GDI_GDI_UTIL_H

#include <windows.h>

#include <vector>

#include "page_pixels.h"

// The process's live GDI objects. Wine answers GetGuiResources with 0; there the handle table is
// probed by index (a handle whose high word is 0 matches its entry whatever its generation).
inline int LiveGdiObjects() {
    // The screen's context is made on first use and kept: made here, before any count.
    static const bool warm = [] {
        ReleaseDC(nullptr, GetDC(nullptr));
        return true;
    }();
    (void)warm;
    if (DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return int(n);
    int n = 0;
    for (uintptr_t i = 1; i < 65536; ++i)
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(i))) ++n;
    return n;
}

// Fails the test when a scope leaves GDI objects or allocator blocks behind.
struct NoGdiLeak {
    int before = LiveGdiObjects();
    LeakCheck blocks;
    ~NoGdiLeak() { EXPECT_EQ(LiveGdiObjects(), before) << "GDI objects left behind"; }
};

// A bitmap's pixels as 32-bit B, G, R, x words, top row first.
inline std::vector<uint32_t> BitmapPixels(HBITMAP bitmap, int width, int height) {
    std::vector<uint32_t> out(size_t(width) * height);
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetDIBits(screen, bitmap, 0, UINT(height), out.data(), &info, DIB_RGB_COLORS), height);
    ReleaseDC(nullptr, screen);
    return out;
}

// A colour value (R in the low byte) as a 32-bit DIB pixel's B, G, R bytes.
inline uint32_t DibWord(uint32_t colour) {
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// A page of the format with every pixel byte drawn from seed; indexed pages get a palette of
// distinct colours (1-bit: two that are neither black nor white), so every index reads back.
inline void MakePaintedPage(PageHolder& page, uint32_t w, uint32_t h, uint32_t format, uint32_t seed) {
    ASSERT_GE(IMG_PageCreateNew(w, h, format, format == IMG_PIXFMT_GRAY8 ? 0 : 0x00FFFFFF, &page.page), 0);
    if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) {
        const uint32_t n = format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
        std::vector<RGBQUAD> palette(n);
        for (uint32_t i = 0; i < n; ++i)
            palette[i] = RGBQUAD{uint8_t(i * 7 + 40), uint8_t(255 - i), uint8_t(i * 13 + 1), 0};
        if (n == 2) palette[0] = RGBQUAD{0, 0, 200, 0}, palette[1] = RGBQUAD{180, 20, 0, 0};
        ASSERT_EQ(IMG_PageSetPalette(page, palette.data(), n), 0);
    }
    std::mt19937 rng(seed);
    FillRandom(page, rng);
}

// The clipboard emptied by this process, before and after a test.
struct ClearedClipboard {
    ClearedClipboard() { Clear(); }
    ~ClearedClipboard() { Clear(); }
    static void Clear() {
        if (OpenClipboard(nullptr)) {
            EmptyClipboard();
            CloseClipboard();
        }
    }
};

#endif
