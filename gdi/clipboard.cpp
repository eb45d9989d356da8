// clipboard.cpp: pages onto the clipboard (palette, packed DIB, device-dependent bitmap) and
// pages from it, by a preference list of clipboard formats; metafiles and file data are loaded
// through the format registry as files in memory are.
#include <cstring>

#include "gdi/bitmap.h"
#include "gdi/dib_header.h"

namespace {

// The clipboard open for as long as a call needs it.
class OpenedClipboard {
public:
    // A null window ties the open clipboard to the current task. Handles read from the clipboard
    // belong to it, so this object has to outlive their use.
    OpenedClipboard() : m_open(OpenClipboard(nullptr) != FALSE) {}
    ~OpenedClipboard() {
        if (m_open) CloseClipboard();
    }
    OpenedClipboard(const OpenedClipboard&) = delete;
    OpenedClipboard& operator=(const OpenedClipboard&) = delete;
    bool open() const { return m_open; }

private:
    bool m_open;
};

// A global memory block locked for as long as it is read or written.
class LockedGlobal {
public:
    // A null block is accepted and gives null bytes, so callers test bytes() once for both a
    // missing handle and a failed lock.
    explicit LockedGlobal(HGLOBAL block) : m_block(block), m_bytes(block ? GlobalLock(block) : nullptr) {}
    // Only the lock is undone. The block itself is never freed here, since it belongs to the
    // clipboard or to the function that allocated it.
    ~LockedGlobal() {
        if (m_bytes) GlobalUnlock(m_block);
    }
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    uint8_t* bytes() const { return static_cast<uint8_t*>(m_bytes); }
    // GlobalSize may report more than was asked for at allocation, so this is a bound for reading
    // and not the exact length of the data.
    size_t size() const { return m_bytes ? GlobalSize(m_block) : 0; }

private:
    HGLOBAL m_block;
    void* m_bytes;
};

// ---- Copying --------------------------------------------------------------------------------

void PlacePalette(const FormatRecord& rec) {
    // LOGPALETTE declares a single entry; this struct has the same leading fields with room for
    // 256, which is what allows the cast below.
    struct {
        WORD version, count;
        PALETTEENTRY entries[256];
    } logical{0x300, 0, {}};
    // The cap keeps the loop inside entries, whatever count the page reports.
    const uint32_t count = rec.PaletteCount() < 256 ? rec.PaletteCount() : 256;
    logical.count = WORD(count);
    for (uint32_t i = 0; i < count; ++i)
        logical.entries[i] = PALETTEENTRY{rec.palette[i].rgbRed, rec.palette[i].rgbGreen, rec.palette[i].rgbBlue, 0};
    HPALETTE palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&logical));
    // Once SetClipboardData succeeds the system owns the palette; it is deleted here only when the
    // clipboard did not take it.
    if (palette && !SetClipboardData(CF_PALETTE, palette)) DeleteObject(palette);
}

// Pixels per metre of a resolution parameter; 72 dots per inch where the page names none.
LONG PelsPerMetre(const FormatRecord& rec, uint32_t id) {
    uint32_t dpi = 0;
    // A stored value of 0 or 1 is treated like a missing one.
    if (!GetLongParameter(rec.params, id, &dpi) || dpi < 2) dpi = 72;
    // One inch is 254 tenths of a millimetre and a metre is 10000 of them, so 72 dpi becomes
    // 720000 / 254, rounded to 2835.
    return MulDiv(int(dpi), 10000, 254);
}

