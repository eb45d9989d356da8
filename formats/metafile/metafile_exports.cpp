// metafile_exports.cpp: the exports of metafiles: a metafile page's enhanced metafile, and
// stamping an enhanced metafile onto a raster page. Without the system's metafiles (not
// Windows) no page holds one and stamping is not supported.
#ifndef _WIN32

#include "core/api_frame.h"
#include "core/pixel_format.h"

// Hands out the enhanced metafile a page holds and stamps a metafile onto the pixels of a raster
// page. Outside Windows both exports check their arguments and answer with a status. On Windows
// the stamp plays the metafile twice, into one StampSection of zero bits and one of one bits; what
// comes out alike in both was drawn, what differs was left alone. MergeRow uses that to change the
// page row by row, under a lock of the frame buffer, without disturbing the pixels around the
// drawing.
IMG_API IMG_RESULT IMG_PageGetEnhMetafile(IMG_PAGE handle, HENHMETAFILE* metafile, int32_t) {
    if (!CheckPage(handle) || !metafile) return IMG_E_INVALID_ARG;
    return IMG_E_INVALID_PAGE_FORMAT;
}

// The checks come in the order of the Windows branch, so a bad handle, a page without pixels to
// stamp or a null metafile is reported before the general refusal.
IMG_API IMG_RESULT IMG_PageStampMetafile(IMG_PAGE handle, HENHMETAFILE metafile, const RECT*, int32_t) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!IsRasterFormat(page->rec.format)) return IMG_E_INVALID_PAGE_FORMAT;
    if (!metafile) return IMG_E_INVALID_ARG;
    return IMG_E_NOT_SUPPORTED;
}

#else

#include <windows.h>

#include <cstring>

#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "formats/metafile/metafile_gdi.h"

namespace {

// The side of the square a stamp without a rectangle takes when centred.
int32_t CentredSide(int32_t width, int32_t height) {
    // Works from the shorter side: below 284 the whole of it, up to 1131 a fixed 283, from there a
    // quarter, at most 16000. Sides of 200, 600, 2000 and 80000 give 200, 283, 500 and 16000; the
    // quarter takes over at 1132, where it is 283 as well.
    const int32_t m = width < height ? width : height;
    if (m < 284) return m;
    if (m < 1132) return 283;
    return m / 4 < 16000 ? m / 4 : 16000;
}

// The stamp's two renderings: a DIB section of the area in the page's layout without alpha,
// cleared to every bit 0 or every bit 1 before the metafile is played onto it.
class StampSection {
public:
    // A failed step returns early and leaves m_dc or m_bits null; status() tells which, and must
    // be asked before Play or Row.
    StampSection(const FormatRecord& rec, int32_t width, int32_t rows, uint32_t bpp, uint8_t fill) {
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colours[256];
        } info{};
        info.h.biSize = sizeof info.h;
        info.h.biWidth = width;
        // A negative height makes the DIB top-down, so row 0 in memory is the area's top row.
        info.h.biHeight = -rows;
        info.h.biPlanes = 1;
        info.h.biBitCount = WORD(bpp);
        // GDI matches the metafile's colours to this table. With the page's own palette the
        // resulting indices can go straight into the page; the gray ramp makes an index equal to
        // its gray level.
        if (bpp <= 8) {
            info.h.biClrUsed = rec.format == IMG_PIXFMT_GRAYALPHA16 ? 256 : rec.PaletteCount();
            if (rec.format == IMG_PIXFMT_GRAYALPHA16)
                for (uint32_t c = 0; c < 256; ++c) info.colours[c] = RGBQUAD{uint8_t(c), uint8_t(c), uint8_t(c), 0};
            else
                std::memcpy(info.colours, rec.palette, sizeof(RGBQUAD) * info.h.biClrUsed);
        }
        m_dc = CreateCompatibleDC(nullptr);
        if (!m_dc) return;
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!m_bitmap || !bits) return;
        m_old = SelectObject(m_dc, m_bitmap);
        m_bits = static_cast<uint8_t*>(bits);
        // DIB rows are padded to 4 bytes: 10 pixels of 24 bits are 240 bits, hence 8 words or 32
        // bytes.
        m_pitch = ((uint32_t(width) * bpp + 31) / 32) * 4;
        std::memset(m_bits, fill, size_t(m_pitch) * uint32_t(rows));
    }
    // The old bitmap goes back into the DC first, because GDI does not delete a bitmap that is
    // still selected.
    ~StampSection() {
        if (m_old) SelectObject(m_dc, m_old);
        if (m_bitmap) DeleteObject(m_bitmap);
        if (m_dc) DeleteDC(m_dc);
    }
    StampSection(const StampSection&) = delete;
    StampSection& operator=(const StampSection&) = delete;
    IMG_RESULT status() const { return !m_dc ? IMG_E_GDI : m_bits ? 0 : IMG_E_OUT_OF_MEMORY; }
    void Play(HENHMETAFILE h, const RECT& where) {
        PlayEnhMetaFile(m_dc, h, &where);
        // GDI may queue its drawing; the flush completes it before Row's memory is read directly.
        GdiFlush();
    }
    const uint8_t* Row(uint32_t y) const { return m_bits + size_t(y) * m_pitch; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    // Memory of m_bitmap, gone when the bitmap is deleted.
    uint8_t* m_bits = nullptr;
    uint32_t m_pitch = 0;
};

