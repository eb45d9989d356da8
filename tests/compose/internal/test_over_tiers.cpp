// test_over_tiers.cpp: over-compositing gives the same bytes on every processor tier, across all
// alpha pairs and for rows that end in part of a vector block or start off alignment.
#include <cstring>
#include <vector>

#include "compose/over_composite.h"
#include "core/cpu_dispatch.h"
#include "test_util.h"

namespace {

// Byte i of a fixture, well mixed; bilevel keeps colour bytes to 0 and 255, where the division's
// correction steps and the clamp to 255 are taken most.
uint8_t Noise(uint32_t i, uint32_t seed) {
    uint32_t h = (i + seed * 0x9E3779B9u) * 2654435761u;
    h ^= h >> 15;
    return uint8_t(h >> 24);
}

struct Rows {
    std::vector<uint8_t> src, dst;
};

// Every (source alpha, destination alpha) pair once, in pixel order A + 256 * D.
Rows EveryAlphaPair(uint32_t seed, bool bilevel) {
    Rows r{std::vector<uint8_t>(65536 * 4), std::vector<uint8_t>(65536 * 4)};
    for (uint32_t i = 0; i < 65536; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            uint8_t s = Noise(i * 4 + k, seed), d = Noise(i * 4 + k, seed + 1);
            if (bilevel) s = s & 0x80 ? 255 : 0, d = d & 0x80 ? 255 : 0;
            r.src[i * 4 + k] = s, r.dst[i * 4 + k] = d;
        }
        r.src[i * 4 + 3] = uint8_t(i), r.dst[i * 4 + 3] = uint8_t(i >> 8);
    }
    return r;
}

std::vector<CpuTier> TiersOfThisProcessor() {
    std::vector<CpuTier> tiers;
    for (CpuTier t : {CpuTier::Portable, CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2})
        if (t <= DetectedCpuTier()) tiers.push_back(t);
    return tiers;
}

// dst over-composited with src, count pixels from pixel `from`, with the tier capped; the row is
// copied to a buffer at byte offset `shift` with guard bytes after it.
std::vector<uint8_t> Over(const Rows& r, uint32_t from, uint32_t count, uint32_t shift, CpuTier cap) {
    CpuTierCapScope scope(cap);
    const size_t bytes = size_t(count) * 4;
    std::vector<uint8_t> d(shift + bytes + 64, 0xA5), s(shift + bytes + 64, 0x5A);
    std::memcpy(d.data() + shift, r.dst.data() + size_t(from) * 4, bytes);
    std::memcpy(s.data() + shift, r.src.data() + size_t(from) * 4, bytes);
    OverComposite(d.data() + shift, s.data() + shift, count, 0, nullptr);
    for (size_t i = shift + bytes; i < d.size(); ++i) EXPECT_EQ(d[i], 0xA5) << "written past the row at " << i;
    return std::vector<uint8_t>(d.begin() + shift, d.begin() + shift + bytes);
}

}  // namespace

TEST(OverTiers, EveryAlphaPairGivesThePortableBytes) {
    for (const bool bilevel : {false, true}) {
        const Rows r = EveryAlphaPair(bilevel ? 3 : 1, bilevel);
        const std::vector<uint8_t> portable = Over(r, 0, 65536, 0, CpuTier::Portable);
        for (CpuTier tier : TiersOfThisProcessor()) {
            const std::vector<uint8_t> got = Over(r, 0, 65536, 0, tier);
            ASSERT_EQ(got.size(), portable.size());
            for (size_t i = 0; i < got.size(); i += 4)
                ASSERT_EQ(std::memcmp(&got[i], &portable[i], 4), 0)
                    << CpuTierName(tier) << (bilevel ? " bilevel" : "") << ": source alpha " << (i / 4 & 255)
                    << ", destination alpha " << (i / 4 >> 8);
        }
    }
}

TEST(OverTiers, ShortRowsAndPartBlocksGiveThePortableBytes) {
    // Widths below one block of each path, one past it, and a part block after whole ones, each
    // also off the 16-byte alignment.
    const Rows r = EveryAlphaPair(7, false);
    for (uint32_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 31u, 33u})
        for (uint32_t shift : {0u, 4u, 1u})
            for (uint32_t from : {0u, 250u, 40000u}) {
                const std::vector<uint8_t> portable = Over(r, from, count, shift, CpuTier::Portable);
                for (CpuTier tier : TiersOfThisProcessor())
                    EXPECT_EQ(Over(r, from, count, shift, tier), portable)
                        << CpuTierName(tier) << ": " << count << " pixels from " << from << ", shift " << shift;
            }
}
