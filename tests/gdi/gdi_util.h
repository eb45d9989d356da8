// gdi_util.h: what the device-context suites share: a memory DC over a 32-bit DIB section whose
// pixels the tests read straight back, the pixels a page must show there (made through the
// library's own scaling), the count of the process's GDI objects, and pictures saved for a
// person to look at.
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

// The colour bytes of a library colour (red low) as a DIB pixel (blue low), and back.
inline uint32_t DibPixel(uint32_t colour) {
    return ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16);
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

// The process's GDI objects. Where GetGuiResources counts nothing (Wine answers 0), the
// entries of the GDI handle table that the process environment block points to are counted.
inline size_t GdiObjects() {
    if (const DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return n;
    const uint8_t* peb;
    asm("mov %%gs:0x60, %0" : "=r"(peb));  // the process environment block, from the thread's block
    const uint8_t* table = *reinterpret_cast<const uint8_t* const*>(peb + 0xF8);  // GdiSharedHandleTable
    if (!table) return 0;
    size_t count = 0;
    // Entries of 24 bytes, the object's type in byte 14 (0: free).
    for (size_t i = 0; i < 0x10000; ++i) count += table[i * 24 + 14] != 0;
    return count;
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
