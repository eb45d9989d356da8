// test_bmp.cpp: reading BMP files: every header generation, bit depth and compression, palettes
// of odd lengths, and damaged, hostile and truncated files.
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_fixtures.h"
#include "formats_test_util.h"
#include "memory_shortage.h"

namespace {

uint32_t Rgb(IMG_PAGE page, uint32_t x, uint32_t y) { return Pixel(page, x, y) & 0xFFFFFFu; }

uint32_t Index(IMG_PAGE page, uint32_t x, uint32_t y) {
    uint32_t i = 0xDEAD;
    EXPECT_EQ(IMG_PageGetPixelIndex(page, x, y, &i), 0);
    return i;
}

uint32_t Param(IMG_PAGE page, uint32_t id) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, id, &v), 0);
    return v;
}

// Rows a load said it could not fill; 0 when the page carries no such count.
uint32_t MissingRows(IMG_PAGE page) {
    uint32_t v = 0;
    return IMG_PageGetFormatLongParameter(page, IMG_PARAM_MISSING_ROWS, &v) >= 0 ? v : 0;
}

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;

}  // namespace

TEST(BmpRead, EveryHeaderGenerationGivesThePicture) {
    struct Case {
        uint32_t headerSize, type;
    } cases[] = {{12, 0}, {40, 1}, {52, 1}, {56, 1}, {108, 1}, {124, 1}, {64, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerSize);
        LeakCheck leaks;
        Loaded rgb(BuildBmp(Rgb3x2(c.headerSize)));
        ASSERT_EQ(rgb.result, 0);
        ASSERT_EQ(rgb.Count(), 1u);
        IMG_PAGE p = rgb.Page(0);
        uint32_t w = 0, h = 0, fmt = 0;
        IMG_PageGetSize(p, &w, &h);
        IMG_PageGetFormat(p, &fmt);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
        EXPECT_EQ(fmt, IMG_PIXFMT_BGR24);
        EXPECT_EQ(Rgb(p, 0, 0), kRed);
        EXPECT_EQ(Rgb(p, 1, 0), kGreen);
        EXPECT_EQ(Rgb(p, 2, 0), kBlue);
        EXPECT_EQ(Rgb(p, 0, 1), 0xFFFFFFu);
        EXPECT_EQ(Rgb(p, 2, 1), 0x808080u);
        EXPECT_EQ(Param(p, IMG_PARAM_FMT), IMG_FOURCC('B', 'M', 'P', ' '));
        EXPECT_EQ(Param(p, IMG_FOURCC('T', 'Y', 'P', 'E')), c.type);
        EXPECT_EQ(Param(p, IMG_PARAM_ITYP), 16u);
        EXPECT_EQ(Param(p, IMG_FOURCC('B', 'P', 'P', ' ')), 24u);
        EXPECT_EQ(Param(p, IMG_PARAM_DPIX), 72u);

        Loaded indexed(BuildBmp(Indexed4x2(c.headerSize)));
        ASSERT_EQ(indexed.result, 0);
        p = indexed.Page(0);
        IMG_PageGetFormat(p, &fmt);
        EXPECT_EQ(fmt, IMG_PIXFMT_INDEXED8);
        EXPECT_EQ(Index(p, 0, 0), 0u);
        EXPECT_EQ(Index(p, 3, 0), 3u);
        EXPECT_EQ(Index(p, 0, 1), 3u);
        EXPECT_EQ(Rgb(p, 1, 0), kRed);  // palette 0xFF0000 as stored B, G, R = 00 00 FF
        EXPECT_EQ(Rgb(p, 3, 0), kBlue);
    }
}

