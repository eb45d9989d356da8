// test_save.cpp: the save pipeline through the BMP writer: round trips for every image type,
// the bytes of headers and run-length data, the statuses of bad pages, streams and paths, and
// the file a failed save must not leave behind.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "formats_test_util.h"
#include "memory_shortage.h"

namespace {

constexpr uint32_t kBmp = IMG_FOURCC('B', 'M', 'P', ' ');
constexpr uint32_t kComp = IMG_FOURCC('C', 'O', 'M', 'P');
constexpr uint32_t kGray = IMG_FOURCC('G', 'R', 'A', 'Y');

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16At(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// A page of the format whose pixel (x, y) gets colour(x, y), set through the interface.
template <class Colour>
IMG_PAGE MakePage(uint32_t w, uint32_t h, uint32_t format, Colour colour) {
    IMG_PAGE page = nullptr;
    // Indexed pages grow their palette with the colours they are given.
    const uint32_t flags = format == IMG_PIXFMT_INDEXED8 ? IMG_COLOR_APPEND
                           : format == IMG_PIXFMT_GRAYALPHA16 || format == IMG_PIXFMT_BGRA32 ? IMG_COLOR_ALPHA
                                                                                               : IMG_COLOR_NEAREST;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) EXPECT_GE(IMG_PageSetPixel(page, x, y, colour(x, y), flags), 0);
    return page;
}

// An image holding one page marked for BMP with the given image type.
struct SaveImage : ImageHolder {
    explicit SaveImage(IMG_PAGE page, uint32_t type = 0) {
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, kBmp), 0);
        if (type) {
            EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, type), 0);
        }
        EXPECT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
    }
};

