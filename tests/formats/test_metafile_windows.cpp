// test_metafile_windows.cpp: metafile pages against GDI itself: files GDI wrote, loaded by the
// library, rendered, scaled, cloned and stamped, compared with what PlayEnhMetaFile puts
// into a DIB; damaged files refused without a metafile left behind.
#ifdef _WIN32
#include <windows.h>

#include <filesystem>

#include "formats_test_util.h"
#include "metafile_fixtures.h"
#include "page_pixels.h"

namespace {

// The first call, with no buffer, returns the size and the second copies the bits. The handle
// stays the caller's to delete.
std::vector<uint8_t> EmfBytes(HENHMETAFILE h) {
    std::vector<uint8_t> b(GetEnhMetaFileBits(h, 0, nullptr));
    GetEnhMetaFileBits(h, UINT(b.size()), b.data());
    return b;
}

// A drawing of shapes and text whose bounds run from (0, 0) to (width - 1, height - 1): two
// corner dots, a red square, a blue ellipse, a green line and a word.
HENHMETAFILE Drawing(int width, int height, bool shapes = true) {
    // With no file name the metafile is kept in memory, and with no frame given GDI takes it from
    // what is drawn. That is why the two corner dots below decide the size.
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    SetPixel(dc, 0, 0, RGB(0, 0, 0));
    SetPixel(dc, width - 1, height - 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ oldBrush = SelectObject(dc, red);
    // With the null pen GDI fills one pixel less to the right and bottom, which the + 1 makes up
    // for. In a 64 x 40 drawing the square covers x 16 to 31 and y 10 to 19.
    Rectangle(dc, width / 4, height / 4, width / 2 + 1, height / 2 + 1);
    if (shapes) {
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        SelectObject(dc, blue);
        Ellipse(dc, width / 2, height / 2, width - 4, height - 4);
        // Another brush is selected first because a GDI object must not be deleted while a device
        // context still holds it. The pen below follows the same rule.
        SelectObject(dc, red);
        DeleteObject(blue);
        HPEN green = CreatePen(PS_SOLID, 2, RGB(0, 160, 0));
        SelectObject(dc, green);
        MoveToEx(dc, 2, height - 3, nullptr);
        LineTo(dc, width - 3, 2);
        SelectObject(dc, oldPen);
        DeleteObject(green);
        SetBkMode(dc, TRANSPARENT);
        TextOutW(dc, 4, 2, L"Vlm", 3);
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(red);
    // Closing ends the device context and hands the metafile to the caller, who must call
    // DeleteEnhMetaFile.
    return CloseEnhMetaFile(dc);
}

// What GDI puts into a top-down DIB of the given depth filled with fill bytes: the rows cut to
// their pixels' bytes.
Raw Played(HENHMETAFILE h, int width, int height, int bpp, uint8_t fill, const RGBQUAD* palette = nullptr) {
    // BITMAPINFO itself has room for one colour, so this layout adds the second entry that a 1-bit
    // DIB needs.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[2];
    } info{};
    info.h.biSize = sizeof info.h;
    info.h.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 comes first in memory and the rows can be
    // copied in order.
    info.h.biHeight = -height;
    info.h.biPlanes = 1;
    info.h.biBitCount = WORD(bpp);
    // The palette is read at this depth, so a caller asking for 1 bit has to pass two entries; the
    // null default suits 24 bits.
    if (bpp == 1) {
        info.h.biClrUsed = 2;
        info.colours[0] = palette[0], info.colours[1] = palette[1];
    }
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, section);
    // DIB rows are padded to 4 bytes. At 48 pixels and 1 bit, (48 + 31) / 32 * 4 gives a pitch of
    // 8, while rowBytes below is 6, so two padding bytes per row are left out of the copy.
    const uint32_t pitch = ((uint32_t(width) * uint32_t(bpp) + 31) / 32) * 4;
    std::memset(bits, fill, size_t(pitch) * uint32_t(height));
    RECT all{0, 0, width, height};
    PlayEnhMetaFile(dc, h, &all);
    // GDI may batch its drawing, so it is flushed before the bits are read directly from memory.
    GdiFlush();
    Raw raw;
    raw.width = uint32_t(width), raw.height = uint32_t(height);
    raw.format = bpp == 1 ? IMG_PIXFMT_INDEXED1 : IMG_PIXFMT_BGR24;
    raw.rowBytes = (uint32_t(width) * uint32_t(bpp) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = static_cast<uint8_t*>(bits) + size_t(y) * pitch;
        raw.bytes.insert(raw.bytes.end(), row, row + raw.rowBytes);
    }
    // Clears the unused low bits of the last byte so they cannot upset a comparison. For a width
    // of 20, 20 % 8 is 4 and the mask is 0xF0.
    if (bpp == 1 && width % 8)
        for (uint32_t y = 0; y < raw.height; ++y) raw.Row(y)[raw.rowBytes - 1] &= uint8_t(0xFF << (8 - width % 8));
    // The section is deselected before it is deleted. Its memory goes with it, which is why the
    // rows were copied into raw first.
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
    return raw;
}

// The final 0 asks for the page's own handle, not a copy. The caller must not delete it, and it
// goes dead once the page is converted or destroyed.
HENHMETAFILE PageMetafile(IMG_PAGE page) {
    HENHMETAFILE h = nullptr;
    EXPECT_EQ(IMG_PageGetEnhMetafile(page, &h, 0), 0);
    return h;
}

// The first parent_path drops the program's file name and the second its folder, so a program at
// out/bin/t.exe writes to out/test-results/pictures. Folders that already exist are no error.
std::filesystem::path PicturesFolder() {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    auto folder = std::filesystem::path(exe).parent_path().parent_path() / "test-results" / "pictures";
    std::filesystem::create_directories(folder);
    return folder;
}

// GDI returns 0 for a handle whose metafile was deleted, which lets the tests see when a page has
// let go of its own.
bool IsLiveMetafile(HENHMETAFILE h) {
    ENHMETAHEADER header{};
    return GetEnhMetaFileHeader(h, sizeof header, &header) != 0;
}

template <class Fn>
Fn Ordinal(uint32_t number) {
    // GetModuleHandleW finds a module that is already loaded and does not load one, so the library
    // must be in the process by now. MAKEINTRESOURCEA passes the number where a name would go, and
    // a missing ordinal gives null.
    HMODULE core = GetModuleHandleW(L"vlmcore.dll");
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(core, MAKEINTRESOURCEA(number))));
}