TEST(BmpRead, BitDepthsAndBitFields) {
    LeakCheck leaks;
    {
        // 1 bit, 10 pixels: 1010000011 top, inverse below; two palette entries.
        BmpLayout s;
        s.width = 10, s.height = 2, s.bits = 1;
        s.palette = {0x000000, 0xFFFFFF};
        s.data = StoreRows({{0xA0, 0xC0}, {0x5F, 0x3F}});
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        IMG_PAGE p = img.Page(0);
        uint32_t fmt = 0;
        IMG_PageGetFormat(p, &fmt);
        EXPECT_EQ(fmt, IMG_PIXFMT_INDEXED1);
        const int top[10] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 1};
        for (uint32_t x = 0; x < 10; ++x) {
            EXPECT_EQ(Index(p, x, 0), uint32_t(top[x])) << x;
            EXPECT_EQ(Index(p, x, 1), uint32_t(1 - top[x])) << x;
        }
        EXPECT_EQ(Param(p, IMG_PARAM_ITYP), 2u);
    }
    {
        // 4 bits, odd width: loads as 8-bit indexes.
        BmpLayout s;
        s.width = 3, s.height = 1, s.bits = 4;
        s.palette = {0, 0x111111, 0x222222, 0x333333, 0x444444, 0x555555, 0x666666, 0x777777,
                     0x888888, 0x999999, 0xAAAAAA, 0xBBBBBB, 0xCCCCCC, 0xDDDDDD, 0xEEEEEE, 0xFFFFFF};
        s.data = StoreRows({{0x1F, 0x70}});
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        IMG_PAGE p = img.Page(0);
        EXPECT_EQ(Index(p, 0, 0), 1u);
        EXPECT_EQ(Index(p, 1, 0), 15u);
        EXPECT_EQ(Index(p, 2, 0), 7u);
        EXPECT_EQ(Param(p, IMG_PARAM_ITYP), 5u);
    }
    // 16 bits: plain (5-5-5), and bit fields 5-6-5 after a 40-byte header and inside a 124-byte one.
    struct Case {
        uint32_t headerSize, compression, masks[3];
        uint16_t white, red, green;
    } cases[] = {
        {40, 0, {0, 0, 0}, 0x7FFF, 0x7C00, 0x03E0},
        {40, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 0xF800, 0x07E0},
        {124, 3, {0xF800, 0x07E0, 0x001F}, 0xFFFF, 0xF800, 0x07E0},
        {56, 3, {0x7C00, 0x03E0, 0x001F}, 0x7FFF, 0x7C00, 0x03E0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerSize * 10 + c.compression);
        BmpLayout s;
        s.headerSize = c.headerSize;
        s.width = 3, s.height = 1, s.bits = 16, s.compression = c.compression;
        std::memcpy(s.masks, c.masks, sizeof s.masks);
        s.data = StoreRows({{uint8_t(c.white), uint8_t(c.white >> 8), uint8_t(c.red), uint8_t(c.red >> 8),
                             uint8_t(c.green), uint8_t(c.green >> 8)}});
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        IMG_PAGE p = img.Page(0);
        uint32_t fmt = 0;
        IMG_PageGetFormat(p, &fmt);
        EXPECT_EQ(fmt, IMG_PIXFMT_BGR24);
        EXPECT_EQ(Rgb(p, 0, 0), 0xFFFFFFu);
        EXPECT_EQ(Rgb(p, 1, 0), kRed);
        EXPECT_EQ(Rgb(p, 2, 0), kGreen);
        EXPECT_EQ(Param(p, IMG_PARAM_ITYP), 20u);
    }
    {
        // 32 bits: the file's fourth byte is no alpha; every pixel loads opaque.
        BmpLayout s;
        s.width = 2, s.height = 1, s.bits = 32;
        s.data = {10, 20, 30, 0, 40, 50, 60, 7};
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        IMG_PAGE p = img.Page(0);
        EXPECT_EQ(Pixel(p, 0, 0), 0xFF0A141Eu);
        EXPECT_EQ(Pixel(p, 1, 0) >> 24, 0xFFu);
        EXPECT_EQ(Rgb(p, 1, 0), 0x28323Cu);
    }
}

TEST(BmpRead, TopDownRowsLoadRightSideUp) {
    LeakCheck leaks;
    BmpLayout s = Rgb3x2();
    s.height = -2;
    s.data = StoreRows({{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 128, 128, 128}}, false);
    Loaded img(BuildBmp(s));
    ASSERT_EQ(img.result, 0);
    EXPECT_EQ(Rgb(img.Page(0), 0, 0), kRed);
    EXPECT_EQ(Rgb(img.Page(0), 0, 1), 0xFFFFFFu);
}

