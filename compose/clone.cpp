// clone.cpp: copying a page, whole or a rectangle of it, into a new page: the description by
// CopyPageInto, the pixels by the placing engine; and the exports that make such copies.
#include "compose/clone.h"

#include "compose/place.h"
#include "core/api_frame.h"
#include "core/frame_storage.h"
#include "core/image.h"

IMG_RESULT ClonePage(const CorePage* source, const RECT* rect, CorePage** copy) {
    if (IMG_RESULT r = CheckPixelAccess(source); r < 0) return r;
    const FormatRecord& from = source->rec;
    const RECT whole{0, 0, int32_t(from.Width()), int32_t(from.Height())};
    const RECT area = rect ? *rect : whole;
    // The rectangle is taken as given, not clipped: the copy has its size, and what lies beyond
    // the source stays as a new buffer starts.
    const int64_t width = int64_t(area.right) - area.left, height = int64_t(area.bottom) - area.top;
    if (width <= 0 || height <= 0) return IMG_E_INVALID_ARG;
    if (width > INT32_MAX || height > INT32_MAX) return IMG_E_INVALID_ARG;
    const bool vector = from.format == IMG_PIXFMT_VECTOR;
    if (vector && !(area.left == 0 && area.top == 0 && area.right == whole.right && area.bottom == whole.bottom))
        return IMG_E_INVALID_PAGE_FORMAT;

    PageGuard page(NewPage());
    if (!page) return IMG_E_OUT_OF_MEMORY;
    DCallback fresh;
    if (IMG_RESULT r = CopyPageInto(page.get(), source, &fresh, false); r < 0) return r;
    FormatRecord& to = page->rec;
    if (!vector && from.frameBuffer) {
        if (IMG_RESULT r = CreateFrameBuffer(page.get(), uint32_t(width), uint32_t(height), from.frameBuffer->GetBPP(),
                                             4, &to.frameBuffer);
            r < 0)
            return r;
        uint32_t needDst, needSrc;
        PlaceRoutine place = SelectPlaceRoutine(from.format, &needDst, from.format, &needSrc);
        if (!place) return IMG_E_UNAVAILABLE;
        // The rectangle's corner lands on (0, 0). Where the rectangle starts left of or above the
        // source, the source's own corner lands further in, so that the placing engine never
        // sees a negative origin.
        RECT target{0, 0, int32_t(width), int32_t(height)};
        uint32_t srcX = 0, srcY = 0;
        if (area.left < 0)
            target.left = int32_t(-int64_t(area.left) < width ? -int64_t(area.left) : width);
        else
            srcX = uint32_t(area.left);
        if (area.top < 0)
            target.top = int32_t(-int64_t(area.top) < height ? -int64_t(area.top) : height);
        else
            srcY = uint32_t(area.top);
        if (IMG_RESULT r = place(&to, &from, &target, srcX, srcY, 0,
                                 const_cast<DCallback*>(&source->callback));
            r < 0)
            return r;
        to.header.biWidth = int32_t(width);
        to.header.biHeight = int32_t(height);
        to.changeFlags = IMG_CHANGE_REPLACED;
    }
    page->callback.SetExtCallBack(source->callback.m_func, source->callback.m_user);
    *copy = page.release();
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageClone(IMG_PAGE handle, IMG_PAGE* copy, const RECT* rect) {
    CorePage* page = CheckPage(handle);
    if (!page || !copy) return IMG_E_INVALID_ARG;
    CorePage* made = nullptr;
    IMG_RESULT r = ClonePage(page, rect, &made);
    if (r >= 0) *copy = AsHandle(made);
    return r;
}

extern "C" IMG_API IMG_RESULT IMG_ImageInsertPageCopy(IMG_IMAGE handle, int32_t index, IMG_PAGE pageHandle) {
    CoreImage* image = AsImage(handle);
    CorePage* page;
    uint64_t at;
    if (IMG_RESULT r = CheckInsertion(image, index, pageHandle, &page, &at); r < 0) return r;
    // The given page is only read: it may belong to any image, this one included.
    CorePage* made = nullptr;
    IMG_RESULT r = ClonePage(page, nullptr, &made);
    if (r >= 0) {
        PageGuard copy(made);
        r = InsertImagePage(image, at, copy.get());
        if (r >= 0) copy.release()->owner = image;
    }
    if (r < 0) {
        image->lastStatus = r;
        return r;
    }
    return 0;
}
