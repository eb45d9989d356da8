// bitmap.cpp: a page's rectangle handed out as a DIB section or as a device-dependent bitmap,
// and a DIB's pixels copied back into a page; the copies go through the placing routines.
#include "gdi/bitmap.h"

#include "compose/place.h"
#include "core/pixel_format.h"
#include "core/pixel_traits.h"
#include "core/row_walker.h"
#include "core/mix_tables.h"
#include "gdi/dib_header.h"

namespace {

// The difference is returned unsigned, so right must not lie before left: left 10 and right 110
// give 100, but left 10 and right 5 would wrap to 4294967291. The exports below pass an area on
// only after ClipToPage has accepted it.
uint32_t AreaWidth(const RECT& r) { return uint32_t(r.right - r.left); }
uint32_t AreaHeight(const RECT& r) { return uint32_t(r.bottom - r.top); }

// Copies area of the page into target (a record over DIB bits of area's size).
IMG_RESULT PlaceAreaInto(CorePage* page, const RECT& area, FormatRecord* target) {
    uint32_t needDst, needSrc;
    PlaceRoutine place = SelectPlaceRoutine(target->format, &needDst, page->rec.format, &needSrc);
    if (!place) return IMG_E_UNAVAILABLE;
    // The target is filled from its own origin and the area's corner becomes the source offset:
    // area {10, 20, 110, 70} fills {0, 0, 100, 50} of the target, starting at column 10, row 20 of
    // the page.
    const RECT whole{0, 0, int32_t(AreaWidth(area)), int32_t(AreaHeight(area))};
    return place(target, &page->rec, &whole, uint32_t(area.left), uint32_t(area.top), PLACE_APPROXIMATE,
                 &page->callback);
}

// Every pixel of a 32-bit DIB mixed onto the colour (red in the low byte) by its alpha, which
// then reads 0 as GDI expects of device pixels.
void MixOntoBackground(FormatRecord* dib, uint32_t colour) {
    // DIB pixels run blue, green, red in memory, so the colour is taken apart from its third byte
    // down to line up with row[0] to row[2]: 0x00FF8040 gives {0xFF, 0x80, 0x40}.
    const uint8_t bg[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
    DFrameBuffer* fb = dib->frameBuffer;
    const uint32_t width = fb->GetWidth();
    // Memory the DIB owns: the lock cannot fail, and nothing reports progress.
    (void)WalkRows(fb, nullptr, RowWalk{DLOCK_READWRITE}, [&](uint8_t* row, uint32_t) {
        for (uint32_t x = 0; x < width; ++x, row += 4) {
            // One alpha weighs all three colour bytes, so it is read first and cleared only after
            // the last of them is mixed.
            const uint32_t a = row[3];
            for (int c = 0; c < 3; ++c) row[c] = MixValue(row[c], bg[c], a);
            row[3] = 0;
        }
    });
}

}  // namespace

IMG_RESULT CheckBridgedPage(const CorePage* page) {
    // Access comes first, so a page that fails this check and the next one reports the access
    // error.
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!IsRasterFormat(page->rec.format) || !page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    return 0;
}

IMG_RESULT CopyPageIntoDib(CorePage* page, const RECT& area, void* bits) {
    DibRecord record;
    // No size comes with bits: the caller must provide room for every row of area in the page's
    // DIB layout.
    if (IMG_RESULT r = record.Init(page->rec, AreaWidth(area), AreaHeight(area), bits); r < 0) return r;
    return PlaceAreaInto(page, area, record.get());
}

IMG_RESULT MakeDibSection(CorePage* page, HDC dc, HANDLE section, uint32_t offset, const RECT& area,
                          HBITMAP* out) {
    *out = nullptr;
    DibInfo info;
    MakeDibInfo(page->rec, AreaWidth(area), AreaHeight(area), &info);
    void* bits = nullptr;
    HBITMAP dib;
    {
        // A screen context borrowed here goes back at the end of this block, before the pixel
        // copy, which needs only bits.
        ReferenceDc reference(dc);
        dib = CreateDIBSection(reference.get(), info.get(), DIB_RGB_COLORS, &bits, section, offset);
    }
    if (!dib) return IMG_E_GDI;
    // Every return from here on deletes the section unless release has handed it to the caller.
    GdiObjectGuard owned(dib);
    if (!bits) return IMG_E_GDI;
    if (IMG_RESULT r = CopyPageIntoDib(page, area, bits); r < 0) return r;
    *out = static_cast<HBITMAP>(owned.release());
    return 0;
}

IMG_RESULT CopyDibIntoPage(CorePage* page, const RECT& area, void* bits) {
    DibRecord record;
    if (IMG_RESULT r = record.Init(page->rec, AreaWidth(area), AreaHeight(area), bits); r < 0) return r;
    FormatRecord& rec = page->rec;
    IMG_RESULT r;
    if (rec.format == IMG_PIXFMT_GRAYALPHA16) {
        // GDI saw the gray bytes only; the alpha bytes stay the page's.
        using T = PixelTraits<IMG_PIXFMT_GRAYALPHA16>;
        const uint32_t left = uint32_t(area.left), width = AreaWidth(area);
        // The page is locked for reading as well as writing because only the gray bytes are stored
        // and the alpha bytes between them must survive.
        r = WalkRowPairs(rec.frameBuffer, &area, record.get()->frameBuffer, 0,
                         RowWalk{DLOCK_READWRITE, &page->callback},
                         [&](uint8_t* dst, const uint8_t* src, uint32_t) {
                             // The walk picks the rows but dst begins at the page's first column,
                             // so the left edge is added here: with 2 bytes a pixel, left 3 starts
                             // at byte 6.
                             uint8_t* d = dst + size_t(left) * T::bytes;
                             for (uint32_t x = 0; x < width; ++x) d[size_t(x) * T::bytes + T::gray] = src[x];
                         });
    } else {
        uint32_t needDst, needSrc;
        PlaceRoutine place = SelectPlaceRoutine(rec.format, &needDst, record.get()->format, &needSrc);
        if (!place) return IMG_E_UNAVAILABLE;
        RECT target = area;
        // The reverse of PlaceAreaInto: area is now the target's rectangle, and the DIB is read
        // from its own origin.
        r = place(&rec, record.get(), &target, 0, 0, PLACE_APPROXIMATE, &page->callback);
    }
    // The page counts as changed only when the copy succeeded.
    if (r >= 0) rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}

IMG_RESULT MakeCompatibleBitmap(CorePage* page, HDC dc, const RECT& area, HBITMAP* out) {
    *out = nullptr;
    const uint32_t width = AreaWidth(area), height = AreaHeight(area);
    ReferenceDc reference(dc);
    MemoryDcGuard memory(CreateCompatibleDC(reference.get()));
    GdiObjectGuard bitmap(CreateCompatibleBitmap(reference.get(), int(width), int(height)));
    // Both results are tested together; if just one was made, its guard frees it.
    if (!memory.get() || !bitmap.get()) return IMG_E_GDI;

    // The page at 1:1 as 32-bit pixels first, then into the device's layout by GDI.
    const uint64_t bytes = DibStride(width, 32) * height;
    // The product is formed in 64 bits, so a size that a 32-bit size_t cannot hold is refused here
    // instead of being cut short by the cast below.
    if (bytes > SIZE_MAX) return IMG_E_OUT_OF_MEMORY;
    struct Block {
        void* p;
        ~Block() { MKfree(p); }
    } block{MKallocI(size_t(bytes), 0)};
    if (!block.p) return IMG_E_OUT_OF_MEMORY;
    // This record owns no pixels; it only makes DibRecord and MakeDibInfo describe 32-bit rows
    // whatever the page's own format is.
    FormatRecord colour{};
    colour.format = IMG_PIXFMT_BGRA32;
    colour.header.biBitCount = 32;
    DibRecord record;
    if (IMG_RESULT r = record.Init(colour, width, height, block.p); r < 0) return r;
    if (IMG_RESULT r = PlaceAreaInto(page, area, record.get()); r < 0) return r;
    // Only these two formats take the mixing step; pixels of other pages go to GDI as placed.
    if (page->rec.format == IMG_PIXFMT_GRAYALPHA16 || page->rec.format == IMG_PIXFMT_BGRA32)
        MixOntoBackground(record.get(), page->rec.bgColour);

    DibInfo info;
    MakeDibInfo(colour, width, height, &info);
    HGDIOBJ previous = SelectObject(memory.get(), bitmap.get());
    if (!previous) return IMG_E_GDI;
    const int lines = SetDIBitsToDevice(memory.get(), 0, 0, width, height, 0, 0, 0, height, block.p, info.get(),
                                        DIB_RGB_COLORS);
    // The bitmap is deselected before the result is looked at, because GDI does not delete a
    // bitmap that is still selected and the failure path below relies on its guard.
    SelectObject(memory.get(), previous);
    if (lines != int(height)) return IMG_E_GDI;
    *out = static_cast<HBITMAP>(bitmap.release());
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetDibSection(IMG_PAGE handle, HBITMAP* out, const RECT* rect, HDC dc,
                                                    HANDLE section, uint32_t offset) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (!out) return IMG_E_INVALID_ARG;
    // A format query is answered before *out is cleared and before arg.page is used.
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptBridged);
    *out = nullptr;
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckBridgedPage(page); r < 0) return r;
    RECT area;
    if (!ClipToPage(page->rec, rect, &area)) return IMG_E_INVALID_ARG;
    return MakeDibSection(page, dc, section, offset, area, out);
}

extern "C" IMG_API IMG_RESULT IMG_PageGetHBITMAP(IMG_PAGE handle, HBITMAP* out, const RECT* rect, HDC dc) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (!out) return IMG_E_INVALID_ARG;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptBridged);
    *out = nullptr;
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckBridgedPage(page); r < 0) return r;
    RECT area;
    if (!ClipToPage(page->rec, rect, &area)) return IMG_E_INVALID_ARG;
    return MakeCompatibleBitmap(page, dc, area, out);
}
