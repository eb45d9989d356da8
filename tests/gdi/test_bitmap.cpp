// test_bitmap.cpp: pages handed out as DIB sections and device-dependent bitmaps, and pages made
// from bitmaps of every depth, with their palettes, masks and resolutions.
#include <cstring>

#include "core/page.h"
#include "gdi_util.h"

namespace {

// Exports pages of six formats as bitmaps, and builds pages from bitmaps whose bytes are known,
// checking pixels, palettes and sizes against values worked out here. DibFixture supplies the
// hand-made input, while the export tests start from painted pages and compare with their raw
// rows. Handles that the library gives out are deleted by the test. NoGdiLeak is declared ahead of
// the page holders, so its destructor runs after theirs.
const uint32_t kFormats[] = {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8,
                             IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

// A DIB section of the given header and colour table (or masks), its rows filled by fill.
struct DibFixture {
    HBITMAP bitmap = nullptr;
    uint8_t* bits = nullptr;
    int stride = 0;
    DibFixture(int w, int h, int bpp, DWORD compression, const std::vector<uint32_t>& table, LONG ppm = 0) {
        // Sized for a full 256-entry table whatever the depth, because GDI may read as many
        // entries as the depth allows.
        std::vector<uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * 4);
        auto* header = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
        *header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, h, 1, WORD(bpp), compression, 0, ppm, ppm,
                                   compression == BI_BITFIELDS ? 0 : DWORD(table.size()), 0};
        // The same place after the header takes either colours or the three BI_BITFIELDS masks.
        // Masks are not colours, so the header above counts 0 used colours for them.
        std::memcpy(info.data() + sizeof *header, table.data(), table.size() * 4);
        void* p = nullptr;
        // With no file mapping given, GDI allocates the pixel memory itself, and the pointer is
        // valid only until the bitmap is deleted.
        bitmap = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &p, nullptr, 0);
        EXPECT_NE(bitmap, nullptr);
        bits = static_cast<uint8_t*>(p);
        // DIB rows are padded to 4 bytes: 5 pixels take 4 bytes at 1 bit, and 16 bytes at 24 bits
        // (15 rounded up).
        stride = ((w * bpp + 31) / 32) * 4;
    }
    ~DibFixture() { DeleteObject(bitmap); }
    // The positive height in the header makes the DIB bottom-up, so row 0 of 3 lies two strides
    // into the memory.
    uint8_t* Row(int y, int h) const { return bits + ptrdiff_t(h - 1 - y) * stride; }  // y from the top
};

}  // namespace