// Merges one row of the two renderings into the page's row (both from the area's first byte).
void MergeRow(uint32_t format, uint8_t* page, const uint8_t* zero, const uint8_t* ones, uint32_t pixels,
              uint32_t firstBit) {
    switch (format) {
        case IMG_PIXFMT_GRAYALPHA16:
            // Equal bytes mean the metafile painted the pixel: it takes the gray value and becomes
            // opaque. An untouched pixel shows 0 and 255, and the page keeps both its gray and its
            // alpha.
            for (uint32_t x = 0; x < pixels; ++x)
                if (zero[x] == ones[x]) page[2 * x] = zero[x], page[2 * x + 1] = 255;
            return;
        case IMG_PIXFMT_BGRA32:
            for (uint32_t x = 0; x < pixels; ++x) {
                const uint8_t* z = zero + 3 * size_t(x);
                const uint8_t* o = ones + 3 * size_t(x);
                // All three channels must agree; a pixel where even one differs keeps its old
                // colour and alpha.
                if (z[0] == o[0] && z[1] == o[1] && z[2] == o[2]) {
                    uint8_t* p = page + 4 * size_t(x);
                    p[0] = z[0], p[1] = z[1], p[2] = z[2], p[3] = 255;
                }
            }
            return;
        case IMG_PIXFMT_INDEXED1: {
            // Bits firstBit .. firstBit + pixels - 1, most significant first; the bits of the
            // edge bytes outside the area are kept whatever the renderings hold there.
            const uint32_t endBit = firstBit + pixels;
            for (uint32_t i = 0; i * 8 < endBit; ++i) {
                uint32_t mask = 0xFF;
                // With firstBit 3 and 10 pixels, endBit is 13 and two bytes are visited: the first
                // gets mask 0x1F, the second 0xF8.
                if (i == 0) mask &= 0xFFu >> firstBit;
                if ((i + 1) * 8 > endBit) mask &= 0xFFu << ((i + 1) * 8 - endBit);
                const uint8_t merged = uint8_t((page[i] & ones[i]) | zero[i]);
                page[i] = uint8_t((page[i] & ~mask) | (merged & mask));
            }
            return;
        }
        default: {
            const size_t bytes = size_t(pixels) * (format == IMG_PIXFMT_BGR24 ? 3 : 1);
            // Merges bit by bit. Untouched bits are 1 in ones and 0 in zero, so a page byte 0x5A
            // stays 0x5A; a byte drawn as 0x30 is 0x30 in both and replaces whatever the page
            // held.
            for (size_t i = 0; i < bytes; ++i) page[i] = uint8_t((page[i] & ones[i]) | zero[i]);
            return;
        }
    }
}

}  // namespace

