// crop_exports.cpp: IMG_PageCrop and IMG_PageFindCropBox, the page checks and format queries in
// front of the crop copy and the content-box finders.
#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_traits.h"
#include "geometry/crop.h"
#include "geometry/geometry_page.h"

extern "C" IMG_API IMG_RESULT IMG_PageCrop(IMG_PAGE handle, const RECT* rect) {
    if (!rect) return 0;
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    if (!IsRasterFormat(page->rec.format) || !fb) return IMG_E_INVALID_PAGE_FORMAT;
    // The rectangle clipped to the page; an inverted one is as empty as one wholly outside.
    const int32_t w = int32_t(fb->GetWidth()), h = int32_t(fb->GetHeight());
    const RECT r{rect->left > 0 ? rect->left : 0, rect->top > 0 ? rect->top : 0, rect->right < w ? rect->right : w,
                 rect->bottom < h ? rect->bottom : h};
    if (r.left >= r.right || r.top >= r.bottom) return IMG_E_INVALID_ARG;
    FrameBufferGuard cropped;
    if (IMG_RESULT s = CreateFrameBuffer(page, uint32_t(r.right - r.left), uint32_t(r.bottom - r.top), fb->GetBPP(), 4,
                                         cropped.out(), NewPixels::Overwritten);
        s < 0)
        return s;
    if (IMG_RESULT s = CropInto(fb, r, cropped.get(), &page->callback); s < 0) return s;
    TakeNewPixels(page, cropped.release(), page->rec.PaletteCount());
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageFindCropBox(IMG_PAGE handle, RECT* box, uint32_t colour, uint32_t flags) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    const CropBoxFinder find = SelectCropBoxFinder(page->rec.format);
    if (!find || !fb) return IMG_E_INVALID_PAGE_FORMAT;
    if (!box) return IMG_E_INVALID_ARG;
    // The page is accepted: from here on the box is always written, the whole page until the
    // search narrows it.
    RECT found{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())};
    CropBackground background;
    IMG_RESULT r = ResolveCropBackground(page->rec, colour, flags, &background);
    if (r >= 0) r = find(fb, background, &found, &page->callback);
    *box = found;
    return r;
}
