// draw.h: drawing pages onto device contexts: scaling through the resamplers into a 32-bit
// DIB, clipping to the page, channel masks and alpha blending against what the device shows.
// The drawing and printing exports and the bitmaps handed out for a page draw through it.
#ifndef VLM_GDI_DRAW_H
#define VLM_GDI_DRAW_H

#include <windows.h>

#include "core/page.h"

// Drawing flags.
inline constexpr uint32_t kDrawOnBackground = 0x1;    // alpha mixes onto the page's background colour
inline constexpr uint32_t kDrawNoBlue = 0x100;        // the channel bytes written as 0
inline constexpr uint32_t kDrawNoGreen = 0x200;
inline constexpr uint32_t kDrawNoRed = 0x400;
inline constexpr uint32_t kDrawIgnoreAlpha = 0x800;  // set for every format without alpha

// True for a handle GDI knows as a device context of any kind (screen, memory, metafile).
bool IsDeviceContext(HDC dc);

// One axis of the clipping rule: the source span [lo, hi) against the page's [0, size), the
// destination span [dLo, dHi) (device pixels, dLo < dHi) moved with it in proportion, its new
// edges rounded inward. False when nothing is left of either.
[[nodiscard]] bool ClipSpan(double& lo, double& hi, int32_t& dLo, int32_t& dHi, uint32_t size);

// Draws [left, right) x [top, bottom) of the page (page pixels) onto destination (logical units
// of dc) with the flags and the scaling method. The page is checked already (live, decoded, no
// device context out); everything else is checked here.
[[nodiscard]] IMG_RESULT DrawPage(CorePage* page, HDC dc, const RECT& destination, double left, double top,
                                  double right, double bottom, uint32_t flags, uint32_t method);

#endif
