// test_bmp_encode.cpp: the BMP run-length encoders, byte for byte on known rows, and decoded
// back by a reader of the published codes on rows of every shape.
#include <random>
#include <vector>

#include "formats/bmp/bmp_encode.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode8(const Bytes& row) {
    Bytes out(RleRowBound(uint32_t(row.size())));
    out.resize(EncodeRle8Row(row.data(), uint32_t(row.size()), out.data()));
    return out;
}

Bytes Encode4(const Bytes& row) {
    Bytes out(RleRowBound(uint32_t(row.size())));
    out.resize(EncodeRle4Row(row.data(), uint32_t(row.size()), out.data()));
    return out;
}

// Reads one encoded row back; false when the codes are malformed or do not end the row.
bool Decode(const Bytes& code, bool fourBits, Bytes& row) {
    row.clear();
    size_t at = 0;
    while (at + 1 < code.size()) {
        uint8_t n = code[at], v = code[at + 1];
        at += 2;
        if (n > 0) {
            for (uint32_t x = 0; x < n; ++x) row.push_back(fourBits ? (x & 1 ? v & 0x0F : v >> 4) : v);
            continue;
        }
        if (v == 0) return at == code.size();  // end of line, and nothing after it
        if (v < 3) return false;               // no end of bitmap or delta inside a row
        size_t bytes = fourBits ? (v + 1u) / 2 : v;
        if (at + bytes > code.size()) return false;
        for (uint32_t x = 0; x < v; ++x)
            row.push_back(fourBits ? (x & 1 ? code[at + x / 2] & 0x0F : code[at + x / 2] >> 4) : code[at + x]);
        at += bytes + (bytes & 1);  // absolute stretches are padded to 16 bits
    }
    return false;
}

}  // namespace

TEST(BmpRle, KnownRows) {
    Bytes same300(300, 7);
    EXPECT_EQ(Encode8(same300), (Bytes{255, 7, 45, 7, 0, 0}));
    EXPECT_EQ(Encode8({1, 2, 3, 4}), (Bytes{0, 4, 1, 2, 3, 4, 0, 0}));
    EXPECT_EQ(Encode8({1, 2, 3, 3}), (Bytes{1, 1, 1, 2, 2, 3, 0, 0}));
    EXPECT_EQ(Encode8({1, 2, 3}), (Bytes{0, 3, 1, 2, 3, 0, 0, 0}));  // odd stretch: a pad byte
    EXPECT_EQ(Encode8({9}), (Bytes{1, 9, 0, 0}));
    EXPECT_EQ(Encode4({1, 2, 1, 2, 1}), (Bytes{5, 0x12, 0, 0}));
    EXPECT_EQ(Encode4({1, 2, 3}), (Bytes{0, 3, 0x12, 0x30, 0, 0}));
    EXPECT_EQ(Encode4({5}), (Bytes{1, 0x50, 0, 0}));
    EXPECT_EQ(Encode4({5, 6}), (Bytes{2, 0x56, 0, 0}));
}

TEST(BmpRle, EveryShapeDecodesBackWithinTheBound) {
    std::mt19937 rng(12345);
    // Rows of few colours give runs, many colours literals; long rows cross the 254/252 limits.
    for (uint32_t w = 1; w <= 700; w += (w < 40 ? 1 : 37)) {
        for (uint32_t colours : {1u, 2u, 3u, 16u}) {
            Bytes row(w);
            for (auto& v : row) v = uint8_t(rng() % colours);
            if (w > 20) std::fill(row.begin() + w / 3, row.begin() + w / 2, uint8_t(colours - 1));
            Bytes back;
            Bytes e8 = Encode8(row), e4 = Encode4(row);
            ASSERT_LE(e8.size(), RleRowBound(w));
            ASSERT_LE(e4.size(), RleRowBound(w));
            ASSERT_TRUE(Decode(e8, false, back)) << "8-bit width " << w;
            ASSERT_EQ(back, row) << "8-bit width " << w;
            ASSERT_TRUE(Decode(e4, true, back)) << "4-bit width " << w;
            ASSERT_EQ(back, row) << "4-bit width " << w << " colours " << colours;
        }
    }
}

TEST(Bmp16, LevelsPerChannel) {
    Bmp16Tables t555(false), t565(true);
    EXPECT_EQ(t555.Pixel(255, 255, 255), 0x7FFF);
    EXPECT_EQ(t565.Pixel(255, 255, 255), 0xFFFF);
    EXPECT_EQ(t555.Pixel(0, 0, 255), 0x7C00);  // red in bits 10-14
    EXPECT_EQ(t565.Pixel(0, 255, 0), 0x07E0);  // six bits of green
    EXPECT_EQ(t565.Pixel(128, 0, 0), 15);       // floor(31 * 128 / 255)
    EXPECT_EQ(t565.Pixel(0, 128, 0), 31 << 5);  // floor(63 * 128 / 255)
}
