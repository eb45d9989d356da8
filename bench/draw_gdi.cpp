// draw_gdi.cpp: IMG_PageDraw at 1:1 and IMG_PageStretchDraw at 1:2 and 2:1 of a 4000 x 3000
// 32-bit page into a DIB-section DC, beside StretchDIBits of the same pixels into the same DC,
// best of N runs of each in one process, in both memory modes (warm: the library's large
// stores from the heap; fresh: straight from the system, the default). A program of the Windows
// build, run under Wine by draw_gdi.sh.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

uint32_t Hash(uint32_t i) { return i * 2654435761u; }

// A top-down 32-bit DIB section of w x h selected into a memory DC of its own.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    int width, height;
    Dib(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        if (bits) {
            old = SelectObject(dc, bitmap);
            SetStretchBltMode(dc, COLORONCOLOR);
            std::memset(bits, 0x40, size_t(w) * h * 4);
        }
    }
    ~Dib() {
        if (old) SelectObject(dc, old);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
    }
};

// Opaque pixels (alpha 255), so that drawing and StretchDIBits show the same picture.
IMG_PAGE MakePage() {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGRA32, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < uint32_t(kHeight); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(bits.bits + ptrdiff_t(y) * bits.pitch);
        for (uint32_t x = 0; x < uint32_t(kWidth); ++x) row[x] = Hash(y * kWidth + x) | 0xFF000000u;
    }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

struct Case {
    const char* name;
    int dw, dh;
    uint32_t flags, method;
};
constexpr Case kCases[] = {
    {"1:1 draw (alpha)", kWidth, kHeight, 0, 0},
    {"1:1 draw (opaque)", kWidth, kHeight, IMG_DRAW_IGNORE_ALPHA, 0},
    {"1:2 nearest", kWidth / 2, kHeight / 2, IMG_DRAW_IGNORE_ALPHA, IMG_SCALE_NEAREST},
    {"1:2 area", kWidth / 2, kHeight / 2, IMG_DRAW_IGNORE_ALPHA, IMG_SCALE_AREA},
    {"2:1 nearest", kWidth * 2, kHeight * 2, IMG_DRAW_IGNORE_ALPHA, IMG_SCALE_NEAREST},
    {"2:1 b-spline", kWidth * 2, kHeight * 2, IMG_DRAW_IGNORE_ALPHA, IMG_SCALE_BSPLINE},
};

int RunMode(const char* mode, int runs) {
    MKDebugSystemBlockThreshold(std::strcmp(mode, "warm") == 0 ? SIZE_MAX : 0);
    IMG_PAGE page = MakePage();
    if (!page) {
        std::fprintf(stderr, "draw_gdi: no page\n");
        return 1;
    }
    DBitsData pixels{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READ, &pixels) < 0) return 1;
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::printf("%s\n%-20s %14s %10s %22s\n", mode, "case", "StretchDIBits", "vlmcore", "StretchDIBits/vlmcore");
    int failures = 0;
    for (const Case& c : kCases) {
        Dib dib(c.dw, c.dh);
        if (!dib.bits) {
            std::fprintf(stderr, "draw_gdi: no DIB section of %d x %d\n", c.dw, c.dh);
            return 1;
        }
        const RECT destination{0, 0, c.dw, c.dh}, source{0, 0, kWidth, kHeight};
        double gdi = 1e9, ours = 1e9;
        for (int i = 0; i < runs; ++i) {
            double t = Now();
            StretchDIBits(dib.dc, 0, 0, c.dw, c.dh, 0, 0, kWidth, kHeight, pixels.bits, &info, DIB_RGB_COLORS,
                          SRCCOPY);
            GdiFlush();
            t = Now() - t;
            if (t < gdi) gdi = t;
            t = Now();
            // The page is locked for reading: drawing reads it through locks of its own.
            const IMG_RESULT r = c.dw == kWidth ? IMG_PageDraw(page, dib.dc, 0, 0, kWidth, kHeight, 0, 0, c.flags)
                                                : IMG_PageStretchDraw(page, dib.dc, &destination, &source, c.flags,
                                                                      c.method);
            GdiFlush();
            t = Now() - t;
            if (r != 0) ++failures;
            if (t < ours) ours = t;
        }
        std::printf("%-20s %14.2f %10.2f %22.2f\n", c.name, gdi * 1e3, ours * 1e3, gdi / ours);
    }
    if (IMG_PageUnlockBlock(page, &pixels) < 0) ++failures;
    IMG_PageDestroy(page);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::printf("4000 x 3000 32-bit page into a DIB-section DC, best of %d, milliseconds\n", runs);
    int failures = 0;
    for (const char* mode : {"warm", "fresh"}) failures += RunMode(mode, runs);
    if (failures) std::fprintf(stderr, "draw_gdi: %d drawings failed\n", failures);
    return failures ? 1 : 0;
}
