// test_converter_tiers.cpp: the converter's rows are the same bytes on every processor tier: gray
// from 24 and 32 bits (the vector gather and its tail) and the diffusion's cells of the next row,
// at widths around the vector blocks.
#include <cstring>
#include <vector>

#include "convert/format_converter.h"
#include "convert/convert_util.h"
#include "core/cpu_dispatch.h"

namespace {

struct Converted {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> palette;  // the destination palette's entries, byte by byte
};

// Every row of the page converted to target with the tier capped; each row lands in a buffer with
// guard bytes after the converter's row bytes, which must stay as they were.
Converted Convert(IMG_PAGE page, uint32_t target, uint32_t colours, uint32_t dither, CpuTier cap) {
    CpuTierCapScope scope(cap);
    const FormatRecord& src = AsPage(page)->rec;
    FormatRecord dst{};
    dst.format = target;
    dst.header.biWidth = src.header.biWidth;
    dst.header.biHeight = src.header.biHeight;
    dst.header.biBitCount = uint16_t(BitsOf(target));
    dst.header.biClrUsed = colours;
    FormatConverter converter;
    Converted out;
    EXPECT_GE(converter.Setup(&src, &dst, nullptr, 1, dither), 0);
    EXPECT_EQ(converter.Analyse(nullptr), 0);
    const uint32_t rowBytes = converter.RowBytes();
    std::vector<uint8_t> row(rowBytes + 16);
    for (int32_t y = 0; y < src.header.biHeight; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(0xA5));
        EXPECT_EQ(converter.ConvertRow(row.data()), 0);
        for (uint32_t i = rowBytes; i < row.size(); ++i) EXPECT_EQ(row[i], 0xA5) << "written past the row at " << i;
        out.rows.insert(out.rows.end(), row.begin(), row.begin() + rowBytes);
    }
    const uint8_t* entries = reinterpret_cast<const uint8_t*>(dst.palette);
    out.palette.assign(entries, entries + sizeof(RGBQUAD) * (colours < 256 ? colours : 256));
    return out;
}

}  // namespace

TEST(ConverterTiers, EveryTierGivesThePortableRows) {
    struct Target {
        uint32_t format, colours, dither;
    } targets[] = {
        {IMG_PIXFMT_GRAY8, 0, 0},
        {IMG_PIXFMT_INDEXED8, 256, 1},  // diffusion over the quantiser's cube answers
        {IMG_PIXFMT_INDEXED8, 16, 1},
        {IMG_PIXFMT_INDEXED1, 2, 1},
    };
    // Widths 1..6 give rows of 3..18 diffusion cells, every remainder of an 8-cell block; 4 and 5
    // are where the 32- and 24-bit gray gathers first take a block.
    const uint32_t widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 33};
    for (uint32_t source : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t w : widths) {
            PageHolder page(w, 5, source, 0);
            PaintPhoto(page, w);
            for (const Target& t : targets) {
                const Converted portable = Convert(page, t.format, t.colours, t.dither, CpuTier::Portable);
                for (CpuTier tier : {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2}) {
                    if (tier > DetectedCpuTier()) continue;
                    const Converted got = Convert(page, t.format, t.colours, t.dither, tier);
                    EXPECT_EQ(got.rows, portable.rows) << CpuTierName(tier) << ": " << source << " -> " << t.format
                                                       << ", width " << w;
                    EXPECT_EQ(got.palette, portable.palette) << CpuTierName(tier) << ", width " << w;
                }
            }
        }
}

// Nearest colour over the quantiser's cube answers: the vector loop takes eight pixels while
// their cubes are settled (one answer, or 64 kept) and hands a block with anything else to the
// plain loop. The first 40 rows are all new colours (more than 256, so the palette is built),
// the rows after them repeat those and meet settled cubes; the widths end blocks at every
// remainder, and 24- and 32-bit rows load differently.
TEST(ConverterTiers, NearestColourByCubesGivesThePortableRows) {
    for (uint32_t source : {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t w : {7u, 8u, 11u, 12u, 19u, 64u, 67u}) {
            PageHolder page(w, 64, source, 0);
            const uint32_t n = BitsOf(source) / 8;
            WritePixels(page, [&](uint32_t x, uint32_t y, uint8_t* p) {
                const uint32_t row = y < 40 ? y : y - 40;
                uint32_t h = (x * 73856093u) ^ (row * 19349663u);
                h *= 0x9E3779B1u;
                const uint8_t v[4] = {uint8_t(x * 3 + (h >> 27)), uint8_t(row * 6 + (h >> 28)), uint8_t(h >> 24), 255};
                std::memcpy(p, v, n);
            });
            const Converted portable = Convert(page, IMG_PIXFMT_INDEXED8, 256, 0, CpuTier::Portable);
            for (CpuTier tier : {CpuTier::Sse2, CpuTier::Avx2}) {
                if (tier > DetectedCpuTier()) continue;
                const Converted got = Convert(page, IMG_PIXFMT_INDEXED8, 256, 0, tier);
                EXPECT_EQ(got.rows, portable.rows) << CpuTierName(tier) << ": " << source << ", width " << w;
                EXPECT_EQ(got.palette, portable.palette) << CpuTierName(tier) << ", width " << w;
            }
        }
}
