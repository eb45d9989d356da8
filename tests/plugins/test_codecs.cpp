// test_codecs.cpp: the PNG and JPEG plug-ins, loaded beside a copy of the library: every stored
// layout written and read back pixel for pixel, parameters round-tripped, files of the peers
// read, and damaged files answered with a status and no leak.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// The ids have four characters, so the three letters of PNG are filled up with a space.
constexpr uint32_t kPng = IMG_FOURCC('P', 'N', 'G', ' ');
constexpr uint32_t kJpeg = IMG_FOURCC('J', 'P', 'E', 'G');
// Parameter ids: the tests set them on a page before saving and ask for them again on the loaded
// page.
constexpr uint32_t kDepth = IMG_FOURCC('D', 'P', 'T', 'H');
constexpr uint32_t kInterlace = IMG_FOURCC('I', 'N', 'T', 'L');
constexpr uint32_t kTrns = IMG_FOURCC('T', 'R', 'N', 'S');

// A file that can't be opened gives an empty vector, so callers that need content must check the
// size.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The stream is a temporary, closed at the end of the statement, so the file is complete when the
// function returns.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Packs red in the low byte, then green, blue and alpha. The channels grow at different rates
// along x and y, so swapped channels or axes show up: (1, 0) gives red 37, green 5, blue 7, alpha
// 40, which is 0x28070525, while (0, 1) gives red 11 and green 29.
uint32_t Colour(uint32_t x, uint32_t y) {
    return ((x * 37 + y * 11) & 0xFF) | ((x * 5 + y * 29) & 0xFF) << 8 | (((x ^ y) * 7) & 0xFF) << 16 |
           ((x * y * 3 + 40) & 0xFF) << 24;
}

// A page of the pattern in format; indexed pages use colours entries.
IMG_PAGE Pattern(uint32_t w, uint32_t h, uint32_t format, uint32_t colours) {
    // The caller owns the page. For indexed formats colours must be 1 to 256, since the index is
    // taken modulo it; other formats ignore it and may pass 0.
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(w, h, format, 0, &page), 0);
    if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) {
        RGBQUAD pal[256] = {};
        // RGBQUAD starts with blue, so entry 5 is blue 45, green 250, red 16. Green differs for
        // each index, which keeps the entries distinct and lets a wrong index show as a wrong
        // colour.
        for (uint32_t i = 0; i < colours; ++i) pal[i] = RGBQUAD{uint8_t(i * 9), uint8_t(255 - i), uint8_t(i * 3 + 1), 0};
        if (colours == 2 && format == IMG_PIXFMT_INDEXED1) pal[0] = RGBQUAD{0, 0, 0, 0}, pal[1] = RGBQUAD{255, 255, 255, 0};
        // The palette is set at full length, 2 or 256. Entries from colours upward stay black.
        EXPECT_EQ(IMG_PageSetPalette(page, pal, format == IMG_PIXFMT_INDEXED1 ? 2 : 256), 0);
    }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Indices run diagonally: with 16 colours, (7, 5) gives 17 % 16 = 1. Gray pages get
            // the low byte of Colour in all three channels, so (1, 0) becomes 0x28252525 with its
            // alpha kept.
            if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8)
                EXPECT_EQ(IMG_PageSetPixelIndex(page, x, y, uint8_t((x + 2 * y) % colours)), 0);
            else if (format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16)
                EXPECT_EQ(IMG_PageSetPixel(page, x, y, (Colour(x, y) & 0xFF) * 0x010101u | (Colour(x, y) & 0xFF000000u), 0), 0);
            else
                EXPECT_EQ(IMG_PageSetPixel(page, x, y, Colour(x, y), 0), 0);
        }
    return page;
}

