// dc_locked.cpp: a 32-bit page's pixels lent out as a DIB section that a lock description names
// (ordinals 196 and 197). The page's frame buffer stays locked while the section is out, and the
// section's pixels come back into it on release.
#include <cstring>

#include "core/guards.h"
#include "gdi/bitmap.h"
#include "gdi/dc.h"
#include "gdi/dib_header.h"

namespace {

// What the page keeps while the section is out, in place of a device context's saved bitmap.
struct LentSection {
    DBitsData pageLock;  // the whole frame buffer, locked for reading and writing
    uint8_t* top;        // the section's top row
    int32_t pitch;
};

void CopyRows(uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch, uint32_t rows, size_t bytes) {
    for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst + int64_t(y) * dstPitch, src + int64_t(y) * srcPitch, bytes);
}

inline constexpr AcceptFormats kAcceptColourWithAlpha{IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32};

}  // namespace

extern "C" IMG_ORDINAL_API IMG_RESULT IMG_PageGetLockedDibSection(IMG_PAGE handle, HDC dc, HBITMAP* out,
                                                                  DBitsData* lock) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (!out || !lock) return IMG_E_INVALID_ARG;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptColourWithAlpha);
    *out = nullptr;
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    FormatRecord& rec = page->rec;
    DFrameBuffer* fb = rec.frameBuffer;
    if (rec.format != IMG_PIXFMT_BGRA32 || !fb) return IMG_E_INVALID_PAGE_FORMAT;

    struct Holder {
        LentSection* p;
        ~Holder() { MKfree(p); }
    } lent{static_cast<LentSection*>(MKcallocI(sizeof(LentSection), 0))};
    if (!lent.p) return IMG_E_OUT_OF_MEMORY;
    const uint32_t width = rec.Width(), height = rec.Height();
    const RECT whole{0, 0, int32_t(width), int32_t(height)};
    RectLock pageRows(fb, whole, DLOCK_READWRITE);
    if (pageRows.status() < 0) return pageRows.status();

    DibInfo info;
    MakeDibInfo(rec, width, height, &info);
    void* bits = nullptr;
    HBITMAP section;
    {
        ReferenceDc reference(dc);
        section = CreateDIBSection(reference.get(), info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    }
    GdiObjectGuard owned(section);
    if (!section || !bits) return IMG_E_GDI;
    const int32_t stride = int32_t(DibStride(width, 32));
    uint8_t* top = static_cast<uint8_t*>(bits) + int64_t(height - 1) * stride;
    CopyRows(top, -stride, pageRows.bits(), pageRows.pitch(), height, size_t(width) * 4);

    // The lock stays open until the release; it moves into the page's keeping.
    if (IMG_RESULT r = pageRows.Unlock(); r < 0) return r;
    if (IMG_RESULT r = fb->LockRect(&whole, DLOCK_READWRITE, &lent.p->pageLock); r < 0) return r;
    lent.p->top = top;
    lent.p->pitch = -stride;
    *lock = DBitsData{0, DLOCK_READWRITE, -stride, top, 0};
    page->dcState = PageDcState{kLentSectionMark, lent.p, owned.release(), whole, 0};
    lent.p = nullptr;
    *out = section;
    return 0;
}

extern "C" IMG_ORDINAL_API IMG_RESULT IMG_PageReleaseLockedDibSection(IMG_PAGE handle, DBitsData* lock,
                                                                      HBITMAP bitmap, uint32_t flags) {
    CorePage* page = CheckPage(handle);
    if (!page || !lock) return IMG_E_INVALID_ARG;
    PageDcState& state = page->dcState;
    if (!HasDcOut(page)) return 0;
    LentSection* lent = static_cast<LentSection*>(state.oldBitmap);
    // A device context out, or a section or lock description that is not the one lent.
    if (state.dc != kLentSectionMark || bitmap != state.dibSection || lock->bits != lent->top || lock->pitch != lent->pitch)
        return IMG_E_INVALID_ARG;
    GdiFlush();
    FormatRecord& rec = page->rec;
    DFrameBuffer* fb = rec.frameBuffer;
    if (!(flags & IMG_LOCKED_DIB_DISCARD)) {
        CopyRows(lent->pageLock.bits, lent->pageLock.pitch, lent->top, lent->pitch, rec.Height(),
                 size_t(rec.Width()) * 4);
        rec.changeFlags |= IMG_CHANGE_PIXELS;
    }
    const IMG_RESULT r = fb->UnlockRect(&lent->pageLock);
    DeleteObject(bitmap);
    MKfree(lent);
    state = PageDcState{};
    *lock = DBitsData{};
    return r < 0 ? r : 0;
}
