// test_fill_tiers.cpp: fills give the same bytes on every processor tier, for spans of every
// length up to a few vector periods and every start within a vector, and leave the rest alone.
#include <cstring>
#include <vector>

#include "core/cpu_dispatch.h"
#include "core/fill.h"
#include "test_util.h"
#include "vlmcore.h"

namespace {

std::vector<CpuTier> TiersOfThisProcessor() {
    std::vector<CpuTier> tiers;
    for (CpuTier t : {CpuTier::Portable, CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2})
        if (t <= DetectedCpuTier()) tiers.push_back(t);
    return tiers;
}

// Width of the test buffer in pixels: spans reach past three periods of 32-byte vectors (96
// bytes) of every pixel size.
constexpr uint32_t kWidth = 160, kHeight = 3;

// The buffer's bytes after filling [left, right) of every row, the tier capped; the buffer
// starts out as noise, so bytes the fill must keep show.
std::vector<uint8_t> Filled(uint32_t format, uint32_t bpp, uint32_t colourFlags, uint32_t left, uint32_t right,
                            CpuTier cap, uint32_t width = kWidth, uint32_t height = kHeight) {
    CpuTierCapScope scope(cap);
    DMemFrameBuffer fb;
    EXPECT_EQ(fb.InitStore(width, height, bpp, 4), 0);
    const uint32_t pitch = fb.GetLineByteWidth();
    RECT all{0, 0, int32_t(width), int32_t(height)};
    DBitsData bits{};
    EXPECT_EQ(fb.LockRect(&all, DLOCK_READWRITE, &bits), 0);
    for (size_t i = 0; i < size_t(pitch) * height; ++i) bits.bits[i] = uint8_t(i * 2654435761u >> 24);
    EXPECT_EQ(fb.UnlockRect(&bits), 0);

    uint32_t needed = 0, colour = 0x80336699u;
    FillRoutine fill = SelectFillRoutine(format, &needed, colourFlags);
    EXPECT_NE(fill, nullptr);
    RECT span{int32_t(left), 0, int32_t(right), int32_t(height)};
    EXPECT_EQ(fill(&fb, &span, &colour, colourFlags, nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(fb.LockRect(&all, DLOCK_READ, &bits), 0);
    std::vector<uint8_t> out(bits.bits, bits.bits + size_t(pitch) * height);
    EXPECT_EQ(fb.UnlockRect(&bits), 0);
    return out;
}

}  // namespace

TEST(FillTiers, SpansOfWholePixelsGiveThePortableBytes) {
    struct Case {
        uint32_t format, bpp, flags;
        const char* name;
    } cases[] = {
        {IMG_PIXFMT_BGR24, 24, IMG_COLOR_NEAREST, "24-bit"},
        {IMG_PIXFMT_BGRA32, 32, IMG_COLOR_NEAREST | IMG_COLOR_ALPHA, "32-bit"},
        {IMG_PIXFMT_BGRA32, 32, IMG_COLOR_NEAREST, "32-bit keeping alpha"},
        {IMG_PIXFMT_GRAYALPHA16, 16, IMG_COLOR_NEAREST | IMG_COLOR_ALPHA, "gray and alpha"},
    };
    for (const Case& c : cases) {
        // Starts at each byte offset within a 32-byte vector (the rows lie one pitch apart, so the
        // three rows start at three more), and lengths from nothing to past three periods.
        for (uint32_t left = 0; left < 33; ++left) {
            for (uint32_t right = left; right <= kWidth; right += right < left + 70 ? 1 : 9) {
                const std::vector<uint8_t> portable = Filled(c.format, c.bpp, c.flags, left, right, CpuTier::Portable);
                for (CpuTier tier : TiersOfThisProcessor()) {
                    ASSERT_EQ(Filled(c.format, c.bpp, c.flags, left, right, tier), portable)
                        << c.name << ", " << CpuTierName(tier) << ": pixels [" << left << ", " << right << ")";
                }
            }
        }
    }
}

TEST(FillTiers, TheFillWritesTheColourAndNothingElse) {
    // The portable bytes themselves: the colour in every pixel of the span, the rest as it was.
    const std::vector<uint8_t> before = Filled(IMG_PIXFMT_BGR24, 24, IMG_COLOR_NEAREST, 0, 0, CpuTier::Portable);
    const uint32_t left = 7, right = 150, pitch = kWidth * 3;
    for (CpuTier tier : TiersOfThisProcessor()) {
        const std::vector<uint8_t> got = Filled(IMG_PIXFMT_BGR24, 24, IMG_COLOR_NEAREST, left, right, tier);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                const uint8_t* p = &got[y * pitch + x * 3];
                const uint8_t* was = &before[y * pitch + x * 3];
                const uint8_t expect[3] = {0x33, 0x66, 0x99};  // the colour is 0x00BBGGRR
                ASSERT_EQ(std::memcmp(p, x >= left && x < right ? expect : was, 3), 0)
                    << CpuTierName(tier) << ": pixel " << x << ", row " << y;
            }
    }
}

TEST(FillTiers, FillsLargerThanTheCacheGiveThePortableBytes) {
    // Beyond 32 MiB the vector paths stream their stores past the cache, into a store from the
    // heap.
    const size_t threshold = MKDebugSystemBlockThreshold(SIZE_MAX);
    struct Case {
        uint32_t format, bpp, flags, width;
    } cases[] = {
        {IMG_PIXFMT_BGR24, 24, IMG_COLOR_NEAREST, 4001},
        {IMG_PIXFMT_BGRA32, 32, IMG_COLOR_NEAREST | IMG_COLOR_ALPHA, 3001},
    };
    const uint32_t height = 2800;  // 33.6 MB either way
    for (const Case& c : cases) {
        const std::vector<uint8_t> portable =
            Filled(c.format, c.bpp, c.flags, 1, c.width, CpuTier::Portable, c.width, height);
        for (CpuTier tier : TiersOfThisProcessor())
            EXPECT_TRUE(Filled(c.format, c.bpp, c.flags, 1, c.width, tier, c.width, height) == portable)
                << c.bpp << "-bit, " << CpuTierName(tier);
    }
    MKDebugSystemBlockThreshold(threshold);
}
