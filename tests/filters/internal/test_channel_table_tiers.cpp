// test_channel_table_tiers.cpp: the channel-table rows of every processor tier against the
// literal per-byte rule, at every width up to a few vector runs, on and off alignment, with three
// tables and with one.
#include <random>
#include <vector>

#include "core/cpu_dispatch.h"
#include "filters/channel_tables.h"
#include "test_util.h"

// Each random row is mapped twice, by a plain loop on a copy and in place by MapChannelRow, and
// both must agree byte for byte.
TEST(ChannelTableTiers, EveryTierMapsTheBytesTheRuleSays) {
    std::mt19937 rng(21);
    uint8_t tables[3][256];
    for (auto& t : tables)
        for (uint8_t& v : t) v = uint8_t(rng());
    for (CpuTier tier : {CpuTier::Portable, CpuTier::Avx2, CpuTier::Avx512}) {
        const CpuTierCapScope cap(tier);
        for (uint32_t bytes = 1; bytes <= 4; ++bytes)
            for (bool one : {false, true}) {
                const uint8_t* t0 = tables[0];
                const uint8_t* t1 = one ? tables[0] : tables[1];
                const uint8_t* t2 = one ? tables[0] : tables[2];
                for (uint32_t width = 0; width <= 200; ++width)
                    for (uint32_t offset : {0u, 1u, 7u}) {
                        // The offset bytes before the first pixel and the 64 after the last are
                        // random too and equal in both copies, so a write outside the row breaks
                        // the comparison. At width 0 nothing may change.
                        std::vector<uint8_t> row(offset + size_t(width) * bytes + 64);
                        for (uint8_t& b : row) b = uint8_t(rng());
                        std::vector<uint8_t> expected = row;
                        for (uint32_t x = 0; x < width; ++x) {
                            uint8_t* p = expected.data() + offset + size_t(x) * bytes;
                            p[0] = t0[p[0]];
                            // Two-byte pixels keep their second byte even though a real t1 is
                            // passed, and four-byte pixels keep their last.
                            if (bytes >= 3) p[1] = t1[p[1]], p[2] = t2[p[2]];
                        }
                        MapChannelRow(row.data() + offset, width, bytes, t0, t1, t2);
                        ASSERT_EQ(row, expected) << CpuTierName(tier) << ", " << bytes << " bytes a pixel, width " << width
                                                 << ", offset " << offset << (one ? ", one table" : "");
                    }
            }
    }
}
