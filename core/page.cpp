// page.cpp: the page's life: construction, clearing, copying, creation, destruction.
#include "core/page.h"

#include <cstring>
#include <new>

#include "core/api_frame.h"
#include "core/fill.h"
#include "core/frame_storage.h"
#include "core/image.h"
#include "core/pixel_format.h"

namespace {

constexpr int32_t kPelsPerMetreAtCreation = 72;

void FreeRecord(CorePage* page) {
    FreeParameterList(page->rec.params);
    page->~CorePage();
    MKfree(page);
}

}  // namespace

CorePage* NewPage() {
    void* block = MKallocI(sizeof(CorePage), 255);
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(CorePage));
    CorePage* page = new (block) CorePage();
    page->magic = IMG_PAGE_MAGIC;
    page->rec.decodeIndex = -1;
    page->rec.header.biSize = sizeof(BITMAPINFOHEADER);
    page->rec.header.biPlanes = 1;
    page->rec.header.biXPelsPerMeter = kPelsPerMetreAtCreation;
    page->rec.header.biYPelsPerMeter = kPelsPerMetreAtCreation;
    page->rec.bgColour = 0xFF000000u;
    const SwapParams& defaults = DefaultSwapParams();
    page->swap.window = defaults.window;
    page->swap.threshold = defaults.threshold;
    page->swap.mode = defaults.mode;
    page->rec.params = NewParameterList();
    if (!page->rec.params || !page->swap.folder.Copy(defaults.folder)) {
        FreeRecord(page);
        return nullptr;
    }
    return page;
}

void ClearPage(CorePage* page) {
    FormatRecord& rec = page->rec;
    if (rec.vectorOps && rec.vectorOps->ReleaseVector) rec.vectorOps->ReleaseVector(&rec);
    ClearParameters(rec.params);
    rec.decodeIndex = -1;
    rec.vectorOps = nullptr;
    rec.format = IMG_PIXFMT_NONE;
    rec.header.biWidth = rec.header.biHeight = 0;
    rec.header.biBitCount = 0;
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    delete rec.moduleObject;
    rec.moduleObject = nullptr;
    rec.changeFlags = 2;
}

IMG_RESULT CopyPageInto(CorePage* target, const CorePage* source, DCallback* callback,
                        bool withPixels) {
    ClearPage(target);
    FormatRecord& to = target->rec;
    const FormatRecord& from = source->rec;
    to.format = from.format;
    to.decodeIndex = from.decodeIndex;
    to.moduleValue = from.moduleValue;
    if (!target->name.Copy(source->name)) return IMG_E_OUT_OF_MEMORY;
    to.vectorOps = from.vectorOps;
    if (from.format == IMG_PIXFMT_VECTOR) {
        if (!from.vectorOps || !from.vectorOps->CloneVector) {
            to.vectorOps = nullptr;
            return IMG_E_UNAVAILABLE;
        }
        IMG_RESULT r = from.vectorOps->CloneVector(&from, &to);
        if (r < 0) {
            to.vectorOps = nullptr;  // nothing of the source's to release
            ClearPage(target);
            return r;
        }
    }
    if (IMG_RESULT r = CopyParameters(to.params, from.params); r < 0) return r;
    to.header = from.header;
    std::memcpy(to.palette, from.palette, sizeof to.palette);
    if (withPixels && from.frameBuffer) {
        DFrameBuffer* src = from.frameBuffer;
        DFrameBuffer* fb = nullptr;
        IMG_RESULT r = CreateFrameBuffer(target, src->GetWidth(), src->GetHeight(), src->GetBPP(),
                                         src->GetAlign(), &fb, NewPixels::Overwritten);
        if (r < 0) return r;
        to.frameBuffer = fb;
        r = fb->Copy(src, callback, 0);
        if (r < 0) return r;
    }
    return 0;
}

void DestroyPage(CorePage* page) {
    if (!page) return;
    if (page->owner) DetachPage(page->owner, page);
    ClearPage(page);
    page->magic = 0;  // a stale handle no longer passes the magic check
    FreeRecord(page);
}

void SetDpiFromHeader(CorePage* page) {
    // Rounded to the nearest, halves away from zero, as the system's MulDiv does.
    auto toDpi = [](int32_t pelsPerMetre) {
        int64_t n = int64_t(pelsPerMetre) * 254;
        return int32_t(n >= 0 ? (n + 5000) / 10000 : -((-n + 5000) / 10000));
    };
    int32_t x = toDpi(page->rec.header.biXPelsPerMeter), y = toDpi(page->rec.header.biYPelsPerMeter);
    if (x != 0) SetLongParameter(page->rec.params, IMG_PARAM_DPIX, uint32_t(x));
    if (y != 0) SetLongParameter(page->rec.params, IMG_PARAM_DPIY, uint32_t(y));
}

extern "C" IMG_API IMG_RESULT IMG_PageCreateNew(uint32_t width, uint32_t height, uint32_t format,
                                                uint32_t colour, IMG_PAGE* out) {
    if (!out) return IMG_E_INVALID_ARG;
    *out = nullptr;
    const PixelFormatInfo* info = RasterFormatInfo(format);
    if (!info) return IMG_E_INVALID_PAGE_FORMAT;
    // The bitmap header and rectangles hold sizes as signed 32-bit numbers.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return IMG_E_INVALID_ARG;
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
    if (info->gray) {
        MakeGrayRamp(rec.palette);
        rec.header.biClrUsed = 256;
    }
    uint32_t needed;
    FillRoutine fill = SelectFillRoutine(format, &needed, info->createMode);
    if (!fill) return IMG_E_UNAVAILABLE;
    uint32_t paletteCount = rec.header.biClrUsed;
    IMG_RESULT r = fill(rec.frameBuffer, nullptr, &colour, info->createMode, rec.palette,
                        &paletteCount, &page->callback);
    if (r < 0) return r;
    rec.header.biClrUsed = paletteCount;
    rec.changeFlags = IMG_CHANGE_REPLACED;
    *out = AsHandle(page.release());
    return r;
}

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
    uint32_t f = 0;
    if (IsWaiting(page)) f |= IMG_INTFLAG_WAITING;
    if (HasDcOut(page)) f |= IMG_INTFLAG_DC_IN_USE;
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

extern "C" IMG_API IMG_RESULT IMG_IsValidPageHandle(IMG_PAGE handle) {
    if (!ProbeReadable(handle, sizeof(CorePage)) || !ProbeWritable(handle, sizeof(CorePage)))
        return IMG_E_INVALID_ARG;
    return AsPage(handle)->magic == IMG_PAGE_MAGIC ? 0 : IMG_E_INVALID_ARG;
}

extern "C" IMG_API IMG_RESULT IMG_IsValidImageHandle(IMG_IMAGE handle) {
    if (!ProbeReadable(handle, sizeof(CoreImage)) || !ProbeWritable(handle, sizeof(CoreImage)))
        return IMG_E_INVALID_ARG;
    return AsImage(handle)->magic == IMG_IMAGE_MAGIC ? 0 : IMG_E_INVALID_ARG;
}