// Saves through an image that lives only for this call, and takes the page out again before that
// image is destroyed. The caller still owns the page afterwards and can compare it with the loaded
// one or save it again.
std::filesystem::path Save(IMG_PAGE page, const std::filesystem::path& path) {
    ImageHolder image;
    EXPECT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
    // Zero and positive results both count as success; only negative ones are failures.
    EXPECT_GE(IMG_ImageSaveToFileA(image, path.string().c_str(), IMG_CREATE_ALWAYS), 0) << path;
    IMG_PAGE back = nullptr;  // the caller keeps the page
    EXPECT_EQ(IMG_ImageRemovePage(image, 0, &back), 0);
    // The fuzz targets' seeds are the files the tests write (VLM_SEED_DIR: fuzz/corpus).
    if (const char* seeds = std::getenv("VLM_SEED_DIR")) {
        // Counts on through the whole run, so tests that reuse a file name don't overwrite each
        // other's seeds. A new run starts at 1 again, hence overwrite_existing below.
        static int serial = 0;
        const std::string kind = path.extension() == ".png" ? "png" : "jpeg";
        const auto folder = std::filesystem::path(seeds) / ("fuzz_" + kind + "_load");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(path, folder / (std::to_string(++serial) + path.extension().string()),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return path;
}

// Reads a parameter that must be there. A failure prints the four bytes of the id as text and lets
// the test go on.
uint32_t Long(IMG_PAGE page, uint32_t id) {
    uint32_t v = 0xFFFFFFFFu;
    EXPECT_EQ(IMG_PageGetFormatLongParameter(page, id, &v), 0) << std::string(reinterpret_cast<const char*>(&id), 4);
    return v;
}

// The colour a reader sees at a pixel: palette entries for indexed pages, alpha where stored.
uint32_t Seen(IMG_PAGE page, uint32_t x, uint32_t y) {
    uint32_t format = 0;
    EXPECT_EQ(IMG_PageGetFormat(page, &format), 0);
    if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) {
        uint32_t c = 0;
        EXPECT_EQ(IMG_PageGetPixelIndex(page, x, y, &c), 0);
        RGBQUAD pal[256];
        uint32_t n = 256;
        EXPECT_EQ(IMG_PageGetPalette(page, pal, &n), 0);
        // Keeps the index inside the 256 entries of pal.
        c &= 0xFF;
        // The page's transparent colour names the one invisible entry.
        uint32_t clear = 0xFFFFFFFFu;
        // A page without the parameter answers with a status other than 0, and then its entries
        // all count as opaque.
        const bool named = IMG_PageGetFormatLongParameter(page, kTrns, &clear) == 0;
        // If the parameter is 3, pixels with index 3 get alpha 0 and the rest 255.
        const uint32_t alpha = named && clear == c ? 0 : 0xFFu << 24;
        return pal[c].rgbRed | pal[c].rgbGreen << 8 | pal[c].rgbBlue << 16 | alpha;
    }
    const uint32_t c = Pixel(page, x, y);
    // Gray and BGR24 pages store no alpha, so it is set to 255 here; a comparison then depends on
    // the colour alone. Their transparent colour is not applied.
    return format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_BGR24 ? (c & 0xFFFFFF) | 0xFFu << 24 : c;
}

// Writes "<name>.raw" beside a file: width, height, then RGBA pixels, top row first.
void WriteExpected(IMG_PAGE page, const std::filesystem::path& file) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(IMG_PageGetSize(page, &w, &h), 0);
    // Eight bytes for the width and height, which are copied in the byte order of the machine.
    std::vector<uint8_t> raw(8);
    std::memcpy(raw.data(), &w, 4), std::memcpy(raw.data() + 4, &h, 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = Seen(page, x, y);
            // Seen has red in the low byte, so shifting by 0, 8, 16 and 24 writes red, green,
            // blue, alpha.
            for (int k = 0; k < 4; ++k) raw.push_back(uint8_t(c >> (8 * k)));
        }
    std::filesystem::path p = file;
    // The extension is replaced: vlm_mono.png gets vlm_mono.raw. The peer files further down keep
    // theirs, as in a.png.raw.
    WriteFile(p.replace_extension(".raw"), raw);
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table. It lets a test change a
// header and still give it a valid checksum.
uint32_t Crc32(const uint8_t* data, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        // 0u - (c & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k) c = c >> 1 ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// GoogleTest builds a new fixture object for each test, so each has its own TempFolder and file
// names may repeat between tests.
class Codecs : public ::testing::Test {
protected:
    TempFolder folder;
    std::filesystem::path Path(const std::string& name) const { return std::filesystem::path(folder.path) / name; }
};

TEST_F(Codecs, FormatsAreRegisteredReadableAndWritable) {
    bool png = false, jpeg = false;
    for (uint32_t i = 0; i < IMG_GetSupportedFormatsCount(); ++i) {
        uint32_t id = 0, flags = 0;
        ASSERT_EQ(IMG_GetFormatID(i, &id), 0);
        ASSERT_EQ(IMG_GetFormatFlags(i, &flags), 0);
        if (id == kPng || id == kJpeg) {
            EXPECT_EQ(flags & (IMG_FORMAT_READ | IMG_FORMAT_WRITE), IMG_FORMAT_READ | IMG_FORMAT_WRITE);
            // Called without a buffer, the function returns a count; a codec must offer at least
            // one save parameter.
            EXPECT_GT(IMG_GetFormatSaveParams(i, nullptr, 0), 0);  // the built-in metafiles have none
        }
        // The flags only ever go from false to true, so the position of the two formats in the
        // list doesn't matter.
        png |= id == kPng, jpeg |= id == kJpeg;
    }
    EXPECT_TRUE(png && jpeg);
}

// The depth is the one asked for on saving. The low-bit palette types override it, and the test
// works out what the file should report.
struct PngCase {
    const char* name;
    uint32_t format, type, depth, interlace, colours, loadedFormat;
};

// Each stored layout of the writer, read back pixel for pixel.
TEST_F(Codecs, PngLayoutsRoundTrip) {
    const PngCase cases[] = {
        {"mono", IMG_PIXFMT_INDEXED1, 1, 8, 0, 2, IMG_PIXFMT_INDEXED1},
        {"index1", IMG_PIXFMT_INDEXED1, 2, 8, 0, 2, IMG_PIXFMT_INDEXED1},
        {"index2", IMG_PIXFMT_INDEXED8, 3, 8, 0, 4, IMG_PIXFMT_INDEXED8},
        {"index4", IMG_PIXFMT_INDEXED8, 5, 8, 1, 16, IMG_PIXFMT_INDEXED8},
        {"index8", IMG_PIXFMT_INDEXED8, 9, 8, 0, 256, IMG_PIXFMT_INDEXED8},
        {"gray8", IMG_PIXFMT_GRAY8, 10, 8, 0, 0, IMG_PIXFMT_GRAY8},
        {"gray16", IMG_PIXFMT_GRAY8, 10, 16, 1, 0, IMG_PIXFMT_GRAY8},
        {"grayalpha", IMG_PIXFMT_GRAYALPHA16, 11, 16, 0, 0, IMG_PIXFMT_GRAYALPHA16},
        {"rgb8", IMG_PIXFMT_BGR24, 16, 8, 0, 0, IMG_PIXFMT_BGR24},
        {"rgb16", IMG_PIXFMT_BGR24, 16, 16, 0, 0, IMG_PIXFMT_BGR24},
        {"rgb_interlaced", IMG_PIXFMT_BGR24, 16, 8, 1, 0, IMG_PIXFMT_BGR24},
        {"rgba8", IMG_PIXFMT_BGRA32, 21, 8, 1, 0, IMG_PIXFMT_BGRA32},
        {"rgba16", IMG_PIXFMT_BGRA32, 21, 16, 0, 0, IMG_PIXFMT_BGRA32},
    };
    const char* readback = std::getenv("VLM_READBACK_DIR");
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the page and image holders, so these are destroyed first.
        LeakCheck leaks;
        // At 13 pixels wide, rows of less than 8 bits end inside a byte: 1 bit per pixel takes 13
        // bits, or 2 bytes with 3 bits unused. Different odd sides also reveal a mixed-up width
        // and height.
        const uint32_t w = 13, h = 7;
        PageHolder source;
        source.page = Pattern(w, h, c.format, c.colours);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kPng), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_ITYP, c.type), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, kDepth, c.depth), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, kInterlace, c.interlace), 0);
        // The two resolutions differ so that a swap is noticed. PNG stores whole pixels per metre,
        // 11811 for 300 dpi, and the loader has to round back to 300.
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_DPIX, 300), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_DPIY, 150), 0);
        const auto file = Save(source, Path(std::string(c.name) + ".png"));
        ImageHolder loaded;
        ASSERT_GE(IMG_ImageLoadA(loaded, file.string().c_str(), 0), 0);
        IMG_PAGE page = loaded.Page(0);
        uint32_t format = 0, lw = 0, lh = 0;
        ASSERT_EQ(IMG_PageGetFormat(page, &format), 0);
        ASSERT_EQ(IMG_PageGetSize(page, &lw, &lh), 0);
        EXPECT_EQ(format, c.loadedFormat);
        ASSERT_EQ(lw, w);
        ASSERT_EQ(lh, h);
        EXPECT_EQ(Long(page, IMG_PARAM_FMT), kPng);
        EXPECT_EQ(Long(page, IMG_PARAM_ITYP), c.type);
        EXPECT_EQ(Long(page, kInterlace), c.interlace);
        EXPECT_EQ(Long(page, IMG_PARAM_DPIX), 300u);
        EXPECT_EQ(Long(page, IMG_PARAM_DPIY), 150u);
        // Types 1 and 2 are stored with 1 bit, 3 with 2 and 5 with 4, although their cases ask for
        // 8. The others keep the depth asked for, so gray16 must report 16 even though its page
        // loads as 8-bit gray.
        const uint32_t fileDepth = c.type == 1 || c.type == 2 ? 1 : c.type == 3 ? 2 : c.type == 5 ? 4 : c.depth;
        EXPECT_EQ(Long(page, kDepth), fileDepth);
        // Differences are counted, so a broken layout gives one failure and not up to 91.
        int wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) wrong += Seen(page, x, y) != Seen(source, x, y);
        EXPECT_EQ(wrong, 0);
        // With VLM_READBACK_DIR set, the files are kept for other programs to decode. PNG is
        // lossless, so the expected pixels come from the source page.
        if (readback) {
            std::filesystem::create_directories(readback);
            const auto copy = std::filesystem::path(readback) / ("vlm_" + std::string(c.name) + ".png");
            std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
            WriteExpected(source, copy);
        }
    }
}