TEST(PageDibSection, HoldsThePageInItsOwnLayout) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        NoGdiLeak leaks;
        PageHolder page;
        MakePaintedPage(page, 21, 11, format, 40 + format);
        const Raw raw = ReadRaw(page);
        const RECT rect{3, 2, 40, 9};  // clipped to 3..21 x 2..9
        HBITMAP section = nullptr;
        ASSERT_EQ(IMG_PageGetDibSection(page, &section, &rect, nullptr, nullptr, 0), 0);
        DIBSECTION d{};
        // GetObject fills a whole DIBSECTION only for a DIB section; for a device-dependent bitmap
        // it returns the size of a plain BITMAP.
        ASSERT_EQ(GetObjectW(section, sizeof d, &d), int(sizeof d));
        EXPECT_EQ(d.dsBm.bmWidth, 18);
        EXPECT_EQ(d.dsBm.bmHeight, 7);
        // A DIB has no gray and alpha layout, so such a page is handed out as its 8-bit gray
        // values alone.
        const uint32_t bits = format == IMG_PIXFMT_GRAYALPHA16 ? 8 : BitsOf(format);
        EXPECT_EQ(d.dsBmih.biBitCount, bits);
        const uint8_t* base = static_cast<const uint8_t*>(d.dsBm.bmBits);
        for (uint32_t y = 0; y < 7; ++y) {
            // The section is bottom-up: of its 7 rows, the top one is at index 6.
            const uint8_t* row = base + ptrdiff_t(6 - y) * d.dsBm.bmWidthBytes;
            for (uint32_t x = 0; x < 18; ++x) {
                uint32_t got;
                // One-bit pixels run from the high bit down, so x = 3 is bit 4 of the first byte.
                // For the other depths got is cleared first, because a 24-bit copy leaves its top
                // byte unwritten.
                if (bits == 1)
                    got = (row[x >> 3] >> (7 - (x & 7))) & 1;
                else
                    got = 0, std::memcpy(&got, row + x * bits / 8, bits / 8);
                // The section's (0, 0) is the page's (3, 2), the corner of the clipped rectangle.
                uint32_t want = raw.Get(x + 3, y + 2);
                if (format == IMG_PIXFMT_GRAYALPHA16) want &= 0xFF;
                ASSERT_EQ(got, want) << x << "," << y;
            }
        }
        if (bits <= 8) {
            // The colour table is the page's palette (the gray ramp for gray pages).
            RGBQUAD table[256], palette[256];
            uint32_t count = 256;
            ASSERT_EQ(IMG_PageGetPalette(page, palette, &count), 0);
            HDC dc = CreateCompatibleDC(nullptr);
            // The colour table can only be read through a DC that has the section selected. The
            // old bitmap goes back in afterwards, since a selected bitmap cannot be deleted.
            HGDIOBJ old = SelectObject(dc, section);
            const UINT n = GetDIBColorTable(dc, 0, 256, table);
            SelectObject(dc, old);
            DeleteDC(dc);
            ASSERT_EQ(n, 1u << bits);
            for (uint32_t i = 0; i < (1u << bits); ++i) {
                // Only indexed and gray formats get here, and the comparison relies on the gray
                // constants being numbered above the indexed ones.
                const RGBQUAD want = format >= IMG_PIXFMT_GRAY8 ? RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0} : palette[i];
                // Three bytes cover blue, green and red; the reserved byte is left out.
                ASSERT_EQ(std::memcmp(&table[i], &want, 3), 0) << i;
            }
        }
        DeleteObject(section);
        EXPECT_TRUE(ReadRaw(page) == raw);
    }
}

