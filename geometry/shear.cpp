// shear.cpp: the shear engine, one template over the bytes of a pixel: rows (or columns) moved
// whole by an offset table, then blended by their fraction with a carry from the pixel before;
// and IMG_PageShear in front of it.
#include "geometry/shear.h"

#include <cmath>
#include <cstring>

#include "core/api_frame.h"
#include "core/format_select.h"
#include "core/guards.h"
#include "core/row_walker.h"
#include "geometry/geometry_page.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Width in pixels of the strips ShearColumns locks at a time. It also sets how often the moving
// pass can be cancelled, because progress ticks once per strip.
constexpr uint32_t kColumnBand = 128;

// The part of p above its floor, in 1/1024 steps and cut down, not rounded: 2.75 gives 768. A
// shift under 1/1024 gives 0, which the callers treat as no blending.
inline uint32_t Fraction(double p) { return uint32_t((p - std::floor(p)) * 1024); }

// out = v - v f / 1024 + (the pixel before) f / 1024: the line moved on by f / 1024 of a pixel,
// each byte giving up a share of itself to the next. The pixel before the first is the fill.
template <uint32_t B>
void BlendLine(uint8_t* p, size_t step, uint32_t count, uint32_t f, const uint8_t* fill) {
    // The carry is taken from each byte's value before it is overwritten, so the line can be
    // blended in place.
    uint32_t carry[B > 0 ? B : 1];
    for (uint32_t c = 0; c < B; ++c) carry[c] = (fill[c] * f) >> 10;
    for (uint32_t i = 0; i < count; ++i, p += step)
        for (uint32_t c = 0; c < B; ++c) {
            const uint32_t v = p[c], q = (v * f) >> 10;
            // This stays within 0..255: what a byte gives up and what it receives use the same f
            // and rounding, so a flat run keeps its value. With f = 256, v = 100 after a pixel of
            // 20 becomes 100 - 25 + 5 = 80.
            p[c] = uint8_t(v - q + carry[c]);
            carry[c] = q;
        }
}

template <uint32_t B>
void FillPixels(uint8_t* p, uint32_t count, const uint8_t* fill) {
    for (uint32_t i = 0; i < count; ++i, p += B) std::memcpy(p, fill, B);
}

// Needs one table entry per row, and a destination width of the source width plus t.extent. No
// offset exceeds extent, so the right-hand fill count cannot wrap below zero. With w = 100, extent
// = 5 and offset 2, a row is 2 fill pixels, 100 source pixels and 3 fill pixels.
template <uint32_t B>
IMG_RESULT ShearRows(DFrameBuffer* src, DFrameBuffer* dst, const ShearTable& t, const uint8_t* fill, bool blend,
                     DCallback* progress) {
    const uint32_t w = src->GetWidth(), w2 = dst->GetWidth();
    return WalkRowPairs(dst, nullptr, src, 0, {.lockFlags = DLOCK_WRITE, .progress = progress, .onStop = OnStop::Cancel},
                        [&](uint8_t* out, const uint8_t* in, uint32_t y) {
                            const uint32_t off = t.offset[y];
                            FillPixels<B>(out, off, fill);
                            std::memcpy(out + size_t(off) * B, in, size_t(w) * B);
                            FillPixels<B>(out + size_t(off + w) * B, w2 - off - w, fill);
                            // From the first source pixel through the fill pixel after the last.
                            if (blend && t.fraction[y])
                                BlendLine<B>(out + size_t(off) * B, B, off + w < w2 ? w + 1 : w, t.fraction[y], fill);
                        });
}