// Saves into a memory stream; the bytes written, or empty with *status set on failure.
std::vector<uint8_t> SaveToMemory(IMG_IMAGE image, IMG_RESULT* status = nullptr, size_t room = 1 << 22) {
    std::vector<uint8_t> buffer(room);
    DFixedMemoryBlock stream;
    EXPECT_GE(stream.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    EXPECT_GE(stream.SetNewSize(0), 0);
    IMG_RESULT r = IMG_ImageSaveToDSIO(image, &stream);
    if (status) *status = r;
    else EXPECT_GE(r, 0);
    if (r < 0) return {};
    buffer.resize(size_t(stream.GetDataSize()));
    return buffer;
}

uint32_t Rgb(uint32_t x, uint32_t y) { return ((x * 40 + 7) & 0xFF) | ((y * 60 + 3) & 0xFF) << 8 | (((x + y) * 25) & 0xFF) << 16; }

// The colours only: the top byte is an index, alpha, or 255 for pages without alpha.
uint32_t Colour(IMG_PAGE page, uint32_t x, uint32_t y) { return Pixel(page, x, y) & 0xFFFFFF; }

void ExpectSamePixels(IMG_PAGE a, IMG_PAGE b) {
    uint32_t w = 0, h = 0, w2 = 0, h2 = 0;
    ASSERT_EQ(IMG_PageGetSize(a, &w, &h), 0);
    ASSERT_EQ(IMG_PageGetSize(b, &w2, &h2), 0);
    ASSERT_EQ(w, w2);
    ASSERT_EQ(h, h2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            ASSERT_EQ(Colour(a, x, y), Colour(b, x, y)) << x << "," << y;
}

TEST(Save, EveryImageTypeReadsBackAsItsPage) {
    struct Case {
        const char* name;
        uint32_t format, type, comp, loadedFormat;
    };
    const Case cases[] = {
        {"24-bit as 24", IMG_PIXFMT_BGR24, 16, 0, IMG_PIXFMT_BGR24},
        {"32-bit as 32", IMG_PIXFMT_BGRA32, 21, 0, IMG_PIXFMT_BGRA32},
        {"8-bit as 8", IMG_PIXFMT_INDEXED8, 9, 1, IMG_PIXFMT_INDEXED8},
        {"8-bit as RLE8", IMG_PIXFMT_INDEXED8, 9, 32773, IMG_PIXFMT_INDEXED8},
        {"8-bit as 4", IMG_PIXFMT_INDEXED8, 5, 1, IMG_PIXFMT_INDEXED8},
        {"8-bit as RLE4", IMG_PIXFMT_INDEXED8, 5, 32773, IMG_PIXFMT_INDEXED8},
        {"1-bit as 1", IMG_PIXFMT_INDEXED1, 2, 0, IMG_PIXFMT_INDEXED1},
        {"gray as 8", IMG_PIXFMT_GRAY8, 9, 1, IMG_PIXFMT_INDEXED8},
        {"gray+alpha as 32", IMG_PIXFMT_GRAYALPHA16, 21, 0, IMG_PIXFMT_BGRA32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Few colours, so that indexed types hold them all; odd sizes test padding and nibbles.
        auto colour = [&](uint32_t x, uint32_t y) -> uint32_t {
            if (c.format == IMG_PIXFMT_INDEXED1) return (x + y) % 3 ? 0xFFFFFFu : 0;
            if (c.format == IMG_PIXFMT_GRAY8 || c.format == IMG_PIXFMT_GRAYALPHA16) return ((x * 37 + y * 11) & 0xFF) * 0x010101u;
            if (c.format == IMG_PIXFMT_INDEXED8) return ((x / 3 + y) % 7) * 0x203040u;
            return Rgb(x, y);
        };
        IMG_PAGE page = MakePage(7, 5, c.format, colour);
        SaveImage image(page, c.type);
        if (c.comp) {
            EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kComp, c.comp), 0);
        }
        Loaded back(SaveToMemory(image));
        ASSERT_EQ(back.result, 0);
        uint32_t format = 0;
        EXPECT_EQ(IMG_PageGetFormat(back.Page(0), &format), 0);
        EXPECT_EQ(format, c.loadedFormat);
        // Gray pages read back through a palette or 32-bit pixels: colours are compared.
        ExpectSamePixels(page, back.Page(0));
    }
}

TEST(Save, GrayAndSixteenBitTypesStoreWhatTheyPromise) {
    // 24-bit stored gray: every pixel comes back as its luminance.
    {
        IMG_PAGE page = MakePage(3, 2, IMG_PIXFMT_BGR24, [](uint32_t x, uint32_t) { return 30u | 20u << 8 | 10u << 16 | x; });
        SaveImage image(page, 16);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kGray, 1), 0);
        std::vector<uint8_t> file = SaveToMemory(image);
        EXPECT_EQ(U16At(file, 28), 24);
        Loaded back(file);
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(Colour(back.Page(0), 0, 0), 0x151515u);  // (306*30 + 601*20 + 117*10) >> 10 = 21
    }
    // 5-6-5: compression 3, the masks after the header, data at 66; 0 and 255 survive exactly.
    {
        IMG_PAGE page = MakePage(2, 1, IMG_PIXFMT_BGR24, [](uint32_t x, uint32_t) { return x ? 0xFFFFFFu : 0x00FF00u; });
        SaveImage image(page, 20);
        std::vector<uint8_t> file = SaveToMemory(image);
        ASSERT_EQ(file.size(), 66u + 4);
        EXPECT_EQ(U32At(file, 10), 66u);
        EXPECT_EQ(U32At(file, 30), 3u);
        EXPECT_EQ(U32At(file, 54), 0xF800u);
        EXPECT_EQ(U32At(file, 58), 0x07E0u);
        EXPECT_EQ(U32At(file, 62), 0x001Fu);
        EXPECT_EQ(U16At(file, 66), 0x07E0u);
        EXPECT_EQ(U16At(file, 68), 0xFFFFu);
        Loaded back(file);
        ASSERT_EQ(back.result, 0);
        EXPECT_EQ(Colour(back.Page(0), 0, 0), 0x00FF00u);
        EXPECT_EQ(Colour(back.Page(0), 1, 0), 0xFFFFFFu);
    }
    // 5-5-5 from 24-bit: the level of 128 is 31 * 128 / 255 = 15 in every channel.
    {
        IMG_PAGE page = MakePage(1, 1, IMG_PIXFMT_BGR24, [](uint32_t, uint32_t) { return 0x808080u; });
        SaveImage image(page, 19);
        std::vector<uint8_t> file = SaveToMemory(image);
        EXPECT_EQ(U32At(file, 30), 0u);
        EXPECT_EQ(U16At(file, 54), 15 | 15 << 5 | 15 << 10);
    }
}