// A palette with one invisible entry stays indexed and names that entry; gray and RGB keep
// their transparent colour as a colour.
TEST_F(Codecs, PngTransparencyBecomesThePagesTransparentColour) {
    // trns is a palette index for the indexed page and a colour for the others. The indexed case
    // therefore expects 3 back, not the colour of entry 3.
    struct Case {
        uint32_t format, type, trns;
    } cases[] = {{IMG_PIXFMT_INDEXED8, 9, 3}, {IMG_PIXFMT_GRAY8, 10, 0x404040}, {IMG_PIXFMT_BGR24, 16, 0x102030}};
    for (const Case& c : cases) {
        PageHolder source;
        source.page = Pattern(8, 4, c.format, 256);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kPng), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_ITYP, c.type), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, kTrns, c.trns), 0);
        // The rounds share one file name; Save replaces the file, and the holders of the previous
        // round are gone by then.
        const auto file = Save(source, Path("trns.png"));
        ImageHolder loaded;
        ASSERT_GE(IMG_ImageLoadA(loaded, file.string().c_str(), 0), 0);
        uint32_t colour = 0;
        ASSERT_EQ(IMG_PageGetTransparentColor(loaded.Page(0), &colour), 0);
        // The page's own transparent colour and the format parameter must agree.
        EXPECT_EQ(colour, c.trns);
        EXPECT_EQ(Long(loaded.Page(0), kTrns), c.trns);
    }
}

