// test_place_tiers.cpp: placing's copies and channel moves between 24-bit, 32-bit and gray pages
// give the same bytes on every processor tier, for areas of every width around the vector blocks
// that start on and off their alignment, and leave the pixels beside the area alone.
#include <vector>

#include "core/cpu_dispatch.h"
#include "page_pixels.h"

namespace {

constexpr uint32_t kWidth = 90, kHeight = 3;

// dst (painted with seed 2) after the area of width `width` at column `left`, taken from column
// `from` of src (seed 1), was placed on it with the tier capped; the whole page's bytes.
std::vector<uint8_t> Placed(uint32_t dstFormat, uint32_t srcFormat, uint32_t width, uint32_t left, uint32_t from,
                            CpuTier cap) {
    CpuTierCapScope scope(cap);
    PageHolder dst(kWidth, kHeight, dstFormat, 0), src(kWidth, kHeight, srcFormat, 0);
    PaintPhoto(dst, 2);
    PaintPhoto(src, 1);
    const RECT area{int32_t(left), 0, int32_t(left + width), int32_t(kHeight)};
    EXPECT_EQ(IMG_PagePlace(dst, &area, src, from, 0, 0), 0);
    return RowBytes(dst);
}

}  // namespace

TEST(PlaceTiers, CopiesAndChannelMovesGiveThePortableBytes) {
    struct Pair {
        uint32_t dst, src;
    } pairs[] = {
        {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGR24},  {IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32}, {IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGR24},
        {IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32}, {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24},   {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGRA32},
        {IMG_PIXFMT_BGR24, IMG_PIXFMT_GRAY8},  {IMG_PIXFMT_BGRA32, IMG_PIXFMT_GRAY8},
    };
    // (left, from): both areas at column 0, and each off by an odd number of pixels.
    struct Origin {
        uint32_t left, from;
    } origins[] = {{0, 0}, {1, 0}, {0, 3}, {5, 2}};
    for (const Pair& p : pairs)
        for (uint32_t width = 0; width <= 70; ++width)
            for (const Origin& o : origins) {
                const std::vector<uint8_t> portable = Placed(p.dst, p.src, width, o.left, o.from, CpuTier::Portable);
                for (CpuTier tier : {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2}) {
                    if (tier > DetectedCpuTier()) continue;
                    ASSERT_EQ(Placed(p.dst, p.src, width, o.left, o.from, tier), portable)
                        << CpuTierName(tier) << ": " << p.src << " onto " << p.dst << ", " << width << " pixels at "
                        << o.left << " from " << o.from;
                }
            }
}
