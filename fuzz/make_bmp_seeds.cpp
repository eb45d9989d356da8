// make_bmp_seeds.cpp: writes the seed corpus of fuzz_bmp_load from the tests' BMP fixtures:
//   g++ -std=c++20 -I tests/formats fuzz/make_bmp_seeds.cpp -o /tmp/seeds && /tmp/seeds fuzz/corpus/fuzz_bmp_load
#include <cstdio>
#include <string>

#include "bmp_fixtures.h"

namespace {

// Builds small bitmaps in memory and writes each to the folder given as the only argument, which
// must exist because fopen creates no folders. The layouts vary header size, bit depth,
// compression and row order; a layout reused for a second file keeps the fields not set again.
void Write(const std::string& folder, const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::string dir = argv[1];
    for (uint32_t size : {12u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        Write(dir, ("rgb" + std::to_string(size) + ".bmp").c_str(), BuildBmp(Rgb3x2(size)));
        Write(dir, ("indexed" + std::to_string(size) + ".bmp").c_str(), BuildBmp(Indexed4x2(size)));
    }
    BmpLayout s;
    s.width = 6, s.height = 3, s.bits = 8, s.compression = 1;
    s.palette = {0, 0xFFFFFF, 0xFF, 0xFF00};
    // Row 0 is three pixels of 5, then literals 1, 2, 3 with a pad byte. After the line end, the
    // delta 1, 1 moves to column 1 of row 2 for two 9s.
    s.data = {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1};
    Write(dir, "rle8.bmp", BuildBmp(s));
    s.bits = 4, s.compression = 2;
    s.data = {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 2, 1, 1, 2, 0x66, 0, 1};
    Write(dir, "rle4.bmp", BuildBmp(s));
    BmpLayout f;
    f.width = 3, f.height = -2, f.bits = 16, f.compression = 3;
    f.masks[0] = 0xF800, f.masks[1] = 0x07E0, f.masks[2] = 0x001F;
    // Two rows of 3 x 2 bytes, each padded to 8, make 16.
    f.data.assign(16, 0xA5);
    Write(dir, "bitfields565.bmp", BuildBmp(f));
    f.headerSize = 124, f.bits = 32, f.data.assign(24, 0x3C);
    f.masks[0] = 0xFF0000, f.masks[1] = 0xFF00, f.masks[2] = 0xFF;
    Write(dir, "bitfields32.bmp", BuildBmp(f));
    BmpLayout one;
    one.width = 10, one.height = 2, one.bits = 1, one.palette = {0, 0xFFFFFF};
    one.data = StoreRows({{0xA0, 0xC0}, {0x5F, 0x3F}});
    Write(dir, "mono.bmp", BuildBmp(one));
    return 0;
}