TEST(BmpRead, RunLengthData) {
    LeakCheck leaks;
    struct Case {
        const char* name;
        uint16_t bits;
        uint32_t compression;
        int32_t width, height;
        std::vector<uint8_t> data;
        std::vector<std::vector<uint8_t>> rows;  // expected, top-down
        uint32_t missing = 0;                    // rows the data did not hold in full
    } cases[] = {
        // bottom row: run of 3 x 5, literal of 3 (odd, padded), end of line; then a delta of
        // (1, 1) skipping row 1 and one column; run of 2 x 9; end of bitmap.
        {"rle8", 8, 1, 6, 3,
         {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1},
         {{0, 9, 9, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 2, 3}}},
        // runs past the row end and literals past it are cut at the row's end.
        {"rle8 clipped", 8, 1, 3, 2,
         {9, 4, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
         {{1, 2, 3}, {4, 4, 4}}},
        // a delta beyond the last row ends the picture.
        {"rle8 far delta", 8, 1, 2, 2, {2, 7, 0, 2, 0, 200, 2, 1, 0, 1}, {{0, 0}, {7, 7}}},
        // 4 bits: a run of 5 alternating 1, 2; a literal of 3 in 2 bytes; a delta (1, 1) from
        // where the literal ended.
        {"rle4", 4, 2, 5, 3,
         {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 1, 2, 0x66, 0, 1},
         {{0, 0, 0, 0, 6}, {3, 4, 5, 0, 0}, {1, 2, 1, 2, 1}}},
        // data that ends early leaves the rest of the picture zero, and says how much is
        // missing: a row is there once its end of line is read, so both rows here.
        {"rle4 short", 4, 2, 4, 2, {4, 0x77}, {{0, 0, 0, 0}, {7, 7, 7, 7}}, 2},
        // a literal cut inside its pixels.
        {"rle8 cut literal", 8, 1, 4, 2, {0, 4, 1, 2}, {{0, 0, 0, 0}, {1, 2, 0, 0}}, 2},
        // cut after an end of line: the rows not reached.
        {"rle8 cut after end of line", 8, 1, 4, 3, {2, 7, 0, 0}, {{0, 0, 0, 0}, {0, 0, 0, 0}, {7, 7, 0, 0}}, 2},
        // an end of bitmap early is complete data: the rest is meant to be zero.
        {"rle8 early end of bitmap", 8, 1, 4, 2, {2, 7, 0, 1}, {{0, 0, 0, 0}, {7, 7, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.width = c.width, s.height = c.height, s.bits = c.bits, s.compression = c.compression;
        for (uint32_t i = 0; i < (c.bits == 4 ? 16u : 10u); ++i) s.palette.push_back(i * 0x101010u);
        s.data = c.data;
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);  // the format's index, whether or not data was missing
        IMG_PAGE p = img.Page(0);
        EXPECT_EQ(MissingRows(p), c.missing);
        EXPECT_EQ(Param(p, IMG_FOURCC('C', 'O', 'M', 'P')), 32773u);
        for (uint32_t y = 0; y < c.rows.size(); ++y)
            for (uint32_t x = 0; x < c.rows[y].size(); ++x) EXPECT_EQ(Index(p, x, y), c.rows[y][x]) << x << "," << y;
    }
}

TEST(BmpRead, PalettesShorterAndLongerThanTheDepth) {
    LeakCheck leaks;
    {
        // Two colours for an 8-bit picture: index 3 names an entry the file does not have,
        // which stays black.
        BmpLayout s = Indexed4x2();
        s.palette.resize(2);
        s.data = StoreRows({{0, 1, 2, 3}, {3, 2, 1, 0}});
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(Index(img.Page(0), 3, 0), 3u);
        EXPECT_EQ(Rgb(img.Page(0), 1, 0), kRed);
        EXPECT_EQ(Rgb(img.Page(0), 3, 0), 0u);
    }
    {
        // 16 colours for a 1-bit picture: the pixels are found after all 16.
        BmpLayout s;
        s.width = 8, s.height = 1, s.bits = 1;
        for (uint32_t i = 0; i < 16; ++i) s.palette.push_back(i ? 0xFFFFFF : 0);
        s.data = StoreRows({{0x0F}});
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(Index(img.Page(0), 0, 0), 0u);
        EXPECT_EQ(Index(img.Page(0), 7, 0), 1u);
    }
    {
        // A colours-used field far above 256 fills only the 256 entries of the page.
        BmpLayout s = Indexed4x2();
        s.coloursUsed = 100000;
        s.palette.resize(256, 0x123456);
        s.dataOffset = 14 + 40 + 256 * 4;
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(Index(img.Page(0), 1, 0), 1u);
        EXPECT_EQ(Rgb(img.Page(0), 3, 0), kBlue);
    }
}

TEST(BmpRead, DamagedAndHostileHeadersAreRefused) {
    LeakCheck leaks;
    auto core = [] {
        BmpLayout s = Rgb3x2(12);
        return s;
    };
    struct Case {
        const char* name;
        BmpLayout layout;
        IMG_RESULT status = IMG_E_BMP_BAD_HEADER;  // the file is BMP: the reader says what is wrong
    };
    std::vector<Case> cases;
    BmpLayout s = core();
    s.planes = 2;
    cases.push_back({"core planes 2", s});
    s = Rgb3x2();
    s.bits = 7;
    cases.push_back({"7 bits", s});
    s = Rgb3x2();
    s.compression = 1;
    cases.push_back({"24 bits with RLE8", s});
    s = Rgb3x2();
    s.headerSize = 64, s.bits = 32;
    cases.push_back({"OS/2 with 32 bits", s});
    s = Rgb3x2();
    s.headerSize = 20;
    cases.push_back({"20-byte header", s, IMG_E_UNKNOWN_DATA});  // no header of BMP's is that long
    s = Rgb3x2();
    s.width = 0;
    cases.push_back({"width 0", s});
    s = Rgb3x2();
    s.width = -3;
    cases.push_back({"negative width", s});
    s = Rgb3x2();
    s.height = 0;
    cases.push_back({"height 0", s});
    s = Rgb3x2();
    s.height = INT32_MIN;
    cases.push_back({"height INT32_MIN", s});
    s = Rgb3x2();
    s.width = 100000, s.height = 100000;
    cases.push_back({"more pixels than the file can hold", s, IMG_E_RESOURCE_LIMITS});
    s = Rgb3x2();
    s.width = 0x7FFFFFFF, s.height = 0x7FFFFFFF;
    cases.push_back({"sizes whose product overflows", s});
    s = Rgb3x2();
    s.bits = 8, s.compression = 1, s.width = 60000, s.height = 60000;
    cases.push_back({"run-length picture the data cannot hold", s, IMG_E_RESOURCE_LIMITS});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded img(BuildBmp(c.layout));
        EXPECT_EQ(img.result, c.status);
        EXPECT_EQ(img.Count(), 0u);
    }
    for (std::vector<uint8_t> bytes : {std::vector<uint8_t>{}, std::vector<uint8_t>{'B', 'M'},
                                       std::vector<uint8_t>{'B', 'X', 0, 0, 0, 0}}) {
        Loaded img(bytes);
        EXPECT_EQ(img.result, IMG_E_UNKNOWN_DATA);
    }
}

// A data offset that points into the palette the header implies: the palette ends there and
// the pixels start at the offset, for the core header's implied 256 entries as for a
// colours-used field that counts more entries than the file has.
TEST(BmpRead, DataOffsetInsideThePaletteEndsIt) {
    LeakCheck leaks;
    struct Case {
        const char* what;
        uint32_t headerSize, entries;
        int64_t coloursUsed;
    } cases[] = {
        {"core header with 252 entries", 12, 252, -1},
        {"core header with 4 entries", 12, 4, -1},
        {"info header, 20 entries declared, 16 stored", 40, 16, 20},
    };
    for (const Case& c : cases) {
        BmpLayout s = Indexed4x2(c.headerSize);
        s.palette.resize(c.entries, 0x101010);
        s.coloursUsed = c.coloursUsed;
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0) << c.what;
        EXPECT_EQ(Index(img.Page(0), 1, 0), 1u) << c.what;
        EXPECT_EQ(Index(img.Page(0), 0, 1), 3u) << c.what;
        EXPECT_EQ(Rgb(img.Page(0), 1, 0), kRed) << c.what;
        EXPECT_EQ(Rgb(img.Page(0), 3, 0), kBlue) << c.what;
        // The palette holds the file's entries and nothing read from the pixels after them.
        uint32_t count = 256;
        RGBQUAD entries[256];
        ASSERT_EQ(IMG_PageGetPalette(img.Page(0), entries, &count), 0);
        for (uint32_t i = 4; i < 256; ++i) {
            const uint8_t want = i < c.entries ? 0x10 : 0;
            ASSERT_TRUE(entries[i].rgbBlue == want && entries[i].rgbGreen == want && entries[i].rgbRed == want)
                << c.what << ", entry " << i;
        }
    }
}

TEST(BmpRead, ShortOrMisplacedPixelDataStillGivesAPage) {
    LeakCheck leaks;
    {
        BmpLayout s = Rgb3x2();
        std::vector<uint8_t> bytes = BuildBmp(s);
        bytes.resize(bytes.size() - 12);  // the top row is missing
        Loaded img(bytes);
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(MissingRows(img.Page(0)), 1u);
        EXPECT_EQ(Rgb(img.Page(0), 0, 1), 0xFFFFFFu);
        EXPECT_EQ(Rgb(img.Page(0), 0, 0), 0u);
        EXPECT_EQ(Rgb(img.Page(0), 2, 0), 0u);
    }
    {
        BmpLayout s = Rgb3x2();
        std::vector<uint8_t> bytes = BuildBmp(s);
        // A data offset past the end of the file, below the size the file header claims.
        const uint8_t fileSize[4] = {0xA0, 0x86, 0x01, 0}, offset[4] = {0x88, 0x13, 0, 0};
        std::memcpy(&bytes[2], fileSize, 4);
        std::memcpy(&bytes[10], offset, 4);
        Loaded img(bytes);
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(MissingRows(img.Page(0)), 2u);
        EXPECT_EQ(Rgb(img.Page(0), 0, 0), 0u);
    }
}

// Incomplete data through every way of decoding: a later decode of a waiting page and
// IMG_PageDecode answer the warning (a success by its sign), the load its format's index as
// always, the page says how many rows are missing, a complete file says nothing, and a 32-bit file is opaque either way (its alpha
// bytes are not read).
TEST(BmpRead, IncompleteDataIsReportedAndStillOpaque) {
    LeakCheck leaks;
    BmpLayout s;
    s.width = 2, s.height = 3, s.bits = 32;
    for (int i = 0; i < 6; ++i) s.data.insert(s.data.end(), {uint8_t(10 * i), 0x20, 0x30, 0x00});
    const std::vector<uint8_t> whole = BuildBmp(s);
    std::vector<uint8_t> cut = whole;
    cut.resize(cut.size() - 8 - 3);  // the top row and part of the middle one
    static_assert(IMG_W_INCOMPLETE_DATA > 0, "hosts that test the sign see a success");
    for (const std::vector<uint8_t>* file : {&whole, static_cast<const std::vector<uint8_t>*>(&cut)}) {
        const bool complete = file == &whole;
        SCOPED_TRACE(complete ? "complete" : "cut");
        Loaded img(*file);
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(MissingRows(img.Page(0)), complete ? 0u : 2u);
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 2; ++x) EXPECT_EQ(Pixel(img.Page(0), x, y) >> 24, 0xFFu) << x << "," << y;
        EXPECT_EQ(Rgb(img.Page(0), 1, 2), 0x0A2030u);  // the bottom row, stored first
        EXPECT_EQ(Rgb(img.Page(0), 0, 0), complete ? 0x282030u : 0u);
    }
    TempFolder folder;
    const std::string path = folder.path + "/cut.bmp";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(cut.data(), 1, cut.size(), out), cut.size());
        std::fclose(out);
    }
    for (bool byPage : {false, true}) {
        SCOPED_TRACE(byPage ? "IMG_PageDecode" : "IMG_ImageDecodePage");
        ImageHolder image;
        ASSERT_EQ(IMG_ImageLoadA(image, path.c_str(), IMG_LOAD_DEFERRED), 0);  // nothing decoded yet
        IMG_PAGE page = nullptr;
        ASSERT_EQ(IMG_ImageGetPage(image, 0, &page), 0);
        EXPECT_EQ(byPage ? IMG_PageDecode(page) : IMG_ImageDecodePage(image, 0), IMG_W_INCOMPLETE_DATA);
        EXPECT_EQ(MissingRows(page), 2u);
        EXPECT_EQ(Pixel(page, 0, 0) >> 24, 0xFFu);
        EXPECT_EQ(IMG_PageDecode(page), 0);  // decoded already: nothing to say
    }
}

