// draw.cpp: the drawing engine: a page's rectangle clipped, scaled into a 32-bit DIB section,
// masked and mixed through its alpha onto what the device context shows, then set on it.
#include "gdi/draw.h"

#include <cmath>
#include <cstring>

#include "core/guards.h"
#include "core/mix_tables.h"
#include "core/pixel_format.h"
#include "gdi/dib_header.h"
#include "gdi/draw_objects.h"
#include "geometry/scale.h"

namespace {

int32_t ToDevice(double v) {
    // Coordinates are rounded inward by the callers; this only keeps far edges representable.
    if (v < double(INT32_MIN)) return INT32_MIN;
    if (v > double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

// The DIB section the page is scaled into, and a device context for it when the device's
// pixels must be read into it first.
struct Target {
    DibInfo dib;
    HBITMAP bitmap = nullptr;
    uint8_t* bits = nullptr;  // bottom row first
    uint32_t width = 0, height = 0;
    uint8_t* Row(uint32_t y) const { return bits + size_t(height - 1 - y) * width * 4; }
};

// The device's pixels under the destination, read into the target.
IMG_RESULT CopyDeviceContents(HDC dc, const Target& target, const POINT (&logical)[2]) {
    MemoryDc memory(dc);
    if (!memory.Select(target.bitmap)) return IMG_E_GDI;
    const int32_t lw = logical[1].x - logical[0].x, lh = logical[1].y - logical[0].y;
    const int32_t w = int32_t(target.width), h = int32_t(target.height);
    // A mapping that is not one to one reads the logical rectangle that covers these pixels.
    const BOOL done = lw == w && lh == h
                          ? BitBlt(memory.get(), 0, 0, w, h, dc, logical[0].x, logical[0].y, SRCCOPY)
                          : StretchBlt(memory.get(), 0, 0, w, h, dc, logical[0].x, logical[0].y, lw, lh, SRCCOPY);
    if (!done) return IMG_E_GDI;
    GdiFlush();
    return 0;
}

void FillBackground(const Target& target, uint32_t colour) {
    // Colour arguments hold red in the low byte; DIB pixels are B, G, R, 0.
    const uint32_t pixel = ((colour >> 16) & 0xFF) | (colour & 0xFF00) | ((colour & 0xFF) << 16);
    uint32_t* p = reinterpret_cast<uint32_t*>(target.bits);
    const size_t n = size_t(target.width) * target.height;
    for (size_t i = 0; i < n; ++i) p[i] = pixel;
}

// Source pixels (B, G, R, A, top row first) mixed through their alpha onto the target's, each
// source pixel masked first, its alpha read before the mask.
void MixRows(const Target& target, const uint8_t* source, ptrdiff_t sourcePitch, uint32_t mask) {
    const uint8_t keep[3] = {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16)};
    for (uint32_t y = 0; y < target.height; ++y) {
        uint8_t* d = target.Row(y);
        const uint8_t* s = source + ptrdiff_t(y) * sourcePitch;
        for (uint32_t x = 0; x < target.width; ++x, d += 4, s += 4) {
            const uint32_t a = s[3];
            if (a == 0) continue;  // the mix of 0 and of 255 is exact: d, or s itself
            if (a == 255) {
                for (int c = 0; c < 3; ++c) d[c] = s[c] & keep[c];
                continue;
            }
            for (int c = 0; c < 3; ++c) d[c] = MixValue(s[c] & keep[c], d[c], a);
        }
    }
}

void MaskRows(const Target& target, uint32_t mask) {
    uint32_t* p = reinterpret_cast<uint32_t*>(target.bits);
    const size_t n = size_t(target.width) * target.height;
    for (size_t i = 0; i < n; ++i) p[i] &= mask;
}

// The DIB pixel bits the flags keep.
uint32_t ChannelMask(uint32_t flags) {
    uint32_t mask = 0xFFFFFF;
    if (flags & kDrawNoBlue) mask &= ~0x0000FFu;
    if (flags & kDrawNoGreen) mask &= ~0x00FF00u;
    if (flags & kDrawNoRed) mask &= ~0xFF0000u;
    return mask;
}

IMG_RESULT Scale(PixelScaler scale, const FormatRecord& rec, double left, double top, double right, double bottom,
                 uint8_t* firstRow, int32_t pitch, uint32_t width, uint32_t height) {
    DUserMemFrameBuffer target;
    if (IMG_RESULT r = target.Init(width, height, 32, pitch, firstRow); r < 0) return r;
    const RECT whole{0, 0, int32_t(width), int32_t(height)};
    DCallback progress;
    const RGBQUAD* palette = kPixelFormats[rec.format].indexed ? rec.palette : nullptr;
    return scale(rec.frameBuffer, left, top, right, bottom, &target, &whole, &progress, palette);
}

// Whole rows of the page set on the device as they are stored: an unscaled, unmasked, opaque
// drawing of a whole-pixel source needs no scaling and no buffer of its own. False when the
// page's storage cannot lend the rows in one lock as a DIB would lay them out (the caller then
// takes the general way); otherwise the drawing's status in *status.
bool DrawStored(const FormatRecord& rec, HDC dc, const POINT (&logical)[2], int32_t left, int32_t top, uint32_t width,
                uint32_t height, IMG_RESULT* status) {
    DFrameBuffer* fb = rec.frameBuffer;
    if (rec.format == IMG_PIXFMT_INDEXED1 || rec.format == IMG_PIXFMT_GRAYALPHA16) return false;
    if (fb->GetMaxRows(0) < height) return false;
    DibInfo dib;
    MakeDibInfo(rec, rec.Width(), height, &dib);
    const RECT rows{0, top, int32_t(rec.Width()), top + int32_t(height)};
    RectLock lock(fb, rows, DLOCK_READ);
    if (lock.status() < 0) return false;
    if (uint32_t(lock.pitch()) != (rec.Width() * dib.header.biBitCount + 31) / 32 * 4) return false;
    // Top-down rows: the lock's first row is the drawing's first.
    DibInfo topDown = dib;
    topDown.header.biHeight = -int32_t(height);
    const int lines = StretchDIBits(dc, logical[0].x, logical[0].y, logical[1].x - logical[0].x,
                                    logical[1].y - logical[0].y, left, 0, int32_t(width), int32_t(height),
                                    lock.bits(), topDown.get(), DIB_RGB_COLORS, SRCCOPY);
    *status = lines == 0 || lines == int(GDI_ERROR) ? IMG_E_GDI : lock.Unlock();
    return true;
}

}  // namespace

bool IsDeviceContext(HDC dc) {
    if (!dc) return false;
    switch (GetObjectType(dc)) {
    case OBJ_DC:
    case OBJ_MEMDC:
    case OBJ_METADC:
    case OBJ_ENHMETADC:
        return true;
    default:
        return false;
    }
}

bool ClipSpan(double& lo, double& hi, int32_t& dLo, int32_t& dHi, uint32_t size) {
    if (!(hi > lo) || dHi <= dLo) return false;
    const double scale = (double(dHi) - double(dLo)) / (hi - lo);
    if (lo < 0) {
        const double moved = std::ceil(double(dLo) - scale * lo);
        if (moved >= double(dHi)) return false;
        lo += (moved - double(dLo)) / scale;
        dLo = ToDevice(moved);
    }
    if (hi > double(size)) {
        const double moved = std::floor(double(dHi) - (hi - double(size)) * scale);
        if (moved <= double(dLo)) return false;
        hi -= (double(dHi) - moved) / scale;
        dHi = ToDevice(moved);
    }
    // The divisions may land an ulp outside the page.
    if (lo < 0) lo = 0;
    if (hi > double(size)) hi = double(size);
    return hi > lo && dHi > dLo;
}

IMG_RESULT DrawPage(CorePage* page, HDC dc, const RECT& destination, double left, double top, double right,
                    double bottom, uint32_t flags, uint32_t method) {
    FormatRecord& rec = page->rec;
    if (rec.format != IMG_PIXFMT_VECTOR && !IsRasterFormat(rec.format)) return IMG_E_INVALID_PAGE_FORMAT;
    if (!IsDeviceContext(dc) || method >= kScaleMethods) return IMG_E_INVALID_ARG;
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return IMG_E_INVALID_ARG;
    if (right == left || bottom == top) return 0;

    if (rec.format == IMG_PIXFMT_VECTOR) {
        const VectorPageOps* ops = rec.vectorOps;
        if (!ops || !ops->DrawVector) return IMG_E_UNAVAILABLE;
        return ops->DrawVector(&rec, dc, &destination, left, top, right, bottom, flags);
    }
    if (!kPixelFormats[rec.format].alpha) flags |= kDrawIgnoreAlpha;
    // A format the method has no scaler for is not drawn at all: the device stays as it was.
    const PixelScaler scale = SelectScaler(rec.format, IMG_PIXFMT_BGRA32, method, nullptr, nullptr);
    if (!scale || !rec.frameBuffer) return 0;

    POINT corners[2] = {{destination.left, destination.top}, {destination.right, destination.bottom}};
    if (!LPtoDP(dc, corners, 2)) return IMG_E_GDI;
    // Mirroring mappings are drawn unmirrored: the device rectangle is taken with its edges in order.
    int32_t dl = std::min(corners[0].x, corners[1].x), dr = std::max(corners[0].x, corners[1].x);
    int32_t dt = std::min(corners[0].y, corners[1].y), db = std::max(corners[0].y, corners[1].y);
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    if (!ClipSpan(left, right, dl, dr, rec.Width()) || !ClipSpan(top, bottom, dt, db, rec.Height())) return 0;

    // No DIB holds rows of 2^31 bytes and more (and the edges' difference must fit its type).
    if ((int64_t(dr) - dl) * 4 > INT32_MAX || int64_t(db) - dt > INT32_MAX) return IMG_E_GDI;
    POINT logical[2] = {{dl, dt}, {dr, db}};
    if (!DPtoLP(dc, logical, 2)) return IMG_E_GDI;
    const uint32_t mask = ChannelMask(flags);
    // Whole source pixels one to one: nearest neighbour copies them.
    const bool unscaled = method == kScaleNearest && right - left == dr - dl && bottom - top == db - dt &&
                          left == std::floor(left) && top == std::floor(top);
    if ((flags & kDrawIgnoreAlpha) && mask == 0xFFFFFF && unscaled) {
        IMG_RESULT status = 0;
        if (DrawStored(rec, dc, logical, int32_t(left), int32_t(top), uint32_t(dr - dl), uint32_t(db - dt), &status))
            return status;
    }
    Target target;
    target.width = uint32_t(dr - dl);
    target.height = uint32_t(db - dt);
    Make32BitDibInfo(target.width, target.height, &target.dib);
    void* bits = nullptr;
    target.bitmap = CreateDIBSection(dc, target.dib.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    BitmapGuard section(target.bitmap);
    if (!target.bitmap || !bits) return IMG_E_GDI;
    target.bits = static_cast<uint8_t*>(bits);

    const int32_t pitch = int32_t(target.width * 4);
    if (flags & kDrawIgnoreAlpha) {
        // Opaque pixels replace the device's whole: scaled straight into the section.
        if (IMG_RESULT r = Scale(scale, rec, left, top, right, bottom, target.Row(0), -pitch, target.width,
                                 target.height);
            r < 0)
            return r;
        if (mask != 0xFFFFFF) MaskRows(target, mask);
    } else {
        if (flags & kDrawOnBackground) {
            FillBackground(target, rec.bgColour);
        } else if (IMG_RESULT r = CopyDeviceContents(dc, target, logical); r < 0) {
            return r;
        }
        // A 32-bit page drawn unscaled is mixed from its own rows where one lock holds them all.
        if (rec.format == IMG_PIXFMT_BGRA32 && unscaled && rec.frameBuffer->GetMaxRows(0) >= target.height) {
            const RECT area{int32_t(left), int32_t(top), int32_t(left) + int32_t(target.width),
                            int32_t(top) + int32_t(target.height)};
            RectLock lock(rec.frameBuffer, area, DLOCK_READ);
            if (lock.status() < 0) return lock.status();
            MixRows(target, lock.bits(), lock.pitch(), mask);
            if (IMG_RESULT r = lock.Unlock(); r < 0) return r;
        } else {
            TempBuffer scaled(size_t(target.width) * target.height * 4);
            if (!scaled) return IMG_E_OUT_OF_MEMORY;
            if (IMG_RESULT r = Scale(scale, rec, left, top, right, bottom, scaled.get(), pitch, target.width,
                                     target.height);
                r < 0)
                return r;
            MixRows(target, scaled.get(), pitch, mask);
        }
    }
    GdiFlush();
    if (!SetDIBitsToDevice(dc, logical[0].x, logical[0].y, target.width, target.height, 0, 0, 0, target.height,
                           target.bits, target.dib.get(), DIB_RGB_COLORS))
        return IMG_E_GDI;
    return 0;
}
