// test_channel_tiers.cpp: the channel row bodies (fill, copy between pixels of one layout,
// permutation, the split into colour planes) give the portable loops' bytes on every processor
// tier, for every width around the vector blocks and every channel, and leave the bytes beyond
// the pixels alone.
#include <random>
#include <vector>

#include "compose/channels.h"
#include "compose/swap_channels.h"
#include "core/cpu_dispatch.h"
#include "filters/colour_planes.h"
#include "gtest/gtest.h"

namespace {

constexpr CpuTier kTiers[] = {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2};

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace

TEST(ChannelTiers, FillAndMoveGiveThePortableBytes) {
    for (uint32_t stride : {2u, 3u, 4u})
        for (uint32_t byte = 0; byte < stride; ++byte)
            for (uint32_t from = 0; from < stride; ++from)
                for (uint32_t count = 0; count <= 70; ++count) {
                    // Eight guard bytes after the pixels must stay.
                    const std::vector<uint8_t> row = Bytes(count * stride + 8, count), src = Bytes(count * stride + 8, 99);
                    std::vector<uint8_t> fillRef = row, moveRef = row;
                    FillChannelRowPortable(fillRef.data(), count, stride, byte, 0xE7);
                    MoveChannelRowPortable(moveRef.data(), src.data(), count, stride, byte, from);
                    for (CpuTier tier : kTiers) {
                        if (tier > DetectedCpuTier()) continue;
                        CpuTierCapScope cap(tier);
                        std::vector<uint8_t> filled = row, moved = row;
                        FillChannelRow(filled.data(), count, stride, byte, 0xE7);
                        MoveChannelRow(moved.data(), src.data(), count, stride, byte, from);
                        ASSERT_EQ(filled, fillRef) << CpuTierName(tier) << ": fill, stride " << stride << ", byte " << byte
                                                   << ", " << count << " pixels";
                        ASSERT_EQ(moved, moveRef) << CpuTierName(tier) << ": move, stride " << stride << ", byte "
                                                  << from << " to " << byte << ", " << count << " pixels";
                    }
                }
}

TEST(ChannelTiers, PermutationsGiveThePortableBytes) {
    for (uint32_t stride : {3u, 4u})
        for (uint32_t mode = 0; mode < 6; ++mode)
            for (uint32_t count = 0; count <= 40; ++count) {
                const std::vector<uint8_t> row = Bytes(count * stride + 8, count + 7);
                std::vector<uint8_t> reference = row;
                PermuteChannelRowPortable(reference.data(), count, stride, mode);
                for (CpuTier tier : kTiers) {
                    if (tier > DetectedCpuTier()) continue;
                    CpuTierCapScope cap(tier);
                    std::vector<uint8_t> permuted = row;
                    PermuteChannelRow(permuted.data(), count, stride, mode);
                    ASSERT_EQ(permuted, reference)
                        << CpuTierName(tier) << ": stride " << stride << ", mode " << mode << ", " << count << " pixels";
                }
            }
}

TEST(ChannelTiers, ColourPlanesGiveThePortableBytes) {
    // Every gray (each one's sums land next to a whole number), black and white next to random
    // colours, then a sweep of the colour cube: blue and green in steps, red whole.
    std::vector<uint8_t> bgr;
    for (uint32_t g = 0; g < 256; ++g) bgr.insert(bgr.end(), {uint8_t(g), uint8_t(g), uint8_t(g)});
    const std::vector<uint8_t> random = Bytes(3 * 4096, 5);
    bgr.insert(bgr.end(), random.begin(), random.end());
    for (uint32_t b = 0; b < 256; b += 15)
        for (uint32_t g = 0; g < 256; g += 5)
            for (uint32_t r = 0; r < 256; ++r) bgr.insert(bgr.end(), {uint8_t(b), uint8_t(g), uint8_t(r)});
    const uint32_t count = uint32_t(bgr.size() / 3);
    std::vector<uint8_t> bgra(size_t(count) * 4);
    for (uint32_t i = 0; i < count; ++i)
        for (uint32_t k = 0; k < 3; ++k) bgra[4 * i + k] = bgr[3 * i + k], bgra[4 * i + 3] = uint8_t(i);
    for (uint32_t model = 0; model <= kLastPlaneModel; ++model)
        for (uint32_t stride : {3u, 4u}) {
            const uint8_t* src = stride == 3 ? bgr.data() : bgra.data();
            // Rows of odd lengths and offsets, so that the vector steps end anywhere.
            for (uint32_t start : {0u, 1u, 7u})
                for (uint32_t n : {0u, 1u, 9u, 10u, 17u, count - 7}) {
                    std::vector<uint8_t> ref[3], got[3];
                    for (auto& v : ref) v.assign(n + 4, 0x5C);
                    SplitPlanesRowPortable(model, src + start * stride, stride, n, ref[0].data(), ref[1].data(), ref[2].data());
                    for (CpuTier tier : kTiers) {
                        if (tier > DetectedCpuTier()) continue;
                        CpuTierCapScope cap(tier);
                        for (auto& v : got) v.assign(n + 4, 0x5C);
                        SplitPlanesRow(model, src + start * stride, stride, n, got[0].data(), got[1].data(), got[2].data());
                        for (int k = 0; k < 3; ++k)
                            ASSERT_EQ(got[k], ref[k]) << CpuTierName(tier) << ": model " << model << ", stride " << stride
                                                      << ", plane " << k + 1 << ", " << n << " pixels from " << start;
                    }
                }
        }
}
