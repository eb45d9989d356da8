// draw_exports.cpp: the drawing exports: a page drawn unscaled, stretched from an integer
// source rectangle, or from a fractional one, all through DrawPage.
#include <cmath>
#include <cstdint>

#include "core/api_frame.h"
#include "gdi/draw.h"
#include "vlmcore.h"

namespace {

// The handle and page checks every drawing export makes first.
IMG_RESULT EnterDraw(IMG_PAGE handle, CorePage** page) {
    *page = CheckPage(handle);
    // DrawPage reads the page's record before anything else, so a rejected handle has to stop
    // here.
    if (!*page) return IMG_E_INVALID_ARG;
    return CheckPixelAccess(*page);
}

}  // namespace

// Takes no source size: it measures the destination in device pixels and reads that many page
// pixels from sourceX, sourceY.
extern "C" IMG_API IMG_RESULT IMG_PageDraw(IMG_PAGE handle, HDC dc, int32_t x, int32_t y, int32_t width,
                                           int32_t height, int32_t sourceX, int32_t sourceY, uint32_t flags) {
    CorePage* page;
    if (IMG_RESULT r = EnterDraw(handle, &page); r < 0) return r;
    // Summed in 64 bits, since x + width can overflow 32; negative sizes pass as long as the far
    // edge fits.
    const int64_t right = int64_t(x) + width, bottom = int64_t(y) + height;
    if (right > INT32_MAX || right < INT32_MIN || bottom > INT32_MAX || bottom < INT32_MIN) return IMG_E_INVALID_ARG;
    const RECT destination{x, y, int32_t(right), int32_t(bottom)};
    // Unscaled: the destination's size on the device is the size of the source.
    POINT corners[2] = {{destination.left, destination.top}, {destination.right, destination.bottom}};
    // A handle that is no device context skips the conversion and is left for DrawPage to refuse.
    if (IsDeviceContext(dc) && !LPtoDP(dc, corners, 2)) return IMG_E_GDI;
    // A mapping may flip an axis, hence the absolute value. At two device pixels per logical unit,
    // a width of 50 gives dw = 100.
    const double dw = std::abs(double(corners[1].x) - corners[0].x), dh = std::abs(double(corners[1].y) - corners[0].y);
    return DrawPage(page, dc, destination, sourceX, sourceY, sourceX + dw, sourceY + dh, flags, 0);
}

extern "C" IMG_API IMG_RESULT IMG_PageStretchDraw(IMG_PAGE handle, HDC dc, const RECT* destination,
                                                  const RECT* source, uint32_t flags, uint32_t method) {
    CorePage* page;
    if (IMG_RESULT r = EnterDraw(handle, &page); r < 0) return r;
    const RECT d = destination ? *destination : RECT{0, 0, 0, 0};
    // A null source becomes an empty one, for which DrawPage returns 0 without drawing once its
    // format, context and method checks pass.
    const RECT s = source ? *source : RECT{0, 0, 0, 0};
    return DrawPage(page, dc, d, s.left, s.top, s.right, s.bottom, flags, method);
}

// Source edges may fall between pixels; DrawPage refuses infinite or NaN edges.
extern "C" IMG_API IMG_RESULT IMG_PageDrawF(IMG_PAGE handle, HDC dc, const RECT* destination, double sourceLeft,
                                            double sourceTop, double sourceRight, double sourceBottom,
                                            uint32_t flags, uint32_t method) {
    CorePage* page;
    if (IMG_RESULT r = EnterDraw(handle, &page); r < 0) return r;
    // For raster pages an empty destination leaves nothing after clipping, so the call succeeds
    // without drawing.
    const RECT d = destination ? *destination : RECT{0, 0, 0, 0};
    return DrawPage(page, dc, d, sourceLeft, sourceTop, sourceRight, sourceBottom, flags, method);
}
