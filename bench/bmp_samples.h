// bmp_samples.h: the 4000 x 3000 BMP files the load benchmarks read, built the same way by
// bench/peers_bmp.py for the side-by-side run: a 24-bit picture and an RLE8 one whose rows are
// runs of 30 pixels and literals of 10.
#ifndef VLM_BENCH_BMP_SAMPLES_H
#define VLM_BENCH_BMP_SAMPLES_H

#include <cstdint>
#include <cstring>
#include <vector>

// Builds two complete BMP files in memory. Each builder settles the size of its pixel data before
// the header is made, because the header records both that size and the file's total.
constexpr uint32_t kSampleWidth = 4000, kSampleHeight = 3000;

inline void SamplePut32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

inline std::vector<uint8_t> SampleHeader(uint16_t bits, uint32_t compression, uint32_t colours, size_t dataSize) {
    // The palette follows the two headers, so pixels start at 54 with no colours and at 54 + 1024
    // = 1078 with 256.
    size_t offset = 14 + 40 + 4 * size_t(colours);
    std::vector<uint8_t> b(offset, 0);
    b[0] = 'B', b[1] = 'M';
    SamplePut32(b, 2, uint32_t(offset + dataSize));
    SamplePut32(b, 10, uint32_t(offset));
    SamplePut32(b, 14, 40);
    SamplePut32(b, 18, kSampleWidth);
    // A positive height means rows are stored bottom-up.
    SamplePut32(b, 22, kSampleHeight);
    b[26] = 1, b[28] = uint8_t(bits);
    SamplePut32(b, 30, compression);
    SamplePut32(b, 34, uint32_t(dataSize));
    SamplePut32(b, 46, colours);
    for (uint32_t i = 0; i < colours; ++i) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
    return b;
}

inline std::vector<uint8_t> Sample24() {
    size_t stride = (kSampleWidth * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> b = SampleHeader(24, 0, 0, stride * kSampleHeight);
    size_t at = b.size();
    b.resize(at + stride * kSampleHeight);
    // The cast keeps bits 24 to 31 of the product, the same whether size_t has 32 or 64 bits.
    for (size_t i = 0; i < stride * kSampleHeight; ++i) b[at + i] = uint8_t(i * 2654435761u >> 24);
    return b;
}

inline std::vector<uint8_t> SampleRle8() {
    std::vector<uint8_t> data;
    for (uint32_t y = 0; y < kSampleHeight; ++y) {
        uint8_t v = uint8_t(y);
        for (uint32_t x = 0; x < kSampleWidth; x += 40) {
            data.push_back(30);
            data.push_back(v);
            // Zero followed by a count of at least 3 starts a literal; 10 is even, so no padding
            // byte follows.
            data.push_back(0);
            data.push_back(10);
            for (uint8_t k = 0; k < 10; ++k) data.push_back(uint8_t(v + k));
        }
        data.push_back(0);
        data.push_back(0);
    }
    // 0, 0 ended each row; 0, 1 ends the bitmap.
    data.push_back(0);
    data.push_back(1);
    std::vector<uint8_t> b = SampleHeader(8, 1, 256, data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

#endif
