// attributes.cpp: a page's name, colours, resolution, palette and single pixels.
#include <cstring>

#include "core/api_frame.h"
#include "core/colour_arg.h"
#include "core/guards.h"
#include "core/pixel_format.h"

namespace {

// The pixel's lock rectangle; 1-bit rows are locked from the pixel's byte.
RECT PixelRect(const CorePage* page, uint32_t x, uint32_t y) {
    // A 1-bit rectangle starts at a multiple of 8, so the first locked byte holds the pixel and x
    // % 8 picks its bit: x = 13 gives left 8 and right 14, with the pixel at mask 0x04.
    int32_t left = page->rec.format == IMG_PIXFMT_INDEXED1 ? int32_t(x & ~7u) : int32_t(x);
    return RECT{left, int32_t(y), int32_t(x) + 1, int32_t(y) + 1};
}

// The checks a single-pixel access shares, after the handle.
IMG_RESULT CheckPixelAt(const CorePage* page, uint32_t x, uint32_t y) {
    // The page's state is judged before the coordinates, so a page still waiting for its pixels
    // reports that even when x and y are out of range.
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    // Values from 0x80000000 up turn negative as int32_t and are refused here, because PixelRect
    // puts the coordinates into the signed fields of a RECT.
    if (int32_t(x) < 0 || int32_t(y) < 0 || x >= page->rec.Width() || y >= page->rec.Height())
        return IMG_E_INVALID_ARG;
    // Callers lock rec.frameBuffer straight after this check, so a page without one has to stop
    // here.
    if (!IsRasterFormat(page->rec.format) || !page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    return 0;
}

// Packs red lowest and leaves the top byte zero, so that the caller can OR an index into it: red
// 0x11, green 0x22, blue 0x33 give 0x00332211.
uint32_t ColourOf(const RGBQUAD& e) {
    return uint32_t(e.rgbRed) | uint32_t(e.rgbGreen) << 8 | uint32_t(e.rgbBlue) << 16;
}

// The entry's four bytes as they lie in memory, the fourth included. Blue comes first there, so on
// a little-endian machine it is the lowest byte, the reverse of ColourOf.
uint32_t RawEntry(const RGBQUAD& e) {
    uint32_t v;
    std::memcpy(&v, &e, 4);
    return v;
}

}  // namespace

// ---- Name -----------------------------------------------------------------------------------

extern "C" IMG_API IMG_RESULT IMG_PageSetNameW(IMG_PAGE handle, const IMG_WCHAR* name) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // A null or empty name clears the stored one and counts as success.
    if (!name || !name[0]) {
        page->name.Empty();
        return 0;
    }
    return page->name.Copy(name) ? 0 : IMG_E_OUT_OF_MEMORY;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetNameA(IMG_PAGE handle, const char* name) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // Cleared first because the new text is appended. A null name therefore just clears, and after
    // a failed append the former name is not restored.
    page->name.Empty();
    if (name && !page->name.AppendNarrow(name)) return IMG_E_OUT_OF_MEMORY;
    return 0;
}

extern "C" IMG_API uint32_t IMG_PageGetNameW(IMG_PAGE handle, IMG_WCHAR* buffer, uint32_t size) {
    CorePage* page = CheckPage(handle);
    // The error travels through an unsigned result, so a caller must view it as a signed
    // IMG_RESULT to tell it from a length.
    if (!page) return uint32_t(IMG_E_INVALID_ARG);
    // An unnamed page gives 0 rather than 1 for the terminator, and the buffer is left untouched.
    if (page->name.IsEmpty()) return 0;
    if (buffer && size) ds_strcpyn(buffer, page->name.c_str(), size);
    // The full length with its terminator, whatever size was, so a call with a null buffer tells
    // how much to allocate: "scan" gives 5.
    return page->name.Length() + 1;
}

extern "C" IMG_API uint32_t IMG_PageGetNameA(IMG_PAGE handle, char* buffer, uint32_t size) {
    CorePage* page = CheckPage(handle);
    if (!page) return uint32_t(IMG_E_INVALID_ARG);
    if (page->name.IsEmpty()) return 0;
    if (buffer && size) {
        // The buffer holds a valid empty string before the conversion begins.
        buffer[0] = 0;
        DString narrow(page->name.c_str(), int32_t(page->name.Length()));
        ds_strcpynA(buffer, narrow.c_str(), size);
    }
    return page->name.Length() + 1;
}

// ---- Colours --------------------------------------------------------------------------------

extern "C" IMG_API IMG_RESULT IMG_PageGetBgColor(IMG_PAGE handle, uint32_t* colour) {
    CorePage* page = CheckPage(handle);
    if (!page || !colour) return IMG_E_INVALID_ARG;
    *colour = page->rec.bgColour;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetBgColor(IMG_PAGE handle, uint32_t colour) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    page->rec.bgColour = colour;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetTransparentColor(IMG_PAGE handle, uint32_t* colour) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // A null pointer is accepted here and the call still succeeds, whereas IMG_PageGetBgColor
    // refuses one.
    if (colour) *colour = page->rec.transparentColour;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetTransparentColor(IMG_PAGE handle, uint32_t colour) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    page->rec.transparentColour = colour;
    return 0;
}