TEST(Save, HeadersStrideDpiAndRunLengthSizes) {
    auto five = [](uint32_t x, uint32_t y) { return ((x + y) % 3) * 0x404040u; };
    {
        IMG_PAGE page = MakePage(5, 3, IMG_PIXFMT_INDEXED8, five);
        SaveImage image(page, 5);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kComp, 1), 0);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_DPIX, 300), 0);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_DPIY, 150), 0);
        std::vector<uint8_t> file = SaveToMemory(image);
        ASSERT_EQ(file.size(), 54u + 64 + 3 * 4);  // 16 palette entries, rows of 4 bytes
        EXPECT_EQ(U32At(file, 2), file.size());
        EXPECT_EQ(U32At(file, 10), 54u + 64);
        EXPECT_EQ(U32At(file, 18), 5u);
        EXPECT_EQ(U32At(file, 22), 3u);
        EXPECT_EQ(U16At(file, 28), 4);
        EXPECT_EQ(U32At(file, 30), 0u);
        EXPECT_EQ(U32At(file, 38), 11811u);
        EXPECT_EQ(U32At(file, 42), 5906u);  // 5905.5 rounded half up
        EXPECT_EQ(U32At(file, 46), 16u);
    }
    {
        IMG_PAGE page = MakePage(5, 3, IMG_PIXFMT_INDEXED8, five);
        SaveImage image(page, 5);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kComp, 32773), 0);
        std::vector<uint8_t> file = SaveToMemory(image);
        EXPECT_EQ(U32At(file, 30), 2u);
        EXPECT_EQ(U32At(file, 2), file.size());
        EXPECT_EQ(U32At(file, 34), file.size() - (54 + 64));
        EXPECT_EQ(file[file.size() - 2], 0);
        EXPECT_EQ(file[file.size() - 1], 1);
        // The default resolution of the save description: 96 dpi.
        EXPECT_EQ(U32At(file, 38), 3780u);
    }
    // 300 equal pixels in RLE8: (255, i), (45, i), end of line, end of bitmap.
    {
        IMG_PAGE page = MakePage(300, 1, IMG_PIXFMT_INDEXED8, [](uint32_t, uint32_t) { return 0x102030u; });
        SaveImage image(page, 9);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kComp, 32773), 0);
        std::vector<uint8_t> file = SaveToMemory(image);
        const size_t at = U32At(file, 10);
        ASSERT_EQ(file.size(), at + 8);
        const uint8_t i = file[at + 1];
        EXPECT_EQ(std::vector<uint8_t>(file.begin() + long(at), file.end()),
                  (std::vector<uint8_t>{255, i, 45, i, 0, 0, 0, 1}));
        EXPECT_EQ(U32At(file, 54 + 4 * i), 0x302010u);  // B, G, R, 0
    }
}

