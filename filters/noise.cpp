// noise.cpp: the noise filter. Offsets come from a table made per call by the exact double
// expression for each of the 32768 random numbers; the three draws of a colour pixel are made
// from one state at once (the generator's steps of one, two and three composed), so that they
// do not wait on each other.
#include "filters/noise.h"

#include "core/format_select.h"
#include "core/guards.h"
#include "core/rect.h"
#include "core/row_walker.h"

namespace {

constexpr uint32_t kMul = 214013u, kAdd = 2531011u;
// s -> s * kMul + kAdd applied twice and three times.
constexpr uint32_t kMul2 = kMul * kMul, kAdd2 = kMul * kAdd + kAdd;
constexpr uint32_t kMul3 = kMul2 * kMul, kAdd3 = kMul * kAdd2 + kAdd;
constexpr uint32_t kRandomCount = 32768;

thread_local uint32_t t_state = 1;

constexpr uint32_t Draw(uint32_t state) { return (state >> 16) & 0x7FFF; }

// Offsets beyond a byte's range clamp alike, so the table holds them within -255..255.
void MakeOffsets(int16_t* table, int32_t amount) {
    for (uint32_t r = 0; r < kRandomCount; ++r) {
        const double v = (double(r) / 32767.0 - 0.5) * double(amount);
        const double t = v < -255.0 ? -255.0 : v > 255.0 ? 255.0 : v;
        table[r] = int16_t(t);  // toward zero
    }
}

inline uint8_t Add(uint8_t byte, int32_t offset) {
    const int32_t v = int32_t(byte) + offset;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

bool SelectNoise(uint32_t format, uint32_t* needed) {
    const bool ok = format >= IMG_PIXFMT_GRAY8 && format <= IMG_PIXFMT_BGRA32;
    if (!ok && needed) *needed = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    return ok;
}

IMG_RESULT AddNoise(DFrameBuffer* fb, uint32_t format, const RECT* rect, int32_t amount, uint32_t flags, DCallback* progress) {
    if (!SelectNoise(format, nullptr)) return IMG_E_INVALID_PAGE_FORMAT;
    RECT rc;
    if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &rc)) return 0;
    TempBuffer offsets(kRandomCount * sizeof(int16_t));
    if (!offsets) return IMG_E_OUT_OF_MEMORY;
    int16_t* table = reinterpret_cast<int16_t*>(offsets.get());
    MakeOffsets(table, amount);
    const bool same = (flags & kNoiseSameForChannels) != 0;
    const uint32_t left = uint32_t(rc.left), count = uint32_t(rc.right - rc.left);
    // The state lives in a register for the call: a thread-local costs a lookup per access in a
    // shared library. It is stored back whatever happens to the rows.
    uint32_t state = t_state;
    const IMG_RESULT r = WithRasterFormat(format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto f) -> IMG_RESULT {
        using F = decltype(f);
        if constexpr (F::bits < 8 || F::hasPalette) {
            return IMG_E_INVALID_PAGE_FORMAT;
        } else {
            constexpr uint32_t N = F::bytes;
            return WalkRows(fb, &rc, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* row, uint32_t) {
                // Locals for the row: stores through the byte pointer could alias anything
                // captured by reference, which would be read again after every byte.
                uint8_t* p = row + size_t(left) * N;
                const int16_t* offset = table;
                uint32_t s = state;
                if constexpr (F::isGray) {
                    for (uint32_t x = count; x; --x, p += N) {
                        s = s * kMul + kAdd;
                        p[0] = Add(p[0], offset[Draw(s)]);
                    }
                } else if (same) {
                    for (uint32_t x = count; x; --x, p += N) {
                        s = s * kMul + kAdd;
                        const int32_t o = offset[Draw(s)];
                        p[0] = Add(p[0], o), p[1] = Add(p[1], o), p[2] = Add(p[2], o);
                    }
                } else {
                    for (uint32_t x = count; x; --x, p += N) {
                        const uint32_t s1 = s * kMul + kAdd, s2 = s * kMul2 + kAdd2, s3 = s * kMul3 + kAdd3;
                        s = s3;
                        p[0] = Add(p[0], offset[Draw(s1)]);
                        p[1] = Add(p[1], offset[Draw(s2)]);
                        p[2] = Add(p[2], offset[Draw(s3)]);
                    }
                }
                state = s;
            });
        }
    });
    t_state = state;
    return r;
}
