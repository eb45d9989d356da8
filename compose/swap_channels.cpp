// swap_channels.cpp: channel permutation, one routine over the pixel stride and a table of the
// six orders.
#include "compose/swap_channels.h"

#include "core/format_select.h"
#include "core/row_walker.h"

namespace {

// New (b0, b1, b2) taken from these old positions.
constexpr uint8_t kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {2, 1, 0}, {2, 0, 1}, {1, 0, 2}, {1, 2, 0}};

template <uint32_t Stride>
void Permute(uint8_t* p, uint32_t count, const uint8_t* order) {
    for (uint32_t i = 0; i < count; ++i, p += Stride) {
        uint8_t old[3] = {p[0], p[1], p[2]};
        p[0] = old[order[0]];
        p[1] = old[order[1]];
        p[2] = old[order[2]];
    }
}

}  // namespace

IMG_RESULT SwapRecordChannels(FormatRecord* rec, uint32_t mode, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            if (mode > 5) return 0;
            ProgressScope scope(progress, 256, 1);
            Permute<4>(reinterpret_cast<uint8_t*>(rec->palette), 256, kOrders[mode]);
            scope.Tick(256);
            rec->changeFlags |= IMG_CHANGE_PIXELS;
            return 0;
        } else if constexpr (F::isGray) {
            return 0;
        } else {
            DFrameBuffer* fb = rec->frameBuffer;
            if (!fb) return IMG_E_UNAVAILABLE;
            if (mode > 5) return IMG_E_INVALID_ARG;
            rec->changeFlags |= IMG_CHANGE_PIXELS;
            if (mode == 0) return 0;
            const uint32_t w = fb->GetWidth();
            const uint8_t* order = kOrders[mode];
            return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                            [&](uint8_t* row, uint32_t) { Permute<F::bytes>(row, w, order); });
        }
    });
}