// Memory running out inside the pixel decoder (run-length data is read through a block of its
// own) fails the decode: it is not incomplete data, and no page of zero rows passes for a
// decoded one.
TEST(BmpRead, MemoryShortInTheDecoderFailsTheDecode) {
    BmpLayout s;
    s.width = 3, s.height = 2, s.bits = 8, s.compression = 1;
    s.palette = {0, 0xFFFFFF, 0xFF};
    s.data = {3, 1, 0, 0, 3, 2, 0, 1};
    const std::vector<uint8_t> file = BuildBmp(s);
    Loaded whole(file);
    ASSERT_EQ(whole.result, 0);
    TempFolder folder;
    const std::string path = folder.path + "/rle8.bmp";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
        std::fclose(out);
    }
    ShortageOptions options;
    options.blocksBackAtOnce = false;  // the page keeps its storage until the image goes
    options.pastSuccesses = true;      // the stream's read-ahead block only saves time
    for (AllocationFailures runs(options); runs.Next();) {
        LeakCheck leaks;
        ImageHolder image;
        ASSERT_EQ(IMG_ImageLoadA(image, path.c_str(), IMG_LOAD_DEFERRED), 0);
        const IMG_RESULT r = runs.Run([&] { return IMG_ImageDecodePage(image, 0); });
        if (r < 0) continue;
        ASSERT_EQ(r, 0) << "allocation " << runs.Allocation();
        IMG_PAGE page = nullptr;
        ASSERT_EQ(IMG_ImageGetPage(image, 0, &page), 0);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                EXPECT_EQ(Pixel(page, x, y), Pixel(whole.Page(0), x, y)) << "allocation " << runs.Allocation();
    }
}

