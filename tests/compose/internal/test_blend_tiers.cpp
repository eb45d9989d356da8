// test_blend_tiers.cpp: every blend mode gives the same bytes through its table, byte by byte
// and through its vector bodies on every processor tier, for all 65,536 byte pairs; areas just
// below and just above the table's cut-over blend alike; the constant mix of alpha placing gives
// the plain bytes on every tier for every opacity, and so does per-pixel alpha onto 24-bit pixels.
#include <vector>

#include "../blend_reference.h"
#include "compose/alpha_place.h"
#include "compose/blend.h"
#include "core/cpu_dispatch.h"
#include "page_pixels.h"

namespace {

constexpr CpuTier kVectorTiers[] = {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2};

// Byte k of the pair rows: destination k >> 8, source k & 255, so 65,536 bytes hold every pair.
struct PairRows {
    std::vector<uint8_t> dst = std::vector<uint8_t>(65536), src = std::vector<uint8_t>(65536);
    PairRows() {
        for (uint32_t k = 0; k < 65536; ++k) dst[k] = uint8_t(k >> 8), src[k] = uint8_t(k);
    }
};

}  // namespace

TEST(BlendTiers, ByteOperationsTablesAndVectorBodiesAgreeOnEveryPair) {
    for (uint32_t mode = 1; mode <= kLastBlendMode; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const BlendByteOp op = BlendByteOpFor(mode);
        ASSERT_NE(op, nullptr);
        PairRows plain;
        op(plain.dst.data(), plain.src.data(), 65536);
        for (uint32_t k = 0; k < 65536; ++k)
            ASSERT_EQ(plain.dst[k], BlendReference(mode, int(k >> 8), int(k & 255))) << "d " << (k >> 8) << " s " << (k & 255);
        std::vector<uint8_t> table(65536);
        FillBlendTable(op, table.data());
        EXPECT_EQ(table, plain.dst) << "table[d * 256 + s] is op(d, s)";
        for (CpuTier tier : kVectorTiers) {
            if (tier > DetectedCpuTier()) continue;
            CpuTierCapScope cap(tier);
            // A row that starts off alignment and ends in part of a block: the rest is the plain body's.
            PairRows rows;
            const uint32_t skew = 3, count = 65536 - skew - 5;
            const uint32_t done = BlendVectorBytes(mode, rows.dst.data() + skew, rows.src.data() + skew, count);
            EXPECT_EQ(done > 0, BlendHasVectorBody(mode));
            EXPECT_LE(done, count);
            op(rows.dst.data() + skew + done, rows.src.data() + skew + done, count - done);
            PairRows want;
            op(want.dst.data() + skew, want.src.data() + skew, count);
            ASSERT_EQ(rows.dst, want.dst) << CpuTierName(tier);
        }
    }
    // The modes that divide by a pixel value or work in doubles have no vector body anywhere.
    for (uint32_t mode : {kBlendColorDodge, kBlendColorBurn, kBlendSoftLight}) EXPECT_FALSE(BlendHasVectorBody(mode));
    EXPECT_EQ(BlendByteOpFor(kBlendCopy), nullptr);
    EXPECT_EQ(BlendByteOpFor(11), nullptr);
}

TEST(BlendTiers, ConstantMixGivesThePlainBytesForEveryOpacity) {
    for (CpuTier tier : kVectorTiers) {
        if (tier > DetectedCpuTier()) continue;
        CpuTierCapScope cap(tier);
        for (uint32_t alpha = 0; alpha < 256; ++alpha) {
            PairRows rows, want;
            const uint32_t skew = 1, count = 65536 - 2;
            const uint32_t done = MixConstantVectorBytes(rows.dst.data() + skew, rows.src.data() + skew, count, alpha);
            EXPECT_GT(done, 0u);
            MixConstantBytes(rows.dst.data() + skew + done, rows.src.data() + skew + done, count - done, alpha);
            for (uint32_t k = skew; k < skew + count; ++k) want.dst[k] = MixReference(k & 255, k >> 8, alpha);
            ASSERT_EQ(rows.dst, want.dst) << CpuTierName(tier) << " opacity " << alpha;
        }
    }
}

