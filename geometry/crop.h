// crop.h: cutting a frame buffer down to a rectangle, and the family of content-box finders
// that trims uniform margins (one routine per raster format, differing only in the compare).
#ifndef VLM_GEOMETRY_CROP_H
#define VLM_GEOMETRY_CROP_H

#include "core/page.h"

// Copies rectangle r of src (inside src and not empty) into dst, a buffer of r's size at src's
// bits per pixel. Every byte of each row up to its 4-byte end is written (the bits and bytes
// past the last pixel zero), so dst may come unpainted. One progress tick per row; ticks do not stop the copy.
[[nodiscard]] IMG_RESULT CropInto(DFrameBuffer* src, const RECT& r, DFrameBuffer* dst, DCallback* progress);

// The background a finder compares pixels with, in the page's own layout: the bit (0 or 1) of
// 1-bit pages, the index or gray level of byte pages, B, G, R of colour pages.
struct CropBackground {
    uint8_t pixel[3];
};

// Writes into *box the smallest rectangle holding every pixel of fb that differs from the
// background (the whole buffer when none does), scanning from the top, then from the bottom,
// then only the margins of the rows between. One tick per row read; a stop request ends the
// search with IMG_E_CANCELLED. *box holds what was found so far on every return.
using CropBoxFinder = IMG_RESULT (*)(DFrameBuffer* fb, const CropBackground& background, RECT* box, DCallback* progress);

// The finder of a raster format; null for any other.
[[nodiscard]] CropBoxFinder SelectCropBoxFinder(uint32_t format);

// The background value of colour on rec's page: flags bit 0, colour is the index (gray level;
// 0 or 1 on 1-bit pages); else bit 1, the palette entry nearest to its R, G, B (first of equal
// distances); else the last entry whose R, G and B are the colour's. Colour pages compare
// R, G, B as given. IMG_E_INVALID_ARG for an index out of range or no matching entry.
[[nodiscard]] IMG_RESULT ResolveCropBackground(const FormatRecord& rec, uint32_t colour, uint32_t flags, CropBackground* out);

#endif