// The packed DIB of area: header, colour table or masks, bottom-up rows.
HGLOBAL MakePackedDib(CorePage* page, const RECT& area) {
    const FormatRecord& rec = page->rec;
    const uint32_t width = uint32_t(area.right - area.left), height = uint32_t(area.bottom - area.top);
    DibInfo info;
    MakeDibInfo(rec, width, height, &info);
    BITMAPINFOHEADER& h = info.header;
    h.biXPelsPerMeter = PelsPerMetre(rec, IMG_PARAM_DPIX);
    h.biYPelsPerMeter = PelsPerMetre(rec, IMG_PARAM_DPIY);
    static const DWORD kMasks[3] = {0xFF0000, 0xFF00, 0xFF};
    size_t tableBytes = size_t(h.biClrUsed) * sizeof(RGBQUAD);
    // 32-bit pixels are announced by three masks in place of a colour table, so with the 40-byte
    // header the rows begin at byte 52. FromPackedDib expects the same arrangement.
    if (h.biBitCount == 32) {
        h.biCompression = BI_BITFIELDS;
        tableBytes = sizeof kMasks;
    }
    // Worked out in 64 bits and limited to what biSizeImage can hold. A 100 by 50 area at 24 bits
    // has rows of 300 bytes, 15000 in all.
    const uint64_t pixelBytes = DibStride(width, h.biBitCount) * height;
    if (pixelBytes > uint64_t(UINT32_MAX)) return nullptr;
    h.biSizeImage = DWORD(pixelBytes);
    // The clipboard takes only movable memory, which is why the block has to be locked before it
    // is filled.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(sizeof h + tableBytes + pixelBytes));
    if (!block) return nullptr;
    IMG_RESULT r;
    {
        // The inner scope ends the lock before the block is freed or returned to be placed on the
        // clipboard.
        LockedGlobal bytes(block);
        if (!bytes.bytes()) {
            GlobalFree(block);
            return nullptr;
        }
        std::memcpy(bytes.bytes(), &h, sizeof h);
        std::memcpy(bytes.bytes() + sizeof h, h.biBitCount == 32 ? static_cast<const void*>(kMasks) : info.colours,
                    tableBytes);
        r = CopyPageIntoDib(page, area, bytes.bytes() + sizeof h + tableBytes);
    }
    if (r < 0) {
        GlobalFree(block);
        return nullptr;
    }
    return block;
}

// ---- Creating -------------------------------------------------------------------------------

// A page from the bytes of a file in memory, by whichever registered format reads them: the
// first page of a temporary image, decoded and taken out of it.
IMG_RESULT LoadFromBytes(const void* data, size_t size, IMG_PAGE* out) {
    // The loader takes a 32-bit length, so a larger block is refused rather than truncated.
    if (size > UINT32_MAX) return IMG_E_UNKNOWN_DATA;
    IMG_IMAGE image = nullptr;
    if (IMG_RESULT r = IMG_ImageCreateEmpty(&image); r < 0) return r;
    IMG_RESULT r = IMG_ImageLoadFromMemory(image, data, uint32_t(size));
    // The page is decoded before it is taken out because the temporary image is destroyed below,
    // and the callers release the source bytes as soon as this returns.
    if (r >= 0) r = IMG_ImageDecodePage(image, 0);
    if (r >= 0) {
        // A removal failure replaces the status; otherwise a non-negative status from loading or
        // decoding is passed on as it is.
        const IMG_RESULT removed = IMG_ImageRemovePage(image, 0, out);
        if (removed < 0) r = removed;
    }
    (void)IMG_ImageDestroy(image);  // its own, made above; nothing is left to report
    return r;
}

