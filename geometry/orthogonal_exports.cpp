// orthogonal_exports.cpp: IMG_PageRotate and IMG_PageFlip, the page checks and format queries
// in front of the lossless routine families.
#include "core/api_frame.h"
#include "core/guards.h"
#include "geometry/geometry_page.h"
#include "geometry/orthogonal.h"

namespace {

// Turns and flips whole pages without resampling. Both exports read the page argument, answer a
// format query from the routine selectors, check pixel access, and run the chosen routine with the
// page's own callback. Half turns and flips rework the page's buffer in place, while a quarter
// turn fills a second buffer that replaces the first only after the routine succeeds. Change flags
// are likewise set only on success.
bool IsRotationCode(uint32_t code) { return code == kTurnQuarterCcw || code == kTurnHalf || code == kTurnQuarterCw; }

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageRotate(IMG_PAGE handle, uint32_t code) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) {
        return AnswerFormatQuery({arg}, [code](const uint32_t* formats, uint32_t* needed) {
            return SelectRotation(formats[0], code, needed) != nullptr;
        });
    }
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    RotateRoutine rotate = SelectRotation(page->rec.format, code, nullptr);
    if (!rotate || !fb || !IsRotationCode(code)) return IMG_E_INVALID_PAGE_FORMAT;
    if (code == kTurnHalf) {
        const IMG_RESULT r = rotate(fb, nullptr, &page->callback);
        if (r < 0) return r;
        page->rec.changeFlags |= IMG_CHANGE_PIXELS;
        return 0;
    }
    // Byte pixels are all written before any is read; 1-bit rows keep zero padding bits.
    FrameBufferGuard turned;
    const NewPixels pixels = fb->GetBPP() >= 8 ? NewPixels::Overwritten : NewPixels::Cleared;
    // Height and width are passed swapped: a page 300 wide and 200 high needs a buffer 200 wide
    // and 300 high, and the quarter turn returns IMG_E_INVALID_ARG for any other size.
    if (IMG_RESULT r = CreateFrameBuffer(page, fb->GetHeight(), fb->GetWidth(), fb->GetBPP(), 4, turned.out(), pixels);
        r < 0)
        return r;
    // The source is locked for reading only, so after a failure here the page still has its old
    // buffer, header and flags.
    if (IMG_RESULT r = rotate(fb, turned.get(), &page->callback); r < 0) return r;
    // TakeNewPixels destroys the buffer fb points to, so fb must not be used after this call. A
    // turn adds no colours, hence the unchanged palette count.
    TakeNewPixels(page, turned.release(), page->rec.PaletteCount());
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageFlip(IMG_PAGE handle, uint32_t direction) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) {
        return AnswerFormatQuery({arg}, [direction](const uint32_t* formats, uint32_t* needed) {
            // Turning rows over needs nothing of a format but that it has rows.
            if (direction != kFlipMirror && formats[0] != IMG_PIXFMT_VECTOR) return true;
            return SelectFlip(formats[0], direction, needed) != nullptr;
        });
    }
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    // Any direction other than kFlipMirror selects the upside-down flip, so a value of 7 acts like
    // kFlipUpsideDown.
    FlipRoutine flip = SelectFlip(page->rec.format, direction, nullptr);
    if (!flip || !page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    if (IMG_RESULT r = flip(page->rec.frameBuffer, &page->callback); r < 0) return r;
    // Size, buffer and palette stay the same, so the header needs no update.
    page->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return 0;
}