TEST(Save, RowsSpanningSeveralBlocksKeepTheirOrder) {
    // Rows are written in blocks of about 256 KiB, filled from their end: pages of several
    // blocks, the last one partial, must read back row for row.
    struct Case {
        uint32_t w, h, format, type;
    };
    for (const Case& c : {Case{3000, 40, IMG_PIXFMT_BGR24, 16}, Case{1000, 600, IMG_PIXFMT_INDEXED8, 5}}) {
        SCOPED_TRACE(c.type);
        auto colour = [&](uint32_t x, uint32_t y) {
            return c.format == IMG_PIXFMT_INDEXED8 ? ((x / 100 + y / 7) % 16) * 0x0F0F0Fu : (x & 0xFF) | (y & 0xFF) << 8 | (x >> 8) << 16;
        };
        IMG_PAGE page = MakePage(c.w, c.h, c.format, colour);
        SaveImage image(page, c.type);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kComp, 1), 0);
        Loaded back(SaveToMemory(image));
        ASSERT_EQ(back.result, 0);
        ExpectSamePixels(page, back.Page(0));
    }
}

TEST(Save, MonoTypeMapsToBlackAndWhite) {
    IMG_PAGE page = MakePage(9, 2, IMG_PIXFMT_BGR24, [](uint32_t x, uint32_t) { return x < 4 ? 0x101010u : 0xF0F0F0u; });
    SaveImage image(page, 1);
    EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_FOURCC('D', 'I', 'T', 'H'), 0), 0);
    std::vector<uint8_t> file = SaveToMemory(image);
    EXPECT_EQ(U32At(file, 54), 0u);
    EXPECT_EQ(U32At(file, 58), 0xFFFFFFu);
    Loaded back(file);
    ASSERT_EQ(back.result, 0);
    EXPECT_EQ(Colour(back.Page(0), 0, 0), 0u);
    EXPECT_EQ(Colour(back.Page(0), 8, 1), 0xFFFFFFu);
}

TEST(Save, PagesAreLeftAsTheyWere) {
    IMG_PAGE page = MakePage(4, 4, IMG_PIXFMT_BGR24, Rgb);
    SaveImage image(page, 9);
    uint32_t count = 0;
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
    SaveToMemory(image);
    uint32_t format = 0, after = 0;
    EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
    EXPECT_EQ(format, IMG_PIXFMT_BGR24);
    EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &after), 0);
    EXPECT_EQ(after, count);  // the defaults went into the copy
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(Colour(page, x, y), Rgb(x, y));
}

TEST(Save, OnlyTheFirstPageOfASinglePageFormatIsExamined) {
    IMG_PAGE first = MakePage(2, 2, IMG_PIXFMT_BGR24, Rgb);
    SaveImage image(first, 16);
    IMG_PAGE second = MakePage(3, 3, IMG_PIXFMT_BGR24, Rgb);
    EXPECT_EQ(IMG_PageSetFormatLongParameter(second, IMG_PARAM_FMT, IMG_FOURCC('X', 'X', 'X', 'X')), 0);
    EXPECT_EQ(IMG_ImageInsertPage(image, -1, second), 0);
    Loaded back(SaveToMemory(image));
    ASSERT_EQ(back.result, 0);
    EXPECT_EQ(back.Count(), 1u);
    ExpectSamePixels(first, back.Page(0));
}

