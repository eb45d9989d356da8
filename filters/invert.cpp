// invert.cpp: whole-page inversion, by palette for indexed pages and by rows of words for the
// others, with a mask per format that spares the alpha bytes.
#include "filters/invert.h"

#include <cstring>

#include "core/format_select.h"
#include "core/row_walker.h"

namespace {

// The bits to invert in each 32-bit word of a row (a row's last part is handled bytewise).
constexpr uint32_t WordMask(uint32_t format) {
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
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            for (RGBQUAD& e : rec->palette) {
                e.rgbBlue ^= 0xFF;
                e.rgbGreen ^= 0xFF;
                e.rgbRed ^= 0xFF;
            }
            return 0;
        } else {
            DFrameBuffer* fb = rec->frameBuffer;
            if (!fb) return IMG_E_UNAVAILABLE;
            const size_t bytes = (size_t(fb->GetWidth()) * fb->GetBPP()) / 8;
            // A row that cannot be locked or stored is reported: a half-inverted page is no success.
            return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                            [&](uint8_t* row, uint32_t) { InvertRow(row, bytes, WordMask(F::format)); });
        }
    });
}
