// test_converter_tiers.cpp: the converter's rows are the same bytes on every processor tier: the
// shared moves between 24-bit, 32-bit and gray rows (every tail of their blocks, at odd
// alignments), the converter's cases built on them, with R and B exchanged too, the diffusion's
// cells of the next row, and the nearest colour by cubes.
#include <cstring>
#include <vector>

#include "convert/format_converter.h"
#include "convert/convert_util.h"
#include "core/cpu_dispatch.h"
#include "core/pixel_rows.h"

namespace {

struct Converted {
    std::vector<uint8_t> rows;
    std::vector<uint8_t> palette;  // the destination palette's entries, byte by byte
};

// Every row of the page converted to target with the tier capped; each row lands in a buffer with
// guard bytes after the converter's row bytes, which must stay as they were.
Converted Convert(IMG_PAGE page, uint32_t target, uint32_t colours, uint32_t dither, CpuTier cap,
                  bool rgbOrder = false) {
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
    ConvertOptionList options{};
    if (rgbOrder) {
        EXPECT_TRUE(AppendConvertOption(&options, VLM_CONVOPT_RGB_ORDER, 1));
    }
    EXPECT_GE(converter.Setup(&src, &dst, &options, 1, dither), 0);
    FreeConvertOptions(&options);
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

std::vector<CpuTier> VectorTiersOfThisProcessor() {
    std::vector<CpuTier> tiers;
    for (CpuTier t : {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2})
        if (t <= DetectedCpuTier()) tiers.push_back(t);
    return tiers;
}

uint8_t Noise(uint32_t i) {
    uint32_t h = (i + 0x9E3779B9u) * 2654435761u;
    h ^= h >> 15;
    return uint8_t(h >> 24);
}

// One shared row body, its pixel sizes, and what it makes of one source pixel.
struct Move {
    const char* name;
    void (*row)(const uint8_t*, uint8_t*, uint32_t, bool);
    uint32_t from, to;  // bytes per pixel
    bool swap;
};

void Reference(const Move& m, const uint8_t* s, uint8_t* d) {
    if (m.from == 1) {
        d[0] = d[1] = d[2] = s[0];
    } else if (m.to == 1) {
        d[0] = Luminance(s[2], s[1], s[0]);
    } else {
        d[0] = s[m.swap ? 2 : 0], d[1] = s[1], d[2] = s[m.swap ? 0 : 2];
    }
    if (m.to == 4) d[3] = 255;
}

// count pixels of the noise from source byte `first` moved with the tier capped, the source at
// byte offset sourceShift of its buffer and the target at targetShift; the bytes around the
// target row must stay as they were.
std::vector<uint8_t> MoveWith(const Move& m, uint32_t count, uint32_t first, uint32_t sourceShift, uint32_t targetShift,
                              CpuTier cap) {
    CpuTierCapScope scope(cap);
    std::vector<uint8_t> s(sourceShift + size_t(count) * m.from), d(targetShift + size_t(count) * m.to + 64, 0xA5);
    for (size_t i = sourceShift; i < s.size(); ++i) s[i] = Noise(uint32_t(first + i - sourceShift));
    m.row(s.data() + sourceShift, d.data() + targetShift, count, m.swap);
    for (size_t i = 0; i < d.size(); ++i) {
        if (i < targetShift || i >= targetShift + size_t(count) * m.to) {
            EXPECT_EQ(d[i], 0xA5) << m.name << ": byte " << i << " beside the row of " << count << " written";
        }
    }
    return std::vector<uint8_t>(d.begin() + targetShift, d.end() - 64);
}

}  // namespace

TEST(ConverterTiers, SharedRowMovesGiveTheLiteralBytesOnEveryTier) {
    const Move moves[] = {
        {"24 to 32", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowBgr24ToBgra32(s, d, n); }, 3, 4, false},
        {"24 to 32, R and B exchanged", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowBgr24ToBgra32(s, d, n, true); }, 3, 4, true},
        {"32 to 24", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowBgra32ToBgr24(s, d, n); }, 4, 3, false},
        {"32 to 24, R and B exchanged", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowBgra32ToBgr24(s, d, n, true); }, 4, 3, true},
        {"24 to gray", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowBgr24ToGray(s, d, n); }, 3, 1, false},
        {"32 to gray", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowBgra32ToGray(s, d, n); }, 4, 1, false},
        {"gray to 24", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowGrayToBgr24(s, d, n); }, 1, 3, false},
        {"gray to 32", [](const uint8_t* s, uint8_t* d, uint32_t n, bool) { RowGrayToBgra32(s, d, n); }, 1, 4, false},
    };
    // Every width up to past two of the widest blocks (32 pixels) and its tails, and a few long
    // rows; source and target each on and off their alignment.
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 70; ++n) counts.push_back(n);
    for (uint32_t n : {255u, 1000u, 4001u}) counts.push_back(n);
    struct Shift {
        uint32_t source, target;
    } shifts[] = {{0, 0}, {1, 3}, {3, 1}, {2, 17}};
    for (const Move& m : moves)
        for (uint32_t n : counts)
            for (const Shift& at : shifts) {
                const uint32_t first = n * 7;
                const std::vector<uint8_t> portable = MoveWith(m, n, first, at.source, at.target, CpuTier::Portable);
                std::vector<uint8_t> literal(size_t(n) * m.to);
                for (uint32_t x = 0; x < n; ++x) {
                    uint8_t px[4];
                    for (uint32_t k = 0; k < m.from; ++k) px[k] = Noise(first + x * m.from + k);
                    Reference(m, px, literal.data() + size_t(x) * m.to);
                }
                ASSERT_EQ(portable, literal) << m.name << ", portable, " << n << " pixels";
                for (CpuTier tier : VectorTiersOfThisProcessor())
                    ASSERT_EQ(MoveWith(m, n, first, at.source, at.target, tier), portable)
                        << m.name << ", " << CpuTierName(tier) << ", " << n << " pixels, shifts " << at.source << "/"
                        << at.target;
            }
}

TEST(ConverterTiers, PlainCasesGiveThePortableRows) {
    struct Case {
        uint32_t source, target;
    } cases[] = {
        {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}, {IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGR24}, {IMG_PIXFMT_BGR24, IMG_PIXFMT_GRAY8},
        {IMG_PIXFMT_BGRA32, IMG_PIXFMT_GRAY8}, {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24},  {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGRA32},
        {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGR24},  {IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32},
    };
    for (uint32_t w : {1u, 7u, 15u, 16u, 17u, 31u, 33u, 70u, 301u})
        for (const Case& c : cases) {
            PageHolder page(w, 3, c.source, 0);
            PaintPhoto(page, w);
            for (const bool rgbOrder : {false, true}) {
                const Converted portable = Convert(page, c.target, 0, 0, CpuTier::Portable, rgbOrder);
                for (CpuTier tier : VectorTiersOfThisProcessor())
                    EXPECT_EQ(Convert(page, c.target, 0, 0, tier, rgbOrder).rows, portable.rows)
                        << CpuTierName(tier) << ": " << c.source << " -> " << c.target << ", width " << w
                        << (rgbOrder ? ", R and B exchanged" : "");
            }
        }
}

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