template <uint32_t B>
IMG_RESULT ShearColumns(DFrameBuffer* src, DFrameBuffer* dst, const ShearTable& t, const uint8_t* fill, bool blend,
                        DCallback* progress) {
    const uint32_t w = src->GetWidth(), h = src->GetHeight(), h2 = dst->GetHeight();
    // The total is w columns for the moving pass plus, when blending, h2 rows for the second pass.
    // The ticks below add up to the same units.
    ProgressScope scope(progress, w + (blend ? h2 : 0), w);
    // Columns in bands: each band of the source read whole, its columns written at their offsets.
    for (uint32_t x0 = 0; x0 < w; x0 += kColumnBand) {
        // Comparing the remaining width avoids computing x0 + kColumnBand past the page. A width
        // of 300 gives strips 0..128, 128..256 and 256..300.
        const uint32_t x1 = w - x0 < kColumnBand ? w : x0 + kColumnBand;
        RectLock s(src, RECT{int32_t(x0), 0, int32_t(x1), int32_t(h)}, DLOCK_READ);
        if (s.status() < 0) return s.status();
        RectLock d(dst, RECT{int32_t(x0), 0, int32_t(x1), int32_t(h2)}, DLOCK_WRITE);
        if (d.status() < 0) return d.status();
        if (!s.bits() || !d.bits()) return IMG_E_FRAME_ACCESS;
        for (uint32_t y = 0; y < h2; ++y) {
            uint8_t* out = d.bits() + int64_t(y) * d.pitch();
            for (uint32_t x = x0; x < x1; ++x, out += B) {
                const uint32_t off = t.offset[x];
                // y >= off must be tested first, since y - off is unsigned and would wrap. With
                // off = 3 and h = 10, rows 3 to 12 take source rows 0 to 9 and the others are
                // fill.
                if (y >= off && y - off < h) std::memcpy(out, s.bits() + int64_t(y - off) * s.pitch() + size_t(x - x0) * B, B);
                else std::memcpy(out, fill, B);
            }
        }
        // Both locks are released before either status is looked at, so a failure of one does not
        // skip the other.
        const IMG_RESULT ud = d.Unlock(), us = s.Unlock();
        if (ud < 0) return ud;
        if (us < 0) return us;
        if (!scope.Tick(x1 - x0)) return IMG_E_CANCELLED;
    }
    if (!blend) return 0;
    // Down every column, row by row: the pixel above is the one before, as it was before this
    // pass blended it.
    const size_t used = size_t(w) * B;
    // One row of unblended pixels. It needs no initial contents: a column's first blended row uses
    // the fill, and every row stores its pixels here for the next.
    TempBuffer above(used ? used : 1);
    if (!above) return IMG_E_OUT_OF_MEMORY;
    return WalkRows(dst, nullptr, {.lockFlags = DLOCK_READWRITE}, [&](uint8_t* row, uint32_t y) -> IMG_RESULT {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = row + size_t(x) * B;
            uint8_t* prev = above.get() + size_t(x) * B;
            const uint32_t off = t.offset[x], f = t.fraction[x];
            // The test is <= h, not < h: the fill pixel below the last source pixel must still
            // receive that pixel's carry.
            if (f && y >= off && y - off <= h) {
                const uint8_t* before = y == off ? fill : prev;
                for (uint32_t c = 0; c < B; ++c) {
                    const uint32_t v = p[c];
                    // The carry is read before prev is overwritten on the next line, because
                    // before may point to prev.
                    const uint32_t carry = (uint32_t(before[c]) * f) >> 10;
                    prev[c] = uint8_t(v);
                    p[c] = uint8_t(v - ((v * f) >> 10) + carry);
                }
            } else {
                std::memcpy(prev, p, B);
            }
        }
        return scope.Tick() ? IMG_RESULT(0) : IMG_RESULT(IMG_E_CANCELLED);
    });
}

template <uint32_t B>
IMG_RESULT Shear(DFrameBuffer* src, DFrameBuffer* dst, const ShearTable& t, const uint8_t* fill, bool blend, bool vertical,
                 DCallback* progress) {
    return vertical ? ShearColumns<B>(src, dst, t, fill, blend, progress) : ShearRows<B>(src, dst, t, fill, blend, progress);
}

using ShearRoutine = IMG_RESULT (*)(DFrameBuffer*, DFrameBuffer*, const ShearTable&, const uint8_t*, bool, bool, DCallback*);

}  // namespace

void BuildShearTable(double s, uint32_t n, bool blend, ShearTable* t) {
    // Without this, n - 1 would wrap and the extent would be read from outside the arrays.
    if (n == 0) {
        t->extent = 0;
        return;
    }
    if (s >= 0) {
        for (uint32_t i = 0; i < n; ++i) {
            const double p = i * s;
            // Slope 0.5 over 4 lines: blending gives offsets 0, 0, 1, 1 with fractions 0, 512, 0,
            // 512; whole-pixel shifts round to 0, 1, 1, 2. The extent is 2 either way, since a
            // last fraction needs one more pixel for its carry.
            t->offset[i] = blend ? uint32_t(std::floor(p)) : uint32_t(std::trunc(p + 0.5));
            t->fraction[i] = uint16_t(blend ? Fraction(p) : 0);
        }
        t->extent = t->offset[n - 1] + (t->fraction[n - 1] ? 1 : 0);
    } else {
        // A negative slope is measured back from the last line, so offsets stay non-negative and
        // the first line moves furthest. Slope -0.5 over 4 lines gives whole-pixel offsets 2, 1,
        // 1, 0.
        const double u = -s, base = (n - 1) * u;
        for (uint32_t i = 0; i < n; ++i) {
            const double p = base - i * u;
            t->offset[i] = blend ? uint32_t(std::floor(p)) : uint32_t(std::trunc(base + 0.5) - std::trunc(i * u + 0.5));
            t->fraction[i] = uint16_t(blend ? Fraction(p) : 0);
        }
        t->extent = t->offset[0] + (t->fraction[0] ? 1 : 0);
    }
}