// An area of 256 x 64 32-bit pixels is 524,288 bits, the most that is blended directly; one row
// more goes through the table (or, where the processor has one, the mode's vector body). Both hold
// every byte pair, and on every tier each gives the plain results, the bytes beside them kept.
TEST(BlendTiers, AreasEitherSideOfTheCutOverBlendAlike) {
    ASSERT_FALSE(BlendAreaUsesTable(32, 256, 64));
    ASSERT_TRUE(BlendAreaUsesTable(32, 256, 65));
    ASSERT_TRUE(BlendAreaUsesTable(32, 100, 100) == false && BlendAreaUsesTable(32, 200, 200));
    std::vector<CpuTier> tiers = {CpuTier::Portable};
    for (CpuTier tier : kVectorTiers)
        if (tier <= DetectedCpuTier()) tiers.push_back(tier);
    for (uint32_t mode = 1; mode <= kLastBlendMode; ++mode)
        for (CpuTier tier : tiers)
            for (int32_t rows : {64, 65}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << CpuTierName(tier) << ", " << rows << " rows");
                CpuTierCapScope cap(tier);
                // Pixels (x, y) of the area are bytes 4 (64 y + x) .. + 3 of the pair rows, wrapping;
                // the pages have a column and a row more on each side.
                PageHolder dst(258, 67, IMG_PIXFMT_BGRA32, 0x11223344), src(300, 70, IMG_PIXFMT_BGRA32, 0x55667788);
                Raw d = ReadRaw(dst), s = ReadRaw(src);
                for (uint32_t y = 0; y < uint32_t(rows); ++y)
                    for (uint32_t i = 0; i < 1024; ++i) {
                        const uint32_t k = (y * 1024 + i) & 0xFFFF;
                        d.Row(y + 1)[4 + i] = uint8_t(k >> 8);
                        s.Row(y + 2)[12 + i] = uint8_t(k);
                    }
                WriteRaw(dst, d);
                WriteRaw(src, s);
                Raw want = d;
                for (uint32_t y = 0; y < uint32_t(rows); ++y)
                    for (uint32_t i = 0; i < 1024; ++i)
                        want.Row(y + 1)[4 + i] = BlendReference(mode, d.Row(y + 1)[4 + i], s.Row(y + 2)[12 + i]);
                const RECT area{1, 1, 257, 1 + rows};
                ASSERT_EQ(IMG_PageBlend(dst, &area, src, 3, 2, mode, 0), 0);
                ASSERT_TRUE(ReadRaw(dst) == want);
            }
}

// 32-bit pixels through their alpha onto 24-bit ones: areas of every width around the 4-pixel
// step and its 6-pixel need, on and off column 0, give the portable bytes on every tier and leave
// the pixels beside them alone.
TEST(BlendTiers, PerPixelAlphaOntoColourGivesThePortableBytes) {
    auto placed = [](uint32_t width, uint32_t left, uint32_t from, uint8_t opacity, CpuTier cap) {
        CpuTierCapScope scope(cap);
        PageHolder dst(48, 2, IMG_PIXFMT_BGR24, 0), src(48, 2, IMG_PIXFMT_BGRA32, 0);
        PaintPhoto(dst, 2);
        PaintPhoto(src, 1);  // its fourth byte, x ^ y, runs through every alpha's low bits
        const RECT area{int32_t(left), 0, int32_t(left + width), 2};
        EXPECT_EQ(IMG_PageAlphaPlace(dst, &area, src, from, 0, opacity, ALPHA_USE_SOURCE), 0);
        return RowBytes(dst);
    };
    for (uint32_t width = 0; width <= 40; ++width)
        for (uint32_t left : {0u, 3u})
            for (uint8_t opacity : {uint8_t(0), uint8_t(100), uint8_t(255)}) {
                const std::vector<uint8_t> portable = placed(width, left, 5 - left, opacity, CpuTier::Portable);
                for (CpuTier tier : kVectorTiers) {
                    if (tier > DetectedCpuTier()) continue;
                    ASSERT_EQ(placed(width, left, 5 - left, opacity, tier), portable)
                        << CpuTierName(tier) << ": " << width << " pixels at " << left << ", opacity " << int(opacity);
                }
            }
}
