// print.cpp: IMG_PagePrint: the page's rectangle clipped to the page, copied into a DIB section
// band by band through the page's locks and stretched onto the device, or drawn into a device
// bitmap and blitted where the device takes no DIBs.
#include "gdi/print.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "gdi/dib_header.h"
#include "gdi/draw.h"
#include "gdi/draw_objects.h"
#include "vlmcore.h"

namespace {

// The failure GDI left in the thread's last error, or the generic GDI status when it left none.
IMG_RESULT SystemError() {
    const DWORD error = GetLastError();
    return error ? IMG_WIN32_STATUS(error) : IMG_E_GDI;
}

// The integer source span clipped to [0, size), the destination span moved in proportion and
// rounded inward. False when nothing is left.
bool ClipIntegerSpan(LONG& lo, LONG& hi, LONG& dLo, LONG& dHi, uint32_t size) {
    if (hi <= lo || dHi <= dLo) return false;
    const double scale = (double(dHi) - double(dLo)) / (double(hi) - double(lo));
    if (lo < 0) {
        dLo = LONG(std::min(std::ceil(double(dLo) - scale * lo), double(dHi)));
        lo = 0;
    }
    if (int64_t(hi) > int64_t(size)) {
        dHi = LONG(std::max(std::floor(double(dHi) - (double(hi) - double(size)) * scale), double(dLo)));
        hi = LONG(size);
    }
    return hi > lo && dHi > dLo;
}

// Through a device bitmap: the page drawn into a bitmap compatible with the device (alpha onto
// the page's background), then stretched onto the destination.
IMG_RESULT PrintThroughBitmap(CorePage* page, HDC dc, const RECT& d, const RECT& s) {
    const int32_t w = s.right - s.left, h = s.bottom - s.top;
    MemoryDc memory(dc);
    if (!memory.get()) return SystemError();
    BitmapGuard bitmap(CreateCompatibleBitmap(dc, w, h));
    if (!bitmap.get()) return IMG_E_GDI;
    if (!memory.Select(bitmap.get())) return SystemError();
    const RECT whole{0, 0, w, h};
    if (IMG_RESULT r = DrawPage(page, memory.get(), whole, s.left, s.top, s.right, s.bottom, kDrawOnBackground, 0);
        r < 0)
        return r;
    if (!StretchBlt(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, memory.get(), 0, 0, w, h, SRCCOPY))
        return SystemError();
    return 0;
}

// The source rows into a bottom-up DIB of the page's layout (gray+alpha as its gray bytes), in
// bands as large as one lock of the page may hold.
IMG_RESULT CopyRows(const FormatRecord& rec, const RECT& area, uint8_t* bits, uint32_t dibPitch) {
    DFrameBuffer* fb = rec.frameBuffer;
    const uint32_t height = uint32_t(area.bottom - area.top), width = uint32_t(area.right - area.left);
    const uint32_t band = std::max(fb->GetMaxRows(width), 1u);
    const uint32_t bpp = BitsPerPixel(rec.format);
    const size_t rowBytes = (size_t(width) * (bpp == 16 ? 8 : bpp) + 7) / 8;
    for (uint32_t first = 0; first < height; first += band) {
        const uint32_t rows = std::min(band, height - first);
        const RECT rect{area.left, area.top + int32_t(first), area.right, area.top + int32_t(first + rows)};
        RectLock lock(fb, rect, DLOCK_READ);
        if (lock.status() < 0) return lock.status();
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t* from = lock.bits() + ptrdiff_t(y) * lock.pitch();
            uint8_t* to = bits + size_t(height - 1 - (first + y)) * dibPitch;
            if (rec.format == IMG_PIXFMT_GRAYALPHA16) {
                for (uint32_t x = 0; x < width; ++x) to[x] = from[2 * x];
            } else {
                std::memcpy(to, from, rowBytes);
            }
        }
        if (IMG_RESULT r = lock.Unlock(); r < 0) return r;
    }
    return 0;
}

// Through a DIB of the source rectangle, stretched by the device.
IMG_RESULT PrintThroughDib(const FormatRecord& rec, HDC dc, const RECT& d, const RECT& s) {
    // 1-bit rows are copied from a whole byte: the DIB starts at the byte holding the left edge
    // and the stretch skips the pixels before it.
    RECT area = s;
    if (rec.format == IMG_PIXFMT_INDEXED1) area.left &= ~7;
    const uint32_t width = uint32_t(area.right - area.left), height = uint32_t(area.bottom - area.top);
    DibInfo dib;
    MakeDibInfo(rec, width, height, &dib);
    void* bits = nullptr;
    BitmapGuard section(CreateDIBSection(dc, dib.get(), DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!section.get() || !bits) return SystemError();
    const uint32_t dibPitch = (width * dib.header.biBitCount + 31) / 32 * 4;
    if (IMG_RESULT r = CopyRows(rec, area, static_cast<uint8_t*>(bits), dibPitch); r < 0) return r;
    GdiFlush();
    const int lines = StretchDIBits(dc, d.left, d.top, d.right - d.left, d.bottom - d.top, s.left - area.left, 0,
                                    s.right - s.left, s.bottom - s.top, bits, dib.get(), DIB_RGB_COLORS, SRCCOPY);
    if (lines == 0 || lines == int(GDI_ERROR)) return SystemError();
    return 0;
}

}  // namespace

IMG_RESULT PrintPage(CorePage* page, HDC dc, const RECT& destination, const RECT& source, uint32_t flags,
                     int rasterCaps) {
    FormatRecord& rec = page->rec;
    if (rec.format != IMG_PIXFMT_VECTOR && !IsRasterFormat(rec.format)) return IMG_E_INVALID_PAGE_FORMAT;
    if (!IsDeviceContext(dc)) return IMG_E_INVALID_ARG;
    RECT s = source;
    if (s.left == 0 && s.top == 0 && s.right == 0 && s.bottom == 0) {
        s.right = int32_t(rec.Width());
        s.bottom = int32_t(rec.Height());
    }
    if (rec.format == IMG_PIXFMT_VECTOR) {
        const VectorPageOps* ops = rec.vectorOps;
        if (!ops || !ops->DrawVector) return IMG_E_UNAVAILABLE;
        return ops->DrawVector(&rec, dc, &destination, s.left, s.top, s.right, s.bottom, flags);
    }
    if (!rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    RECT d = destination;
    if (d.left > d.right) std::swap(d.left, d.right);
    if (d.top > d.bottom) std::swap(d.top, d.bottom);
    if (!ClipIntegerSpan(s.left, s.right, d.left, d.right, rec.Width()) ||
        !ClipIntegerSpan(s.top, s.bottom, d.top, d.bottom, rec.Height()))
        return 0;
    if (rasterCaps & RC_STRETCHDIB) return PrintThroughDib(rec, dc, d, s);
    if (rasterCaps & RC_STRETCHBLT) return PrintThroughBitmap(page, dc, d, s);
    return 1;
}

extern "C" IMG_API IMG_RESULT IMG_PagePrint(IMG_PAGE handle, HDC dc, const RECT* destination, const RECT* source,
                                            uint32_t flags) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    const RECT d = destination ? *destination : RECT{0, 0, 0, 0};
    const RECT s = source ? *source : RECT{0, 0, 0, 0};
    return PrintPage(page, dc, d, s, flags, IsDeviceContext(dc) ? GetDeviceCaps(dc, RASTERCAPS) : 0);
}
