// test_scale_tiers.cpp: the scalers' tiered row loops give the portable values on every tier of
// this processor, for rows that end in part of a vector and for the largest sums there are.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "core/cpu_dispatch.h"
#include "geometry/scale_tables.h"
#include "geometry/scale_vector.h"

namespace {

// Keeping the tiers that compare at or below the detected one relies on CpuTier's enumerators
// running from weakest to strongest, so a new tier has to be placed in that order and added to
// this list. Portable is left out because it is the baseline the others are held against. If
// nothing in the list qualifies, the result is empty and ExpectTiersAgree compares nothing.
std::vector<CpuTier> TiersOfThisProcessor() {
    std::vector<CpuTier> tiers;
    for (CpuTier t : {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2})
        if (t <= DetectedCpuTier()) tiers.push_back(t);
    return tiers;
}

// Random bytes, or all 255 (the sums at their largest).
std::vector<uint8_t> Bytes(size_t n, std::mt19937& rng, bool full) {
    std::vector<uint8_t> v(n);
    // A full buffer draws nothing from rng, so the random state moves on only for the random
    // buffers.
    for (uint8_t& b : v) b = full ? 255 : uint8_t(rng());
    return v;
}

// Lengths fall on and to either side of 8 and 32, so a row can fill its vectors exactly, stop one
// element short or run one over. 100 is 3 * 32 + 4 and 1027 is 32 * 32 + 3: long rows that still
// leave a tail. At 0 nothing but the guard element may be compared.
const size_t kLengths[] = {0, 1, 7, 8, 9, 31, 32, 33, 100, 1027};

// Runs fn under the portable cap and under each tier, expecting the same values.
template <class Fn>
void ExpectTiersAgree(const char* what, Fn&& fn) {
    // fn runs once here and once more for each tier, so it must give the same result each time:
    // callers prepare random input outside the lambda and build a fresh output buffer inside it.
    // Drawing from rng within fn would make the tiers differ for no fault of theirs.
    std::vector<uint32_t> portable;
    {
        // The braces end this cap's lifetime before the first tier's cap is constructed, so the
        // two never overlap.
        CpuTierCapScope cap(CpuTier::Portable);
        portable = fn();
    }
    for (CpuTier tier : TiersOfThisProcessor()) {
        CpuTierCapScope cap(tier);
        // fn() is called while the tier's cap is still alive. Whole vectors are compared, so guard
        // elements behind the row count as well.
        EXPECT_EQ(fn(), portable) << what << " at " << CpuTierName(tier);
    }
}

}  // namespace

TEST(ScaleTiers, VerticalSumsAndTopBytesGiveThePortableValues) {
    std::mt19937 rng(5);
    for (bool full : {false, true})
        for (size_t n : kLengths) {
            SCOPED_TRACE(testing::Message() << n << (full ? " full" : ""));
            const std::vector<uint8_t> a = Bytes(n, rng, full), b = Bytes(n, rng, full);
            ExpectTiersAgree("WeighBytes", [&] {
                // One element more than the row, with a recognisable value: a tier that writes
                // past n changes it and no longer matches the portable run. The same trick is used
                // for the other outputs of this test.
                std::vector<uint32_t> t(n + 1, 0xABCDEFu);
                WeighBytes(t.data(), a.data(), 4096, n, false);
                WeighBytes(t.data(), b.data(), 4097, n, true);
                return t;
            });
            // Up to 7 rows of one lock, 13 bytes apart beyond the row: pairs and an odd last row.
            for (uint32_t rows : {1u, 2u, 4u, 5u, 7u}) {
                const int32_t pitch = int32_t(n + 13);
                // The 13 bytes between rows are filled like the pixels, not zeroed, so a tier that
                // adds gap bytes to its sums gives other values. The lock is drawn outside the
                // lambda because each tier must see the same bytes.
                const std::vector<uint8_t> lock = Bytes(size_t(pitch) * rows, rng, full);
                // A run takes the first `rows` weights: one row uses 4096 alone, and the zero
                // weight and the 1024 after it are reached with 7 rows only. All seven total
                // 12632, and 12632 * 255 = 3221160 stays far inside 32 bits.
                const uint32_t w[7] = {4096, 1, 4097, 683, 2731, 0, 1024};
                ExpectTiersAgree("WeighRows", [&] {
                    std::vector<uint32_t> t(n + 1, 0xABCDEFu);
                    WeighRows(t.data(), lock.data(), pitch, w, rows, n);
                    return t;
                });
            }
            std::vector<uint32_t> h[4];
            for (auto& v : h) {
                v.resize(n);
                // 255 * 4097 = 1044735 is what a row of 255s sums to when its weights total 4097,
                // one above the nominal 4096. The + 1 in the modulus lets random values reach that
                // limit too.
                for (uint32_t& x : v) x = full ? 255u * 4097 : uint32_t(rng() % (255 * 4097 + 1));
            }
            ExpectTiersAgree("WeighWords", [&] {
                std::vector<uint32_t> acc(n + 1, 7);
                WeighWords(acc.data(), h[0].data(), 4096, n, false);
                WeighWords(acc.data(), h[1].data(), 1, n, true);
                return acc;
            });
            ExpectTiersAgree("CombineTaps", [&] {
                std::vector<uint32_t> out(n + 1, 9);
                const uint32_t* taps[4] = {h[0].data(), h[1].data(), h[2].data(), h[3].data()};
                // Both weight sets total 4097. On full input that gives 1044735 * 4097 =
                // 4280279295, just below 2^32 = 4294967296 but above the signed 32-bit range, so
                // an addition that saturates or a shift that treats the sum as signed would show.
                const uint32_t w[4] = {683, 2731, 683, 0}, heavy[4] = {1024, 1025, 1024, 1024};
                CombineTaps(out.data(), taps, full ? heavy : w, n);
                return out;
            });
            std::vector<uint32_t> sums(n);
            // Drawn from the whole 32-bit range whether or not the round is full, so sums with the
            // top bit set occur, where a signed shift or pack would give a wrong byte.
            for (uint32_t& x : sums) x = uint32_t(rng());
            ExpectTiersAgree("TopBytes", [&] {
                std::vector<uint8_t> out(n + 1, 0x5A);
                TopBytes(out.data(), sums.data(), n);
                // Widened to 32 bits only because ExpectTiersAgree compares vectors of uint32_t;
                // the guard byte is carried along.
                return std::vector<uint32_t>(out.begin(), out.end());
            });
        }
}