// Every prefix of every kind of file: a status or a page, never a read or write outside a
// buffer (the sanitizers watch) and never a leak.
TEST(BmpRead, TruncatedAtEveryByte) {
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t size : {12u, 40u, 64u, 124u}) {
        files.push_back(BuildBmp(Rgb3x2(size)));
        files.push_back(BuildBmp(Indexed4x2(size)));
    }
    BmpLayout rle;
    rle.width = 6, rle.height = 3, rle.bits = 8, rle.compression = 1;
    rle.palette = {0, 0xFFFFFF, 0xFF};
    rle.data = {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1};
    files.push_back(BuildBmp(rle));
    rle.bits = 4, rle.compression = 2;
    files.push_back(BuildBmp(rle));
    BmpLayout fields;
    fields.headerSize = 124, fields.width = 3, fields.height = 2, fields.bits = 32, fields.compression = 3;
    fields.masks[0] = 0xFF0000, fields.masks[1] = 0xFF00, fields.masks[2] = 0xFF;
    fields.data.assign(24, 0x5A);
    files.push_back(BuildBmp(fields));
    for (const auto& file : files) {
        for (size_t n = 0; n <= file.size(); ++n) {
            LeakCheck leaks;
            std::vector<uint8_t> prefix(file.begin(), file.begin() + n);
            Loaded img(prefix);
            EXPECT_EQ(img.Count(), img.result >= 0 ? 1u : 0u);
        }
    }
}

