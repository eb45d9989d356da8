// bmp_encode.h: how the BMP writer turns converted rows into file rows: run-length encoding of
// 4- and 8-bit index rows, and the 16-bit pixel tables.
#ifndef VLM_FORMATS_BMP_BMP_ENCODE_H
#define VLM_FORMATS_BMP_BMP_ENCODE_H

#include <cstddef>
#include <cstdint>

// Bytes an encoded row of width pixels may take at most, end-of-line code included.
size_t RleRowBound(uint32_t width);

// Encode one row of indexes (one per byte; below 16 for 4 bits) followed by the end-of-line
// code 0x00 0x00 into out, which holds RleRowBound(width) bytes. Returns the bytes written.
size_t EncodeRle8Row(const uint8_t* indexes, uint32_t width, uint8_t* out);
size_t EncodeRle4Row(const uint8_t* indexes, uint32_t width, uint8_t* out);

// 16-bit pixels from 8-bit levels: blue in the low bits, then green, then red.
struct Bmp16Tables {
    uint16_t blue[256], green[256], red[256];
    explicit Bmp16Tables(bool green6Bits);  // 5-6-5 when true, else 5-5-5
    uint16_t Pixel(uint8_t b, uint8_t g, uint8_t r) const { return uint16_t(blue[b] | green[g] | red[r]); }
};

#endif
