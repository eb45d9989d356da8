// test_clipboard.cpp: pages onto the clipboard as palettes, packed DIBs and bitmaps, and back by
// preference lists; clipboards that are empty, held by another window, or hold what no format
// module reads.
#include <cstring>
#include <thread>

#include "gdi_util.h"

namespace {

const uint32_t kFormats[] = {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8,
                             IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

// The bytes the clipboard holds in a memory format, or none.
std::vector<uint8_t> ClipboardBytes(UINT format) {
    std::vector<uint8_t> out;
    if (!OpenClipboard(nullptr)) return out;
    if (HGLOBAL block = GetClipboardData(format)) {
        const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
        if (p) out.assign(p, p + GlobalSize(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return out;
}

// Puts a memory block holding bytes on the clipboard in format (emptying it first).
void PutBytes(UINT format, const void* bytes, size_t size) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(GlobalLock(block), bytes, size);
    GlobalUnlock(block);
    EXPECT_NE(SetClipboardData(format, block), nullptr);
    CloseClipboard();
}

// A BMP file of a 2 x 2 24-bit picture, as a program would put one on the clipboard.
std::vector<uint8_t> BmpFile() {
    std::vector<uint8_t> file(14 + 40 + 16, 0);
    const uint32_t size = uint32_t(file.size()), offset = 54;
    file[0] = 'B', file[1] = 'M';
    std::memcpy(&file[2], &size, 4);
    std::memcpy(&file[10], &offset, 4);
    const BITMAPINFOHEADER h{40, 2, 2, 1, 24, BI_RGB, 16, 2835, 2835, 0, 0};
    std::memcpy(&file[14], &h, 40);
    const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};  // bottom row first
    std::memcpy(&file[54], rows, 16);
    return file;
}

void ExpectSamePixels(IMG_PAGE got, IMG_PAGE want, uint32_t mask) {
    uint32_t w = 0, h = 0, gw = 0, gh = 0;
    ASSERT_EQ(IMG_PageGetSize(want, &w, &h), 0);
    ASSERT_EQ(IMG_PageGetSize(got, &gw, &gh), 0);
    ASSERT_EQ(gw, w);
    ASSERT_EQ(gh, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(Pixel(got, x, y) & mask, Pixel(want, x, y) & mask) << x << "," << y;
}

}  // namespace

TEST(ClipboardCopy, PackedDibOfAThirtyTwoBitPage) {
    ClearedClipboard clear;
    NoGdiLeak leaks;
    PageHolder page;
    MakePaintedPage(page, 5, 3, IMG_PIXFMT_BGRA32, 3);
    const Raw raw = ReadRaw(page);
    const RECT rect{1, 0, 5, 2};
    ASSERT_EQ(IMG_PageCopyToClipboard(page, IMG_CLIP_DIB | IMG_CLIP_EMPTY_FIRST, &rect), 0);
    const std::vector<uint8_t> dib = ClipboardBytes(CF_DIB);
    ASSERT_GE(dib.size(), 52u + 4 * 4 * 2);
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    EXPECT_EQ(h.biWidth, 4);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biBitCount, 32);
    EXPECT_EQ(h.biCompression, DWORD(BI_BITFIELDS));
    EXPECT_EQ(h.biXPelsPerMeter, 2835);  // 72 dots per inch when the page names none
    const uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
    EXPECT_EQ(std::memcmp(dib.data() + 40, masks, 12), 0);
    // Rows bottom-up from byte 52.
    for (uint32_t y = 0; y < 2; ++y)
        EXPECT_EQ(std::memcmp(dib.data() + 52 + (1 - y) * 16, raw.Row(y) + 4, 16), 0) << y;
    EXPECT_TRUE(ReadRaw(page) == raw);
}

TEST(ClipboardCopy, GrayAlphaAsEightBitGrayAndResolution) {
    ClearedClipboard clear;
    PageHolder page;
    MakePaintedPage(page, 3, 2, IMG_PIXFMT_GRAYALPHA16, 4);
    ASSERT_EQ(IMG_PageSetDPI(page, 300, 150), 0);
    ASSERT_EQ(IMG_PageCopyToClipboard(page, IMG_CLIP_DIB | IMG_CLIP_EMPTY_FIRST, nullptr), 0);
    const std::vector<uint8_t> dib = ClipboardBytes(CF_DIB);
    ASSERT_GE(dib.size(), 40u + 1024 + 8);
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, 256u);
    EXPECT_EQ(h.biXPelsPerMeter, MulDiv(300, 10000, 254));
    EXPECT_EQ(h.biYPelsPerMeter, MulDiv(150, 10000, 254));
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(dib[40 + 4 * i + 1], i);
    const Raw raw = ReadRaw(page);
    EXPECT_EQ(dib[40 + 1024 + 4], raw.Row(0)[0]);  // the top row is the second in the block
    // The resolution comes back with the page.
    PageHolder back;
    ASSERT_EQ(IMG_PageCreateFromClipboard(&back.page, nullptr, nullptr), 0);
    uint32_t x = 0, y = 0;
    EXPECT_EQ(IMG_PageGetDPI(back, &x, &y), 0);
    EXPECT_EQ(x, 300u);
    EXPECT_EQ(y, 150u);
}

TEST(ClipboardRoundTrip, EveryFormatAsDibAndAsBitmap) {
    ClearedClipboard clear;
    for (uint32_t format : kFormats)
        for (uint32_t how : {uint32_t(CF_DIB), uint32_t(CF_BITMAP)}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " clipboard format " << how);
            NoGdiLeak leaks;
            PageHolder page;
            MakePaintedPage(page, 9, 5, format, 20 + format);
            // Opaque, so that the bitmap's pixels (alpha mixed in) are the page's colours.
            if ((format == IMG_PIXFMT_BGRA32 || format == IMG_PIXFMT_GRAYALPHA16) && how == CF_BITMAP) {
                ASSERT_EQ(IMG_PageFillChannel(page, nullptr, 3, 255), 0);
            }
            const uint32_t flags = (how == CF_DIB ? IMG_CLIP_DIB : IMG_CLIP_BITMAP) | IMG_CLIP_PALETTE | IMG_CLIP_EMPTY_FIRST;
            ASSERT_EQ(IMG_PageCopyToClipboard(page, flags, nullptr), 0);
            uint32_t list[1] = {how}, count = 1;
            PageHolder back;
            ASSERT_EQ(IMG_PageCreateFromClipboard(&back.page, list, &count), 0);
            EXPECT_EQ(count, 0u);
            // A bitmap shows pixels with their alpha mixed in; the DIB keeps them as they are.
            ExpectSamePixels(back, page, how == CF_DIB && format == IMG_PIXFMT_BGRA32 ? 0xFFFFFFFF : 0xFFFFFF);
            ClearedClipboard::Clear();
        }
}