TEST(ScaleTiers, AreaPassesOverSumsGiveThePortableValues) {
    std::mt19937 rng(13);
    // The spans are a whole reduction (40 to 10, four pixels a sample), a fractional one (37 to
    // 9), one that starts and ends inside a pixel, an enlargement by three, and a single sample
    // over the entire row.
    for (auto [a, b, n] : {std::tuple<double, double, uint32_t>{0, 40, 10}, {0, 37, 9}, {0.4, 35.2, 17}, {0, 37, 111}, {0, 9, 1}})
        for (bool full : {false, true}) {
            // Counts each source pixel the span touches, the partly covered ones included: [0.4,
            // 35.2) gives 36 - 0 = 36.
            const uint32_t extent = uint32_t(std::ceil(b) - std::floor(a));
            std::vector<AreaEntry> table(n);
            // The returned unit belongs to this table and is handed to AreaRowWords together with
            // it; the two must come from the same call.
            const uint32_t unit = BuildAreaTable(a, b, n, extent, table.data());
            for (uint32_t bytes : {3u, 4u}) {
                // Four spare words follow the last pixel. They get values like the rest, so a tier
                // that lets them into a result differs from the portable one.
                std::vector<uint32_t> sums(size_t(extent) * bytes + 4);
                for (uint32_t& x : sums) x = full ? 255u * 4096 : uint32_t(rng() % (255 * 4096 + 1));
                for (uint32_t channels : {3u, 4u}) {
                    // A 3-byte pixel has no fourth channel, which leaves the pairs 3/3, 4/3 and
                    // 4/4.
                    if (channels > bytes) continue;
                    SCOPED_TRACE(testing::Message() << "[" << a << ", " << b << ") into " << n << ", " << bytes << "/" << channels);
                    ExpectTiersAgree("AreaRowWords", [&] {
                        std::vector<uint32_t> h(size_t(n) * channels + 4, 0);
                        // Pixel size and channel count are template arguments, so each pair needs
                        // its own call.
                        if (bytes == 3)
                            AreaRowWords<3, 3>(h.data(), sums.data(), table.data(), unit, n);
                        else if (channels == 4)
                            AreaRowWords<4, 4>(h.data(), sums.data(), table.data(), unit, n);
                        else
                            AreaRowWords<4, 3>(h.data(), sums.data(), table.data(), unit, n);
                        // Drops the four spare words before the comparison: what a tier leaves
                        // behind the last pixel is not held against it here.
                        h.resize(size_t(n) * channels);
                        return h;
                    });
                }
            }
        }
}

TEST(ScaleTiers, SplinePassesGiveThePortableValues) {
    // Tables of real spans (reductions and enlargements, clamped edges) over rows of 3- and
    // 4-byte pixels, read to their last byte.
    std::mt19937 rng(9);
    // The last two spans are the extremes: one source pixel spread over 5 samples, where each tap
    // is clamped to that pixel, and 6 into 6, where the samples fall exactly on the source pixels.
    for (auto [a, b, n] : {std::tuple<double, double, uint32_t>{0, 37, 9}, {0, 37, 111}, {0.4, 5.2, 17}, {0, 1, 5}, {0, 6, 6}})
        for (bool full : {false, true}) {
            const uint32_t extent = uint32_t(std::ceil(b) - std::floor(a));
            for (uint32_t bytes : {3u, 4u}) {
                std::vector<SplineEntry> table(n);
                // The table is built from the pixel size and knows nothing of the channel count,
                // so the same one serves both 4/4 and 4/3.
                BuildSplineTable(a, b, n, extent, bytes, SplineAxis::Horizontal, table.data());
                // Unlike the sums in the area test, the row has no spare bytes behind it. Its size
                // is passed to SplineRowBytes, which must not read beyond it.
                const std::vector<uint8_t> row = Bytes(size_t(extent) * bytes, rng, full);
                for (uint32_t channels : {3u, 4u}) {
                    if (channels > bytes) continue;
                    SCOPED_TRACE(testing::Message() << "[" << a << ", " << b << ") into " << n << ", " << bytes << "/" << channels);
                    ExpectTiersAgree("SplineRowBytes", [&] {
                        std::vector<uint32_t> h(size_t(n) * channels + 4, 0);
                        if (bytes == 3)
                            SplineRowBytes<3, 3>(h.data(), row.data(), table.data(), n, row.size());
                        else if (channels == 4)
                            SplineRowBytes<4, 4>(h.data(), row.data(), table.data(), n, row.size());
                        else
                            SplineRowBytes<4, 3>(h.data(), row.data(), table.data(), n, row.size());
                        h.resize(size_t(n) * channels);
                        return h;
                    });
                }
            }
        }
}