TEST(Save, BadPagesAreRefusedBeforeAnythingIsWritten) {
    LeakCheck leaks;
    {
        ImageHolder empty;
        IMG_RESULT r = 0;
        SaveToMemory(empty, &r);
        EXPECT_EQ(r, IMG_E_INVALID_ARG);
        EXPECT_EQ(IMG_ImageSaveToDSIO(nullptr, nullptr), IMG_E_INVALID_ARG);
    }
    struct Case {
        const char* name;
        uint32_t fmtType;  // 0: no 'FMT '; 1: a string; else the id
        IMG_RESULT want;
    };
    const Case cases[] = {
        {"no FMT", 0, IMG_E_UNSUPPORTED_PARAM},
        {"FMT of another type", 1, IMG_E_UNSUPPORTED_PARAM},
        {"unknown format", IMG_FOURCC('N', 'O', 'N', 'E'), IMG_E_UNSUPPORTED_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHolder image;
        IMG_PAGE page = MakePage(2, 2, IMG_PIXFMT_BGR24, Rgb);
        if (c.fmtType == 1) {
            EXPECT_EQ(IMG_PageSetFormatStringParameterW(page, IMG_PARAM_FMT, WTEXT("BMP ")), 0);
        } else if (c.fmtType) {
            EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, c.fmtType), 0);
        }
        EXPECT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
        IMG_RESULT r = 0;
        SaveToMemory(image, &r);
        EXPECT_EQ(r, c.want);
    }
    // A page loaded lazily and never decoded.
    {
        IMG_PAGE page = MakePage(2, 2, IMG_PIXFMT_BGR24, Rgb);
        SaveImage source(page, 16);
        std::vector<uint8_t> file = SaveToMemory(source);
        ImageHolder lazy;
        auto* block = new DFixedMemoryBlock();
        ASSERT_GE(block->Create(file.data(), file.size(), DSIO_ACCESS_READ), 0);
        ASSERT_GE(IMG_ImageLoadFromDSIO(lazy, block, IMG_LOAD_DEFERRED), 0);
        IMG_RESULT r = 0;
        SaveToMemory(lazy, &r);
        EXPECT_EQ(r, IMG_E_PAGE_NOT_DECODED);
    }
}

// A memory stream whose writes fail after a number of successful ones: a full disk.
class FullDisk : public DFixedMemoryBlock {
public:
    int writesLeft = 0;
    int64_t Write(const void* buffer, uint64_t size) override {
        if (writesLeft-- <= 0) return DSIO_ERROR(WrapWin32Error(112));  // no space left
        return DFixedMemoryBlock::Write(buffer, size);
    }
};

TEST(Save, StreamFailuresAndCancellationEndTheSave) {
    LeakCheck leaks;
    IMG_PAGE page = MakePage(6, 6, IMG_PIXFMT_BGR24, Rgb);
    SaveImage image(page, 16);
    // Too small a stream: setting its size fails.
    IMG_RESULT r = 0;
    SaveToMemory(image, &r, 100);
    EXPECT_EQ(r, IMG_E_BUFFER_TOO_SMALL);
    // Writes failing at the header, at the first block of rows and at the last one (rows go
    // out in blocks of about 256 KiB: this page has two).
    {
        IMG_PAGE wide = MakePage(3000, 40, IMG_PIXFMT_BGR24, [](uint32_t x, uint32_t y) { return x ^ y; });
        SaveImage big(wide, 16);
        for (int ok : {0, 1, 2}) {
            SCOPED_TRACE(ok);
            std::vector<uint8_t> buffer(1 << 20);
            FullDisk disk;
            ASSERT_GE(disk.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
            disk.writesLeft = ok;
            EXPECT_EQ(IMG_ImageSaveToDSIO(big, &disk), WrapWin32Error(112));
        }
    }
    // A stop request while the rows are written.
    int ticks = 0;
    auto stop = [](uint32_t event, uint32_t, int64_t user) -> int32_t {
        int* n = reinterpret_cast<int*>(intptr_t(user));
        return event == IMG_EVENT_PROGRESS && ++*n > 3 ? 0 : 1;
    };
    EXPECT_EQ(IMG_PageSetCallback(page, stop, int64_t(intptr_t(&ticks))), 0);
    SaveToMemory(image, &r);
    EXPECT_EQ(r, IMG_E_BMP_CANCELLED);
    EXPECT_EQ(IMG_PageSetCallback(page, nullptr, 0), 0);
    ExpectSamePixels(page, page);
}

TEST(Save, AllocationFailuresLeakNothing) {
    for (uint32_t type : {16u, 9u, 5u, 20u}) {
        IMG_PAGE page = MakePage(9, 4, IMG_PIXFMT_BGR24, Rgb);
        SaveImage image(page, type);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, kComp, 32773), 0);
        SCOPED_TRACE(type);
        ShortageOptions options;
        options.statuses = {IMG_E_OUT_OF_MEMORY, IMG_E_BMP_OUT_OF_MEMORY};
        for (AllocationFailures runs(options); runs.Next();) {
            LeakCheck leaks;
            std::vector<uint8_t> buffer(8192);
            DFixedMemoryBlock stream;
            ASSERT_GE(stream.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
            runs.Run([&] { return IMG_ImageSaveToDSIO(image, &stream); });
        }
        for (uint32_t y = 0; y < 4; ++y)
            for (uint32_t x = 0; x < 9; ++x) ASSERT_EQ(Colour(page, x, y), Rgb(x, y));
    }
}

