// channel_tables.cpp: lookup tables over whole rows; one loop over the pixel stride.
#include "filters/channel_tables.h"

#include "core/guards.h"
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
    if (rec->format == IMG_PIXFMT_INDEXED1 || rec->format == IMG_PIXFMT_INDEXED8) {
        for (RGBQUAD& e : rec->palette) {
            e.rgbBlue = t0[e.rgbBlue];
            e.rgbGreen = t1[e.rgbGreen];
            e.rgbRed = t2[e.rgbRed];
        }
        return 0;
    }
    if (rec->format < IMG_PIXFMT_GRAY8 || rec->format > IMG_PIXFMT_BGRA32) return IMG_E_INVALID_PAGE_FORMAT;
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    const uint32_t w = fb->GetWidth(), h = fb->GetHeight();
    ProgressScope scope(progress, h, w);
    for (uint32_t y = 0; y < h; ++y) {
        RowLock row(fb, y, DLOCK_READWRITE);
        if (!row.get()) return row.status();
        switch (rec->format) {
            case IMG_PIXFMT_GRAY8: MapRow<1, false>(row.get(), w, t0, t1, t2); break;
            case IMG_PIXFMT_GRAYALPHA16: MapRow<2, false>(row.get(), w, t0, t1, t2); break;
            case IMG_PIXFMT_BGR24: MapRow<3, true>(row.get(), w, t0, t1, t2); break;
            default: MapRow<4, true>(row.get(), w, t0, t1, t2); break;
        }
        row.Unlock();
        if (!scope.Tick()) return IMG_E_CANCELLED;
    }
    return 0;
}

IMG_RESULT ApplyGamma(FormatRecord* rec, double gamma, DCallback* progress) {
    uint8_t table[256];
    BuildCorrectionTable(0.0, 1.0, gamma, table);
    return ApplyChannelTables(rec, table, table, table, progress);
}
