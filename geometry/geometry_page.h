// geometry_page.h: what the geometry exports share: the routine selection and first checks of
// the sampling operations, the background pixel a colour argument gives, and a page taking its
// new pixels.
#ifndef VLM_GEOMETRY_GEOMETRY_PAGE_H
#define VLM_GEOMETRY_GEOMETRY_PAGE_H

#include "core/page.h"

// Free rotation and shear work on whole bytes of pixels: formats 2 (without interpolation, as
// blending indices means nothing) to 6. Without a routine, *needed names the format to convert
// to: 8-bit indexed for whole-pixel work, 24-bit colour for interpolation.
[[nodiscard]] bool SelectSamplingFormat(uint32_t format, bool interpolating, uint32_t* needed);

// What the sampling exports (free rotation, shear, deskew) check first: a format query is
// answered at once (the answer returned, *page left null); otherwise *page is a live page whose
// pixels can be read and whose format the sampling takes, or the status says why not.
[[nodiscard]] IMG_RESULT CheckSamplingPage(const void* handle, bool interpolating, CorePage** page);

// The bytes of one pixel of the uncovered area, in the page's own layout (the first
// bytes-per-pixel of them count), with the palette count the page gets on success.
struct Background {
    uint8_t pixel[4];
    uint32_t paletteCount;
};

// Resolves colour (R in the low byte, alpha in the top one) by the colour-argument rule, mode
// flags & 3, against the record's palette; for gray pages fullRamp counts all 256 levels as the
// palette, otherwise its own count. Bit 2 of flags makes the top byte the fill's alpha, else it
// is opaque. An appended palette entry is written into the record's palette at once; it counts
// only once the caller stores paletteCount. IMG_E_INVALID_COLOR when the rule finds none.
constexpr uint32_t kBackgroundUseAlpha = 4;
[[nodiscard]] IMG_RESULT ResolveBackground(FormatRecord* rec, uint32_t colour, uint32_t flags, bool fullRamp,
                                           Background* out);

// The page takes fb (its old buffer destroyed), its size and the palette count, and marks its
// pixels replaced.
void TakeNewPixels(CorePage* page, DFrameBuffer* fb, uint32_t paletteCount);

#endif
