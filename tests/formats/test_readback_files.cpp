// test_readback_files.cpp: BMP files of every image type written for the peer readers. With
// VLM_READBACK_DIR set, each file goes there beside the RGB pixels the library itself reads
// back from it (name.rgb: u32 width, u32 height, then R, G, B per pixel from the top row);
// readback_peers.py then asks Pillow and OpenCV for the same pixels.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats_test_util.h"

namespace {

// Paints a 37 x 23 page for each row of a case table, saves it as BMP with that row's type,
// compression and gray settings, then loads the written bytes again and dumps the loaded pixels.
// The dump comes from the reload and not from the painted pattern, so types that reduce colours
// need no expected values of their own. The test itself checks result codes only. A failed ASSERT
// ends the whole test, so later cases then write nothing.
std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Stream buffer iterators take the bytes raw, without skipping whitespace; a file that cannot
    // be opened yields an empty vector, which then shows up as a load result.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(Readback, WriteFilesForThePeerReaders) {
    const char* dir = std::getenv("VLM_READBACK_DIR");
    if (!dir) GTEST_SKIP() << "VLM_READBACK_DIR not set: nothing to write for the peer readers";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* name;
        // A comp of 0 means COMP is not set at all, while gray is set for every case, 0 included.
        uint32_t format, type, comp, gray;
    };
    // The names become file stems and the save uses IMG_CREATE_ALWAYS, so two rows with one name
    // would overwrite each other.
    const Case cases[] = {
        {"rgb24", IMG_PIXFMT_BGR24, 16, 0, 0},     {"rgb32", IMG_PIXFMT_BGRA32, 21, 0, 0},
        {"idx8", IMG_PIXFMT_INDEXED8, 9, 1, 0},     {"rle8", IMG_PIXFMT_INDEXED8, 9, 32773, 0},
        {"idx4", IMG_PIXFMT_INDEXED8, 5, 1, 0},     {"rle4", IMG_PIXFMT_INDEXED8, 5, 32773, 0},
        {"mono1", IMG_PIXFMT_BGR24, 1, 0, 0},       {"idx1", IMG_PIXFMT_INDEXED1, 2, 0, 0},
        {"rgb555_16", IMG_PIXFMT_BGR24, 19, 0, 0},  {"rgb565_16", IMG_PIXFMT_BGR24, 20, 0, 0},
        {"gray8", IMG_PIXFMT_BGR24, 9, 1, 1},       {"gray24", IMG_PIXFMT_BGR24, 16, 0, 1},
        {"reduced8", IMG_PIXFMT_BGR24, 9, 1, 0},    {"reduced4rle", IMG_PIXFMT_BGR24, 5, 32773, 0},
    };
    const uint32_t w = 37, h = 23;  // odd sizes: row padding, odd nibbles, runs across the row
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMG_PAGE page = nullptr;
        ASSERT_EQ(IMG_PageCreateNew(w, h, c.format, 0, &page), 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t colour;
                // Two-colour pages get runs of three pixels that flip on each row. Indexed pages
                // get blocks 5 wide and 3 high: x / 5 + y / 3 reaches 7 + 7 = 14, so type 5 wraps
                // 12 to 14 back to 0 to 2 and stays within 16 colours. In the last branch x * 7
                // peaks at 252 and y * 11 at 242, so neither spills into the next byte; x * y can
                // reach 792 and is masked.
                if (c.format == IMG_PIXFMT_INDEXED1) colour = (x / 3 + y) % 2 ? 0xFFFFFF : 0;
                else if (c.format == IMG_PIXFMT_INDEXED8) colour = ((x / 5 + y / 3) % (c.type == 5 ? 12 : 40)) * 0x050607u;
                else colour = (x * 7) | (y * 11) << 8 | ((x * y) & 0xFF) << 16;
                uint32_t mode = c.format == IMG_PIXFMT_INDEXED8 ? IMG_COLOR_APPEND : IMG_COLOR_NEAREST;
                ASSERT_GE(IMG_PageSetPixel(page, x, y, colour, mode), 0);
            }
        ImageHolder image;
        ASSERT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_FMT, IMG_FOURCC('B', 'M', 'P', ' ')), 0);
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_PARAM_ITYP, c.type), 0);
        if (c.comp) {
            EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_FOURCC('C', 'O', 'M', 'P'), c.comp), 0);
        }
        EXPECT_EQ(IMG_PageSetFormatLongParameter(page, IMG_FOURCC('G', 'R', 'A', 'Y'), c.gray), 0);
        const auto path = std::filesystem::path(dir) / (std::string(c.name) + ".bmp");
        ASSERT_EQ(IMG_ImageSaveToFileA(image, path.string().c_str(), IMG_CREATE_ALWAYS), 0);
        Loaded back(ReadFile(path));
        ASSERT_EQ(back.result, 0);
        std::vector<uint8_t> rgb;
        // Written byte by byte, low byte first, so the header does not depend on the host: 37
        // becomes 25 00 00 00 in hex. The full file is 8 + 37 * 23 * 3 = 2561 bytes.
        for (uint32_t v : {w, h})
            for (int k = 0; k < 4; ++k) rgb.push_back(uint8_t(v >> (8 * k)));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint32_t p = Pixel(back.Page(0), x, y);
                // The low byte is red; the top byte of the pixel is dropped, so alpha never
                // reaches the peers.
                rgb.insert(rgb.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16)});
            }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file.
        std::ofstream(std::filesystem::path(dir) / (std::string(c.name) + ".rgb"), std::ios::binary)
            .write(reinterpret_cast<const char*>(rgb.data()), std::streamsize(rgb.size()));
    }
}

}  // namespace
