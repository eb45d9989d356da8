// dc.cpp: a page handed out as a memory device context over a DIB section of its pixels, and
// taken back with what was drawn into it.
#include "gdi/bitmap.h"
#include "gdi/dc.h"
#include "gdi/dib_header.h"

extern "C" IMG_API IMG_RESULT IMG_PageGetDC(IMG_PAGE handle, HDC reference, const RECT* rect, HDC* out) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (!out) return IMG_E_INVALID_ARG;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptBridged);
    *out = nullptr;
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckBridgedPage(page); r < 0) return r;
    RECT area;
    if (!ClipToPage(page->rec, rect, &area)) return IMG_E_INVALID_ARG;
    MemoryDcGuard memory(CreateCompatibleDC(reference));
    if (!memory.get()) return IMG_E_GDI;
    HBITMAP section;
    if (IMG_RESULT r = MakeDibSection(page, memory.get(), nullptr, 0, area, &section); r < 0) return r;
    GdiObjectGuard owned(section);
    HGDIOBJ previous = SelectObject(memory.get(), section);
    if (!previous) return IMG_E_GDI;
    GdiFlush();
    // The area the context shows is what comes back on release: the clipped one.
    page->dcState = PageDcState{memory.get(), previous, owned.release(), area, 0};
    *out = memory.release();
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageReleaseDC(IMG_PAGE handle, HDC dc) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IsWaiting(page)) return IMG_E_PAGE_NOT_DECODED;
    if (!HasDcOut(page)) return 0;
    PageDcState& state = page->dcState;
    // A lent section is given back by its own release, never as a context.
    if (!dc || state.dc != dc || state.dc == kLentSectionMark) return IMG_E_INVALID_ARG;
    GdiFlush();
    SelectObject(dc, static_cast<HGDIOBJ>(state.oldBitmap));
    HBITMAP section = static_cast<HBITMAP>(state.dibSection);
    IMG_RESULT r = 0;
    DIBSECTION described{};
    if (GetObjectW(section, sizeof described, &described) == int(sizeof described) && described.dsBm.bmBits)
        r = CopyDibIntoPage(page, state.rect, described.dsBm.bmBits);
    DeleteObject(section);
    DeleteDC(dc);
    state = PageDcState{};
    // A copy that could not come back is said, although the context is gone all the same.
    return r < 0 ? r : 0;
}