// Memory running out at every allocation of a load: a status, the image left empty, nothing
// leaked.
TEST(BmpRead, MemoryShortageAtEveryStep) {
    std::vector<uint8_t> file = BuildBmp(Indexed4x2(124));
    ShortageOptions options;
    options.shortage = Shortage::FromThenOn;
    options.statuses = {};            // detection short of memory takes the data for unknown
    options.blocksBackAtOnce = false;  // the image keeps a block until it goes
    for (AllocationFailures runs(options); runs.Next();) {
        LeakCheck leaks;
        ImageHolder image;
        const IMG_RESULT r = runs.Run([&] { return IMG_ImageLoadFromMemory(image, file.data(), uint32_t(file.size())); });
        EXPECT_EQ(image.Count(), r >= 0 ? 1u : 0u) << runs.Allocation();
    }
}

// One allocation failing anywhere in a load: either the load fails, or the page it gives has
// every parameter the reader describes the file with. A parameter quietly left out would make a
// later save guess the file's type, depth or resolution.
TEST(BmpRead, OneFailedAllocationNeverLosesAParameter) {
    const uint32_t ids[] = {IMG_PARAM_FMT, IMG_FOURCC('T', 'Y', 'P', 'E'), IMG_FOURCC('B', 'P', 'P', ' '),
                            IMG_PARAM_DPIX, IMG_PARAM_DPIY, IMG_FOURCC('C', 'O', 'M', 'P'), IMG_PARAM_ITYP};
    for (uint32_t headerSize : {12u, 40u}) {
        SCOPED_TRACE(headerSize);
        const std::vector<uint8_t> file = BuildBmp(Indexed4x2(headerSize));
        Loaded whole(file);
        ASSERT_EQ(whole.result, 0);
        uint32_t expected = 0;
        ASSERT_EQ(IMG_PageGetFormatParamsCount(whole.Page(0), &expected), 0);
        for (int64_t k = 0;; ++k) {
            ASSERT_LT(k, 200) << "the load never gets past its allocations";
            LeakCheck leaks;
            IMG_IMAGE image = nullptr;
            ASSERT_EQ(IMG_ImageCreateEmpty(&image), 0);
            const int64_t failedBefore = MKDebugFailAfter(k);
            IMG_RESULT r = IMG_ImageLoadFromMemory(image, file.data(), uint32_t(file.size()));
            const bool reached = MKDebugFailAfter(-1) > failedBefore;
            if (r >= 0) {
                IMG_PAGE page = nullptr;
                ASSERT_EQ(IMG_ImageGetPage(image, 0, &page), 0) << k;
                uint32_t count = 0;
                EXPECT_EQ(IMG_PageGetFormatParamsCount(page, &count), 0);
                EXPECT_EQ(count, expected) << "allocation " << k;
                for (uint32_t id : ids) {
                    uint32_t mine = 0, theirs = 0;
                    if (IMG_PageGetFormatLongParameter(whole.Page(0), id, &theirs) < 0) continue;
                    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, id, &mine), 0)
                        << "allocation " << k << std::hex << ", id " << id;
                    EXPECT_EQ(mine, theirs);
                }
            } else {
                EXPECT_TRUE(reached) << std::hex << r;
            }
            IMG_ImageDestroy(image);
            if (!reached) break;  // past the load's last allocation
        }
    }
}

