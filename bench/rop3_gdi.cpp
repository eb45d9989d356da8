// rop3_gdi.cpp: IMG_PageRop3 beside GDI's BitBlt with the same ternary raster operations between
// 4000 x 3000 32-bit DIB sections, the pattern a solid brush on both sides, best of N runs of
// each in one process, in both memory modes (warm: the library's large stores from the heap, as
// the Linux benchmarks' warm mode has them; fresh: straight from the system, the default). A
// program of the Windows build, run under Wine by rop3_gdi.sh.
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
constexpr uint32_t kBrush = 0x00336699;  // COLORREF: red 0x99, green 0x66, blue 0x33

struct Code {
    uint8_t rop;
    DWORD gdi;  // the whole ROP3 value BitBlt takes
};
constexpr Code kCodes[] = {{0xCC, 0x00CC0020}, {0x66, 0x00660046}, {0xB8, 0x00B8074A}, {0x5A, 0x005A0049},
                           {0xE2, 0x00E20746}};

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

uint32_t Hash(uint32_t i, uint32_t seed) { return (i + seed) * 2654435761u; }

// A top-down 32-bit DIB section selected into a memory DC of its own.
struct Dib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    explicit Dib(uint32_t seed) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kWidth;
        info.bmiHeader.biHeight = -kHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* p = nullptr;
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        if (bits) {
            old = SelectObject(dc, bitmap);
            Fill(seed);
        }
    }
    ~Dib() {
        if (old) SelectObject(dc, old);
        if (bitmap) DeleteObject(bitmap);
        if (dc) DeleteDC(dc);
    }
    void Fill(uint32_t seed) {
        for (uint32_t i = 0; i < uint32_t(kWidth) * kHeight; ++i) bits[i] = Hash(i, seed);
    }
};

IMG_PAGE MakePage(uint32_t seed) {
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGRA32, 0, &page) < 0) return nullptr;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return nullptr;
    for (uint32_t y = 0; y < uint32_t(kHeight); ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(bits.bits + ptrdiff_t(y) * bits.pitch);
        for (uint32_t x = 0; x < uint32_t(kWidth); ++x) row[x] = Hash(y * kWidth + x, seed);
    }
    if (IMG_PageUnlockBlock(page, &bits) < 0) return nullptr;
    return page;
}

// Whether the page holds the DIB's pixels (colour bytes; GDI's results for the top byte are its own).
bool SamePixels(IMG_PAGE page, const Dib& dib) {
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READ, &bits) < 0) return false;
    bool same = true;
    for (uint32_t y = 0; y < uint32_t(kHeight) && same; y += 37) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(bits.bits + ptrdiff_t(y) * bits.pitch);
        for (uint32_t x = 0; x < uint32_t(kWidth); ++x)
            if ((row[x] ^ dib.bits[y * kWidth + x]) & 0x00FFFFFFu) {
                same = false;
                break;
            }
    }
    return IMG_PageUnlockBlock(page, &bits) >= 0 && same;
}

// One table of the five codes with the library's pages made in the mode given.
int RunMode(const char* mode, int runs, Dib& dst, const Dib& src) {
    MKDebugSystemBlockThreshold(std::strcmp(mode, "warm") == 0 ? SIZE_MAX : 0);
    IMG_PAGE page = MakePage(1), source = MakePage(2);
    if (!page || !source) {
        std::fprintf(stderr, "rop3_gdi: no pages\n");
        return 1;
    }
    std::printf("%s\n%-6s %10s %10s %14s %s\n", mode, "code", "BitBlt", "vlmcore", "BitBlt/vlmcore", "same pixels");
    int failures = 0;
    for (const Code& c : kCodes) {
        // One run of each on the same pixels for the comparison, then the timings.
        dst.Fill(1);
        IMG_PageDestroy(page);
        page = MakePage(1);
        BitBlt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, c.gdi);
        GdiFlush();
        const IMG_RESULT r = IMG_PageRop3(page, nullptr, source, 0, 0, 0, nullptr, 0, 0, kBrush, c.rop, ROP_WRITE_ALPHA);
        const bool same = r == 0 && SamePixels(page, dst);
        double gdi = 1e9, ours = 1e9;
        for (int i = 0; i < runs; ++i) {
            double t = Now();
            BitBlt(dst.dc, 0, 0, kWidth, kHeight, src.dc, 0, 0, c.gdi);
            GdiFlush();
            t = Now() - t;
            if (t < gdi) gdi = t;
            t = Now();
            if (IMG_PageRop3(page, nullptr, source, 0, 0, 0, nullptr, 0, 0, kBrush, c.rop, ROP_WRITE_ALPHA) != 0)
                ++failures;
            t = Now() - t;
            if (t < ours) ours = t;
        }
        std::printf("0x%02X   %10.2f %10.2f %14.2f %s\n", c.rop, gdi * 1e3, ours * 1e3, gdi / ours, same ? "yes" : "no");
        failures += !same;
    }
    IMG_PageDestroy(page);
    IMG_PageDestroy(source);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    Dib dst(1), src(2);
    if (!dst.bits || !src.bits) {
        std::fprintf(stderr, "rop3_gdi: no DIB sections\n");
        return 1;
    }
    HBRUSH brush = CreateSolidBrush(kBrush);
    HGDIOBJ oldBrush = SelectObject(dst.dc, brush);
    std::printf("4000 x 3000 32-bit, best of %d, milliseconds (pattern: a solid brush / colour)\n", runs);
    int failures = 0;
    for (const char* mode : {"warm", "fresh"}) failures += RunMode(mode, runs, dst, src);
    SelectObject(dst.dc, oldBrush);
    DeleteObject(brush);
    return failures ? 1 : 0;
}