TEST(PageDibSection, Refusals) {
    NoGdiLeak leaks;
    PageHolder page(4, 4, IMG_PIXFMT_BGR24, 0);
    // Starts as a non-null value, so the null check below shows that the failed call cleared it.
    HBITMAP out = reinterpret_cast<HBITMAP>(uintptr_t(1));
    // Left equals right, so the rectangle has no width although it lies inside the page.
    const RECT empty{2, 2, 2, 4};
    EXPECT_EQ(IMG_PageGetDibSection(page, &out, &empty, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(IMG_PageGetDibSection(page, nullptr, nullptr, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetHBITMAP(nullptr, &out, nullptr, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetHBITMAP(page, &out, &empty, nullptr), IMG_E_INVALID_ARG);
    // A pointer to a pixel format may be passed in place of a page. The call then only answers
    // whether it takes that format, and on a conversion warning writes the format to convert to
    // into the variable.
    uint32_t query = IMG_PIXFMT_VECTOR;
    EXPECT_EQ(IMG_PageGetHBITMAP(reinterpret_cast<IMG_PAGE>(&query), &out, nullptr, nullptr), IMG_W_CONVERSION_NEEDED);
    EXPECT_EQ(query, IMG_PIXFMT_BGR24);
}

TEST(PageHBitmap, ShowsThePageWithAlphaOnItsBackground) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        NoGdiLeak leaks;
        PageHolder page;
        MakePaintedPage(page, 9, 6, format, 70 + format);
        const uint32_t background = 0x00336699;
        ASSERT_EQ(IMG_PageSetBgColor(page, background), 0);
        HBITMAP bitmap = nullptr;
        const RECT rect{1, 1, 9, 6};
        ASSERT_EQ(IMG_PageGetHBITMAP(page, &bitmap, &rect, nullptr), 0);
        BITMAP bm{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof bm, &bm), int(sizeof bm));
        EXPECT_EQ(bm.bmWidth, 8);
        EXPECT_EQ(bm.bmHeight, 5);
        // The pixels are copied out before the bitmap is deleted, and compared afterwards.
        const std::vector<uint32_t> got = BitmapPixels(bitmap, 8, 5);
        DeleteObject(bitmap);
        for (uint32_t y = 0; y < 5; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                const uint32_t c = Pixel(page, x + 1, y + 1);
                uint32_t want = DibWord(c);
                if (format == IMG_PIXFMT_GRAYALPHA16 || format == IMG_PIXFMT_BGRA32) {
                    const uint32_t a = c >> 24;
                    // Integer blend of one channel; adding 126 rounds up from a remainder of 129.
                    // With a = 128, s = 200 and b = 153 the sum is 45031, and 45157 / 255 gives
                    // 177. Alpha 255 returns s exactly and alpha 0 returns b. The comparison has
                    // no tolerance, so the library's rounding must match this.
                    auto mix = [&](uint32_t s, uint32_t b) { return (a * s + (255 - a) * b + 126) / 255; };
                    want = DibWord(mix(c & 0xFF, background & 0xFF) | mix((c >> 8) & 0xFF, (background >> 8) & 0xFF) << 8 |
                                   mix((c >> 16) & 0xFF, (background >> 16) & 0xFF) << 16);
                }
                ASSERT_EQ(got[y * 8 + x] & 0xFFFFFF, want) << x << "," << y;
            }
    }
}

TEST(PageFromBitmap, EveryDepthWithItsPaletteOrMasks) {
    struct Case {
        const char* name;
        int bpp;
        DWORD compression;
        std::vector<uint32_t> table;
        std::vector<uint8_t> row;  // the top row's first bytes; the other rows stay 0
        // A palette count of 0 stands for a format without a palette.
        uint32_t format, paletteCount;
        uint32_t first, second;  // colours of pixels (0, 0) and (1, 0), R in the low byte
    };
    // Table entries are 0x00RRGGBB, while the expected colours have red in the low byte. In the
    // 4-bit case 0x4F holds index 4, then 15: entry 4 is 0x00A0B0C0, expected as 0xC0B0A0. In the
    // 5-6-5 case the bytes 0x00, 0xF8 form the little-endian word 0xF800, which is full red,
    // expected as 0x0000FF.
    const Case cases[] = {
        // 1-bit with a palette that is neither black and white nor in order.
        {"1-bit red/blue", 1, BI_RGB, {0x00FF0000, 0x000000FF}, {0x40}, IMG_PIXFMT_INDEXED1, 2, 0x0000FF, 0xFF0000},
        {"1-bit white first", 1, BI_RGB, {0x00FFFFFF, 0x00000000}, {0x80}, IMG_PIXFMT_INDEXED1, 2, 0x000000, 0xFFFFFF},
        {"4-bit", 4, BI_RGB, {0, 0x00102030, 0x00405060, 0x00708090, 0x00A0B0C0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00FFEEDD},
         {0x4F}, IMG_PIXFMT_INDEXED8, 16, 0xC0B0A0, 0xDDEEFF},
        {"8-bit", 8, BI_RGB, {0, 0x00112233, 0x00445566}, {2, 1}, IMG_PIXFMT_INDEXED8, 256, 0x665544, 0x332211},
        {"16-bit 5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0xE0, 0x07}, IMG_PIXFMT_BGR24, 0,
         0x0000FF, 0x00FF00},
        {"16-bit 5-5-5", 16, BI_RGB, {}, {0x00, 0x7C, 0x1F, 0x00}, IMG_PIXFMT_BGR24, 0, 0x0000FF, 0xFF0000},
        {"24-bit", 24, BI_RGB, {}, {1, 2, 3, 4, 5, 6}, IMG_PIXFMT_BGR24, 0, 0x010203, 0x040506},
        {"32-bit with alpha", 32, BI_RGB, {}, {1, 2, 3, 0x80, 4, 5, 6, 0}, IMG_PIXFMT_BGRA32, 0, 0x80010203, 0x00040506},
        // No pixel has alpha: the bitmap carries none, and the page is opaque.
        {"32-bit without alpha", 32, BI_RGB, {}, {1, 2, 3, 0, 4, 5, 6, 0}, IMG_PIXFMT_BGRA32, 0, 0xFF010203, 0xFF040506},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoGdiLeak leaks;
        // 3780 pixels per metre times 0.0254 is 96.01, which the page must report as 96 dots per
        // inch.
        DibFixture dib(5, 3, c.bpp, c.compression, c.table, 3780);
        std::memcpy(dib.Row(0, 3), c.row.data(), c.row.size());
        PageHolder page;
        ASSERT_EQ(IMG_PageCreateFromHBITMAP(dib.bitmap, nullptr, &page.page), 0);
        uint32_t format = 0, w = 0, h = 0;
        EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(IMG_PageGetSize(page, &w, &h), 0);
        EXPECT_EQ(w, 5u);
        EXPECT_EQ(h, 3u);
        EXPECT_EQ(AsPage(page)->rec.PaletteCount(), c.paletteCount);
        // The top byte counts only for BGRA32, where it is alpha and the two 32-bit cases differ
        // in it.
        const uint32_t mask = format == IMG_PIXFMT_BGRA32 ? 0xFFFFFFFF : 0xFFFFFF;
        EXPECT_EQ(Pixel(page, 0, 0) & mask, c.first);
        EXPECT_EQ(Pixel(page, 1, 0) & mask, c.second);
        const uint32_t below = Pixel(page, 0, 2) & 0xFFFFFF;
        // The bottom row was never written, so its pixels are index 0 or plain black. For indexed
        // depths the first table entry is expected with red and blue swapped: 0x00FF0000 becomes
        // 0x0000FF.
        EXPECT_EQ(below, c.bpp <= 8 ? c.table[0] >> 16 | (c.table[0] & 0xFF00) | (c.table[0] & 0xFF) << 16 : 0u);
        uint32_t dpiX = 0, dpiY = 0;
        EXPECT_EQ(IMG_PageGetDPI(page, &dpiX, &dpiY), 0);
        EXPECT_EQ(dpiX, 96u);
        EXPECT_EQ(dpiY, 96u);
    }
}

TEST(PageFromBitmap, DeviceBitmapsAndWhatIsNotABitmap) {
    NoGdiLeak leaks;
    HDC screen = GetDC(nullptr);
    // Made from the screen DC, because a new memory DC holds a 1 x 1 monochrome bitmap and would
    // give a monochrome result.
    HBITMAP device = CreateCompatibleBitmap(screen, 6, 4);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, device);
    SetPixelV(dc, 2, 1, RGB(10, 200, 30));
    // The bitmap must be out of the DC before its bits are read, as GetDIBits requires.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    {
        PageHolder page;
        ASSERT_EQ(IMG_PageCreateFromHBITMAP(device, nullptr, &page.page), 0);
        // RGB(10, 200, 30) is 0x1EC80A, with red in the low byte.
        EXPECT_EQ(Pixel(page, 2, 1) & 0xFFFFFF, 0x1EC80Au);
        EXPECT_EQ(Pixel(page, 0, 0) & 0xFFFFFF, 0u);
    }
    LOGPALETTE logical{0x300, 1, {{1, 2, 3, 0}}};
    HPALETTE palette = CreatePalette(&logical);
    IMG_PAGE page = reinterpret_cast<IMG_PAGE>(uintptr_t(1));
    EXPECT_EQ(IMG_PageCreateFromHBITMAP(nullptr, nullptr, &page), IMG_E_GDI);
    EXPECT_EQ(page, nullptr);
    // A live GDI handle of the wrong kind is refused in either argument, and so is a number that
    // is no handle.
    EXPECT_EQ(IMG_PageCreateFromHBITMAP(reinterpret_cast<HBITMAP>(palette), nullptr, &page), IMG_E_GDI);
    EXPECT_EQ(IMG_PageCreateFromHBITMAP(device, reinterpret_cast<HPALETTE>(device), &page), IMG_E_GDI);
    EXPECT_EQ(IMG_PageCreateFromHBITMAP(reinterpret_cast<HBITMAP>(uintptr_t(0x7FFF1234)), nullptr, &page), IMG_E_GDI);
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(IMG_PageCreateFromHBITMAP(device, nullptr, nullptr), IMG_E_INVALID_ARG);
    // A palette of the caller's is taken: the bitmap and palette stay the caller's.
    {
        PageHolder withPalette;
        EXPECT_EQ(IMG_PageCreateFromHBITMAP(device, palette, &withPalette.page), 0);
    }
    EXPECT_EQ(GetObjectType(device), DWORD(OBJ_BITMAP));
    EXPECT_EQ(GetObjectType(palette), DWORD(OBJ_PAL));
    DeleteObject(palette);
    DeleteObject(device);
}

