// bitmap_import.cpp: pages made from GDI bitmaps, device-dependent ones and DIB sections alike,
// read back through GetDIBits with the palette the caller names.
#include <cstring>

#include "core/image.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"
#include "gdi/bitmap.h"
#include "gdi/dib_header.h"

namespace {

// The page format for a bitmap's bits per pixel.
uint32_t FormatForBits(uint32_t bits) {
    if (bits <= 1) return IMG_PIXFMT_INDEXED1;
    if (bits <= 8) return IMG_PIXFMT_INDEXED8;
    if (bits <= 24) return IMG_PIXFMT_BGR24;
    return IMG_PIXFMT_BGRA32;
}

// The layout GDI is asked to deliver: the page's own, except 4-bit bitmaps, read as they are (and
// widened here) so that their colours keep their table instead of the nearest palette entry's.
uint32_t ReadBitsFor(uint32_t bits, uint32_t format) { return bits == 4 ? 4u : BitsPerPixel(format); }

IMG_RESULT SetDpiFromHeader(FormatRecord& rec) {
    const struct {
        int32_t ppm;
        uint32_t id;
    } axes[2] = {{rec.header.biXPelsPerMeter, IMG_PARAM_DPIX}, {rec.header.biYPelsPerMeter, IMG_PARAM_DPIY}};
    for (const auto& axis : axes) {
        const int dpi = MulDiv(axis.ppm, 254, 10000);
        if (dpi > 0)
            if (IMG_RESULT r = SetLongParameter(rec.params, axis.id, uint32_t(dpi)); r < 0) return r;
    }
    return 0;
}

// The screen's context with a palette selected and realised, put back as it was.
class PaletteOnScreen {
public:
    explicit PaletteOnScreen(HPALETTE palette) : m_dc(GetDC(nullptr)) {
        if (!m_dc) return;
        m_previous = SelectPalette(m_dc, palette, FALSE);
        if (m_previous) RealizePalette(m_dc);
    }
    ~PaletteOnScreen() {
        if (m_previous) SelectPalette(m_dc, m_previous, FALSE);
        if (m_dc) ReleaseDC(nullptr, m_dc);
    }
    PaletteOnScreen(const PaletteOnScreen&) = delete;
    PaletteOnScreen& operator=(const PaletteOnScreen&) = delete;
    HDC get() const { return m_previous ? m_dc : nullptr; }

private:
    HDC m_dc;
    HPALETTE m_previous = nullptr;
};

// A 32-bit page whose alpha bytes are all 0 came from a bitmap that carries none: opaque.
IMG_RESULT MakeOpaqueWhenAlphaIsUnused(FormatRecord& rec) {
    DFrameBuffer* fb = rec.frameBuffer;
    const uint32_t width = rec.Width();
    bool anyAlpha = false;
    IMG_RESULT r = WalkRows(fb, nullptr, RowWalk{DLOCK_READ}, [&](uint8_t* row, uint32_t) -> bool {
        for (uint32_t x = 0; x < width; ++x)
            if (row[size_t(x) * 4 + 3]) return !(anyAlpha = true);
        return true;
    });
    if (r < 0 || anyAlpha) return r < 0 ? r : 0;
    return WalkRows(fb, nullptr, RowWalk{DLOCK_READWRITE}, [&](uint8_t* row, uint32_t) {
        for (uint32_t x = 0; x < width; ++x) row[size_t(x) * 4 + 3] = 255;
    });
}

}  // namespace

