// dib_header.cpp: the BITMAPINFO of a page's rectangle and the format record over a DIB's bits.
#include "gdi/dib_header.h"

#include <cstring>

#include "core/pixel_format.h"

// Describes page pixels to GDI and wraps DIB memory as a frame buffer the copying code can use.
// DibRecord::Init takes its header, colours and bit depth from MakeDibInfo, so a record agrees
// with a DIB section made for the same page and size. ClipToPage stands apart and only works on
// rectangles.
void MakeDibInfo(const FormatRecord& page, uint32_t width, uint32_t height, DibInfo* out) {
    std::memset(out, 0, sizeof *out);
    BITMAPINFOHEADER& h = out->header;
    // The whole header is copied first, so fields not overwritten below, such as the bit depth of
    // non-gray pages, stay the page's own.
    h = page.header;
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = int32_t(width);
    h.biHeight = int32_t(height);
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    h.biSizeImage = 0;
    h.biClrImportant = 0;
    const uint32_t format = DibFormatOf(page.format);
    if (format == IMG_PIXFMT_GRAY8) {
        h.biBitCount = 8;
        MakeGrayRamp(out->colours);
        h.biClrUsed = 256;
    } else if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) {
        const uint32_t most = format == IMG_PIXFMT_INDEXED1 ? 2u : 256u;
        uint32_t count = page.PaletteCount();
        // Keeps the copy below inside the colour table, and a 1-bit DIB at two entries.
        if (count > most) count = most;
        // A page with no entries yet still needs a table its pixels can index.
        if (count == 0) count = 1;
        std::memcpy(out->colours, page.palette, count * sizeof(RGBQUAD));
        h.biClrUsed = count;
    } else {
        h.biClrUsed = 0;
    }
}

void Make32BitDibInfo(uint32_t width, uint32_t height, DibInfo* out) {
    std::memset(out, 0, sizeof *out);
    out->header.biSize = sizeof(BITMAPINFOHEADER);
    out->header.biWidth = int32_t(width);
    out->header.biHeight = int32_t(height);  // positive: bottom-up
    out->header.biPlanes = 1;
    out->header.biBitCount = 32;
    out->header.biCompression = BI_RGB;
}

IMG_RESULT DibRecord::Init(const FormatRecord& page, uint32_t width, uint32_t height, void* bits) {
    DibInfo info;
    MakeDibInfo(page, width, height, &info);
    m_rec.format = DibFormatOf(page.format);
    m_rec.decodeIndex = -1;
    m_rec.header = info.header;
    // Taken from info, not from the page, so gray pages get the ramp and unused entries are zero.
    std::memcpy(m_rec.palette, info.colours, sizeof m_rec.palette);
    m_rec.bgColour = page.bgColour;
    const uint64_t stride = DibStride(width, info.header.biBitCount);
    // Must come before the next lines: a height of 0 would wrap in height - 1, and a larger stride
    // would not fit the signed pitch.
    if (stride > uint64_t(INT32_MAX) || height == 0) return IMG_E_INVALID_ARG;
    // The top row lies last in memory, and the negative pitch steps back from it. With height 3
    // and stride 16, row 0 is at bits + 32 and row 2 at bits.
    uint8_t* top = static_cast<uint8_t*>(bits) + (height - 1) * stride;
    if (IMG_RESULT r = m_fb.Init(width, height, info.header.biBitCount, -int32_t(stride), top); r < 0) return r;
    // Points into this same object, so a copy of the DibRecord would still refer to the original's
    // frame buffer.
    m_rec.frameBuffer = &m_fb;
    return 0;
}

bool ClipToPage(const FormatRecord& page, const RECT* rect, RECT* area) {
    RECT r{0, 0, int32_t(page.Width()), int32_t(page.Height())};
    if (rect) {
        if (rect->left > r.left) r.left = rect->left;
        if (rect->top > r.top) r.top = rect->top;
        if (rect->right < r.right) r.right = rect->right;
        if (rect->bottom < r.bottom) r.bottom = rect->bottom;
    }
    *area = r;
    // The area is written even when this is false, and may then be inverted: on a page 100 wide, a
    // rectangle from 120 to 150 gives left 120, right 100.
    return r.left < r.right && r.top < r.bottom;
}