// Saved across the indexed line, the transparent index becomes its colour, and a colour is
// dropped on the way to indices.
TEST_F(Codecs, PngTransparencyFollowsTheLayoutItIsSavedIn) {
    PageHolder source;
    source.page = Pattern(8, 4, IMG_PIXFMT_INDEXED8, 16);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kPng), 0);
    // Type 16 is the RGB layout, so this indexed page is converted on saving.
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_ITYP, 16), 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, kTrns, 5), 0);
    RGBQUAD pal[256];
    uint32_t n = 256;
    ASSERT_EQ(IMG_PageGetPalette(source, pal, &n), 0);
    const RGBQUAD entry5 = pal[5];
    ImageHolder rgb;
    ASSERT_GE(IMG_ImageLoadA(rgb, Save(source, Path("rgb.png")).string().c_str(), 0), 0);
    // Index 5 must arrive as the colour of entry 5: red 16, green 250, blue 45, packed as
    // 0x2DFA10.
    EXPECT_EQ(Long(rgb.Page(0), kTrns), uint32_t(entry5.rgbRed | entry5.rgbGreen << 8 | entry5.rgbBlue << 16));

    // The way back: type 9 stores the RGB page with a palette.
    ASSERT_EQ(IMG_PageSetFormatLongParameter(rgb.Page(0), IMG_PARAM_ITYP, 9), 0);
    const auto indexedFile = Path("indexed.png");
    {
        IMG_PAGE page = nullptr;
        // Save puts the page into an image of its own, so it is taken out of rgb first. From here
        // owned is responsible for it.
        ASSERT_EQ(IMG_ImageRemovePage(rgb, 0, &page), 0);
        PageHolder owned;
        owned.page = page;
        Save(owned, indexedFile);
    }
    ImageHolder indexed;
    ASSERT_GE(IMG_ImageLoadA(indexed, indexedFile.string().c_str(), 0), 0);
    uint32_t value = 0;
    // The parameter must be absent, so a negative status is the right answer. If a value does come
    // back, it is printed.
    EXPECT_LT(IMG_PageGetFormatLongParameter(indexed.Page(0), kTrns, &value), 0) << value;
}

