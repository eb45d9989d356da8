// dib_header.cpp: BITMAPINFO records for pages and 32-bit buffers.
#include "gdi/dib_header.h"

#include <cstring>

DibHeader Dib32Header(uint32_t width, uint32_t height) {
    DibHeader dib{};
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = int32_t(width);
    dib.header.biHeight = int32_t(height);  // positive: bottom-up
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 32;
    dib.header.biCompression = BI_RGB;
    return dib;
}

DibHeader PageDibHeader(const FormatRecord& record, uint32_t width, uint32_t height) {
    DibHeader dib{};
    dib.header = record.header;
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = int32_t(width);
    dib.header.biHeight = int32_t(height);
    dib.header.biPlanes = 1;
    dib.header.biCompression = BI_RGB;
    dib.header.biSizeImage = 0;
    std::memcpy(dib.colours, record.palette, sizeof dib.colours);
    if (record.format == IMG_PIXFMT_GRAYALPHA16) {
        dib.header.biBitCount = 8;
        dib.header.biClrUsed = 256;
        for (uint32_t i = 0; i < 256; ++i) dib.colours[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    return dib;
}