// With copy zero the page still owns the handle: the caller must not delete it, nor use it once
// the page has released it. Otherwise the caller receives a copy of its own to delete.
IMG_API IMG_RESULT IMG_PageGetEnhMetafile(IMG_PAGE handle, HENHMETAFILE* metafile, int32_t copy) {
    CorePage* page = CheckPage(handle);
    if (!page || !metafile) return IMG_E_INVALID_ARG;
    if (!IsMetafilePage(page->rec)) return IMG_E_INVALID_PAGE_FORMAT;
    auto own = reinterpret_cast<HENHMETAFILE>(page->rec.vectorData[2]);
    if (!copy) {
        *metafile = own;
        return 0;
    }
    HENHMETAFILE made = CopyEnhMetaFileW(own, nullptr);
    if (!made) return IMG_WIN32_STATUS(GetLastError());
    *metafile = made;
    return 0;
}

// The target is the given rectangle, a centred square when there is none and placement is
// negative, or else the whole page. The metafile is stretched to fill it.
IMG_API IMG_RESULT IMG_PageStampMetafile(IMG_PAGE handle, HENHMETAFILE metafile, const RECT* rect, int32_t placement) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    FormatRecord& rec = page->rec;
    if (!IsRasterFormat(rec.format) || !rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    if (!metafile) return IMG_E_INVALID_ARG;
    const int32_t width = int32_t(rec.Width()), height = int32_t(rec.Height());
    RECT area{0, 0, width, height};
    if (rect) {
        // The rectangle is cut to the page before anything is played, so the whole picture is
        // fitted into the part that remains.
        area.left = rect->left > 0 ? rect->left : 0;
        area.top = rect->top > 0 ? rect->top : 0;
        area.right = rect->right < width ? rect->right : width;
        area.bottom = rect->bottom < height ? rect->bottom : height;
        if (area.left >= area.right || area.top >= area.bottom) return IMG_E_INVALID_ARG;
    } else if (placement < 0) {
        // On a page of 600 by 400 the side is 283, which puts the square at left 158 and top 58.
        const int32_t s = CentredSide(width, height);
        area.left = (width - s) / 2;
        area.top = (height - s) / 2;
        area.right = area.left + s;
        area.bottom = area.top + s;
    }
    if (area.left >= area.right || area.top >= area.bottom) return 0;

    const uint32_t format = rec.format;
    // The sections carry no alpha: gray with alpha is played in 8 bits, BGRA in 24, other formats
    // at their own depth.
    const uint32_t bpp = format == IMG_PIXFMT_GRAYALPHA16 ? 8 : format == IMG_PIXFMT_BGRA32 ? 24 : rec.Bpp();
    // A 1-bit section starts at the byte that holds the area's first pixel.
    const int32_t sectionLeft = format == IMG_PIXFMT_INDEXED1 ? area.left & ~7 : area.left;
    const int32_t sectionWidth = area.right - sectionLeft, rows = area.bottom - area.top;
    // The two must differ in nothing but the fill, or comparing them would prove nothing.
    StampSection zero(rec, sectionWidth, rows, bpp, 0), ones(rec, sectionWidth, rows, bpp, 0xFF);
    if (IMG_RESULT r = zero.status(); r < 0) return r;
    if (IMG_RESULT r = ones.status(); r < 0) return r;
    // In section coordinates. For a 1-bit area starting at pixel 13 the section starts at 8, so
    // the picture begins at 5, which is also firstBit.
    const RECT where{area.left - sectionLeft, 0, area.right - sectionLeft, rows};
    zero.Play(metafile, where);
    ones.Play(metafile, where);

    const uint32_t firstBit = uint32_t(area.left - sectionLeft);
    IMG_RESULT status = 0;
    for (int32_t y = 0; y < rows && status >= 0; ++y) {
        const RECT row{area.left, area.top + y, area.right, area.top + y + 1};
        // Reading is needed too, since the merge keeps part of the old row.
        RectLock lock(rec.frameBuffer, row, DLOCK_READ | DLOCK_WRITE);
        if ((status = lock.status()) < 0) break;
        if (!lock.bits()) {
            status = IMG_E_FRAME_ACCESS;
            break;
        }
        // The lock starts at the area's left pixel (1-bit pages: at its byte).
        MergeRow(format, lock.bits(), zero.Row(uint32_t(y)), ones.Row(uint32_t(y)), uint32_t(area.right - area.left),
                 firstBit);
        // A failed unlock counts as a failure and ends the loop.
        status = lock.Unlock();
    }
    if (status >= 0) rec.changeFlags |= IMG_CHANGE_PIXELS;
    return status;
}

#endif  // _WIN32
