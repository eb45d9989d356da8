// page_exports.cpp: the exports of a page's life and description: creation, destruction, size,
// format, state flags, progress callback and the handle check.
#include "core/api_frame.h"
#include "core/fill.h"
#include "core/image.h"
#include "core/pixel_format.h"

// Creates pages for callers and answers questions about them through opaque handles. Creation
// checks its arguments, builds the record, frame buffer and palette, fills the pixels, and hands
// out the handle only once all of that has succeeded. The calls that read or change an existing
// page pass the handle through CheckPage and return IMG_E_INVALID_ARG if it yields no record.
// Size, format and callback getters skip null output pointers, while the flags getter requires its
// one.
extern "C" IMG_API IMG_RESULT IMG_PageCreateNew(uint32_t width, uint32_t height, uint32_t format,
                                                uint32_t colour, IMG_PAGE* out) {
    // The handle is nulled right after this check, so every later failure leaves the caller with
    // null.
    if (!out) return IMG_E_INVALID_ARG;
    *out = nullptr;
    const PixelFormatInfo* info = RasterFormatInfo(format);
    if (!info) return IMG_E_INVALID_PAGE_FORMAT;
    // The bitmap header and rectangles hold sizes as signed 32-bit numbers.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return IMG_E_INVALID_ARG;
    // The guard holds the page through the early returns below, until release() gives it to the
    // caller.
    PageGuard page(NewPage());
    if (!page) return IMG_E_OUT_OF_MEMORY;
    FormatRecord& rec = page->rec;
    rec.format = format;
    rec.header.biWidth = int32_t(width);
    rec.header.biHeight = int32_t(height);
    rec.header.biBitCount = uint16_t(info->bpp);
    rec.header.biClrUsed = 0;
    // The fill below writes every pixel.
    if (IMG_RESULT r = CreateFrameBuffer(page.get(), width, height, info->bpp, 4, &rec.frameBuffer,
                                         NewPixels::Overwritten);
        r < 0)
        return r;
    // Done before the fill, which receives the palette and its count. Entry 128 of the ramp, for
    // example, has blue, green and red all 128.
    if (info->gray) {
        MakeGrayRamp(rec.palette);
        rec.header.biClrUsed = 256;
    }
    uint32_t needed;
    FillRoutine fill = SelectFillRoutine(format, &needed, info->createMode);
    if (!fill) return IMG_E_UNAVAILABLE;
    // Goes in as 256 for gray and 0 otherwise; the fill gets it by pointer, and the header takes
    // the result only on success.
    uint32_t paletteCount = rec.header.biClrUsed;
    IMG_RESULT r = fill(rec.frameBuffer, nullptr, &colour, info->createMode, rec.palette,
                        &paletteCount, &page->callback);
    if (r < 0) return r;
    rec.header.biClrUsed = paletteCount;
    rec.changeFlags = IMG_CHANGE_REPLACED;
    *out = AsHandle(page.release());
    // Passes on the fill's own result, which may be any value that is not negative.
    return r;
}

// A result of 0 does not prove that the page is gone: a null handle and a page owned by an image
// return it too.
extern "C" IMG_API IMG_RESULT IMG_PageDestroy(IMG_PAGE handle) {
    if (!handle) return 0;
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (page->owner) return 0;  // the image it belongs to destroys it
    DestroyPage(page);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetSize(IMG_PAGE handle, uint32_t* width, uint32_t* height) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (width) *width = page->rec.Width();
    if (height) *height = page->rec.Height();
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetFormat(IMG_PAGE handle, uint32_t* format) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (format) *format = page->rec.format;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetIntFlags(IMG_PAGE handle, uint32_t* flags) {
    CorePage* page = CheckPage(handle);
    if (!page || !flags) return IMG_E_INVALID_ARG;
    // The flags are worked out from the page's current state at each call, and several can be set
    // together.
    uint32_t f = 0;
    if (IsWaiting(page)) f |= IMG_INTFLAG_WAITING;
    if (HasDcOut(page)) f |= IMG_INTFLAG_DC_IN_USE;
    // The frame buffer is null on a page without pixels, which therefore never reports as locked.
    if (page->rec.frameBuffer && page->rec.frameBuffer->GetLockedBlocksCount() > 0) f |= IMG_INTFLAG_LOCKED;
    *flags = f;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetCallback(IMG_PAGE handle, IMG_CALLBACK callback, int64_t user) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    page->callback.SetExtCallBack(callback, user);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetCallback(IMG_PAGE handle, IMG_CALLBACK* callback, int64_t* user) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (callback) *callback = page->callback.m_func;
    if (user) *user = page->callback.m_user;
    return 0;
}

// Answered from the set of live handles alone, as IMG_IsValidImageHandle is.
extern "C" IMG_API IMG_RESULT IMG_IsValidPageHandle(IMG_PAGE handle) {
    return IsLivePage(handle) ? 0 : IMG_E_INVALID_ARG;
}
