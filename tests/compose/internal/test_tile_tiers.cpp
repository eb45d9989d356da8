// test_tile_tiers.cpp: the straight mix of a 32-bit tile onto a 32-bit page and the opacity
// scaling of a tile's bytes give the plain formulas' bytes on every processor tier, for every
// alpha and opacity, at every width around the vector blocks and off their alignment, and write
// nothing past the bytes they are given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "compose/tile.h"
#include "core/cpu_dispatch.h"

namespace {

// The division truncates, so adding 126 rounds up only from a remainder of 129: source 1 over 0 at
// alpha 128 gives (128 + 126) / 255 = 0. Alpha 255 returns s and alpha 0 returns d exactly. The
// largest sum, 255 * 255 + 126 = 65151, still fits in 16 bits.
uint8_t Mix(uint32_t s, uint32_t d, uint32_t a) { return uint8_t((a * s + (255 - a) * d + 126) / 255); }

// The comparison relies on the tiers being ordered from Portable upwards; a tier above the
// detected one is left out because its instructions may not exist on this processor.
std::vector<CpuTier> Tiers() {
    std::vector<CpuTier> tiers;
    for (CpuTier t : {CpuTier::Portable, CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2})
        if (t <= DetectedCpuTier()) tiers.push_back(t);
    return tiers;
}

}  // namespace

TEST(TileTiers, TheMixIsThePlainFormulaForEveryAlpha) {
    const PlaceRowConverter mix = SelectTileRowConverter(IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32, PLACE_USE_ALPHA).convert;
    // The function is fetched once, before any cap is set, so the caps below can only act on what
    // it does during each call.
    ASSERT_EQ(mix, MixStraight32);
    // Pixel i: alpha i / 256, colours and destination bytes spread over all values.
    constexpr uint32_t kPixels = 65536;
    std::vector<uint8_t> src(kPixels * 4), dst0(kPixels * 4);
    for (uint32_t i = 0; i < kPixels; ++i) {
        // Each alpha meets all 256 values of v. Pixel 32832 has a = 128 and v = 64: its source
        // bytes are 64, 191, 192, 128 and its destination bytes 64, 64, 127, 192.
        const uint32_t a = i >> 8, v = i & 255;
        src[4 * i] = uint8_t(v), src[4 * i + 1] = uint8_t(255 - v), src[4 * i + 2] = uint8_t(v * 37 + a), src[4 * i + 3] = uint8_t(a);
        dst0[4 * i] = uint8_t(v * 11 + a), dst0[4 * i + 1] = uint8_t(v), dst0[4 * i + 2] = uint8_t(255 - a),
                 dst0[4 * i + 3] = uint8_t(v ^ a);
    }
    for (CpuTier tier : Tiers()) {
        CpuTierCapScope cap(tier);
        std::vector<uint8_t> dst = dst0;
        mix(dst.data(), src.data(), kPixels, 0, nullptr);
        for (uint32_t i = 0; i < kPixels; ++i) {
            const uint8_t* s = &src[4 * i];
            const uint8_t* d = &dst0[4 * i];
            // The alpha byte goes through the same formula, with the source alpha as both value
            // and weight: 128 over 192 gives (16384 + 24384 + 126) / 255 = 160. The destination is
            // read from dst0 because the mix has overwritten dst.
            const uint8_t want[4] = {Mix(s[0], d[0], s[3]), Mix(s[1], d[1], s[3]), Mix(s[2], d[2], s[3]), Mix(s[3], d[3], s[3])};
            ASSERT_EQ(std::memcmp(&dst[4 * i], want, 4), 0) << CpuTierName(tier) << ": pixel " << i;
        }
    }
}