struct Files {
    std::vector<uint8_t> emf, wmf, apm;
};

// The same drawing as GDI writes it in the three formats.
Files ThreeFormats(HENHMETAFILE h, int width, int height) {
    Files f;
    f.emf = EmfBytes(h);
    HDC screen = GetDC(nullptr);
    // Both calls use the same mapping mode and reference device, so the size from the first fits
    // the bits from the second.
    f.wmf.resize(GetWinMetaFileBits(h, 0, nullptr, MM_ANISOTROPIC, screen));
    GetWinMetaFileBits(h, UINT(f.wmf.size()), f.wmf.data(), MM_ANISOTROPIC, screen);
    ReleaseDC(nullptr, screen);
    f.apm = metafile_fixtures::Apm(0, 0, int16_t(width), int16_t(height));
    // Only the 22-byte placeable header of the fixture is kept, with its box of width by height.
    // The WMF that GDI wrote then becomes the body.
    f.apm.resize(22);
    f.apm.insert(f.apm.end(), f.wmf.begin(), f.wmf.end());
    return f;
}

}  // namespace

TEST(MetafileWindows, GdiFilesLoadAndRenderAsPlayEnhMetaFileDraws) {
    HENHMETAFILE drawing = Drawing(64, 40);
    ASSERT_NE(drawing, nullptr);
    Files files = ThreeFormats(drawing, 64, 40);
    DeleteEnhMetaFile(drawing);
    struct Case {
        const char* what;
        // A reference into files, which therefore has to outlive the table.
        const std::vector<uint8_t>& bytes;
        uint32_t fmt;
    } cases[] = {{"emf", files.emf, IMG_FOURCC('E', 'M', 'F', ' ')},
                 {"wmf", files.wmf, IMG_FOURCC('W', 'M', 'F', ' ')},
                 {"apm", files.apm, IMG_FOURCC('A', 'M', 'F', ' ')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l(c.bytes);
        ASSERT_GE(l.result, 0);
        IMG_PAGE page = l.Page(0);
        uint32_t fmt = 0, w = 0, h = 0;
        EXPECT_EQ(IMG_PageGetFormatLongParameter(page, IMG_PARAM_FMT, &fmt), 0);
        EXPECT_EQ(fmt, c.fmt);
        ASSERT_EQ(IMG_PageGetSize(page, &w, &h), 0);
        // The old format has no bounds in its header, so its size is not checked against the
        // drawing's. The picture below is played at whatever size the page reports.
        if (c.fmt != IMG_FOURCC('W', 'M', 'F', ' ')) {
            EXPECT_EQ(w, 64u);
            EXPECT_EQ(h, 40u);
        }
        HENHMETAFILE own = PageMetafile(page);
        ASSERT_NE(own, nullptr);
        ASSERT_EQ(IMG_PageSetBgColor(page, 0xFFFFFF), 0);
        // Has to come before the conversion, which deletes the handle being played. The 0xFF fill
        // is the white background set on the page, so untouched pixels agree too.
        const Raw expected = Played(own, int(w), int(h), 24, 0xFF);
        ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_BGR24), 0);
        EXPECT_TRUE(ReadRaw(page) == expected);
        // The page let go of its metafile when it became a raster page.
        EXPECT_FALSE(IsLiveMetafile(own));
        HENHMETAFILE none = nullptr;
        EXPECT_EQ(IMG_PageGetEnhMetafile(page, &none, 0), IMG_E_INVALID_PAGE_FORMAT);
        if (c.fmt == IMG_FOURCC('E', 'M', 'F', ' ')) {
            ImageHolder out;
            IMG_PAGE copy = nullptr;
            ASSERT_EQ(IMG_PageClone(page, &copy, nullptr), 0);
            ASSERT_EQ(IMG_ImageInsertPage(out, 0, copy), 0);
            // The clone still carries the EMF code, a format that can only be read, so it is set
            // to BMP before the image is saved.
            ASSERT_EQ(IMG_PageSetFormatLongParameter(copy, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
            const auto path = (PicturesFolder() / "metafile_rendered.bmp").wstring();
            EXPECT_GE(IMG_ImageSaveToFileW(out, reinterpret_cast<const IMG_WCHAR*>(path.c_str()), IMG_CREATE_ALWAYS), 0);
        }
    }
}

TEST(MetafileWindows, GrayAlphaAndBilevelRenderings) {
    // Leaving out the other shapes gives known colours: in 48 x 32 the square covers x 12 to 23
    // and y 8 to 15, so (16, 12) lies inside it and (40, 6) on bare background.
    HENHMETAFILE drawing = Drawing(48, 32, false);
    const std::vector<uint8_t> emf = EmfBytes(drawing);
    DeleteEnhMetaFile(drawing);
    const uint32_t background = 0x00C08040;  // blue 0xC0, green 0x80, red 0x40
    {
        SCOPED_TRACE("alpha: the square opaque, untouched pixels clear in the background colour");
        Loaded l(emf);
        ASSERT_GE(l.result, 0);
        IMG_PAGE page = l.Page(0);
        ASSERT_EQ(IMG_PageSetBgColor(page, background), 0);
        ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_BGRA32), 0);
        const Raw raw = ReadRaw(page);
        EXPECT_EQ(raw.Get(16, 12), 0xFF000000u | 0xFF0000u);                    // B G R A bytes: red
        // The background is given with blue in the high byte, 0xC08040, while a pixel read as a
        // number has red there, hence 0x4080C0.
        EXPECT_EQ(raw.Get(40, 6), 0x00000000u | 0x4080C0u);                     // background, alpha 0
        EXPECT_EQ(raw.Get(0, 0) >> 24, 0xFFu);                                  // the black dot
    }
    {
        SCOPED_TRACE("gray: the luminance of the square and of the background");
        Loaded l(emf);
        ASSERT_GE(l.result, 0);
        IMG_PAGE page = l.Page(0);
        ASSERT_EQ(IMG_PageSetBgColor(page, background), 0);
        ASSERT_EQ(IMG_PageConvertToFormat(page, IMG_PIXFMT_GRAY8), 0);
        const Raw raw = ReadRaw(page);
        // The weights 306, 601 and 117 add up to 1024, so the shift by 10 divides by their sum.
        // Red gives 78030 >> 10 = 76 and the background 118976 >> 10 = 116.
        EXPECT_EQ(raw.Get(16, 12), (306u * 255) >> 10);
        EXPECT_EQ(raw.Get(40, 6), (306u * 0x40 + 601u * 0x80 + 117u * 0xC0) >> 10);
    }
    {
        SCOPED_TRACE("bilevel: saved as a 1-bit BMP, the bits GDI plays into a 1-bit DIB");
        Loaded l(emf);
        ASSERT_GE(l.result, 0);
        IMG_PAGE page = l.Page(0);
        HENHMETAFILE own = PageMetafile(page);
        const RGBQUAD mono[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
        ASSERT_EQ(IMG_PageSetBgColor(page, 0xFFFFFF), 0);
        // Index 1 is white in this palette, so a fill of 0xFF starts the DIB as the white
        // background the page was given.
        const Raw expected = Played(own, 48, 32, 1, 0xFF, mono);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, 1), 0);
        TempFolder folder;
        const std::wstring path = folder.Wide() + L"\\mono.bmp";
        // The page has not been converted by the test, so the save itself has to render the vector
        // page into the 1-bit pixels asked for above.
        ASSERT_GE(IMG_ImageSaveToFileW(l, reinterpret_cast<const IMG_WCHAR*>(path.c_str()), IMG_CREATE_ALWAYS), 0);
        ImageHolder back;
        ASSERT_GE(IMG_ImageLoadW(back, reinterpret_cast<const IMG_WCHAR*>(path.c_str()), 0), 0);
        Raw got = ReadRaw(back.Page(0));
        EXPECT_EQ(got.Get(16, 12), 0u);
        EXPECT_EQ(got.Get(40, 6), 1u);
        EXPECT_TRUE(got.bytes == expected.bytes);
    }
}