// Top-down rows are turned right side up after the decode: one allocation failing anywhere in
// the decode fails it (the status says so) or leaves no row upside down. (A shortage inside the
// pixel decoder itself leaves rows unwritten, as short data does; they are not turned round.)
TEST(BmpRead, OneFailedAllocationInADecodeNeverLeavesRowsUpsideDown) {
    TempFolder folder;
    const std::string path = folder.path + "/top-down.bmp";
    BmpLayout s = Rgb3x2();
    s.height = -2;
    s.data = StoreRows({{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 128, 128, 128}}, false);
    const std::vector<uint8_t> file = BuildBmp(s);
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
        std::fclose(out);
    }
    for (int64_t k = 0;; ++k) {
        ASSERT_LT(k, 200) << "the decode never gets past its allocations";
        LeakCheck leaks;
        ImageHolder image;
        ASSERT_GE(IMG_ImageLoadA(image, path.c_str(), IMG_LOAD_DEFERRED), 0);
        const int64_t failedBefore = MKDebugFailAfter(k);
        IMG_RESULT r = IMG_ImageDecodePage(image, 0);
        const bool reached = MKDebugFailAfter(-1) > failedBefore;
        IMG_PAGE page = nullptr;
        if (r >= 0) {
            ASSERT_EQ(IMG_ImageGetPage(image, 0, &page), 0);
            EXPECT_FALSE(Rgb(page, 0, 0) == 0xFFFFFFu && Rgb(page, 0, 1) == kRed) << "allocation " << k;
        }
        if (!reached) {
            ASSERT_EQ(r, 0);
            EXPECT_EQ(Rgb(page, 0, 0), kRed);
            EXPECT_EQ(Rgb(page, 0, 1), 0xFFFFFFu);
            break;
        }
    }
}

