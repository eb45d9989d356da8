// alpha_pages.cpp: the two whole-page alpha operations on 32-bit pages that the device-context
// bridge and the bitmap paths use: mixing with the background colour, and undoing
// premultiplication. Both read the shared mixing tables.
#include "core/api_frame.h"
#include "core/guards.h"
#include "core/mix_tables.h"

// Ordinal 193 on Windows.
extern "C" IMG_ORDINAL_API IMG_RESULT IMG_PageMixAlphaWithBackground(IMG_PAGE handle) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    FormatRecord& rec = page->rec;
    if (rec.format != IMG_PIXFMT_BGRA32 || !rec.frameBuffer || rec.frameBuffer->GetBPP() != 32) return 0;
    DFrameBuffer* fb = rec.frameBuffer;
    // The background is a colour value: red in the low byte, blue in the third.
    const uint32_t bg[3] = {(rec.bgColour >> 16) & 0xFF, (rec.bgColour >> 8) & 0xFF, rec.bgColour & 0xFF};
    const uint32_t width = fb->GetWidth(), height = fb->GetHeight();
    ProgressScope progress(&page->callback, height, width);
    rec.changeFlags |= IMG_CHANGE_PIXELS;
    for (uint32_t y = 0; y < height; ++y) {
        RowLock row(fb, y, DLOCK_READWRITE);
        if (!row.get()) return row.status();
        uint8_t* p = row.get();
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            const uint32_t a = p[3];
            p[0] = MixValue(p[0], bg[0], a);
            p[1] = MixValue(p[1], bg[1], a);
            p[2] = MixValue(p[2], bg[2], a);
        }
        if (IMG_RESULT u = row.Unlock(); u < 0) return u;
        progress.Tick(1);
    }
    return 0;
}

// Ordinal 203 on Windows.
extern "C" IMG_ORDINAL_API IMG_RESULT IMG_PageUnpremultiply(IMG_PAGE handle) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    FormatRecord& rec = page->rec;
    if (rec.format != IMG_PIXFMT_BGRA32 || !rec.frameBuffer || rec.frameBuffer->GetBPP() != 32)
        return IMG_E_INVALID_PAGE_FORMAT;
    DFrameBuffer* fb = rec.frameBuffer;
    const uint32_t width = fb->GetWidth(), height = fb->GetHeight();
    const uint32_t band = fb->GetMaxRows(0);
    if (band == 0) return IMG_E_OUT_OF_MEMORY;
    ProgressScope progress(&page->callback, height, width);
    rec.changeFlags |= IMG_CHANGE_PIXELS;
    for (uint32_t top = 0; top < height;) {
        const uint32_t rows = height - top < band ? height - top : band;
        RectLock lock(fb, RECT{0, int32_t(top), int32_t(width), int32_t(top + rows)}, DLOCK_READWRITE);
        if (lock.status() < 0) return lock.status();
        uint8_t* row = lock.bits();
        for (uint32_t y = 0; y < rows; ++y, row += lock.pitch()) {
            uint8_t* p = row;
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                const uint8_t* t = UnmulTable + (uint32_t(p[3]) << 8);
                p[0] = t[p[0]], p[1] = t[p[1]], p[2] = t[p[2]];
            }
        }
        if (IMG_RESULT u = lock.Unlock(); u < 0) return u;
        progress.Tick(rows);
        top += rows;
    }
    return 0;
}