// Hosts read a save's outcome back as the image's last status (IMG_ImageRemovePage answers it),
// so every way a save ends, shortage at each allocation included, leaves its result there.
TEST(Save, EveryOutcomeIsAlsoTheImagesLastStatus) {
    IMG_PAGE page = MakePage(5, 3, IMG_PIXFMT_BGR24, Rgb);
    SaveImage image(page, 9);
    auto lastStatus = [&] {
        IMG_PAGE removed = nullptr;
        IMG_RESULT last = IMG_ImageRemovePage(image, 0, &removed);
        EXPECT_EQ(IMG_ImageInsertPage(image, -1, removed), 0);
        return last;
    };
    for (int64_t k = 0;; ++k) {
        ASSERT_LT(k, 200) << "the save never gets past its allocations";
        LeakCheck leaks;
        std::vector<uint8_t> buffer(8192);
        DFixedMemoryBlock stream;
        ASSERT_GE(stream.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
        const int64_t failedBefore = MKDebugFailAfter(k);
        IMG_RESULT r = IMG_ImageSaveToDSIO(image, &stream);
        const bool reached = MKDebugFailAfter(-1) > failedBefore;
        EXPECT_EQ(lastStatus(), r) << "allocation " << k;
        if (!reached) {
            EXPECT_EQ(r, 0);
            break;
        }
    }
    // A file that cannot be made, and pages no format claims.
    EXPECT_LT(IMG_ImageSaveToFileA(image, "no-such-folder/deeper/a.bmp", IMG_CREATE_ALWAYS), 0);
    EXPECT_LT(lastStatus(), 0);
    EXPECT_EQ(IMG_PageClearFormatParams(page), 0);
    std::vector<uint8_t> buffer(64);
    DFixedMemoryBlock stream;
    ASSERT_GE(stream.Create(buffer.data(), buffer.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
    EXPECT_EQ(IMG_ImageSaveToDSIO(image, &stream), IMG_E_UNSUPPORTED_PARAM);
    EXPECT_EQ(lastStatus(), IMG_E_UNSUPPORTED_PARAM);
}

class SaveFiles : public ::testing::Test {
protected:
    TempFolder folder;
    std::filesystem::path Path(const char* name) { return std::filesystem::path(folder.path) / name; }
};

TEST_F(SaveFiles, CreationModesAndRemovalOfFailedNewFiles) {
    IMG_PAGE page = MakePage(3, 3, IMG_PIXFMT_BGR24, Rgb);
    SaveImage image(page, 16);
    const auto path = Path("a.bmp");
    EXPECT_EQ(IMG_ImageSaveToFileA(image, path.string().c_str(), IMG_CREATE_NEW), 0);
    Loaded back([&] {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_EQ(back.result, 0);
    ExpectSamePixels(page, back.Page(0));
    const auto size = std::filesystem::file_size(path);
    // A new file only: the existing one stays as it is.
    EXPECT_LT(IMG_ImageSaveToFileW(image, Wide(path).c_str(), IMG_CREATE_NEW), 0);
    EXPECT_EQ(std::filesystem::file_size(path), size);
    EXPECT_EQ(IMG_ImageSaveToFileW(image, Wide(path).c_str(), IMG_CREATE_ALWAYS), 0);
    // Cancelled while writing a file the call created: the file goes again.
    auto stop = [](uint32_t event, uint32_t, int64_t) -> int32_t { return event == IMG_EVENT_PROGRESS ? 0 : 1; };
    EXPECT_EQ(IMG_PageSetCallback(page, stop, 0), 0);
    const auto fresh = Path("b.bmp");
    EXPECT_EQ(IMG_ImageSaveToFileW(image, Wide(fresh).c_str(), IMG_CREATE_NEW), IMG_E_BMP_CANCELLED);
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // With another creation mode the partly written file remains.
    EXPECT_EQ(IMG_ImageSaveToFileW(image, Wide(fresh).c_str(), IMG_CREATE_ALWAYS), IMG_E_BMP_CANCELLED);
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_EQ(IMG_PageSetCallback(page, nullptr, 0), 0);
    // Unwritable paths, and pages refused before the file is touched.
    EXPECT_LT(IMG_ImageSaveToFileA(image, (folder.path + "/no/such/folder.bmp").c_str(), IMG_CREATE_ALWAYS), 0);
    EXPECT_EQ(IMG_ImageSaveToFileA(image, nullptr, IMG_CREATE_ALWAYS), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('N', 'O', 'N', 'E')), 0);
    const auto refused = Path("c.bmp");
    EXPECT_EQ(IMG_ImageSaveToFileW(image, Wide(refused).c_str(), IMG_CREATE_ALWAYS), IMG_E_UNSUPPORTED_PARAM);
    EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST_F(SaveFiles, InsertDeleteAndMoveFollowTheFilesFormat) {
    IMG_PAGE page = MakePage(3, 2, IMG_PIXFMT_BGR24, Rgb);
    SaveImage image(page, 16);
    // An empty file receives a normal save in the pages' own format.
    const auto path = Path("insert.bmp");
    std::ofstream(path).close();
    EXPECT_EQ(IMG_ImageInsertPagesToFileW(image, Wide(path).c_str(), 0), 0);
    EXPECT_GT(std::filesystem::file_size(path), 54u);
    // BMP has no InsertPages, DeletePages or MovePages.
    EXPECT_EQ(IMG_ImageInsertPagesToFileA(image, path.string().c_str(), 0), IMG_E_NOT_SUPPORTED);
    EXPECT_EQ(IMG_ImageDeletePagesInFileW(Wide(path).c_str(), 0, 1, nullptr, 0), IMG_E_NOT_SUPPORTED);
    EXPECT_EQ(IMG_ImageMovePagesInFileA(path.string().c_str(), 0, 1, 0, nullptr, 0), IMG_E_NOT_SUPPORTED);
    const auto empty = Path("empty.bin");
    std::ofstream(empty).close();
    EXPECT_EQ(IMG_ImageDeletePagesInFileA(empty.string().c_str(), 0, 1, nullptr, 0), IMG_E_UNKNOWN_DATA);
    EXPECT_EQ(IMG_ImageMovePagesInFileW(Wide(empty).c_str(), 0, 1, 0, nullptr, 0), IMG_E_UNKNOWN_DATA);
    EXPECT_LT(IMG_ImageDeletePagesInFileA(Path("missing").string().c_str(), 0, 1, nullptr, 0), 0);
    EXPECT_EQ(IMG_ImageDeletePagesInFileW(nullptr, 0, 1, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageInsertPagesToFileW(nullptr, Wide(path).c_str(), 0), IMG_E_INVALID_ARG);
    // Content no format reads with certainty.
    std::ofstream(empty, std::ios::binary) << "not an image at all";
    EXPECT_EQ(IMG_ImageInsertPagesToFileW(image, Wide(empty).c_str(), 0), IMG_E_UNKNOWN_DATA);
}

}  // namespace