TEST_F(Codecs, JpegParametersRoundTrip) {
    struct Case {
        uint32_t format, type, quality, progressive, subsampling;
        // The largest difference allowed in a channel. Quality 90 with reduced chroma may miss by
        // 60; the cases that keep full resolution get 12.
        int tolerance;
    } cases[] = {
        {IMG_PIXFMT_BGR24, 16, 100, 0, 444, 12}, {IMG_PIXFMT_BGR24, 16, 90, 1, 422, 60},
        {IMG_PIXFMT_BGR24, 16, 90, 0, 420, 60},  {IMG_PIXFMT_GRAY8, 10, 95, 1, 444, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subsampling);
        LeakCheck leaks;
        PageHolder source;
        EXPECT_EQ(IMG_PageCreateNew(32, 16, c.format, 0, &source.page), 0);
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                // The squares are 8 x 8 and line up with JPEG's blocks, so without subsampling a
                // block holds one flat colour. With 422 or 420 a chroma block spans 16 pixels
                // across and mixes two squares, hence the wider tolerance.
                const uint32_t v = (x / 8 + y / 8) & 1 ? 0xE0C0A0u : 0x203040u;
                // Gray pages get vertical stripes of 0 and 128, each 8 pixels wide.
                ASSERT_EQ(IMG_PageSetPixel(source, x, y, c.format == IMG_PIXFMT_GRAY8 ? 0x808080u * ((x / 8) & 1) : v, 0), 0);
            }
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kJpeg), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_ITYP, c.type), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_FOURCC('Q', 'U', 'A', 'L'), c.quality), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_FOURCC('P', 'R', 'O', 'G'), c.progressive), 0);
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_FOURCC('S', 'U', 'B', 'S'), c.subsampling), 0);
        // Only the horizontal resolution is set; the loaded page must report 200 for both
        // directions.
        ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_DPIX, 200), 0);
        const auto file = Save(source, Path("q.jpg"));
        ImageHolder loaded;
        ASSERT_GE(IMG_ImageLoadA(loaded, file.string().c_str(), 0), 0);
        IMG_PAGE page = loaded.Page(0);
        EXPECT_EQ(Long(page, IMG_PARAM_ITYP), c.type);
        EXPECT_EQ(Long(page, IMG_FOURCC('P', 'R', 'O', 'G')), c.progressive);
        // A gray JPEG has a single component and thus no chroma to subsample.
        if (c.format != IMG_PIXFMT_GRAY8) {
            EXPECT_EQ(Long(page, IMG_FOURCC('S', 'U', 'B', 'S')), c.subsampling);
        }
        EXPECT_EQ(Long(page, IMG_PARAM_DPIX), 200u);
        EXPECT_EQ(Long(page, IMG_PARAM_DPIY), 200u);
        int worst = 0;
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                const uint32_t a = Pixel(page, x, y), b = Pixel(source, x, y);
                // Covers the three colour bytes and leaves out the top one. The casts to int let
                // the difference go negative before abs.
                for (int k = 0; k < 24; k += 8) worst = std::max(worst, std::abs(int(a >> k & 0xFF) - int(b >> k & 0xFF)));
            }
        EXPECT_LE(worst, c.tolerance);
        if (const char* readback = std::getenv("VLM_READBACK_DIR")) {
            // The peers decode with the same library: they must see the pixels this page holds.
            std::filesystem::create_directories(readback);
            // Type, subsampling and progressive together give the four cases four different names.
            const auto copy = std::filesystem::path(readback) /
                              ("vlm_jpeg_" + std::to_string(c.type) + "_" + std::to_string(c.subsampling) + "_" +
                               std::to_string(c.progressive) + ".jpg");
            std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
            // JPEG is lossy, so the expected pixels are those of the loaded page, not of the
            // source.
            WriteExpected(page, copy);
        }
    }
}