IMG_RESULT ShearFrameBuffer(DFrameBuffer* src, uint32_t format, double degrees, bool vertical, const uint8_t* fill,
                            bool blend, const SwapParams& swap, DCallback* progress, DFrameBuffer** out) {
    *out = nullptr;
    // Written as a negated range so that NaN is refused too.
    if (!(degrees >= -45 && degrees <= 45)) return IMG_E_INVALID_ARG;
    const ShearRoutine routine = WithRasterFormat(format, ShearRoutine(nullptr), [&](auto f) -> ShearRoutine {
        using F = decltype(f);
        if constexpr (F::bytes == 0) return nullptr;
        else return Shear<F::bytes>;
    });
    // The routine steps by the format's bytes per pixel, so the buffer's depth must agree with the
    // format.
    if (!routine || src->GetBPP() != BitsPerPixel(format)) return IMG_E_INVALID_PAGE_FORMAT;
    const uint32_t w = src->GetWidth(), h = src->GetHeight(), n = vertical ? w : h;
    const double slope = std::tan(degrees / 180 * kPi);
    // The grown side is at most (n - 1) |s| + 1 more: a page that cannot hold it is refused before
    // any table is made for it.
    if (double(vertical ? h : w) + std::ceil(double(n) * std::fabs(slope)) + 1 > double(INT32_MAX)) return IMG_E_INVALID_ARG;
    TempBuffer offsets(sizeof(uint32_t) * n), fractions(sizeof(uint16_t) * n);
    if (!offsets || !fractions) return IMG_E_OUT_OF_MEMORY;
    ShearTable t{reinterpret_cast<uint32_t*>(offsets.get()), reinterpret_cast<uint16_t*>(fractions.get()), 0};
    BuildShearTable(slope, n, blend, &t);
    const uint64_t grown = uint64_t(vertical ? h : w) + t.extent;
    // Checked again with the exact extent, before the size is narrowed to 32 bits.
    if (grown > uint64_t(INT32_MAX)) return IMG_E_INVALID_ARG;
    FrameBufferGuard sheared;
    if (IMG_RESULT r = CreateFrameBuffer(swap, vertical ? w : uint32_t(grown), vertical ? uint32_t(grown) : h, src->GetBPP(), 4,
                                         sheared.out(), NewPixels::Overwritten);
        r < 0)
        return r;
    // On failure or cancellation the guard still holds the unfinished buffer and *out stays null.
    if (IMG_RESULT r = routine(src, sheared.get(), t, fill, blend, vertical, progress); r < 0) return r;
    *out = sheared.release();
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageShear(IMG_PAGE handle, double angle, uint32_t vertical, uint32_t colour,
                                            uint32_t interpolation, uint32_t flags) {
    const bool interpolating = interpolation != 0;
    CorePage* page = nullptr;
    // A non-negative status without a page is handed back as it is, before the angle and
    // interpolation are checked.
    if (IMG_RESULT r = CheckSamplingPage(handle, interpolating, &page); r < 0 || !page) return r;
    if (interpolation > 1 || !(angle >= -45 && angle <= 45)) return IMG_E_INVALID_ARG;
    Background bg;
    if (IMG_RESULT r = ResolveBackground(&page->rec, colour, flags, true, &bg); r < 0) return r;
    DFrameBuffer* sheared = nullptr;
    if (IMG_RESULT r = ShearFrameBuffer(page->rec.frameBuffer, page->rec.format, angle, vertical != 0, bg.pixel,
                                        interpolating, page->swap, &page->callback, &sheared);
        r < 0)
        return r;
    // Reached only after a complete shear, which wrote to a separate buffer, so an earlier error
    // or a cancel leaves the page with its old frame buffer.
    TakeNewPixels(page, sheared, bg.paletteCount);
    return 0;
}
