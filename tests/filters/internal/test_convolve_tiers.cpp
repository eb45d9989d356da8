// test_convolve_tiers.cpp: the convolution's row bodies at every processor tier against the
// portable one: row widths around the vector steps, each pixel size, kept and filtered alpha,
// and kernels whose quotients take each way of dividing.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/cpu_dispatch.h"
#include "filters/convolve.h"

namespace {

// One kernel recipe of n x n coefficients. The test flips the sign of about half the draws and
// zeroes about a quarter, so 1..14 really spans -14..14.
struct Case {
    const char* name;
    uint32_t n;
    int32_t lo, hi;  // coefficients drawn from lo..hi
    int32_t divisor, bias;
};

// Rows around every vector step (8, 16 and 32 bytes) and the portable body's 32-pixel pieces.
constexpr uint32_t kWidest = 257;
// No width may exceed kWidest, because the source and destination pitches are computed from it.
std::vector<uint32_t> Widths() {
    std::vector<uint32_t> w;
    for (uint32_t i = 1; i <= 40; ++i) w.push_back(i);
    for (uint32_t i : {63u, 64u, 65u, 100u, kWidest}) w.push_back(i);
    return w;
}

// Extremes of the byte range take the sums to their ends.
uint8_t Byte(std::mt19937& rng) {
    // About one byte in eight is forced to 0 and one to 255; the rest come from a second draw.
    const uint32_t r = rng() % 8;
    return r == 0 ? 0 : r == 1 ? 255 : uint8_t(rng());
}

TEST(ConvolutionTiers, EveryTierGivesThePortableBytes) {
    const Case cases[] = {
        {"divisor 1", 3, -3, 5, 1, 0},
        {"single-precision quotients", 5, -40, 40, 7, 128},
        {"negative divisor", 4, -9, 9, -3, 64},
        {"double-precision quotients", 15, 30000, 32767, 99991, -50},
        {"odd tap count, large bias", 3, -1, 2, 2, 100000},
        {"divisor beyond 2^24", 7, 1000, 32767, 33554467, 2},
        {"one tap", 1, 1, 3, 1, -5},
        {"16-bit sums, divisor 7", 3, 1, 14, 7, -40},
        {"16-bit sums, power-of-two divisor", 4, 1, 7, 16, 3},
        {"16-bit sums, negative divisor", 2, 1, 30, -9, 200},
        {"16-bit sums, divisor -1", 3, 1, 14, -1, 0},
        {"16-bit sums, divisor 2^15 - 1", 3, 1, 14, 32767, 1},
        {"16-bit sums, divisor beyond 2^15", 3, 1, 14, 40000, 5},
        {"16-bit sums, bias beyond 16 bits", 3, 1, 14, 3, 32900},
        {"16-bit sums, bias far beyond", 3, 1, 14, 2, 40000},
        {"16-bit sums, bias far below", 3, 1, 14, 5, -33000},
        {"16-bit sums at their largest", 1, 128, 128, 1, -32000},
        {"16-bit sums, bias just past 16 bits", 1, -128, -128, 1, 32800},
    };
    std::mt19937 rng(41);
    for (const Case& c : cases)
        for (uint32_t bpp = 1; bpp <= 4; ++bpp)
            for (int32_t keepAlpha : {-1, int32_t(bpp) - 1}) {
                // With one byte a pixel, keeping byte 0 would leave no channel to filter.
                if (keepAlpha == 0 && bpp == 1) continue;
                std::vector<int32_t> coefficients(size_t(c.n) * c.n);
                std::uniform_int_distribution<int32_t> draw(c.lo, c.hi);
                for (int32_t& v : coefficients) v = (rng() % 4 == 0) ? 0 : draw(rng) * (rng() % 2 ? 1 : -1);
                // The first coefficient is set after the random draws, so the kernel is never all
                // zeros. With n = 1 it is the whole kernel: 128 times a byte of 255 gives 32640,
                // and the bias of -32000 brings that to 640, which clamps to 255.
                coefficients[0] = c.hi;
                ConvolutionKernel kernel;
                ASSERT_EQ(BuildConvolutionKernel(c.n, coefficients.data(), c.divisor, c.bias, &kernel), 0) << c.name;
                // Source with the kernel's margin around the widest rows; rows padded oddly.
                const int32_t margin = int32_t(c.n), pitch = int32_t((kWidest + 2 * c.n) * bpp + 5);
                // Six is the tallest block below, with n more rows above and below it. For n = 3
                // and three bytes a pixel the pitch is 263 * 3 + 5 = 794, over 12 rows.
                std::vector<uint8_t> source(size_t(pitch) * (6 + 2 * c.n));
                for (uint8_t& b : source) b = Byte(rng);
                std::vector<int32_t> offsets(kernel.taps);
                // Taps become signed byte distances from the pixel being computed, so they hold
                // only for this pixel size and this pitch.
                for (uint32_t t = 0; t < kernel.taps; ++t) offsets[t] = kernel.dx[t] * int32_t(bpp) + kernel.dy[t] * pitch;
                for (uint32_t width : Widths())
                    for (uint32_t height : {1u, 6u}) {
                        // The pitch stays that of the widest row, so narrower blocks leave a
                        // stretch of fill after each row.
                        const int32_t dpitch = int32_t(kWidest * bpp + 3);
                        ConvolutionBlock block{source.data() + ptrdiff_t(margin) * pitch + ptrdiff_t(margin) * bpp,
                                               pitch,
                                               nullptr,
                                               dpitch,
                                               width,
                                               height,
                                               bpp,
                                               keepAlpha,
                                               offsets.data(),
                                               &kernel};
                        // Both outputs start from the same fill and are compared whole, so a tier
                        // that writes beyond the width where the portable body does not is caught.
                        std::vector<uint8_t> portable(size_t(dpitch) * height, 0xA5);
                        {
                            // The braces end this cap before the loop below sets its own. Only the
                            // destination changes between runs.
                            CpuTierCapScope cap(CpuTier::Portable);
                            block.destination = portable.data();
                            ConvolveBlock(block);
                        }
                        for (CpuTier tier : {CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2}) {
                            // Tiers above the detected one are skipped, so fewer comparisons run
                            // on an older processor.
                            if (DetectedCpuTier() < tier) continue;
                            CpuTierCapScope cap(tier);
                            std::vector<uint8_t> got(portable.size(), 0xA5);
                            block.destination = got.data();
                            ConvolveBlock(block);
                            ASSERT_EQ(got, portable) << c.name << ", " << CpuTierName(tier) << ", " << bpp
                                                     << " bytes, width " << width << ", height " << height
                                                     << ", alpha kept " << keepAlpha;
                        }
                    }
            }
}

// The portable body itself against sums written out for a handful of pixels, so that the tiers
// are not only compared with each other.
TEST(ConvolutionTiers, PortableBodyIsTheRule) {
    // Mixed signs let results pass both ends of the byte range: an all-255 window sums to 1275,
    // and 1275 / -7 + 3 = -179 clamps to 0.
    const int32_t coefficients[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
    ConvolutionKernel kernel;
    ASSERT_EQ(BuildConvolutionKernel(3, coefficients, -7, 3, &kernel), 0);
    std::mt19937 rng(2);
    // Sixteen columns and a one-pixel margin on each side need 18 bytes, within the pitch of 20;
    // three rows need five.
    const int32_t pitch = 20;
    std::vector<uint8_t> source(size_t(pitch) * 5);
    for (uint8_t& b : source) b = Byte(rng);
    std::vector<int32_t> offsets(kernel.taps);
    for (uint32_t t = 0; t < kernel.taps; ++t) offsets[t] = kernel.dx[t] + kernel.dy[t] * pitch;
    uint8_t out[3 * 16] = {};
    CpuTierCapScope cap(CpuTier::Portable);
    // The block starts one row and one column in, at byte 21, so that every tap stays inside the
    // source.
    ConvolveBlock({source.data() + pitch + 1, pitch, out, 16, 16, 3, 1, -1, offsets.data(), &kernel});
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            int32_t sum = 0;
            // Output pixel (x, y) is centred on source pixel (x + 1, y + 1), so its window starts
            // at (x, y). Coefficients apply in row order, unflipped.
            for (int32_t r = 0; r < 3; ++r)
                for (int32_t col = 0; col < 3; ++col) sum += coefficients[r * 3 + col] * source[size_t((y + r) * pitch + x + col)];
            // Division truncates toward zero and the bias is added afterwards: a sum of 20 gives
            // -2 + 3 = 1, where rounding down would give 0.
            const int32_t v = sum / -7 + 3;
            ASSERT_EQ(out[y * 16 + x], v < 0 ? 0 : v > 255 ? 255 : v) << x << ", " << y;
        }
}

}  // namespace