// ---- Resolution -----------------------------------------------------------------------------

extern "C" IMG_API IMG_RESULT IMG_PageGetDPI(IMG_PAGE handle, uint32_t* x, uint32_t* y) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // A resolution the page does not carry is reported as 0, not as an error. Either pointer may
    // be null when only one axis is wanted.
    if (x && !GetLongParameter(page->rec.params, IMG_PARAM_DPIX, x)) *x = 0;
    if (y && !GetLongParameter(page->rec.params, IMG_PARAM_DPIY, y)) *y = 0;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetDPI(IMG_PAGE handle, uint32_t x, uint32_t y) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    // Zero means "leave this axis alone". The axes are stored one after the other, so if y fails,
    // a new x is already in place.
    if (x) {
        if (IMG_RESULT r = SetLongParameter(page->rec.params, IMG_PARAM_DPIX, x); r < 0) return r;
    }
    if (y) {
        if (IMG_RESULT r = SetLongParameter(page->rec.params, IMG_PARAM_DPIY, y); r < 0) return r;
    }
    return 0;
}

// ---- Palette --------------------------------------------------------------------------------

extern "C" IMG_API IMG_RESULT IMG_PageGetPalette(IMG_PAGE handle, RGBQUAD* entries, uint32_t* count) {
    CorePage* page = CheckPage(handle);
    if (!page || !count) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (page->rec.format == IMG_PIXFMT_VECTOR) return IMG_E_INVALID_PAGE_FORMAT;
    uint32_t size = PaletteSizeOf(page->rec.format);
    // On entry *count is the room in entries, on return the format's palette size. With a size of
    // 256 and room for 16, 16 entries are copied and 256 is reported. With null entries the
    // incoming count is not read.
    if (entries) std::memcpy(entries, page->rec.palette, sizeof(RGBQUAD) * (size < *count ? size : *count));
    *count = size;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetPalette(IMG_PAGE handle, const RGBQUAD* entries, uint32_t count) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!entries || count == 0) return IMG_E_INVALID_ARG;
    if (page->rec.format == IMG_PIXFMT_VECTOR) return IMG_E_INVALID_PAGE_FORMAT;
    uint32_t size = PaletteSizeOf(page->rec.format);
    // Entries beyond the format's palette size are ignored without an error.
    uint32_t n = size < count ? size : count;
    // A format whose palette size is 0 ends here with success and nothing changed.
    if (n == 0) return 0;
    std::memcpy(page->rec.palette, entries, sizeof(RGBQUAD) * n);
    // The used count is only ever raised: setting 16 entries turns 2 into 16 but leaves 256 alone,
    // since the later entries are still there.
    if (page->rec.header.biClrUsed < n) page->rec.header.biClrUsed = n;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetPaletteItem(IMG_PAGE handle, uint32_t* entry, uint8_t index) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!entry) return IMG_E_INVALID_ARG;
    *entry = RawEntry(page->rec.palette[index]);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetPaletteItem(IMG_PAGE handle, const uint32_t* entry, uint8_t index) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!entry) return IMG_E_INVALID_ARG;
    // Takes the same raw byte order that IMG_PageGetPaletteItem returns, so a value read there can
    // be written back unchanged. Unlike IMG_PageSetPalette, this leaves biClrUsed as it is.
    std::memcpy(&page->rec.palette[index], entry, 4);
    return 0;
}

// ---- Pixels ---------------------------------------------------------------------------------

