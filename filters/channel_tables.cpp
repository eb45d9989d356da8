// channel_tables.cpp: lookup tables over whole rows; one loop over the pixel stride.
#include "filters/channel_tables.h"

#include "core/format_select.h"
#include "core/row_walker.h"
#include "filters/tone_tables.h"

namespace {

template <uint32_t Stride, bool Colour>
void MapRow(uint8_t* p, uint32_t width, const uint8_t* t0, const uint8_t* t1, const uint8_t* t2) {
    for (uint32_t x = 0; x < width; ++x, p += Stride) {
        p[0] = t0[p[0]];
        if constexpr (Colour) {
            p[1] = t1[p[1]];
            p[2] = t2[p[2]];
        }
    }
}

}  // namespace

IMG_RESULT ApplyChannelTables(FormatRecord* rec, const uint8_t* t0, const uint8_t* t1,
                              const uint8_t* t2, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            for (RGBQUAD& e : rec->palette) {
                e.rgbBlue = t0[e.rgbBlue];
                e.rgbGreen = t1[e.rgbGreen];
                e.rgbRed = t2[e.rgbRed];
            }
            return 0;
        } else {
            DFrameBuffer* fb = rec->frameBuffer;
            if (!fb) return IMG_E_UNAVAILABLE;
            const uint32_t w = fb->GetWidth();
            return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress, .onStop = OnStop::Cancel},
                            [&](uint8_t* row, uint32_t) { MapRow<F::bytes, !F::isGray>(row, w, t0, t1, t2); });
        }
    });
}

IMG_RESULT ApplyGamma(FormatRecord* rec, double gamma, DCallback* progress) {
    uint8_t table[256];
    BuildCorrectionTable(0.0, 1.0, gamma, table);
    return ApplyChannelTables(rec, table, table, table, progress);
}