TEST(ClipboardCopy, PaletteOfIndexedPages) {
    ClearedClipboard clear;
    PageHolder page;
    MakePaintedPage(page, 4, 4, IMG_PIXFMT_INDEXED8, 6);
    ASSERT_EQ(IMG_PageCopyToClipboard(page, IMG_CLIP_PALETTE | IMG_CLIP_EMPTY_FIRST, nullptr), 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HPALETTE palette = static_cast<HPALETTE>(GetClipboardData(CF_PALETTE));
    ASSERT_NE(palette, nullptr);
    PALETTEENTRY entries[256];
    EXPECT_EQ(GetPaletteEntries(palette, 0, 256, entries), 256u);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    CloseClipboard();
    RGBQUAD want[256];
    uint32_t count = 256;
    ASSERT_EQ(IMG_PageGetPalette(page, want, &count), 0);
    for (uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(entries[i].peRed, want[i].rgbRed) << i;
        ASSERT_EQ(entries[i].peBlue, want[i].rgbBlue) << i;
    }
}

TEST(ClipboardCreate, PreferenceLists) {
    ClearedClipboard clear;
    NoGdiLeak leaks;
    PageHolder dibPage(3, 3, IMG_PIXFMT_BGR24, 0x0000FF), bitmapPage(3, 3, IMG_PIXFMT_BGR24, 0x00FF00);
    ASSERT_EQ(IMG_PageCopyToClipboard(dibPage, IMG_CLIP_DIB | IMG_CLIP_EMPTY_FIRST, nullptr), 0);
    ASSERT_EQ(IMG_PageCopyToClipboard(bitmapPage, IMG_CLIP_BITMAP, nullptr), 0);
    {
        PageHolder page;
        ASSERT_EQ(IMG_PageCreateFromClipboard(&page.page, nullptr, nullptr), 0);
        EXPECT_EQ(Pixel(page, 1, 1) & 0xFFFFFF, 0x0000FFu) << "the default list takes the DIB first";
    }
    {
        const uint32_t list[] = {CF_ENHMETAFILE, CF_BITMAP, CF_DIB};
        uint32_t count = 3;
        PageHolder page;
        ASSERT_EQ(IMG_PageCreateFromClipboard(&page.page, list, &count), 0);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(Pixel(page, 1, 1) & 0xFFFFFF, 0x00FF00u);
    }
    ASSERT_EQ(IMG_PageCopyToClipboard(dibPage, IMG_CLIP_DIB | IMG_CLIP_EMPTY_FIRST, nullptr), 0);
    {
        const uint32_t list[] = {CF_ENHMETAFILE, CF_DIB};
        uint32_t count = 2;
        PageHolder page;
        ASSERT_EQ(IMG_PageCreateFromClipboard(&page.page, list, &count), 0);
        EXPECT_EQ(count, 1u);
    }
    {
        // A list of formats none of which is there, or none of which is read at all (a DIB
        // on the clipboard brings a bitmap with it).
        const uint32_t list[] = {CF_ENHMETAFILE, 5, 77};
        uint32_t count = 3;
        IMG_PAGE page = reinterpret_cast<IMG_PAGE>(uintptr_t(1));
        EXPECT_EQ(IMG_PageCreateFromClipboard(&page, list, &count), IMG_E_UNKNOWN_DATA);
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(count, 3u);
    }
    EXPECT_EQ(IMG_PageCreateFromClipboard(nullptr, nullptr, nullptr), IMG_E_INVALID_ARG);
}

TEST(ClipboardCreate, EmptyOrHoldingWhatNoModuleReads) {
    ClearedClipboard clear;
    NoGdiLeak leaks;
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateFromClipboard(&page, nullptr, nullptr), IMG_E_UNKNOWN_DATA);
    EXPECT_EQ(page, nullptr);

    const UINT own = RegisterClipboardFormatW(L"vlmcore test data");
    const char text[] = "not a picture";
    PutBytes(own, text, sizeof text);
    EXPECT_EQ(IMG_PageCreateFromClipboard(&page, nullptr, nullptr), IMG_E_UNKNOWN_DATA);
    // File data goes to the format registry: bytes no format knows, and a BMP file with its
    // header broken, are refused as loading them from memory refuses them.
    PutBytes(CF_TIFF, text, sizeof text);
    EXPECT_EQ(IMG_PageCreateFromClipboard(&page, nullptr, nullptr), IMG_E_UNKNOWN_DATA);
    std::vector<uint8_t> bmp = BmpFile();
    std::vector<uint8_t> broken = bmp;
    broken[14 + 14] = 7;  // 7 bits per pixel
    PutBytes(CF_TIFF, broken.data(), broken.size());
    ImageHolder direct;
    const IMG_RESULT refusal = IMG_ImageLoadFromMemory(direct, broken.data(), uint32_t(broken.size()));
    ASSERT_LT(refusal, 0);
    EXPECT_EQ(IMG_PageCreateFromClipboard(&page, nullptr, nullptr), refusal);
    EXPECT_EQ(page, nullptr);
    // A BMP file is read by the BMP module.
    PutBytes(CF_TIFF, bmp.data(), bmp.size());
    PageHolder loaded;
    ASSERT_EQ(IMG_PageCreateFromClipboard(&loaded.page, nullptr, nullptr), 0);
    EXPECT_EQ(Pixel(loaded, 0, 1) & 0xFFFFFF, 0x010203u);
    EXPECT_EQ(Pixel(loaded, 1, 0) & 0xFFFFFF, 0x0A0B0Cu);
    // A packed DIB of a depth no reader has.
    BITMAPINFOHEADER h{40, 2, 2, 1, 7, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<uint8_t> dib(sizeof h + 64, 0);
    std::memcpy(dib.data(), &h, sizeof h);
    PutBytes(CF_DIB, dib.data(), dib.size());
    EXPECT_EQ(IMG_PageCreateFromClipboard(&page, nullptr, nullptr), IMG_E_UNKNOWN_DATA);
    EXPECT_EQ(page, nullptr);
}

TEST(ClipboardCreate, TopDownDibs) {
    ClearedClipboard clear;
    BITMAPINFOHEADER h{40, 2, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<uint8_t> dib(sizeof h + 16, 0);
    std::memcpy(dib.data(), &h, sizeof h);
    const uint8_t rows[16] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};  // top row first
    std::memcpy(dib.data() + 40, rows, 16);
    PutBytes(CF_DIB, dib.data(), dib.size());
    PageHolder page;
    ASSERT_EQ(IMG_PageCreateFromClipboard(&page.page, nullptr, nullptr), 0);
    EXPECT_EQ(Pixel(page, 0, 0) & 0xFFFFFF, 0x010203u);
    EXPECT_EQ(Pixel(page, 1, 1) & 0xFFFFFF, 0x0A0B0Cu);
}

TEST(Clipboard, HeldOpenByAnotherWindow) {
    ClearedClipboard clear;
    PageHolder page(2, 2, IMG_PIXFMT_BGR24, 0);
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr), done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HWND window = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
        const BOOL held = OpenClipboard(window);
        SetEvent(opened);
        WaitForSingleObject(done, 10000);
        if (held) CloseClipboard();
        DestroyWindow(window);
    });
    WaitForSingleObject(opened, 10000);
    const IMG_RESULT copied = IMG_PageCopyToClipboard(page, IMG_CLIP_DIB, nullptr);
    IMG_PAGE made = reinterpret_cast<IMG_PAGE>(uintptr_t(1));
    const IMG_RESULT created = IMG_PageCreateFromClipboard(&made, nullptr, nullptr);
    SetEvent(done);
    holder.join();
    CloseHandle(opened);
    CloseHandle(done);
    // The system's refusal, wrapped.
    EXPECT_LT(copied, 0);
    EXPECT_EQ(uint32_t(copied) & 0xFFFF0000u, 0x83F40000u);
    EXPECT_LT(created, 0);
    EXPECT_EQ(uint32_t(created) & 0xFFFF0000u, 0x83F40000u);
    EXPECT_EQ(made, nullptr);
}
