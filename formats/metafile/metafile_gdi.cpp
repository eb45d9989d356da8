// metafile_gdi.cpp: metafile pages on Windows. A page holds a GDI enhanced metafile; rendering
// plays it band by band into DIB sections filled beforehand and copies the bands into the
// target's frame buffer; drawing plays it onto a device context.
#ifdef _WIN32

#include <windows.h>

#include <cstring>

#include "core/guards.h"
#include "core/mix_tables.h"
#include "core/row_walker.h"
#include "formats/metafile/metafile_gdi.h"

namespace {

// Implements pages whose picture is a GDI enhanced metafile, kept as a handle in vectorData[2] and
// owned by the record. MakeMetafilePage turns file data into that handle and a page size, and the
// functions in the MetafileVectorOps table then release, clone, resize, draw or render it. The
// three renderers share RenderBands, which replays the entire metafile for each band of the
// target, shifted so that the band's rows land in a Section, and lets a callback fill, play and
// copy. The address of Release in the table is also how IsMetafilePage recognises these pages.
HENHMETAFILE Handle(const FormatRecord* rec) { return reinterpret_cast<HENHMETAFILE>(rec->vectorData[2]); }
void SetHandle(FormatRecord* rec, HENHMETAFILE h) { rec->vectorData[2] = reinterpret_cast<uint64_t>(h); }
// To be called directly after the failing call, before another system call can replace the last
// error.
IMG_RESULT SystemError() { return IMG_WIN32_STATUS(GetLastError()); }

// Takes blue, green, red, the byte order of a DIB. The weights add up to 1024, so the shift by 10
// divides by their sum and white stays 255.
uint8_t Luminance(uint32_t b, uint32_t g, uint32_t r) { return uint8_t((306 * r + 601 * g + 117 * b) >> 10); }

IMG_RESULT Release(FormatRecord* rec) {
    HENHMETAFILE h = Handle(rec);
    if (!h) return 0;
    // Cleared before the deletion, so a second Release finds nothing to do even if this one fails.
    SetHandle(rec, nullptr);
    return DeleteEnhMetaFile(h) ? 0 : SystemError();
}

// A source without a metafile is a success and leaves the target as it is. The target's previous
// handle is overwritten without being deleted, so it must not be one that the target owns.
IMG_RESULT Clone(const FormatRecord* from, FormatRecord* to) {
    HENHMETAFILE h = Handle(from);
    if (!h) return 0;
    HENHMETAFILE copy = CopyEnhMetaFileW(h, nullptr);
    if (!copy) return SystemError();
    SetHandle(to, copy);
    return 0;
}

// Changes only the page's measures; the metafile itself is untouched and is stretched to the new
// size when it is played. The upper limit is that of the signed header fields.
IMG_RESULT SetSize(FormatRecord* rec, uint32_t width, uint32_t height) {
    if (!Handle(rec)) return IMG_E_UNAVAILABLE;
    if (width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX) return IMG_E_INVALID_ARG;
    rec->header.biWidth = int32_t(width);
    rec->header.biHeight = int32_t(height);
    return 0;
}

// The caller receives a copy and has to delete it; the page keeps its own.
IMG_RESULT GetMetafile(FormatRecord* rec, void** out) {
    if (!out) return IMG_E_INVALID_ARG;
    HENHMETAFILE h = Handle(rec);
    if (!h) return IMG_E_UNAVAILABLE;
    HENHMETAFILE copy = CopyEnhMetaFileW(h, nullptr);
    if (!copy) return SystemError();
    *out = copy;
    return 0;
}

IMG_RESULT Reserved(FormatRecord*) { return IMG_E_NOT_IMPLEMENTED; }

// A top-down DIB section selected into a memory DC of its own, released on every way out.
class Section {
public:
    // On failure m_status holds the reason and the destructor frees whatever was made, so status()
    // must be checked before the section is used. The palette may have at most 256 entries, the
    // room in info.
    Section(int32_t width, int32_t rows, uint32_t bpp, const RGBQUAD* palette, uint32_t colours) {
        struct {
            BITMAPINFOHEADER h;
            RGBQUAD colours[256];
        } info{};
        info.h.biSize = sizeof info.h;
        info.h.biWidth = width;
        // Negative for a top-down DIB, so that Row(0) is the band's first row.
        info.h.biHeight = -rows;
        info.h.biPlanes = 1;
        info.h.biBitCount = WORD(bpp);
        info.h.biClrUsed = colours;
        if (colours) std::memcpy(info.colours, palette, colours * sizeof(RGBQUAD));
        m_dc = CreateCompatibleDC(nullptr);
        if (!m_dc) {
            m_status = IMG_E_GDI;
            return;
        }
        void* bits = nullptr;
        m_bitmap = CreateDIBSection(m_dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!m_bitmap || !bits) {
            m_status = IMG_E_OUT_OF_MEMORY;
            return;
        }
        m_old = SelectObject(m_dc, m_bitmap);
        m_bits = static_cast<uint8_t*>(bits);
        // Rows are padded to 4 bytes: 5 pixels take 16 bytes at 24 bits and 4 bytes at 1 bit.
        m_pitch = ((uint32_t(width) * bpp + 31) / 32) * 4;
        m_rows = rows;
    }
    ~Section() {
        // The bitmap has to leave the DC before it can be deleted.
        if (m_old) SelectObject(m_dc, m_old);
        if (m_bitmap) DeleteObject(m_bitmap);
        if (m_dc) DeleteDC(m_dc);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    IMG_RESULT status() const { return m_status; }
    HDC dc() const { return m_dc; }
    uint8_t* Row(uint32_t y) const { return m_bits + size_t(y) * m_pitch; }
    // Every byte of the section (GDI must be done with it first).
    void FillBytes(uint8_t value) {
        // Drawing still queued by GDI would otherwise land on top of the new fill.
        GdiFlush();
        std::memset(m_bits, value, size_t(m_pitch) * m_rows);
    }
    // One row painted pixel by pixel, the others copied from it.
    void FillBgr(uint32_t colour, uint32_t width) {
        GdiFlush();
        uint8_t* first = Row(0);
        for (uint32_t x = 0; x < width; ++x) {
            // The colour is a COLORREF with red in its lowest byte, while the DIB stores blue
            // first: 0x0000FF becomes the bytes 0, 0, 255, which is red.
            first[3 * x] = uint8_t(colour >> 16);
            first[3 * x + 1] = uint8_t(colour >> 8);
            first[3 * x + 2] = uint8_t(colour);
        }
        for (int32_t y = 1; y < m_rows; ++y) std::memcpy(Row(uint32_t(y)), first, size_t(width) * 3);
    }
    // The colour through GDI's own matching, for sections with a palette.
    void FillColour(uint32_t colour, int32_t width) {
        // The mask clears the top byte, which in a COLORREF can turn the value into a palette
        // reference instead of a plain colour.
        HBRUSH brush = CreateSolidBrush(colour & 0xFFFFFF);
        RECT all{0, 0, width, m_rows};
        if (brush) {
            FillRect(m_dc, &all, brush);
            DeleteObject(brush);
        }
    }
    void Play(HENHMETAFILE h, const RECT& where) {
        PlayEnhMetaFile(m_dc, h, &where);
        // Finishes the drawing, so that the rows can be read from memory right away.
        GdiFlush();
    }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    uint8_t* m_bits = nullptr;
    uint32_t m_pitch = 0;
    int32_t m_rows = 0;
    IMG_RESULT m_status = 0;
};

enum class RenderKind { Opaque, Alpha, Bilevel };

// Plays the page into bands of the target's frame buffer, each band into sections as large as
// one lock of the target, then hands the sections and the band to copy.
template <class Copy>
IMG_RESULT RenderBands(FormatRecord* rec, FormatRecord* target, DCallback* progress, uint32_t sections,
                       uint32_t bpp, const RGBQUAD* palette, uint32_t colours, Copy&& copy) {
    HENHMETAFILE h = Handle(rec);
    if (!h) return IMG_E_UNAVAILABLE;
    DFrameBuffer* fb = target ? target->frameBuffer : nullptr;
    if (!fb) return IMG_E_INVALID_ARG;
    const uint32_t width = rec->Width(), height = rec->Height();
    // The target must have exactly the page's size, since rows are copied without scaling. To
    // render at another size, set the page's size first.
    if (fb->GetWidth() != width || fb->GetHeight() != height) return IMG_E_INVALID_ARG;
    // The sections are made once, one band high, and reused for every band; a band may have fewer
    // rows, so callbacks copy b.rows and not the section's height.
    const uint32_t band = row_walker::BandRows(fb, height);
    ProgressScope scope(progress, height, width);
    Section first(int32_t(width), int32_t(band), bpp, palette, colours);
    if (first.status() < 0) return first.status();
    // A renderer that needs one section still gets two, the second only 1 by 1, so that all
    // callbacks have the same form.
    Section second(sections > 1 ? int32_t(width) : 1, sections > 1 ? int32_t(band) : 1, bpp, palette, colours);
    if (second.status() < 0) return second.status();
    const RECT area{0, 0, int32_t(width), int32_t(height)};
    return WalkBands(fb, area, DLOCK_WRITE, [&](const RowBand& b) -> IMG_RESULT {
        // The full page rectangle moved up by the band's top. For a page 100 high and a band from
        // row 40 it runs from -40 to 60: page row 40 falls on section row 0, and the section cuts
        // off the rest.
        const RECT where{0, -int32_t(b.top), int32_t(width), int32_t(height) - int32_t(b.top)};
        copy(first, second, where, b);
        scope.Tick(b.rows);
        return 0;
    }, false, band);
}

// Plays in 24-bit colour for a gray target as well and converts each pixel afterwards, so GDI
// never has to match colours to a gray palette.
IMG_RESULT RenderOpaque(FormatRecord* rec, FormatRecord* target, uint32_t background, DCallback* progress) {
    if (!Handle(rec)) return IMG_E_UNAVAILABLE;
    if (!target || (target->format != IMG_PIXFMT_BGR24 && target->format != IMG_PIXFMT_GRAY8)) return IMG_E_INVALID_ARG;
    const bool gray = target->format == IMG_PIXFMT_GRAY8;
    const uint32_t width = rec->Width();
    HENHMETAFILE h = Handle(rec);
    return RenderBands(rec, target, progress, 1, 24, nullptr, 0,
                       [&](Section& s, Section&, const RECT& where, const RowBand& b) {
                           // Needed for each band, because the section still shows the one before.
                           s.FillBgr(background, width);
                           s.Play(h, where);
                           for (uint32_t y = 0; y < b.rows; ++y) {
                               const uint8_t* src = s.Row(y);
                               uint8_t* dst = b.Row(y);
                               if (!gray) {
                                   std::memcpy(dst, src, size_t(width) * 3);
                                   continue;
                               }
                               for (uint32_t x = 0; x < width; ++x, src += 3) dst[x] = Luminance(src[0], src[1], src[2]);
                           }
                       });
}

// Recovers transparency that GDI does not report, by playing the page on white and on black and
// comparing the two.
IMG_RESULT RenderWithAlpha(FormatRecord* rec, FormatRecord* target, uint32_t background, DCallback* progress) {
    if (!Handle(rec)) return IMG_E_UNAVAILABLE;
    if (!target || (target->format != IMG_PIXFMT_BGRA32 && target->format != IMG_PIXFMT_GRAYALPHA16))
        return IMG_E_INVALID_ARG;
    const bool gray = target->format == IMG_PIXFMT_GRAYALPHA16;
    const uint32_t width = rec->Width();
    const uint8_t bgB = uint8_t(background >> 16), bgG = uint8_t(background >> 8), bgR = uint8_t(background);
    const uint8_t bgGray = Luminance(bgB, bgG, bgR);
    HENHMETAFILE h = Handle(rec);
    return RenderBands(rec, target, progress, 2, 24, nullptr, 0,
                       [&](Section& white, Section& black, const RECT& where, const RowBand& b) {
                           white.FillBytes(0xFF);
                           black.FillBytes(0);
                           white.Play(h, where);
                           black.Play(h, where);
                           for (uint32_t y = 0; y < b.rows; ++y) {
                               const uint8_t* w = white.Row(y);
                               const uint8_t* k = black.Row(y);
                               uint8_t* dst = b.Row(y);
                               for (uint32_t x = 0; x < width; ++x, w += 3, k += 3) {
                                   // Played on white and on black, a pixel shows how much the
                                   // drawing covers it: untouched, the two differ by 255.
                                   const uint8_t d = uint8_t(k[0] - w[0]);
                                   // d is black minus white modulo 256, taken from the blue
                                   // channel alone. Untouched: 0 - 255 wraps to 1, alpha 0.
                                   // Opaque: both alike, d = 0, which wraps to alpha 255. Half
                                   // covered: 100 on black and 228 on white give d = 128 and alpha
                                   // 127.
                                   const uint8_t alpha = uint8_t(d - 1);
                                   // Alpha picks a run of 256 entries in UnmulTable and the
                                   // channel value the entry within it. Values played on black are
                                   // already scaled by the coverage, and the table turns them back
                                   // into full colour.
                                   const uint32_t row = uint32_t(alpha) << 8;
                                   if (gray) {
                                       dst[2 * x] = d == 1 ? bgGray : UnmulTable[row | Luminance(k[0], k[1], k[2])];
                                       dst[2 * x + 1] = alpha;
                                       continue;
                                   }
                                   uint8_t* p = dst + 4 * size_t(x);
                                   // With alpha 0 there is no colour to recover, so the pixel
                                   // takes the background colour but stays fully transparent.
                                   if (d == 1) {
                                       p[0] = bgB, p[1] = bgG, p[2] = bgR;
                                   } else {
                                       p[0] = UnmulTable[row | k[0]];
                                       p[1] = UnmulTable[row | k[1]];
                                       p[2] = UnmulTable[row | k[2]];
                                   }
                                   p[3] = alpha;
                               }
                           }
                       });
}

// The section uses the target's own two palette entries, so GDI's choice of index is already the
// target's bit and rows can be copied unchanged.
IMG_RESULT RenderBilevel(FormatRecord* rec, FormatRecord* target, uint32_t background, DCallback* progress) {
    if (!Handle(rec)) return IMG_E_UNAVAILABLE;
    if (!target || target->format != IMG_PIXFMT_INDEXED1) return IMG_E_INVALID_ARG;
    const uint32_t width = rec->Width();
    HENHMETAFILE h = Handle(rec);
    return RenderBands(rec, target, progress, 1, 1, target->palette, 2,
                       [&](Section& s, Section&, const RECT& where, const RowBand& b) {
                           // Goes through a brush because the background has to be matched to one
                           // of the two palette colours.
                           s.FillColour(background, int32_t(width));
                           s.Play(h, where);
                           // Whole bytes are copied: a width of 13 takes 2, the last 3 bits being
                           // padding.
                           for (uint32_t y = 0; y < b.rows; ++y) std::memcpy(b.Row(y), s.Row(y), (size_t(width) + 7) / 8);
                       });
}

IMG_RESULT DrawVector(FormatRecord* rec, void* dc, const RECT* to, double left, double top, double right,
                      double bottom, uint32_t) {
    HENHMETAFILE h = Handle(rec);
    if (!h) return IMG_E_UNAVAILABLE;
    // Written as negated comparisons so that a NaN bound is refused along with an empty or
    // reversed range.
    if (!dc || !to || !(right > left) || !(bottom > top)) return IMG_E_INVALID_ARG;
    // left to bottom is the part of the page that has to fill the rectangle to; from the scale
    // follows where the whole page lies. For a page 200 wide, showing 50 to 150 on device pixels 0
    // to 300 gives sx = 3 and a page from -150 to 450. No clip is set here, so parts outside the
    // rectangle are held back only by the DC's own clipping.
    const double sx = double(to->right - to->left) / (right - left);
    const double sy = double(to->bottom - to->top) / (bottom - top);
    RECT where;
    where.left = int32_t(double(to->left) - sx * left);
    where.top = int32_t(double(to->top) - sy * top);
    where.right = where.left + int32_t(double(rec->Width()) * sx);
    where.bottom = where.top + int32_t(double(rec->Height()) * sy);
    HDC target = static_cast<HDC>(dc);
    // This mode drops surplus lines of shrunken bitmaps instead of combining them. The caller's
    // mode is put back afterwards, unless setting it failed and gave 0.
    const int old = SetStretchBltMode(target, COLORONCOLOR);
    PlayEnhMetaFile(target, h, &where);
    if (old) SetStretchBltMode(target, old);
    return 0;
}

// The screen's measures, as the old-style conversion of placeable files takes them: a screen
// wider than high in millimetres but not in pixels has its pixel counts exchanged.
void ScreenMeasures(int* mmX, int* mmY, int* pxX, int* pxY) {
    // Without a screen DC all four measures are 0, which MakeMetafilePage has to allow for.
    HDC screen = GetDC(nullptr);
    *mmX = screen ? GetDeviceCaps(screen, HORZSIZE) : 0;
    *mmY = screen ? GetDeviceCaps(screen, VERTSIZE) : 0;
    *pxX = screen ? GetDeviceCaps(screen, HORZRES) : 0;
    *pxY = screen ? GetDeviceCaps(screen, VERTRES) : 0;
    if (screen) ReleaseDC(nullptr, screen);
    // For example, 300 by 200 mm reported with 1080 by 1920 pixels becomes 1920 by 1080.
    if (*mmX > *mmY && *pxX < *pxY) {
        const int t = *pxX;
        *pxX = *pxY;
        *pxY = t;
    }
}

}  // namespace

bool IsMetafilePage(const FormatRecord& rec) {
    // Other vector formats may use vectorData differently, so the slot is read as a handle only
    // after the table has proved to be this one.
    return rec.format == IMG_PIXFMT_VECTOR && rec.vectorOps && rec.vectorOps->ReleaseVector == Release &&
           Handle(&rec) != nullptr;
}

// On success the record owns the new handle, and an earlier one is overwritten without being
// deleted. On failure the record is left unchanged.
IMG_RESULT MakeMetafilePage(const MetafileInfo& info, const uint8_t* data, size_t, FormatRecord* rec) {
    HENHMETAFILE h = nullptr;
    uint32_t width = info.width, height = info.height;
    if (info.kind == MetafileKind::Emf) {
        h = SetEnhMetaFileBits(info.bodySize, data);
    } else if (info.kind == MetafileKind::Apm) {
        int mmX, mmY, pxX, pxY;
        ScreenMeasures(&mmX, &mmY, &pxX, &pxY);
        METAFILEPICT picture{};
        picture.mm = MM_ANISOTROPIC;
        // Extents are in hundredths of a millimetre: 960 pixels on a screen 480 mm and 1920 pixels
        // wide give 96000 * 480 / 1920 = 24000, or 240 mm. The test avoids a division by zero when
        // there is no screen.
        picture.xExt = pxX ? MulDiv(int(width) * 100, mmX, pxX) : 0;
        picture.yExt = pxY ? MulDiv(int(height) * 100, mmY, pxY) : 0;
        HDC screen = GetDC(nullptr);
        h = SetWinMetaFileBits(info.bodySize, data + info.bodyOffset, screen, &picture);
        if (screen) ReleaseDC(nullptr, screen);
    } else {
        METAFILEPICT picture{};
        picture.mm = MM_ISOTROPIC;
        // Negative extents state only a ratio, here 1:1, and no size; the page size is read from
        // the converted metafile's bounds below.
        picture.xExt = -1;
        picture.yExt = -1;
        h = SetWinMetaFileBits(info.bodySize, data, nullptr, &picture);
        if (h) {
            ENHMETAHEADER header{};
            if (!GetEnhMetaFileHeader(h, sizeof header, &header)) {
                DeleteEnhMetaFile(h);
                return IMG_E_XMF_UNKNOWN_DATA;
            }
            // Taken in 64 bits, as the difference of two 32-bit bounds can exceed 32. Bounds from
            // 10 to 210 give 200; an empty, reversed or oversized range becomes 0 and is refused
            // below.
            const int64_t w = int64_t(header.rclBounds.right) - header.rclBounds.left;
            const int64_t hh = int64_t(header.rclBounds.bottom) - header.rclBounds.top;
            width = w >= 1 && w <= INT32_MAX ? uint32_t(w) : 0;
            height = hh >= 1 && hh <= INT32_MAX ? uint32_t(hh) : 0;
        }
    }
    if (!h) return IMG_E_XMF_UNKNOWN_DATA;
    if (!width || !height) {
        // The record does not own the handle yet, so it has to be deleted here.
        DeleteEnhMetaFile(h);
        return IMG_E_XMF_UNKNOWN_DATA;
    }
    rec->header.biWidth = int32_t(width);
    rec->header.biHeight = int32_t(height);
    SetHandle(rec, h);
    return 0;
}

void DropMetafilePage(FormatRecord* rec) { (void)Release(rec); }

// One table serves all metafile pages. It is built on the first call and lives until the program
// ends, so records can keep pointing to it.
const VectorPageOps& MetafileVectorOps() {
    static const VectorPageOps ops = [] {
        VectorPageOps all{};
        all.size = sizeof all;
        all.ReleaseVector = Release;
        all.CloneVector = Clone;
        all.SetVectorSize = SetSize;
        all.GetVectorMetafile = GetMetafile;
        // Gives the slot a function that answers with a status, so that calling it does not go
        // through a null pointer.
        all.Reserved5 = Reserved;
        all.RenderOpaque = RenderOpaque;
        all.RenderWithAlpha = RenderWithAlpha;
        all.DrawVector = DrawVector;
        all.RenderBilevel = RenderBilevel;
        return all;
    }();
    return ops;
}

#endif  // _WIN32
