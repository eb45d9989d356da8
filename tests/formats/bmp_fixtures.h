// bmp_fixtures.h: a small BMP writer for the tests and the fuzz seeds: any header generation,
// any stored pixel data, palettes of any length, and fields set to what a test needs.
#ifndef VLM_TESTS_FORMATS_BMP_FIXTURES_H
#define VLM_TESTS_FORMATS_BMP_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

struct BmpLayout {
    uint32_t headerSize = 40;  // 12 core, 64 OS/2 2.x, 40/52/56/108/124 Windows
    int32_t width = 1, height = 1;
    uint16_t planes = 1, bits = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB entries
    int64_t coloursUsed = -1;       // -1: the palette's length (0 for core headers)
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue, for compression 3
    int32_t ppm = 0;
    int64_t dataOffset = -1;        // -1: right after the headers and palette
    std::vector<uint8_t> data;      // the pixel data as stored
};

inline void PutU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> BuildBmp(const BmpLayout& s) {
    std::vector<uint8_t> h;
    PutU32(h, s.headerSize);
    if (s.headerSize == 12) {
        PutU16(h, uint16_t(s.width));
        PutU16(h, uint16_t(s.height));
        PutU16(h, s.planes);
        PutU16(h, s.bits);
    } else {
        PutU32(h, uint32_t(s.width));
        PutU32(h, uint32_t(s.height));
        PutU16(h, s.planes);
        PutU16(h, s.bits);
        PutU32(h, s.compression);
        PutU32(h, uint32_t(s.data.size()));
        PutU32(h, uint32_t(s.ppm));
        PutU32(h, uint32_t(s.ppm));
        PutU32(h, uint32_t(s.coloursUsed >= 0 ? s.coloursUsed : int64_t(s.palette.size())));
        PutU32(h, 0);
        if (s.headerSize >= 52)
            for (uint32_t m : s.masks) PutU32(h, m);
        h.resize(s.headerSize, 0);
        if (s.headerSize == 40 && s.compression == 3)
            for (uint32_t m : s.masks) PutU32(h, m);
    }
    for (uint32_t c : s.palette) {
        h.push_back(uint8_t(c));
        h.push_back(uint8_t(c >> 8));
        h.push_back(uint8_t(c >> 16));
        if (s.headerSize != 12) h.push_back(0);
    }
    uint32_t offset = uint32_t(s.dataOffset >= 0 ? s.dataOffset : int64_t(14 + h.size()));
    std::vector<uint8_t> f = {'B', 'M'};
    PutU32(f, uint32_t(14 + h.size() + s.data.size()));
    PutU32(f, 0);
    PutU32(f, offset);
    f.insert(f.end(), h.begin(), h.end());
    if (offset > f.size() && offset < f.size() + 4096) f.resize(offset, 0);
    f.insert(f.end(), s.data.begin(), s.data.end());
    return f;
}

// Stored rows from top-down rows of bytes: bottom row first, each padded to 4 bytes.
inline std::vector<uint8_t> StoreRows(const std::vector<std::vector<uint8_t>>& topDown, bool bottomUp = true) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < topDown.size(); ++i) {
        const auto& row = topDown[bottomUp ? topDown.size() - 1 - i : i];
        out.insert(out.end(), row.begin(), row.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
    }
    return out;
}

// A 3 x 2 24-bit picture: top row red, green, blue; bottom row white, black, gray.
inline BmpLayout Rgb3x2(uint32_t headerSize = 40) {
    BmpLayout s;
    s.headerSize = headerSize;
    s.width = 3;
    s.height = 2;
    s.bits = 24;
    s.data = StoreRows({{0, 0, 255, 0, 255, 0, 255, 0, 0}, {255, 255, 255, 0, 0, 0, 128, 128, 128}});
    return s;
}

// A 4 x 2 8-bit indexed picture with a 4-entry palette: indexes top 0 1 2 3, bottom 3 2 1 0.
inline BmpLayout Indexed4x2(uint32_t headerSize = 40) {
    BmpLayout s;
    s.headerSize = headerSize;
    s.width = 4;
    s.height = 2;
    s.bits = 8;
    s.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    if (headerSize == 12) s.palette.resize(256, 0x101010);  // core headers carry the full table
    s.data = StoreRows({{0, 1, 2, 3}, {3, 2, 1, 0}});
    return s;
}

#endif
