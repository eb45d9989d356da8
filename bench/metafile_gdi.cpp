// metafile_gdi.cpp: rendering a metafile page of 10,000 records into a 4000 x 3000 raster page
// (IMG_PageConvertToFormat, opaque 24-bit and with alpha 32-bit) beside PlayEnhMetaFile into a
// DIB section of the same size filled beforehand, best of N runs of each in one process, in both
// memory modes (warm: the library's large stores from the heap; fresh: straight from the system).
// A program of the Windows build, run under Wine by metafile_gdi.sh.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "vlmcore.h"
#include "vlmrt.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000, kRecords = 10000;

double Now() {
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) / double(f.QuadPart);
}

// Rectangles, ellipses and lines in eight brushes over the whole page, with corner dots that
// make the bounds the page's size: kRecords records with the header and the end.
std::vector<uint8_t> MakeMetafile() {
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    SetPixel(dc, 0, 0, RGB(0, 0, 0));
    SetPixel(dc, kWidth - 1, kHeight - 1, RGB(0, 0, 0));
    HBRUSH brushes[8];
    for (int i = 0; i < 8; ++i) brushes[i] = CreateSolidBrush(RGB(i * 32, 255 - i * 32, (i * 97) & 255));
    HGDIOBJ old = SelectObject(dc, brushes[0]);
    uint32_t seed = 12345;
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % range);
    };
    // Header, two dots, the eight brushes made, end: twelve records (GDI adds a few of its
    // own, counted below); the rest shapes and a brush change every 50.
    for (int i = 0; i < kRecords - 14; ++i) {
        if (i % 50 == 49) {
            SelectObject(dc, brushes[(i / 50) % 8]);
            continue;
        }
        const int x = next(kWidth - 200), y = next(kHeight - 200), w = 20 + next(180), h = 20 + next(180);
        switch (i % 3) {
            case 0: Rectangle(dc, x, y, x + w, y + h); break;
            case 1: Ellipse(dc, x, y, x + w, y + h); break;
            default: MoveToEx(dc, x, y, nullptr), i++, LineTo(dc, x + w, y + h); break;
        }
    }
    SelectObject(dc, old);
    HENHMETAFILE h = CloseEnhMetaFile(dc);
    for (HBRUSH b : brushes) DeleteObject(b);
    std::vector<uint8_t> bytes(GetEnhMetaFileBits(h, 0, nullptr));
    GetEnhMetaFileBits(h, UINT(bytes.size()), bytes.data());
    ENHMETAHEADER header{};
    GetEnhMetaFileHeader(h, sizeof header, &header);
    std::printf("metafile: %lu records, %zu bytes, bounds %ld x %ld\n", header.nRecords, bytes.size(),
                header.rclBounds.right - header.rclBounds.left + 1, header.rclBounds.bottom - header.rclBounds.top + 1);
    DeleteEnhMetaFile(h);
    return bytes;
}

// PlayEnhMetaFile into a 24-bit DIB section filled white first: what rendering a page costs
// GDI alone. plays: 1 for an opaque rendering, 2 for one with alpha (a white and a black play).
double PlayIntoDib(HENHMETAFILE h, int plays) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    const double t = Now();
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, section);
    const RECT all{0, 0, kWidth, kHeight};
    for (int i = 0; i < plays; ++i) {
        std::memset(bits, i ? 0 : 0xFF, size_t(kWidth) * 3 * kHeight);
        PlayEnhMetaFile(dc, h, &all);
        GdiFlush();
    }
    const double spent = Now() - t;
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
    return spent;
}

int RunMode(const char* mode, int runs, const std::vector<uint8_t>& bytes) {
    MKDebugSystemBlockThreshold(std::strcmp(mode, "warm") == 0 ? SIZE_MAX : 0);
    IMG_IMAGE image = nullptr;
    if (IMG_ImageCreateEmpty(&image) < 0 || IMG_ImageLoadFromMemory(image, bytes.data(), uint32_t(bytes.size())) < 0) {
        std::fprintf(stderr, "metafile_gdi: the metafile does not load\n");
        return 1;
    }
    IMG_PAGE page = nullptr;
    IMG_ImageGetPage(image, 0, &page);
    IMG_PageSetBgColor(page, 0xFFFFFF);
    HENHMETAFILE own = nullptr;
    IMG_PageGetEnhMetafile(page, &own, 0);
    std::printf("%s\n%-22s %12s %12s %16s\n", mode, "rendering", "GDI ms", "vlmcore ms", "GDI/vlmcore");
    for (uint32_t format : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}) {
        const int plays = format == IMG_PIXFMT_BGR24 ? 1 : 2;
        double gdi = 1e9, ours = 1e9;
        for (int i = 0; i < runs; ++i) {
            const double g = PlayIntoDib(own, plays);
            if (g < gdi) gdi = g;
            IMG_PAGE copy = nullptr;
            if (IMG_PageClone(page, &copy, nullptr) < 0) return 1;
            double t = Now();
            const IMG_RESULT r = IMG_PageConvertToFormat(copy, format);
            t = Now() - t;
            IMG_PageDestroy(copy);
            if (r < 0) {
                std::fprintf(stderr, "metafile_gdi: rendering failed: 0x%08x\n", unsigned(r));
                return 1;
            }
            if (t < ours) ours = t;
        }
        std::printf("%-22s %12.1f %12.1f %16.2f\n", format == IMG_PIXFMT_BGR24 ? "opaque 24-bit" : "alpha 32-bit (2 plays)",
                    gdi * 1e3, ours * 1e3, gdi / ours);
    }
    IMG_ImageDestroy(image);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::vector<uint8_t> bytes = MakeMetafile();
    int failures = 0;
    for (const char* mode : {"warm", "fresh"}) failures += RunMode(mode, runs < 1 ? 1 : runs, bytes);
    return failures ? 1 : 0;
}
