// dc_gdi.cpp: IMG_PageGetDC and IMG_PageReleaseDC on a 4000 x 3000 32-bit page (its pixels out
// into a DIB section and back) beside the same trip made by hand: a DIB section made, the page's
// rows copied in and back out with memcpy, the section deleted; and beside GDI's own copy, two
// BitBlts between DIB sections. Best of N runs of each in one process, in both memory modes
// (warm: the library's large stores from the heap; fresh: straight from the system). A program
// of the Windows build, run under Wine by dc_gdi.sh.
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

BITMAPINFO Info32() {
    BITMAPINFO info{};
    info.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kWidth, kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    return info;
}

// The page's rows to and from a bottom-up DIB: what a device context's trip costs at least.
bool CopyByHand(IMG_PAGE page) {
    BITMAPINFO info = Info32();
    void* p = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    if (!dib) return false;
    DBitsData bits{};
    if (IMG_PageLockBlock(page, nullptr, DLOCK_READWRITE, &bits) < 0) return false;
    uint8_t* d = static_cast<uint8_t*>(p);
    const size_t row = size_t(kWidth) * 4;
    for (int y = 0; y < kHeight; ++y) std::memcpy(d + size_t(kHeight - 1 - y) * row, bits.bits + ptrdiff_t(y) * bits.pitch, row);
    GdiFlush();
    for (int y = 0; y < kHeight; ++y) std::memcpy(bits.bits + ptrdiff_t(y) * bits.pitch, d + size_t(kHeight - 1 - y) * row, row);
    const bool ok = IMG_PageUnlockBlock(page, &bits) >= 0;
    DeleteObject(dib);
    return ok;
}

int RunMode(const char* mode, int runs) {
    MKDebugSystemBlockThreshold(std::strcmp(mode, "warm") == 0 ? SIZE_MAX : 0);
    IMG_PAGE page = nullptr;
    if (IMG_PageCreateNew(kWidth, kHeight, IMG_PIXFMT_BGRA32, 0x80336699, &page) < 0) return 1;
    // GDI's own copy: a DIB section into another and back, both in memory contexts.
    BITMAPINFO info = Info32();
    void *pa = nullptr, *pb = nullptr;
    HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
    HBITMAP da = CreateDIBSection(a, &info, DIB_RGB_COLORS, &pa, nullptr, 0);
    HBITMAP db = CreateDIBSection(b, &info, DIB_RGB_COLORS, &pb, nullptr, 0);
    HGDIOBJ oa = SelectObject(a, da), ob = SelectObject(b, db);
    double dc = 1e9, hand = 1e9, blit = 1e9;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        double t = Now();
        HDC out = nullptr;
        if (IMG_PageGetDC(page, nullptr, nullptr, &out) != 0 || IMG_PageReleaseDC(page, out) != 0) ++failures;
        t = Now() - t;
        if (t < dc) dc = t;
        t = Now();
        if (!CopyByHand(page)) ++failures;
        t = Now() - t;
        if (t < hand) hand = t;
        t = Now();
        BitBlt(b, 0, 0, kWidth, kHeight, a, 0, 0, SRCCOPY);
        BitBlt(a, 0, 0, kWidth, kHeight, b, 0, 0, SRCCOPY);
        GdiFlush();
        t = Now() - t;
        if (t < blit) blit = t;
    }
    std::printf("%-6s %14.2f %14.2f %14.2f %12.2f %12.2f\n", mode, dc * 1e3, hand * 1e3, blit * 1e3, hand / dc, blit / dc);
    SelectObject(a, oa);
    SelectObject(b, ob);
    DeleteObject(da);
    DeleteObject(db);
    DeleteDC(a);
    DeleteDC(b);
    IMG_PageDestroy(page);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    std::printf("4000 x 3000 32-bit page, best of %d, milliseconds\n%-6s %14s %14s %14s %12s %12s\n", runs, "mode",
                "GetDC+Release", "DIB by hand", "2 x BitBlt", "hand/vlmcore", "BitBlt/vlmcore");
    int failures = 0;
    for (const char* mode : {"warm", "fresh"}) failures += RunMode(mode, runs);
    return failures ? 1 : 0;
}
