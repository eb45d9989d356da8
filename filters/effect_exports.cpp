// effect_exports.cpp: IMG_PageFilterMosaic and IMG_PageFilterNoise, the page checks and format
// queries in front of the mosaic and the noise filter.
#include "core/api_frame.h"
#include "filters/mosaic.h"
#include "filters/noise.h"

// Changes a page's pixels in its existing frame buffer, with no second buffer to fall back on.
// Both calls answer a format query first, then check pixel access, format and buffer, and only
// then run the worker. The change flag is set after the worker returns, according to its status.
extern "C" IMG_API IMG_RESULT IMG_PageFilterMosaic(IMG_PAGE handle, uint32_t blockWidth, uint32_t blockHeight, uint32_t mode) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) {
        // The mode is captured because the choice of format depends on it as well; the query and
        // the real call ask the same selector.
        return AnswerFormatQuery({arg}, [mode](const uint32_t* formats, uint32_t* needed) {
            return SelectMosaic(formats[0], mode, &needed[0]);
        });
    }
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    if (!SelectMosaic(page->rec.format, mode, nullptr) || !fb) return IMG_E_INVALID_PAGE_FORMAT;
    const IMG_RESULT r = MosaicFrameBuffer(fb, page->rec.format, blockWidth, blockHeight, mode, &page->callback);
    // A cancelled mosaic keeps the bands it did.
    if (r >= 0 || r == IMG_E_CANCELLED) page->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}

extern "C" IMG_API IMG_RESULT IMG_PageFilterNoise(IMG_PAGE handle, const RECT* rect, uint32_t amount, uint32_t flags) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) {
        return AnswerFormatQuery({arg}, [](const uint32_t* formats, uint32_t* needed) {
            return SelectNoise(formats[0], &needed[0]);
        });
    }
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    if (!SelectNoise(page->rec.format, nullptr) || !fb) return IMG_E_INVALID_PAGE_FORMAT;
    // The unsigned amount is reinterpreted as signed, so 0xFFFFFFFF reaches the worker as -1.
    const IMG_RESULT r = AddNoise(fb, page->rec.format, rect, int32_t(amount), flags, &page->callback);
    if (r >= 0) page->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}