// Odd but readable: each gives a page with well-defined pixels.
TEST(BmpRead, OddFieldsStillGiveWellDefinedPages) {
    LeakCheck leaks;
    {
        // Run-length rows with a negative height: decoded as stored, then turned right side up.
        BmpLayout s;
        s.width = 2, s.height = -2, s.bits = 8, s.compression = 1;
        s.palette = {0, 0x111111, 0x222222};
        s.data = {2, 1, 0, 0, 2, 2, 0, 1};
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(Index(img.Page(0), 0, 0), 1u);
        EXPECT_EQ(Index(img.Page(0), 1, 1), 2u);
    }
    struct Case {
        const char* name;
        uint32_t masks[3];
        uint32_t want;
    } cases[] = {
        {"zero masks", {0, 0, 0}, 0u},
        {"overlapping masks", {0xFFFF, 0xFFFF, 0x00FF}, 0xFFFFFFu},
        {"one colour in all of them", {0x8000, 0x8000, 0x8000}, 0xFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout s;
        s.width = 1, s.height = 1, s.bits = 16, s.compression = 3;
        std::memcpy(s.masks, c.masks, sizeof s.masks);
        s.data = {0xFF, 0xFF, 0, 0};
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        EXPECT_EQ(Rgb(img.Page(0), 0, 0), c.want);
    }
}

// Every 5- and 6-bit level loads within one step of its nearest 8-bit value and is written back
// as the same level, so loading and saving a 16-bit file again leaves its pixel data as it was.
TEST(BmpRead, SixteenBitLevelsSurviveASave) {
    LeakCheck leaks;
    struct Case {
        uint32_t compression, masks[3], imageType;
    } cases[] = {
        {3, {0xF800, 0x07E0, 0x001F}, 20},
        {0, {0, 0, 0}, 19},  // no masks: 5-5-5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.imageType);
        const bool six = c.masks[1] == 0x07E0;
        const uint32_t greens = six ? 64 : 32, w = greens;
        // Pixel x: red x mod 32, green x, blue 31 - x mod 32: every level of every channel.
        std::vector<uint8_t> row;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t r = x % 32, g = x, b = 31 - x % 32;
            uint16_t p = uint16_t(six ? r << 11 | g << 5 | b : r << 10 | g << 5 | b);
            row.push_back(uint8_t(p));
            row.push_back(uint8_t(p >> 8));
        }
        BmpLayout s;
        s.width = int32_t(w), s.height = 1, s.bits = 16, s.compression = c.compression;
        std::memcpy(s.masks, c.masks, sizeof s.masks);
        s.data = StoreRows({row});
        Loaded img(BuildBmp(s));
        ASSERT_EQ(img.result, 0);
        IMG_PAGE p = img.Page(0);
        auto nearest = [](uint32_t level, uint32_t max) { return (level * 255 + max / 2) / max; };
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = Rgb(p, x, 0);
            const uint32_t got[3] = {v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF};
            const uint32_t want[3] = {nearest(x % 32, 31), nearest(x, greens - 1), nearest(31 - x % 32, 31)};
            for (int ch = 0; ch < 3; ++ch) {
                EXPECT_GE(got[ch], want[ch]) << x << " channel " << ch;
                EXPECT_LE(got[ch], want[ch] + 1) << x << " channel " << ch;
            }
        }

        ASSERT_EQ(IMG_PageSetFormatLongParameter(p, IMG_PARAM_ITYP, c.imageType), 0);
        std::vector<uint8_t> saved(4096);
        DFixedMemoryBlock stream;
        ASSERT_GE(stream.Create(saved.data(), saved.size(), DSIO_ACCESS_READ | DSIO_ACCESS_WRITE), 0);
        ASSERT_GE(stream.SetNewSize(0), 0);
        ASSERT_GE(IMG_ImageSaveToDSIO(img, &stream), 0);
        saved.resize(size_t(stream.GetDataSize()));
        const size_t offset = c.compression == 3 ? 66 : 54;
        ASSERT_EQ(saved.size(), offset + s.data.size());
        EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), saved.begin() + ptrdiff_t(offset)));
    }
}