// An APP1 block with the EXIF orientation, put straight after the start marker.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, uint16_t orientation) {
    // The length 34 counts itself and what follows, but not the two marker bytes: 36 bytes in all.
    // It has to change with the block. Only the low byte of orientation is stored, enough for 1 to
    // 8.
    const uint8_t exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                            1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, uint8_t(orientation), 0, 0, 0, 0, 0, 0, 0};
    // The first two bytes are the start marker, so jpeg must hold at least those.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), exif, exif + sizeof exif);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST_F(Codecs, JpegExifOrientationTurnsThePageUpright) {
    // 32 x 16, one white 8 x 8 block at the top left of a black page.
    PageHolder source(32, 16, IMG_PIXFMT_BGR24, 0);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(IMG_PageSetPixel(source, x, y, 0xFFFFFF, 0), 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kJpeg), 0);
    // The highest quality keeps the block's edges sharp enough for the limits of 200 and 50 below.
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_FOURCC('Q', 'U', 'A', 'L'), 100), 0);
    const auto plain = ReadFile(Save(source, Path("o.jpg")));
    // Where the white block lands (its centre) and the upright size, per orientation.
    struct Case {
        uint16_t orientation;
        // Orientation 6 is a quarter turn clockwise: a stored (x, y) moves to (15 - y, x), so the
        // centre (4, 4) lands on (11, 4) and the page becomes 16 x 32. From 5 on, width and height
        // change places.
        uint32_t w, h, x, y;
    } cases[] = {{1, 32, 16, 4, 4},  {2, 32, 16, 27, 4}, {3, 32, 16, 27, 11}, {4, 32, 16, 4, 11},
                 {5, 16, 32, 4, 4},  {6, 16, 32, 11, 4}, {7, 16, 32, 11, 27}, {8, 16, 32, 4, 27}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        // Declared before loaded, so the bytes outlive the image that was loaded from them.
        const auto file = WithOrientation(plain, c.orientation);
        ImageHolder loaded;
        ASSERT_GE(IMG_ImageLoadFromMemory(loaded, file.data(), uint32_t(file.size())), 0);
        IMG_PAGE page = loaded.Page(0);
        ASSERT_GE(IMG_PageDecode(page), 0);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(IMG_PageGetSize(page, &w, &h), 0);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        // The parameter still gives the value from the file, even though the page has been turned.
        EXPECT_EQ(Long(page, IMG_FOURCC('O', 'R', 'N', 'T')), c.orientation);
        EXPECT_GT(Pixel(page, c.x, c.y) & 0xFF, 200u);
        // The point opposite the block must be black, for orientation 6 that is (4, 27). A page
        // that is white everywhere would pass the check above but not this one.
        EXPECT_LT(Pixel(page, c.w - 1 - c.x, c.h - 1 - c.y) & 0xFF, 50u);
    }
}

