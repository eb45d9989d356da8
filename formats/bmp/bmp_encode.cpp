// bmp_encode.cpp: the BMP run-length encoders and 16-bit tables. The codes are those of the
// published formats: (n, v) an encoded run, (0, 0) end of row, (0, n >= 3) an absolute stretch
// padded to 16 bits.
#include "formats/bmp/bmp_encode.h"

#include <cstring>

namespace {

// Appends bytes to an output row.
struct Out {
    uint8_t* at;
    void Put(uint8_t a, uint8_t b) {
        at[0] = a;
        at[1] = b;
        at += 2;
    }
    void Bytes(const uint8_t* p, size_t n) {
        std::memcpy(at, p, n);
        at += n;
    }
    void Byte(uint8_t v) { *at++ = v; }
};

// Two 4-bit pixels a byte, the first in the high nibble; an odd last pixel over a zero nibble.
void PackNibbles(Out& out, const uint8_t* p, uint32_t n) {
    for (uint32_t x = 0; x + 1 < n; x += 2) out.Byte(uint8_t(p[x] << 4 | (p[x + 1] & 0x0F)));
    if (n & 1) out.Byte(uint8_t(p[n - 1] << 4));
}

}  // namespace

size_t RleRowBound(uint32_t width) {
    // No code spends more than two bytes a pixel; the end-of-line code and a pad byte on top.
    return size_t(width) * 2 + 4;
}

size_t EncodeRle8Row(const uint8_t* p, uint32_t w, uint8_t* start) {
    Out out{start};
    uint32_t i = 0, c = 0;
    while (true) {
        // The literal stretch: the pixels before the first pair of equal neighbours.
        uint32_t j = i + c + 1;
        while (j < w && p[j] != p[j - 1]) ++j;
        uint32_t lit = j - i - 1;
        while (lit >= 254) {
            out.Put(0x00, 0xFE);
            out.Bytes(p + i, 254);
            i += 254;
            lit -= 254;
        }
        uint32_t k = i + lit;
        uint32_t m = k + 2 < w ? k + 2 : w;
        while (m < w && p[m] == p[m - 1]) ++m;
        uint32_t r = m - k;
        if (k < w && r < 2) {  // a single pixel is not worth a run: it joins the literal
            c = lit + 1;
            continue;
        }
        if (lit == 1) {
            out.Put(1, p[i]);
        } else if (lit == 2) {
            out.Put(1, p[i]);
            out.Put(1, p[i + 1]);
        } else if (lit >= 3) {
            out.Put(0x00, uint8_t(lit));
            out.Bytes(p + i, lit);
            if (lit & 1) out.Byte(0);
        }
        i = k;
        c = 0;
        if (i >= w) break;
        for (uint32_t left = r; left > 0;) {
            uint32_t n = left < 255 ? left : 255;
            out.Put(uint8_t(n), p[i]);
            left -= n;
        }
        i += r;
    }
    out.Put(0x00, 0x00);
    return size_t(out.at - start);
}

size_t EncodeRle4Row(const uint8_t* p, uint32_t w, uint8_t* start) {
    Out out{start};
    if (w <= 2) {
        if (w > 0) out.Put(uint8_t(w), uint8_t(p[0] << 4 | (w == 2 ? p[1] : 0)));
        out.Put(0x00, 0x00);
        return size_t(out.at - start);
    }
    // A run is a stretch in which every pixel equals the one two places to its left: one code
    // covers one colour or two alternating colours.
    uint32_t i = 0, c = 0;
    while (true) {
        uint32_t j = i + c + 2;
        while (j < w && p[j] != p[j - 2]) ++j;
        uint32_t lit = j - i - 1;
        if (lit <= 2) lit = 0;
        if (i + lit + 3 >= w) lit = w - i;  // too little left for a run: all of it is literal
        while (lit >= 252) {
            out.Put(0x00, 0xFC);
            PackNibbles(out, p + i, 252);
            i += 252;
            lit -= 252;
        }
        uint32_t k = i + lit, r = 0;
        if (k + 2 < w) {
            uint32_t m = k + 2;
            while (m < w && p[m] == p[m - 2]) ++m;
            r = m - k;
        }
        if (k < w && r < 2) {
            c = lit + 1;
            continue;
        }
        if (lit == 1 || lit == 2) {
            out.Put(uint8_t(lit), uint8_t(p[i] << 4 | (lit == 2 ? p[i + 1] : 0)));
        } else if (lit >= 3) {
            out.Put(0x00, uint8_t(lit));
            PackNibbles(out, p + i, lit);
            if (((lit + 1) / 2) & 1) out.Byte(0);
        }
        i = k;
        c = 0;
        if (i >= w) break;
        const uint8_t v = uint8_t(p[i] << 4 | p[i + 1]);
        for (uint32_t left = r; left > 0;) {
            uint32_t n = left < 254 ? left : 254;
            out.Put(uint8_t(n), v);
            left -= n;
        }
        i += r;
    }
    out.Put(0x00, 0x00);
    return size_t(out.at - start);
}

Bmp16Tables::Bmp16Tables(bool green6Bits) {
    for (uint32_t v = 0; v < 256; ++v) {
        const uint16_t five = uint16_t(31 * v / 255), six = uint16_t(63 * v / 255);
        blue[v] = five;
        green[v] = uint16_t((green6Bits ? six : five) << 5);
        red[v] = uint16_t(five << (green6Bits ? 11 : 10));
    }
}
