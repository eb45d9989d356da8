// alpha_pages.cpp: the two whole-page alpha operations on 32-bit pages that the device-context
// bridge and the bitmap paths use: mixing with the background colour, and undoing
// premultiplication. Both read the shared mixing tables.
#include "core/api_frame.h"
#include "core/row_walker.h"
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
    const uint32_t width = fb->GetWidth();
    rec.changeFlags |= IMG_CHANGE_PIXELS;
    return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = &page->callback}, [&](uint8_t* p, uint32_t) {
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            const uint32_t a = p[3];
            p[0] = MixValue(p[0], bg[0], a);
            p[1] = MixValue(p[1], bg[1], a);
            p[2] = MixValue(p[2], bg[2], a);
        }
    });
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
    if (fb->GetMaxRows(0) == 0) return IMG_E_OUT_OF_MEMORY;
    // Progress ticks once per band, as many rows at a time as the band holds.
    ProgressScope progress(&page->callback, height, width);
    rec.changeFlags |= IMG_CHANGE_PIXELS;
    return WalkBands(fb, RECT{0, 0, int32_t(width), int32_t(height)}, DLOCK_READWRITE, [&](const RowBand& band) {
        for (uint32_t y = 0; y < band.rows; ++y) {
            uint8_t* p = band.Row(y);
            for (uint32_t x = 0; x < width; ++x, p += 4) {
                const uint8_t* t = UnmulTable + (uint32_t(p[3]) << 8);
                p[0] = t[p[0]], p[1] = t[p[1]], p[2] = t[p[2]];
            }
        }
        progress.Tick(band.rows);
    });
}
