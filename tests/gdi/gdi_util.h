// gdi_util.h: what the GDI suites (drawing, printing, device contexts, bitmaps, the clipboard)
// share: a count of the process's GDI objects, pixels read back from bitmaps and DIB contexts,
// pages painted with known or random bytes, the scaled and mixed pixels a drawing must give, and
// pictures saved for a person to look at.
#ifndef VLM_TESTS_GDI_GDI_UTIL_H
#define VLM_TESTS_GDI_GDI_UTIL_H

#include <windows.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/page.h"
#include "page_pixels.h"
#include "test_util.h"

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

// A top-down 32-bit DIB section selected into a memory device context; pixels are B, G, R, X
// read as 0x00RRGGBB.
struct DibDc {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width = 0, height = 0;
    DibDc(int w, int h, uint32_t fill) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = CreateCompatibleDC(nullptr);
        void* p = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        if (bits) old = SelectObject(dc, bitmap);
        Fill(fill);
    }
    ~DibDc() {
        if (old) SelectObject(dc, old);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
    }
    DibDc(const DibDc&) = delete;
    DibDc& operator=(const DibDc&) = delete;
    void Fill(uint32_t pixel) {
        if (!bits) return;
        GdiFlush();
        for (int i = 0; i < width * height; ++i) bits[i] = pixel;
    }
    uint32_t At(int x, int y) const {
        GdiFlush();
        return bits[y * width + x] & 0xFFFFFFu;
    }
};

// A page of random pixels (a random palette for indexed pages, with alpha for the formats that
// have it).
inline void Randomise(IMG_PAGE page, uint32_t seed) {
    std::mt19937 rng(seed);
    (void)FillRandom(page, rng);
    CorePage* p = AsPage(page);
    if (p->rec.format == IMG_PIXFMT_INDEXED1 || p->rec.format == IMG_PIXFMT_INDEXED8) {
        for (RGBQUAD& q : p->rec.palette) q = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
        p->rec.header.biClrUsed = p->rec.format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
    }
}


// The page's source rectangle scaled by the library into a w x h 32-bit page, read as rows of
// B, G, R, A: what a drawing of it must put on a device, before mixing.
inline std::vector<uint32_t> ScaledPixels(IMG_PAGE page, double l, double t, double r, double b, uint32_t w,
                                          uint32_t h, uint32_t method) {
    PageHolder target(w, h, IMG_PIXFMT_BGRA32, 0);
    std::vector<uint32_t> out;
    if (IMG_PageScaleFromF(target, nullptr, page, l, t, r, b, method) < 0) return out;
    const Raw raw = ReadRaw(target);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out.push_back(raw.Get(x, y));
    return out;
}

// (a s + (255 - a) d + 126) / 255 per colour byte: one source pixel over one device pixel.
inline uint32_t Over(uint32_t source, uint32_t device) {
    const uint32_t a = source >> 24;
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        const uint32_t s = (source >> (8 * c)) & 0xFF, d = (device >> (8 * c)) & 0xFF;
        out |= ((a * s + (255 - a) * d + 126) / 255) << (8 * c);
    }
    return out;
}


// The folder for pictures a person should look at: the build's test results.
inline std::wstring TestResultsFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    for (int up = 0; up < 2; ++up) p = p.substr(0, p.find_last_of(L"\\/"));
    p += L"\\test-results";
    CreateDirectoryW(p.c_str(), nullptr);
    return p;
}

// Writes top-down 32-bit pixels as a bottom-up 24-bit BMP file.
inline bool SaveBmp(const std::wstring& path, const uint32_t* pixels, int w, int h) {
    const int pitch = (w * 3 + 3) & ~3;
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + pitch * h;
    info.biSize = sizeof info;
    info.biWidth = w;
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool ok = fwrite(&file, sizeof file, 1, f) == 1 && fwrite(&info, sizeof info, 1, f) == 1;
    std::vector<uint8_t> row(pitch, 0);
    for (int y = h - 1; y >= 0 && ok; --y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = uint8_t(pixels[y * w + x] >> (8 * c));
        ok = fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return fclose(f) == 0 && ok;
}

#endif