// Damaged files: a status (or a page that says rows are missing), never a crash or a leak.
TEST_F(Codecs, DamagedFilesGiveAStatus) {
    PageHolder source;
    source.page = Pattern(64, 48, IMG_PIXFMT_BGR24, 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kPng), 0);
    const auto png = ReadFile(Save(source, Path("d.png")));
    // The same page is saved again as JPEG; only the format parameter changes.
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kJpeg), 0);
    const auto jpeg = ReadFile(Save(source, Path("d.jpg")));

    auto bomb = png;  // IHDR says 60000 x 60000: far beyond what the data holds
    // Width and height are big-endian at offsets 16 and 20, and 0xEA60 is 60000.
    for (int k : {16, 20}) bomb[k] = 0, bomb[k + 1] = 0, bomb[k + 2] = 0xEA, bomb[k + 3] = 0x60;
    // The checksum covers the chunk's type and its data, 4 + 13 bytes from offset 12, and is
    // stored at 29. It is renewed so that the size is the reason for the refusal and not a wrong
    // checksum.
    const uint32_t crc = Crc32(bomb.data() + 12, 17);
    for (int k = 0; k < 4; ++k) bomb[29 + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
    auto badCrc = png;  // the IHDR's checksum
    badCrc[29] ^= 0x55;
    auto lying = png;  // the first chunk after IHDR claims 2 GB
    // Offset 33 follows the 8-byte signature and the 25 bytes of IHDR. It is the top byte of the
    // next chunk's big-endian length.
    lying[33] = 0x7F;
    auto jpegBomb = jpeg;  // the frame header's size: 60000 x 60000
    // Looks for the baseline frame marker. Two length bytes and the precision follow it, so the
    // height is at i + 5 and the width at i + 7. The loop bound keeps i + 8 inside the data.
    for (size_t i = 2; i + 9 < jpegBomb.size(); ++i)
        if (jpegBomb[i] == 0xFF && jpegBomb[i + 1] == 0xC0) {
            jpegBomb[i + 5] = 0xEA, jpegBomb[i + 6] = 0x60, jpegBomb[i + 7] = 0xEA, jpegBomb[i + 8] = 0x60;
            break;
        }
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        // Set for files cut in their pixel data, where the header is intact. For the others the
        // load itself must fail.
        bool mayLoadWithRowsMissing;
    } cases[] = {
        {"png cut in its header", std::vector<uint8_t>(png.begin(), png.begin() + 30), false},
        {"png cut in its data", std::vector<uint8_t>(png.begin(), png.begin() + long(png.size() / 2)), true},
        {"png bomb", bomb, false},
        {"png header checksum", badCrc, false},
        {"png lying chunk size", lying, false},
        {"jpeg cut in its header", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 40), false},
        {"jpeg cut in its data", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3)), true},
        {"jpeg bomb", jpegBomb, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeakCheck leaks;
        ImageHolder image;
        IMG_RESULT r = IMG_ImageLoadFromMemory(image, c.data.data(), uint32_t(c.data.size()));
        if (r >= 0) {
            ASSERT_TRUE(c.mayLoadWithRowsMissing) << std::hex << r;
            // A load that succeeded must still admit the damage: either decoding fails or the page
            // reports at least one missing row.
            const IMG_RESULT d = IMG_PageDecode(image.Page(0));
            uint32_t missing = 0;
            EXPECT_TRUE(d < 0 || (IMG_PageGetFormatLongParameter(image.Page(0), IMG_PARAM_MISSING_ROWS, &missing) == 0 &&
                                  missing > 0))
                << std::hex << r << " " << d;
        } else if (std::strstr(c.name, "bomb")) {
            // The bombs must be stopped by the resource limits; other damage may give any negative
            // status. The check is picked by the word "bomb" in the case's name, so a renamed case
            // would lose it.
            EXPECT_EQ(r, IMG_E_RESOURCE_LIMITS);
        }
    }
}