TEST(TileTiers, EveryWidthAndAlignmentGivesThePortableBytes) {
    const PlaceRowConverter mix = SelectTileRowConverter(IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32, PLACE_USE_ALPHA).convert;
    std::mt19937 rng(3);
    // The furthest write ends at 8 + 4 * 70 = 288 of 336 bytes, which leaves at least 48 bytes
    // behind the row to show an overrun.
    std::vector<uint8_t> src(4 * 80 + 16), dst0(4 * 80 + 16);
    for (uint8_t& b : src) b = uint8_t(rng());
    for (uint8_t& b : dst0) b = uint8_t(rng());
    for (uint32_t width = 0; width <= 70; ++width)
        for (uint32_t from : {0u, 1u, 6u})
            for (uint32_t to : {0u, 3u, 8u}) {
                std::vector<uint8_t> portable = dst0;
                {
                    // The inner block ends this cap before the loop below sets its own for each
                    // tier.
                    CpuTierCapScope cap(CpuTier::Portable);
                    mix(portable.data() + to, src.data() + from, width, 0, nullptr);
                }
                // Only the width's bytes change.
                for (size_t i = 0; i < portable.size(); ++i) {
                    if (i < to || i >= to + 4 * size_t(width)) {
                        ASSERT_EQ(portable[i], dst0[i]) << width << " byte " << i;
                    }
                }
                for (CpuTier tier : Tiers()) {
                    CpuTierCapScope cap(tier);
                    std::vector<uint8_t> dst = dst0;
                    mix(dst.data() + to, src.data() + from, width, 0, nullptr);
                    // Whole buffers are compared, so the check above that the portable row left
                    // its surroundings alone holds for each tier as well.
                    ASSERT_EQ(dst, portable) << CpuTierName(tier) << ": " << width << " pixels from " << from << " to " << to;
                }
            }
}

TEST(TileTiers, ScalingIsThePlainFormulaForEveryOpacity) {
    std::vector<uint8_t> values(256 + 37);
    // 7 is odd, so the first 256 entries take each byte value once. The 37 more make 293 bytes,
    // which is no multiple of 16 or 32, so a part block is left at the end.
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 7);
    for (CpuTier tier : Tiers()) {
        CpuTierCapScope cap(tier);
        for (uint32_t opacity = 0; opacity < 256; ++opacity) {
            std::vector<uint8_t> out(values.size());
            ScaleTileBytes(out.data(), values.data(), values.size(), opacity);
            // Adding 63 rounds up only from a remainder of 192: the value 1 gives 0 at opacity 191
            // (254 / 255) and 1 at opacity 192 (255 / 255). Opacity 255 returns the bytes
            // unchanged.
            for (size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(out[i], uint8_t((values[i] * opacity + 63) / 255))
                    << CpuTierName(tier) << ": " << int(values[i]) << " at opacity " << opacity;
        }
    }
    // Every width around the blocks, off their alignment, and not a byte past the count.
    std::mt19937 rng(9);
    std::vector<uint8_t> src(120), dst0(120);
    for (uint8_t& b : src) b = uint8_t(rng());
    for (uint8_t& b : dst0) b = uint8_t(rng());
    for (size_t count = 0; count <= 100; ++count)
        for (size_t from : {0u, 5u})
            for (size_t to : {0u, 3u}) {
                std::vector<uint8_t> portable = dst0;
                {
                    CpuTierCapScope cap(CpuTier::Portable);
                    // One opacity is enough here, as the loop above has been through all of them;
                    // this part varies only the lengths and offsets.
                    ScaleTileBytes(portable.data() + to, src.data() + from, count, 200);
                }
                for (size_t i = 0; i < portable.size(); ++i) {
                    // Writes end at 3 + 100 = 103 of 120 bytes at most, so there are always bytes
                    // on the far side to compare, and with `to` at 3 also some in front.
                    if (i < to || i >= to + count) {
                        ASSERT_EQ(portable[i], dst0[i]) << count << " byte " << i;
                    }
                }
                for (CpuTier tier : Tiers()) {
                    CpuTierCapScope cap(tier);
                    std::vector<uint8_t> dst = dst0;
                    ScaleTileBytes(dst.data() + to, src.data() + from, count, 200);
                    ASSERT_EQ(dst, portable) << CpuTierName(tier) << ": " << count << " bytes from " << from << " to " << to;
                }
            }
}
