// dib_header.h: the BITMAPINFO that hands a page's pixels, or a 32-bit buffer, to GDI.
#ifndef VLM_GDI_DIB_HEADER_H
#define VLM_GDI_DIB_HEADER_H

#include <windows.h>

#include "vlmplugin.h"

// A header with room for a full 256-entry colour table, usable wherever GDI takes a BITMAPINFO.
struct DibHeader {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
    BITMAPINFO* Info() { return reinterpret_cast<BITMAPINFO*>(this); }
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(this); }
};
static_assert(sizeof(DibHeader) == sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), "header then colours");

// A bottom-up 32-bit BI_RGB header of width x height, no colour table.
DibHeader Dib32Header(uint32_t width, uint32_t height);

// The page's own layout at width x height, bottom-up, with its palette; gray+alpha pages are
// described as their gray bytes alone would be: 8 bits with the gray ramp. The pixels stay
// where the page keeps them; only the header is made.
DibHeader PageDibHeader(const FormatRecord& record, uint32_t width, uint32_t height);

#endif
