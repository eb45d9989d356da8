// dib_header.h: a page's pixels described for GDI (the BITMAPINFO of a rectangle of a page, or of
// a 32-bit buffer) and a DIB's bits wrapped as a format record, so that the placing routines copy
// between the two.
#ifndef VLM_GDI_DIB_HEADER_H
#define VLM_GDI_DIB_HEADER_H

#include <windows.h>

#include "core/page.h"

// A BITMAPINFO with room for a full colour table (or three masks).
struct DibInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
    BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }
    const BITMAPINFO* get() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};
static_assert(sizeof(DibInfo) == sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), "header then colours");

// The pixel format a DIB of the page holds: the page's own, except gray+alpha, which GDI has no
// layout for and which goes out as its 8-bit gray bytes.
inline uint32_t DibFormatOf(uint32_t pageFormat) {
    return pageFormat == IMG_PIXFMT_GRAYALPHA16 ? IMG_PIXFMT_GRAY8 : pageFormat;
}

// The page's header and palette for a bottom-up DIB of width x height; gray+alpha pages as 8-bit
// gray with the gray ramp. Indexed DIBs carry at least one entry and say how many they carry.
void MakeDibInfo(const FormatRecord& page, uint32_t width, uint32_t height, DibInfo* out);

// A bottom-up 32-bit BI_RGB header of width x height, no colour table: the buffers drawing
// scales and mixes into.
void Make32BitDibInfo(uint32_t width, uint32_t height, DibInfo* out);

// Bytes of one DIB row: rows end on 4-byte boundaries.
inline uint64_t DibStride(uint32_t width, uint32_t bitsPerPixel) {
    return ((uint64_t(width) * bitsPerPixel + 31) >> 5) * 4;
}

// A DIB's bits seen as a raster page's format record: bottom-up rows of the DIB format of the
// page (DibFormatOf), with the page's palette (the gray ramp for gray DIBs).
class DibRecord {
public:
    // bits: the DIB's first byte (its bottom row).
    [[nodiscard]] IMG_RESULT Init(const FormatRecord& page, uint32_t width, uint32_t height, void* bits);
    FormatRecord* get() { return &m_rec; }

private:
    FormatRecord m_rec{};
    DUserMemFrameBuffer m_fb;
};

// The area of the page a rectangle names: null is the whole page, anything else is clipped to
// it; false when nothing is left.
[[nodiscard]] bool ClipToPage(const FormatRecord& page, const RECT* rect, RECT* area);

#endif