// A damaged text chunk is a warning of libpng's: the page is whole and says nothing is missing.
TEST_F(Codecs, PngDamagedAncillaryChunkStillGivesTheWholePage) {
    PageHolder source;
    source.page = Pattern(9, 5, IMG_PIXFMT_BGR24, 0);
    ASSERT_EQ(IMG_PageSetFormatLongParameter(source, IMG_PARAM_FMT, kPng), 0);
    auto png = ReadFile(Save(source, Path("t.png")));
    // Length 4, the type tEXt, four bytes of text and a checksum that doesn't match them.
    const uint8_t text[] = {0, 0, 0, 4, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 0xDE, 0xAD, 0xBE, 0xEF};
    png.insert(png.begin() + 33, text, text + sizeof text);  // after IHDR, with a wrong checksum
    WriteFile(Path("t.png"), png);
    // Stands after source and before image, so it spans the load and the decode but not the making
    // of the test file.
    LeakCheck leaks;
    ImageHolder image;
    // Deferred, so the decode below is a step of its own with its own status, which must be
    // exactly 0.
    ASSERT_GE(IMG_ImageLoadA(image, Path("t.png").string().c_str(), IMG_LOAD_DEFERRED), 0);
    EXPECT_EQ(IMG_PageDecode(image.Page(0)), 0);
    uint32_t missing = 0;
    // On a whole page the parameter is absent, not present with the value 0.
    EXPECT_LT(IMG_PageGetFormatLongParameter(image.Page(0), IMG_PARAM_MISSING_ROWS, &missing), 0);
    int wrong = 0;
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 9; ++x) wrong += Seen(image.Page(0), x, y) != Seen(source, x, y);
    EXPECT_EQ(wrong, 0);
}

// Files the peers wrote (codec_peers.py write), each beside the pixels Pillow decodes from it.
TEST(PeerFiles, ReadPixelForPixel) {
    const char* dir = std::getenv("VLM_PEER_FILES");
    // Without the variable the test is skipped, so a machine without the peer files still passes.
    if (!dir) GTEST_SKIP() << "VLM_PEER_FILES not set";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        // Passes over the .raw files in the same folder.
        if (ext != ".png" && ext != ".jpg") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const auto raw = ReadFile(entry.path().string() + ".raw");
        // A missing .raw file reads as empty and stops the test here, before the header is copied
        // out.
        ASSERT_GE(raw.size(), 8u);
        uint32_t w, h;
        std::memcpy(&w, raw.data(), 4), std::memcpy(&h, raw.data() + 4, 4);
        ImageHolder image;
        ASSERT_GE(IMG_ImageLoadA(image, entry.path().string().c_str(), 0), 0);
        IMG_PAGE page = image.Page(0);
        uint32_t lw = 0, lh = 0;
        ASSERT_EQ(IMG_PageGetSize(page, &lw, &lh), 0);
        ASSERT_EQ(lw, w);
        ASSERT_EQ(lh, h);
        // 4ull makes the product 64 bits wide, so it can't wrap for a large page.
        ASSERT_EQ(raw.size(), 8 + 4ull * w * h);
        int worst = 0;
        std::string first;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t c = Seen(page, x, y);
                uint32_t want = 0;
                // Pixels start after the 8-byte header, 4 bytes each, row by row: in a page 10
                // wide, (3, 2) is at 8 + 4 * 23 = 100.
                std::memcpy(&want, raw.data() + 8 + 4 * (size_t(y) * w + x), 4);
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int(c >> (8 * k) & 0xFF) - int(want >> (8 * k) & 0xFF)));
                // Keeps only the first differing pixel, for the message; worst goes on over the
                // whole page.
                if (c != want && first.empty())
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(c) + " for " + std::to_string(want);
            }
        // JPEG files get no tolerance here either.
        EXPECT_EQ(worst, 0) << first;
    }
    // An empty or wrong folder would otherwise pass without a single comparison.
    EXPECT_GT(files, 10);
}

}  // namespace