IMG_RESULT FromPackedDib(IMG_PAGE* out) {
    LockedGlobal block(GetClipboardData(CF_DIB));
    if (!block.bytes()) return GetLastErrorStatus();
    const size_t size = block.size();
    // A block no longer than the header has no room for pixels.
    if (size <= sizeof(BITMAPINFOHEADER)) return IMG_E_UNKNOWN_DATA;
    BITMAPINFOHEADER h;
    std::memcpy(&h, block.bytes(), sizeof h);
    // Headers of later versions are longer; their masks are part of them.
    if (h.biSize < sizeof h || h.biSize >= size || h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
        return IMG_E_UNKNOWN_DATA;
    const uint32_t width = uint32_t(h.biWidth);
    const bool topDown = h.biHeight < 0;
    // The negation cannot overflow, as INT32_MIN was turned away above.
    const uint32_t height = uint32_t(topDown ? -h.biHeight : h.biHeight);
    uint32_t layout, colours = 0;
    // A biClrUsed of 0 stands for the full table of an indexed depth: 2, 16 or 256 entries. Deeper
    // rows leave colours at 0, and the run-length layouts are the ones numbered 7 and up.
    switch (h.biBitCount) {
        case 1: layout = 1, colours = h.biClrUsed ? h.biClrUsed : 2; break;
        case 4: layout = h.biCompression == BI_RLE4 ? 7 : 2, colours = h.biClrUsed ? h.biClrUsed : 16; break;
        case 8: layout = h.biCompression == BI_RLE8 ? 8 : 3, colours = h.biClrUsed ? h.biClrUsed : 256; break;
        case 16: layout = 4; break;
        case 24: layout = 5; break;
        case 32: layout = 6; break;
        default: return IMG_E_UNKNOWN_DATA;
    }
    const bool rle = layout >= 7;
    if (rle && topDown) return IMG_E_UNKNOWN_DATA;
    // Deeper bitmaps may still carry a colour table, which is stepped over. An 8-bit DIB with a
    // 40-byte header and biClrUsed 0 has its pixels at 40 + 256 * 4 = 1064. The sum is 64-bit, so
    // a huge biClrUsed cannot wrap it.
    uint64_t offset = uint64_t(h.biSize) + uint64_t(colours ? colours : h.biClrUsed) * sizeof(RGBQUAD);
    const bool trailingMasks = h.biCompression == BI_BITFIELDS && h.biSize == sizeof h;
    const uint8_t* masks = block.bytes() + h.biSize;
    // Three masks behind a plain 40-byte header move the pixels on to byte 52.
    if (trailingMasks) offset += 3 * sizeof(DWORD);
    // This also shows that the colour table lies wholly inside the block, since the pixels start
    // after it.
    if (offset >= size) return IMG_E_UNKNOWN_DATA;
    const uint32_t* table = reinterpret_cast<const uint32_t*>(block.bytes() + h.biSize);
    // 16-bit rows with masks are read by their masks (5-6-5 is as common as 5-5-5); 32-bit rows
    // as B, G, R, A unless the masks name another order.
    uint32_t maskCount = 0;
    if (h.biCompression == BI_BITFIELDS && (h.biSize == sizeof h || h.biSize >= 52)) {
        uint32_t m[3];
        std::memcpy(m, masks, sizeof m);
        // The order MakePackedDib writes; 32-bit rows with these masks are passed on without any.
        const bool standard32 = m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
        if (h.biBitCount == 16 || (h.biBitCount == 32 && !standard32)) maskCount = 3, table = reinterpret_cast<const uint32_t*>(masks);
    }
    const int64_t stride = int64_t(DibStride(width, h.biBitCount));
    // The row step handed over below is a signed 32-bit number.
    if (stride > INT32_MAX) return IMG_E_UNKNOWN_DATA;
    const uint8_t* pixels = block.bytes() + offset;
    const uint32_t dataSize = uint32_t(size - offset < UINT32_MAX ? size - offset : UINT32_MAX);
    int32_t rowStep = int32_t(stride);
    if (topDown) {
        // The bottom row is the last in memory; the rows run upwards from it.
        if (uint64_t(stride) * height > dataSize) return IMG_E_UNKNOWN_DATA;
        // With 50 rows of 400 bytes the start moves on by 49 * 400 = 19600 bytes and the step
        // becomes -400. The size check above keeps that last row inside the block.
        pixels += uint64_t(height - 1) * stride;
        rowStep = -rowStep;
    }
    IMG_PAGE page = nullptr;
    IMG_RESULT r = IMG_PageCreateFromMemory(width, height, layout, pixels, rowStep, dataSize,
                                            colours ? colours : maskCount, colours || maskCount ? table : nullptr,
                                            &page);
    if (r < 0) return r;
    // A non-negative status alone does not prove that a page was made.
    if (!page) return IMG_E_UNKNOWN_DATA;
    FormatRecord& rec = AsPage(page)->rec;
    rec.header.biXPelsPerMeter = h.biXPelsPerMeter;
    rec.header.biYPelsPerMeter = h.biYPelsPerMeter;
    const struct {
        LONG ppm;
        uint32_t id;
    } axes[2] = {{h.biXPelsPerMeter, IMG_PARAM_DPIX}, {h.biYPelsPerMeter, IMG_PARAM_DPIY}};
    for (const auto& axis : axes) {
        // The inverse of PelsPerMetre: 2835 pixels per metre give 72.009, rounded to 72. An axis
        // of 0 or less sets no parameter.
        const int dpi = MulDiv(axis.ppm, 254, 10000);
        if (dpi > 0)
            if (IMG_RESULT s = SetLongParameter(rec.params, axis.id, uint32_t(dpi)); s < 0) {
                (void)IMG_PageDestroy(page);  // made above and failed; the shortage is the answer
                return s;
            }
    }
    *out = page;
    return r;
}

IMG_RESULT FromBitmap(IMG_PAGE* out) {
    // The bitmap and the palette remain the clipboard's, so neither is deleted here.
    HBITMAP bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    if (!bitmap) return GetLastErrorStatus();
    // A palette is optional; without one PageFromBitmap falls back to the default palette.
    HPALETTE palette = IsClipboardFormatAvailable(CF_PALETTE) ? static_cast<HPALETTE>(GetClipboardData(CF_PALETTE))
                                                              : nullptr;
    CorePage* page = nullptr;
    IMG_RESULT r = PageFromBitmap(bitmap, palette, &page);
    if (r >= 0) *out = AsHandle(page);
    return r;
}

IMG_RESULT FromEnhancedMetafile(IMG_PAGE* out) {
    HENHMETAFILE metafile = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
    if (!metafile) return GetLastErrorStatus();
    // The first call only asks for the size; the second must deliver exactly that many bytes or
    // the read counts as failed.
    const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
    if (!size) return GetLastErrorStatus();
    struct Block {
        void* p;
        ~Block() { MKfree(p); }
    } bytes{MKallocI(size, 0)};
    if (!bytes.p) return IMG_E_OUT_OF_MEMORY;
    if (GetEnhMetaFileBits(metafile, size, static_cast<BYTE*>(bytes.p)) != size) return GetLastErrorStatus();
    // The buffer is freed on return, after LoadFromBytes has finished with it.
    return LoadFromBytes(bytes.p, size, out);
}

IMG_RESULT FromMetafilePicture(IMG_PAGE* out) {
    LockedGlobal picture(GetClipboardData(CF_METAFILEPICT));
    if (!picture.bytes()) return GetLastErrorStatus();
    if (picture.size() < sizeof(METAFILEPICT)) return IMG_E_UNKNOWN_DATA;
    METAFILEPICT pict;
    // Only the metafile handle is used from this structure; the bits are fetched through it in the
    // same two steps as for an enhanced metafile.
    std::memcpy(&pict, picture.bytes(), sizeof pict);
    const UINT size = GetMetaFileBitsEx(pict.hMF, 0, nullptr);
    if (!size) return GetLastErrorStatus();
    struct Block {
        void* p;
        ~Block() { MKfree(p); }
    } bytes{MKallocI(size, 0)};
    if (!bytes.p) return IMG_E_OUT_OF_MEMORY;
    if (GetMetaFileBitsEx(pict.hMF, size, bytes.p) != size) return GetLastErrorStatus();
    return LoadFromBytes(bytes.p, size, out);
}

IMG_RESULT FromFileData(UINT format, IMG_PAGE* out) {
    LockedGlobal block(GetClipboardData(format));
    if (!block.bytes()) return GetLastErrorStatus();
    // The length is the block's allocated size, so the loader may see bytes beyond the end of the
    // file data.
    return LoadFromBytes(block.bytes(), block.size(), out);
}

// One entry of the preference list; false for a number no branch here reads (it is skipped).
bool TryFormat(uint32_t format, IMG_PAGE* out, IMG_RESULT* status) {
    // Numbers outside this list leave *status alone, so the caller keeps the result of the last
    // format it did try.
    switch (format) {
        case CF_DIB: case CF_BITMAP: case CF_ENHMETAFILE: case CF_METAFILEPICT: case CF_TIFF: break;
        default: return false;
    }
    if (!IsClipboardFormatAvailable(format)) {
        *status = IMG_E_UNKNOWN_DATA;
        return true;
    }
    switch (format) {
        case CF_DIB: *status = FromPackedDib(out); break;
        case CF_BITMAP: *status = FromBitmap(out); break;
        case CF_ENHMETAFILE: *status = FromEnhancedMetafile(out); break;
        case CF_METAFILEPICT: *status = FromMetafilePicture(out); break;
        // The first switch lets only CF_TIFF come this far.
        default: *status = FromFileData(format, out); break;
    }
    return true;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageCopyToClipboard(IMG_PAGE handle, uint32_t flags, const RECT* rect) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckBridgedPage(page); r < 0) return r;
    RECT area;
    // The page and the rectangle are checked before the clipboard is opened, so bad arguments
    // leave its contents as they were.
    if (!ClipToPage(page->rec, rect, &area)) return IMG_E_INVALID_ARG;
    OpenedClipboard clipboard;
    if (!clipboard.open()) return GetLastErrorStatus();
    if (flags & IMG_CLIP_EMPTY_FIRST) EmptyClipboard();
    // A format that cannot be made or placed is left off; the others still go.
    if ((flags & IMG_CLIP_PALETTE) && page->rec.PaletteCount() > 0) PlacePalette(page->rec);
    if (flags & IMG_CLIP_DIB) {
        HGLOBAL dib = MakePackedDib(page, area);
        // A block the clipboard accepted must not be freed any more; one it refused is still ours.
        if (dib && !SetClipboardData(CF_DIB, dib)) GlobalFree(dib);
    }
    if (flags & IMG_CLIP_BITMAP) {
        HBITMAP bitmap = nullptr;
        // If making the bitmap fails there is nothing to delete; DeleteObject runs only for one
        // that was made and then refused.
        if (MakeCompatibleBitmap(page, nullptr, area, &bitmap) >= 0 && !SetClipboardData(CF_BITMAP, bitmap))
            DeleteObject(bitmap);
    }
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageCreateFromClipboard(IMG_PAGE* out, const uint32_t* formats, uint32_t* count) {
    if (!out) return IMG_E_INVALID_ARG;
    *out = nullptr;
    static const uint32_t kPreferred[] = {CF_DIB, CF_BITMAP, CF_ENHMETAFILE, CF_METAFILEPICT, CF_TIFF, 5};
    // The caller's list counts only with a non-null count above 0; otherwise the built-in order is
    // used and *count is not written.
    const bool own = formats && count && *count;
    const uint32_t* list = own ? formats : kPreferred;
    const uint32_t n = own ? *count : uint32_t(sizeof kPreferred / sizeof kPreferred[0]);
    OpenedClipboard clipboard;
    if (!clipboard.open()) return GetLastErrorStatus();
    // This remains the answer when no entry of the list is one TryFormat reads.
    IMG_RESULT status = IMG_E_UNKNOWN_DATA;
    for (uint32_t i = 0; i < n; ++i) {
        IMG_PAGE page = nullptr;
        if (!TryFormat(list[i], &page, &status)) continue;
        if (status >= 0 && page) {
            *out = page;
            // The count comes back as the index of the entry that worked: for the list {CF_TIFF,
            // CF_DIB} with only a DIB present, it becomes 1.
            if (own) *count = i;
            return status;
        }
    }
    // When every entry fails, the status of the last one tried is returned.
    return status;
}