TEST(MetafileWindows, ScaledAndClonedPagesPlayTheirMetafile) {
    HENHMETAFILE drawing = Drawing(40, 30);
    const std::vector<uint8_t> emf = EmfBytes(drawing);
    DeleteEnhMetaFile(drawing);
    Loaded l(emf);
    ASSERT_GE(l.result, 0);
    IMG_PAGE page = l.Page(0);
    IMG_PAGE copy = nullptr;
    ASSERT_EQ(IMG_PageClone(page, &copy, nullptr), 0);
    // Both handles are taken while the pages are still vector pages, so their fate can be followed
    // after each later step.
    HENHMETAFILE own = PageMetafile(page), theirs = PageMetafile(copy);
    EXPECT_NE(own, theirs);
    // A caller's copy is the caller's; the page's own handle stays the page's.
    HENHMETAFILE mine = nullptr;
    ASSERT_EQ(IMG_PageGetEnhMetafile(page, &mine, 1), 0);
    EXPECT_NE(mine, own);
    EXPECT_TRUE(IsLiveMetafile(mine));
    DeleteEnhMetaFile(mine);
    EXPECT_EQ(IMG_PageGetEnhMetafile(page, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageGetEnhMetafile(nullptr, &mine, 0), IMG_E_INVALID_ARG);
    {
        PageHolder raster(4, 4, IMG_PIXFMT_BGR24, 0);
        EXPECT_EQ(IMG_PageGetEnhMetafile(raster, &mine, 0), IMG_E_INVALID_PAGE_FORMAT);
    }

    // Scaling a vector page sets the size it renders at.
    ASSERT_EQ(IMG_PageScale(copy, 80, 45, 0), 0);
    ASSERT_EQ(IMG_PageSetBgColor(copy, 0xFFFFFF), 0);
    // The drawing is 40 x 30 and the new size 80 x 45, so it is stretched by 2 across and 1.5
    // down, without keeping its proportions. It is played first because the conversion below
    // deletes theirs.
    const Raw scaled = Played(theirs, 80, 45, 24, 0xFF);
    ASSERT_EQ(IMG_PageConvertToFormat(copy, IMG_PIXFMT_BGR24), 0);
    EXPECT_TRUE(ReadRaw(copy) == scaled);
    EXPECT_FALSE(IsLiveMetafile(theirs));
    IMG_PageDestroy(copy);
    // Converting and destroying the clone must not touch the original's metafile.
    EXPECT_TRUE(IsLiveMetafile(own));

    // Destroying the page deletes its metafile.
    IMG_PAGE gone = nullptr;
    // A removed page belongs to the caller, so the destroy call that follows is what ends its
    // metafile.
    ASSERT_EQ(IMG_ImageRemovePage(l, 0, &gone), 0);
    IMG_PageDestroy(gone);
    EXPECT_FALSE(IsLiveMetafile(own));
}

TEST(MetafileWindows, StampingPaintsOnlyWhatTheMetafileDraws) {
    using Stamp = IMG_RESULT (*)(IMG_PAGE, HENHMETAFILE, const RECT*, int32_t);
    auto stamp = Ordinal<Stamp>(IMG_ORD_PageStampMetafile);
    ASSERT_NE(stamp, nullptr);
    // The entry can be reached by its number alone: looking it up by name must find nothing.
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(L"vlmcore.dll"), "IMG_PageStampMetafile"), nullptr);
    // A red square covering the middle of the drawing's 16 x 16 bounds.
    HDC rec = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    SetPixel(rec, 0, 0, RGB(0, 0, 255));
    SetPixel(rec, 15, 15, RGB(0, 0, 255));
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // FillRect leaves out the right and bottom edges, so the square covers 4 to 11 both ways
    // within the 0 to 15 set by the dots.
    RECT square{4, 4, 12, 12};
    FillRect(rec, &square, red);
    DeleteObject(red);
    HENHMETAFILE h = CloseEnhMetaFile(rec);
    ASSERT_NE(h, nullptr);

    struct Case {
        uint32_t format;
        uint32_t colour;
    } cases[] = {{IMG_PIXFMT_BGR24, 0x808080}, {IMG_PIXFMT_BGRA32, 0x40808080}, {IMG_PIXFMT_GRAY8, 0x808080},
                 {IMG_PIXFMT_GRAYALPHA16, 0x40808080}, {IMG_PIXFMT_INDEXED1, 0xFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        PageHolder page(40, 30, c.format, c.colour);
        const Raw before = ReadRaw(page);
        const RECT area{5, 3, 21, 19};  // 16 x 16 at an odd bit offset
        // A 1-bit page takes the index GDI matches red with in its two-colour palette.
        RGBQUAD palette[256];
        // On input this is the room in the array. The call has to succeed for the formats without
        // a palette as well.
        uint32_t colours = 256;
        ASSERT_EQ(IMG_PageGetPalette(page, palette, &colours), 0);
        // The page's own palette is used, because the index that stands for red depends on it.
        // Pixel (x, y) of the page is compared with (x - 5, y - 3) here.
        const Raw mono = c.format == IMG_PIXFMT_INDEXED1 ? Played(h, 16, 16, 1, 0, palette) : Raw{};
        ASSERT_EQ(stamp(page, h, &area, 0), 0);
        const Raw after = ReadRaw(page);
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x) {
                // The frame GDI records maps the drawing's bounds onto the area to within a
                // pixel: the square's edges and the corner dots are left out of the checks.
                const bool inSquare = x >= 5 + 5 && x < 5 + 11 && y >= 3 + 5 && y < 3 + 11;
                const bool nearSquare = x >= 5 + 3 && x < 5 + 13 && y >= 3 + 3 && y < 3 + 13;
                const bool nearDot = (x <= 6 && y <= 4) || (x >= 19 && y >= 17);
                const bool inArea = x >= 5 && x < 21 && y >= 3 && y < 19;
                if (!inArea) {
                    ASSERT_EQ(after.Get(x, y), before.Get(x, y)) << x << "," << y;
                } else if (inSquare) {
                    uint32_t v = after.Get(x, y);
                    switch (c.format) {
                        case IMG_PIXFMT_BGR24: ASSERT_EQ(v, 0xFF0000u); break;  // B G R bytes
                        case IMG_PIXFMT_BGRA32: ASSERT_EQ(v, 0xFFFF0000u); break;
                        // Gray sections map red to the nearest level of the gray ramp.
                        case IMG_PIXFMT_GRAY8: ASSERT_LT(v, 0x80u); break;
                        // The high byte is alpha: a painted pixel becomes opaque although the page
                        // started at 0x40.
                        case IMG_PIXFMT_GRAYALPHA16: ASSERT_EQ(v >> 8, 0xFFu); ASSERT_LT(v & 0xFF, 0x80u); break;
                        default: ASSERT_EQ(v, mono.Get(x - 5, y - 3)); break;
                    }
                } else if (!nearSquare && !nearDot) {
                    // Inside the area but away from the drawing the page must keep its old pixels,
                    // alpha included, so stamping may not fill the rectangle.
                    ASSERT_EQ(after.Get(x, y), before.Get(x, y)) << x << "," << y;
                }
            }
    }
    // Checks, the centred square, and an area outside the page.
    PageHolder page(40, 30, IMG_PIXFMT_BGR24, 0x808080);
    const RECT outside{50, 50, 60, 60};
    EXPECT_EQ(stamp(page, h, &outside, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(stamp(nullptr, h, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(stamp(page, nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    // With no area and -1 the square takes the shorter side, 30, and starts at x = (40 - 30) / 2 =
    // 5. The red part therefore covers (20, 15), and x = 2 lies outside the square.
    ASSERT_EQ(stamp(page, h, nullptr, -1), 0);
    const Raw centred = ReadRaw(page);
    // A 30-pixel square in the middle: its red part runs from a quarter to three quarters.
    EXPECT_EQ(centred.Get(5 + 15, 15), 0xFF0000u);
    EXPECT_EQ(centred.Get(2, 15), 0x808080u);
    Loaded vector(EmfBytes(h));
    ASSERT_GE(vector.result, 0);
    EXPECT_EQ(stamp(vector.Page(0), h, nullptr, 0), IMG_E_INVALID_PAGE_FORMAT);
    // Stamping does not take the metafile over: one handle served all the calls above and is
    // deleted here by its owner.
    DeleteEnhMetaFile(h);
}

TEST(MetafileWindows, DamagedFilesLeaveNoMetafileOrMemoryBehind) {
    namespace mf = metafile_fixtures;
    // The vector is taken by value, so the file passed in is copied or moved and the damage stays
    // within the one entry. The same holds for lying.
    auto cut = [](std::vector<uint8_t> b, size_t less) {
        b.resize(b.size() - less);
        return b;
    };
    auto lying = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        mf::Put32(b, at, v);
        return b;
    };
    // 0x7FFFFFF0 is a multiple of 4, so that record is refused for its reach and not its
    // alignment. The WMF size counts words: 0x7FFFFFFF of them are 0xFFFFFFFE bytes.
    const std::vector<uint8_t> files[] = {
        cut(mf::Emf(0, 0, 99, 49), 4),
        lying(mf::Emf(0, 0, 99, 49), mf::kEmfHeaderSize + 4, 0x7FFFFFF0),
        mf::Emf(INT32_MIN, 0, INT32_MAX, 10),
        cut(mf::Wmf(100, 50), 2),
        lying(mf::Wmf(100, 50), 18, 0x7FFFFFFF),
        mf::Apm(10, 0, 10, 50),
    };
    // The count covers the whole process, so it is read after the input files are built and again
    // once each image in the loop is gone. A handle left by any refused load would raise it.
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    for (const auto& bytes : files) {
        LeakCheck leaks;
        Loaded l(bytes);
        EXPECT_EQ(l.result, IMG_E_XMF_UNKNOWN_DATA);
    }
    EXPECT_EQ(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore);
}

#endif  // _WIN32