extern "C" IMG_API IMG_RESULT IMG_PageGetPixel(IMG_PAGE handle, uint32_t x, uint32_t y, uint32_t* colour) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    // For a query, formats 1 to 6 return 0; any other number is overwritten with IMG_PIXFMT_BGRA32
    // and IMG_W_CONVERSION_NEEDED is returned. The coordinates and colour are not looked at, so
    // colour may be null.
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* page = arg.page;
    if (!colour) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAt(page, x, y); r < 0) return r;

    RectLock lock(page->rec.frameBuffer, PixelRect(page, x, y), DLOCK_READ);
    if (lock.status() < 0) return lock.status();
    const uint8_t* p = lock.bits();
    const RGBQUAD* palette = page->rec.palette;
    uint32_t value = 0;
    switch (page->rec.format) {
        case IMG_PIXFMT_INDEXED1: {
            // The leftmost pixel is the highest bit: for x = 10 the locked byte covers pixels 8 to
            // 15 and the mask is 0x20.
            uint32_t bit = (p[0] & (0x80u >> (x % 8))) != 0;
            // In the indexed formats the top byte carries the palette index instead of alpha;
            // IMG_PageGetPixelIndex relies on this.
            value = ColourOf(palette[bit]) | bit << 24;
            break;
        }
        case IMG_PIXFMT_INDEXED8:
            value = ColourOf(palette[p[0]]) | uint32_t(p[0]) << 24;
            break;
        case IMG_PIXFMT_GRAY8:
            // The multiplication copies the gray level into all three channels, 0x80 becoming
            // 0x808080, and the top byte is set to opaque.
            value = p[0] * 0x010101u | 0xFF000000u;
            break;
        case IMG_PIXFMT_GRAYALPHA16:
            value = p[0] * 0x010101u | uint32_t(p[1]) << 24;
            break;
        case IMG_PIXFMT_BGR24:
            value = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | 0xFF000000u;
            break;
        case IMG_PIXFMT_BGRA32:
            value = uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16 | uint32_t(p[3]) << 24;
            break;
    }
    // The result is handed over only once the unlock has succeeded, so on an error *colour keeps
    // its earlier value.
    if (IMG_RESULT r = lock.Unlock(); r < 0) return r;
    *colour = value;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetPixel(IMG_PAGE handle, uint32_t x, uint32_t y, uint32_t colour,
                                               uint32_t flags) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAt(page, x, y); r < 0) return r;

    FormatRecord& rec = page->rec;
    const uint32_t format = rec.format;
    if ((format == IMG_PIXFMT_BGR24 || format == IMG_PIXFMT_BGRA32) && (flags & 1))
        return IMG_E_INVALID_ARG;  // an index where there is no palette
    ResolvedColour c;
    // One bit can name only entries 0 and 1, hence the limit of 2.
    uint32_t room = format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
    // Resolved before the lock is taken, so a refused colour leaves the pixel as it was. Below,
    // c.c[0] is the index or gray level in the formats up to 16 bits and red in the others; c.c[3]
    // is alpha.
    if (IMG_RESULT r = ResolveColourArgument(format, colour, flags, rec.palette, rec.PaletteCount(), room, &c); r < 0)
        return r;

    RectLock lock(rec.frameBuffer, PixelRect(page, x, y), DLOCK_READ);
    if (lock.status() < 0) return lock.status();
    uint8_t* p = lock.bits();
    const bool alpha = (flags & IMG_COLOR_ALPHA) != 0;
    switch (format) {
        case IMG_PIXFMT_INDEXED1: {
            uint8_t mask = uint8_t(0x80u >> (x % 8));
            // Changes the one bit and keeps the seven neighbours that share the byte.
            p[0] = c.c[0] ? uint8_t(p[0] | mask) : uint8_t(p[0] & ~mask);
            break;
        }
        case IMG_PIXFMT_INDEXED8:
        case IMG_PIXFMT_GRAY8:
            p[0] = c.c[0];
            break;
        case IMG_PIXFMT_GRAYALPHA16:
            p[0] = c.c[0];
            // Without IMG_COLOR_ALPHA the pixel keeps the alpha it already has; the same holds for
            // BGRA32 below.
            if (alpha) p[1] = c.c[3];
            break;
        case IMG_PIXFMT_BGR24:
        case IMG_PIXFMT_BGRA32:
            // The resolved colour is in R, G, B order and the pixel in B, G, R, so the outer two
            // swap.
            p[0] = c.c[2], p[1] = c.c[1], p[2] = c.c[0];
            if (format == IMG_PIXFMT_BGRA32 && alpha) p[3] = c.c[3];
            break;
    }
    if (IMG_RESULT r = lock.Unlock(); r < 0) return r;
    // Stored last, so a failed lock or unlock leaves the header's count unchanged.
    rec.header.biClrUsed = c.paletteCount;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageGetPixelIndex(IMG_PAGE handle, uint32_t x, uint32_t y, uint32_t* index) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    // Answered here and not left to IMG_PageGetPixel, because a query has no page and arg.page is
    // read below.
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    uint32_t colour = 0;
    IMG_RESULT r = IMG_PageGetPixel(handle, x, y, &colour);
    // With a null index the pixel has still been checked and read, and that result is returned.
    if (r < 0 || !index) return r;
    switch (arg.page->rec.format) {
        case IMG_PIXFMT_INDEXED1:
        case IMG_PIXFMT_INDEXED8:
            *index = colour >> 24;
            break;
        case IMG_PIXFMT_GRAY8:
        case IMG_PIXFMT_GRAYALPHA16:
            *index = colour & 0xFF;
            break;
        // Colour formats have no index: the caller gets 0xFFFFFFFF together with a successful
        // result.
        default:
            *index = 0xFFFFFFFFu;
            break;
    }
    return r;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetPixelIndex(IMG_PAGE handle, uint32_t x, uint32_t y, uint8_t index) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    // Narrower than kAcceptRaster: format numbers 0 to 4 pass, and a higher one is replaced by
    // IMG_PIXFMT_INDEXED8.
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, AcceptFormats{0, 4, IMG_PIXFMT_INDEXED8});
    // The page's state, format and coordinates are checked in IMG_PageSetPixel, which reads the
    // handle again.
    return IMG_PageSetPixel(handle, x, y, index, IMG_COLOR_INDEX);
}
