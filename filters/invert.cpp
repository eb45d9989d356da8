// invert.cpp: whole-page inversion, by palette for indexed pages and by rows of words for the
// others, with a mask per format that spares the alpha bytes.
#include "filters/invert.h"

#include <cstring>

#include "core/guards.h"

namespace {

// The bits to invert in each 32-bit word of a row (a row's last part is handled bytewise).
uint32_t WordMask(uint32_t format) {
    switch (format) {
        case IMG_PIXFMT_GRAYALPHA16: return 0x00FF00FFu;  // two pixels: gray, alpha, gray, alpha
        case IMG_PIXFMT_BGRA32: return 0x00FFFFFFu;
        default: return 0xFFFFFFFFu;
    }
}

void InvertRow(uint8_t* row, size_t bytes, uint32_t mask) {
    size_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        uint32_t v;
        std::memcpy(&v, row + i, 4);
        v ^= mask;
        std::memcpy(row + i, &v, 4);
    }
    for (; i < bytes; ++i) row[i] ^= uint8_t(mask >> (8 * (i & 3)));
}

}  // namespace

IMG_RESULT InvertRecord(FormatRecord* rec, DCallback* progress) {
    if (rec->format == IMG_PIXFMT_INDEXED1 || rec->format == IMG_PIXFMT_INDEXED8) {
        for (RGBQUAD& e : rec->palette) {
            e.rgbBlue ^= 0xFF;
            e.rgbGreen ^= 0xFF;
            e.rgbRed ^= 0xFF;
        }
        return 0;
    }
    if (rec->format < IMG_PIXFMT_GRAY8 || rec->format > IMG_PIXFMT_BGRA32) return IMG_E_INVALID_PAGE_FORMAT;
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    const uint32_t w = fb->GetWidth(), h = fb->GetHeight();
    const size_t bytes = (size_t(w) * fb->GetBPP()) / 8;
    const uint32_t mask = WordMask(rec->format);
    ProgressScope scope(progress, h, w);
    for (uint32_t y = 0; y < h; ++y) {
        RowLock row(fb, y, DLOCK_READWRITE);
        // A row that cannot be locked is reported: a half-inverted page is no success.
        if (!row.get()) return row.status();
        InvertRow(row.get(), bytes, mask);
        row.Unlock();
        scope.Tick();
    }
    return 0;
}
