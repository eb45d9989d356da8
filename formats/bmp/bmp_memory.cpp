// bmp_memory.cpp: pages from raw pixel rows in a caller's memory, decoded by the same BMP
// decoder that reads files.
#include <cstring>

#include "core/image.h"
#include "vlmplugin.h"

namespace {

// Turns raw pixel rows in the caller's memory into a new page. The layout number picks a row of a
// constant table, which sets the bit depth, compression, page format and palette limit. Arguments
// are checked first, then the page is created, the memory is wrapped in a read-only stream, and
// the BMP decoder fills the page's frame buffer. Both exports take this one path and differ only
// in the last argument.
struct MemoryLayout {
    uint32_t bits, compression, format, maxColours;  // maxColours 0: no palette taken
};

// By layout 1..8; layouts 4 and 6 use bit fields when masks are given.
const MemoryLayout kLayouts[8] = {
    {1, 0, IMG_PIXFMT_INDEXED1, 2},  {4, 0, IMG_PIXFMT_INDEXED8, 16}, {8, 0, IMG_PIXFMT_INDEXED8, 256},
    {16, 0, IMG_PIXFMT_BGR24, 0},    {24, 0, IMG_PIXFMT_BGR24, 0},    {32, 0, IMG_PIXFMT_BGRA32, 0},
    {4, 2, IMG_PIXFMT_INDEXED8, 16}, {8, 1, IMG_PIXFMT_INDEXED8, 256},
};

IMG_RESULT CreateFromMemory(uint32_t width, uint32_t height, uint32_t layout, const void* data, int32_t stride,
                            uint32_t dataSize, uint32_t paletteCount, const uint32_t* palette, IMG_PAGE* out,
                            uint32_t last) {
    if (!out) return IMG_E_INVALID_ARG;
    *out = nullptr;
    if (!data || layout < 1 || layout > 8) return IMG_E_INVALID_ARG;
    MemoryLayout m = kLayouts[layout - 1];
    if (m.maxColours && (!palette || paletteCount == 0)) return IMG_E_INVALID_ARG;
    // Layouts 4 and 6 take no palette, so for them the palette argument carries the red, green and
    // blue masks instead; without it they decode as plain pixels.
    const bool masks = (layout == 4 || layout == 6) && palette && paletteCount;
    if (masks) {
        // The three masks must be there to be read.
        if (paletteCount < 3) return IMG_E_INVALID_ARG;
        m.compression = 3;
    }
    IMG_PAGE handle = nullptr;
    if (IMG_RESULT r = IMG_PageCreateNew(width, height, m.format, 0, &handle); r < 0) return r;
    CorePage* page = AsPage(handle);
    const uint8_t* block = static_cast<const uint8_t*>(data);
    // With a negative stride, data points at the highest row in memory, and the stream has to
    // start at the lowest. Height 3 and stride -100 move the start back 200 bytes, and dataSize
    // counts from there. Widening before the negation keeps the smallest int32_t from overflowing.
    if (stride < 0 && height > 0) block -= uint64_t(height - 1) * uint64_t(-int64_t(stride));
    auto* stream = new DFixedMemoryBlock();
    if (!stream) {
        DestroyPage(page);
        return IMG_E_OUT_OF_MEMORY;
    }
    if (int64_t c = stream->Create(block, dataSize, DSIO_ACCESS_READ); c < 0) {
        delete stream;
        DestroyPage(page);
        return DSIO_STATUS(c);
    }
    if (m.maxColours) {
        // Surplus colours are ignored: 20 entries given for layout 2 copy 16, and biClrUsed
        // records 16.
        const uint32_t n = paletteCount < m.maxColours ? paletteCount : m.maxColours;
        std::memcpy(page->rec.palette, palette, n * sizeof(uint32_t));
        page->rec.header.biClrUsed = n;
    }
    DCallback progress;
    IMG_RESULT r = BMPDecodeEx(m.bits, width, height, stream, stride, page->rec.frameBuffer, m.compression,
                               m.compression == 3 ? palette : nullptr, progress,
                               last ? 0xFF000000u : 0xFF000001u, reinterpret_cast<RGBQUAD*>(const_cast<uint32_t*>(palette)));
    delete stream;
    *out = handle;
    // The page goes to the caller whatever the decoder returned, so a negative status here comes
    // with a set handle, while the earlier failures leave it null.
    return r;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageCreateFromMemory(uint32_t width, uint32_t height, uint32_t layout,
                                                       const void* data, int32_t stride, uint32_t dataSize,
                                                       uint32_t paletteCount, const uint32_t* palette,
                                                       IMG_PAGE* page) {
    return CreateFromMemory(width, height, layout, data, stride, dataSize, paletteCount, palette, page, 1);
}

extern "C" IMG_ORDINAL_API IMG_RESULT IMG_PageCreateFromMemoryEx(uint32_t width, uint32_t height, uint32_t layout,
                                                                 const void* data, int32_t stride,
                                                                 uint32_t dataSize, uint32_t paletteCount,
                                                                 const uint32_t* palette, IMG_PAGE* page,
                                                                 uint32_t last) {
    return CreateFromMemory(width, height, layout, data, stride, dataSize, paletteCount, palette, page, last);
}