IMG_RESULT PageFromBitmap(HBITMAP bitmap, HPALETTE palette, CorePage** out) {
    *out = nullptr;
    if (!palette) palette = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    // Anything but a bitmap (another kind of GDI object, a stale handle) has no description.
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP) return IMG_E_GDI;
    if (GetObjectType(palette) != OBJ_PAL) return IMG_E_GDI;
    DIBSECTION dib{};
    const int described = GetObjectW(bitmap, sizeof dib, &dib);
    if (described < int(sizeof(BITMAP))) return IMG_E_GDI;
    const BITMAP& bm = dib.dsBm;
    const uint32_t bits = uint32_t(bm.bmPlanes) * bm.bmBitsPixel;
    if (bm.bmWidth <= 0 || bm.bmHeight <= 0 || bits == 0) return IMG_E_GDI;
    const uint32_t width = uint32_t(bm.bmWidth), height = uint32_t(bm.bmHeight);
    const uint32_t format = FormatForBits(bits);

    IMG_PAGE made = nullptr;
    if (IMG_RESULT r = IMG_PageCreateNew(width, height, format, 0, &made); r < 0) return r;
    PageGuard page(AsPage(made));
    FormatRecord& rec = page->rec;
    if (bits <= 8) rec.header.biClrUsed = 1u << bits;
    if (described == int(sizeof(DIBSECTION))) {
        rec.header.biXPelsPerMeter = dib.dsBmih.biXPelsPerMeter;
        rec.header.biYPelsPerMeter = dib.dsBmih.biYPelsPerMeter;
        if (IMG_RESULT r = SetDpiFromHeader(rec); r < 0) return r;
    }

    PaletteOnScreen screen(palette);
    if (!screen.get()) return IMG_E_GDI;
    const uint32_t readBits = ReadBitsFor(bits, format);
    DibInfo info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = int32_t(width);
    info.header.biHeight = int32_t(height);
    info.header.biPlanes = 1;
    info.header.biBitCount = uint16_t(readBits);
    info.header.biCompression = BI_RGB;
    if (!GetDIBits(screen.get(), bitmap, 0, height, nullptr, info.get(), DIB_RGB_COLORS)) return IMG_E_GDI;
    if (bits <= 8) {
        std::memcpy(rec.palette, info.colours, size_t(rec.PaletteCount()) * sizeof(RGBQUAD));
        for (uint32_t i = 0; i < rec.PaletteCount(); ++i) rec.palette[i].rgbReserved = 0;
    }
    // The query may have described the bitmap in its own terms (masks, sizes); the rows are read
    // in the layout asked for.
    info.header.biBitCount = uint16_t(readBits);
    info.header.biCompression = BI_RGB;
    info.header.biHeight = int32_t(height);
    info.header.biSizeImage = 0;

    struct Row {
        void* p;
        ~Row() { MKfree(p); }
    } narrow{readBits == 4 ? MKallocI(size_t(DibStride(width, 4)), 0) : nullptr};
    if (readBits == 4 && !narrow.p) return IMG_E_OUT_OF_MEMORY;
    bool failed = false;
    IMG_RESULT r = WalkRows(rec.frameBuffer, nullptr, RowWalk{DLOCK_WRITE}, [&](uint8_t* row, uint32_t y) -> bool {
        const UINT line = height - 1 - y;
        if (readBits != 4) return !(failed = !GetDIBits(screen.get(), bitmap, line, 1, row, info.get(), DIB_RGB_COLORS));
        if (!GetDIBits(screen.get(), bitmap, line, 1, narrow.p, info.get(), DIB_RGB_COLORS)) return !(failed = true);
        const uint8_t* n = static_cast<const uint8_t*>(narrow.p);
        for (uint32_t x = 0; x < width; ++x) row[x] = (x & 1) ? (n[x >> 1] & 15) : (n[x >> 1] >> 4);
        return true;
    });
    if (r < 0) return r;
    if (failed) return IMG_E_GDI;
    if (format == IMG_PIXFMT_BGRA32)
        if (IMG_RESULT s = MakeOpaqueWhenAlphaIsUnused(rec); s < 0) return s;
    rec.changeFlags = IMG_CHANGE_REPLACED;
    *out = page.release();
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageCreateFromHBITMAP(HBITMAP bitmap, HPALETTE palette, IMG_PAGE* out) {
    if (!out) return IMG_E_INVALID_ARG;
    *out = nullptr;
    CorePage* page = nullptr;
    IMG_RESULT r = PageFromBitmap(bitmap, palette, &page);
    if (r >= 0) *out = AsHandle(page);
    return r;
}