TEST(PageFromBitmap, RoundTripsThroughTheBitmapsItHandsOut) {
    for (uint32_t format : kFormats) {
        SCOPED_TRACE(format);
        NoGdiLeak leaks;
        PageHolder page;
        MakePaintedPage(page, 11, 7, format, 90 + format);
        HBITMAP section = nullptr;
        ASSERT_EQ(IMG_PageGetDibSection(page, &section, nullptr, nullptr, nullptr, 0), 0);
        PageHolder back;
        ASSERT_EQ(IMG_PageCreateFromHBITMAP(section, nullptr, &back.page), 0);
        // Deleted before the comparison, so the new page must have its own copy of the pixels.
        DeleteObject(section);
        for (uint32_t y = 0; y < 7; ++y)
            for (uint32_t x = 0; x < 11; ++x) {
                // Gray pages come back as 8-bit indexed pages of the gray ramp; alpha stays behind.
                const uint32_t mask = format == IMG_PIXFMT_BGRA32 ? 0xFFFFFFFF : 0xFFFFFF;
                // Alpha takes part for BGRA32 only. This needs at least one painted pixel with
                // alpha above 0, since a bitmap whose alpha is all 0 comes back opaque.
                ASSERT_EQ(Pixel(back, x, y) & mask, Pixel(page, x, y) & mask) << x << "," << y;
            }
    }
}

TEST(PageDibSection, InAFileMappingTheCallerNames) {
    NoGdiLeak leaks;
    PageHolder page;
    MakePaintedPage(page, 16, 4, IMG_PIXFMT_BGR24, 12);
    const Raw raw = ReadRaw(page);
    const DWORD offset = 0;
    // Backed by the paging file and larger than needed: the section uses 4 rows of 16 * 3 = 48
    // bytes, 192 in all, with no padding.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
    ASSERT_NE(mapping, nullptr);
    HBITMAP section = nullptr;
    ASSERT_EQ(IMG_PageGetDibSection(page, &section, nullptr, nullptr, mapping, offset), 0);
    const uint8_t* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // The rows are in the mapping, bottom-up, 48 bytes each.
    for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(view + (3 - y) * 48, raw.Row(y), 48), 0) << y;
    UnmapViewOfFile(view);
    // Deleting the section does not close a mapping that the caller supplied, so the test closes
    // that handle itself.
    DeleteObject(section);
    CloseHandle(mapping);
}
