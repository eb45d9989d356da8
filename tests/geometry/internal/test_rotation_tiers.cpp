// test_rotation_tiers.cpp: the vector bodies of the mirror, the half turn and the free rotation
// give every byte the portable bodies give.
#include <memory>
#include <random>
#include <vector>

#include "core/cpu_dispatch.h"
#include "core/pixel_format.h"
#include "geometry/free_rotate.h"
#include "geometry/orthogonal.h"
#include "test_util.h"
#include "page_pixels.h"

namespace {

// The same size and seed give the same bytes, which is how the tests get identical inputs. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<DMemFrameBuffer> Random(uint32_t w, uint32_t h, uint32_t bpp, uint32_t seed) {
    auto fb = std::make_unique<DMemFrameBuffer>();
    EXPECT_EQ(fb->InitStore(w, h, bpp, 4), 0);
    std::mt19937 rng(seed);
    RECT all{0, 0, int32_t(w), int32_t(h)};
    DBitsData bits{};
    EXPECT_EQ(fb->LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < fb->GetLineByteWidth(); ++x) bits.bits[int64_t(y) * bits.pitch + x] = uint8_t(rng());
    EXPECT_EQ(fb->UnlockRect(&bits), 0);
    return fb;
}

}  // namespace

// Widths from 1 to 130 take in rows shorter than a vector, whole numbers of vectors and the
// remainders between. With five rows, the half turn swaps rows 0 and 4 and rows 1 and 3, and has
// to reverse row 2 within itself.
TEST(RotationTiers, MirrorAndHalfTurnRowsOfEveryLength) {
    if (DetectedCpuTier() < CpuTier::Ssse3) GTEST_SKIP() << "no vector body on this processor";
    for (uint32_t format = 2; format <= 6; ++format)
        for (uint32_t w = 1; w <= 130; ++w)
            for (bool half : {false, true}) {
                SCOPED_TRACE(testing::Message() << "format " << format << ", width " << w << (half ? ", half turn" : ", mirror"));
                const uint32_t bpp = BitsPerPixel(format);
                // Two equal copies are needed because both operations work in place and overwrite
                // their input.
                auto tier = Random(w, 5, bpp, w), plain = Random(w, 5, bpp, w);
                // The routine is selected inside the lambda, so the selection as well as the run
                // falls under whatever tier cap is in force at the call.
                auto run = [&](DFrameBuffer* fb) {
                    return half ? SelectRotation(format, kTurnHalf, nullptr)(fb, nullptr, nullptr)
                                : SelectFlip(format, kFlipMirror, nullptr)(fb, nullptr);
                };
                ASSERT_EQ(run(tier.get()), 0);
                {
                    // The cap ends with this block, so the next round's first run gets the
                    // processor's own tier again.
                    CpuTierCapScope cap(CpuTier::Portable);
                    ASSERT_EQ(run(plain.get()), 0);
                }
                EXPECT_TRUE(FrameBufferBytes(tier.get()) == FrameBufferBytes(plain.get()));
            }
}

TEST(RotationTiers, FreeRotationInsideTiles) {
    if (DetectedCpuTier() < CpuTier::Sse41) GTEST_SKIP() << "no vector body on this processor";
    const uint8_t fill[4] = {7, 77, 177, 255};
    for (CpuTier tier : {CpuTier::Sse41, CpuTier::Avx2}) {
        // The skip above guarantees Sse41, so only the Avx2 round can be passed over here.
        if (DetectedCpuTier() < tier) continue;
        for (uint32_t format = 2; format <= 6; ++format)
            for (bool bilinear : {false, true})
                for (double angle : {0.5, 30.0, -45.0, 100.0, 200.0, 333.3})
                    // 212 pixels of any size fill their rows exactly: a read past the last pixel
                    // of the last row leaves the buffer.
                    for (uint32_t w : {211u, 212u}) {
                        if (format == 2 && bilinear) continue;
                        SCOPED_TRACE(testing::Message() << CpuTierName(tier) << ", format " << format << ", bilinear " << bilinear << ", "
                                                        << angle << ", width " << w);
                        const uint32_t bpp = BitsPerPixel(format);
                        // At 24 bits, 211 pixels take 633 bytes of a 636-byte row and leave three
                        // spare, while 212 take all 636.
                        auto src = Random(w, 157, bpp, 5);
                        uint32_t w2, h2;
                        ASSERT_TRUE(RotatedSize(w, 157, angle, &w2, &h2));
                        // The two results start from different noise, so a pixel that both bodies
                        // forget to write, such as a corner that should get the fill, still shows
                        // up as a difference.
                        auto vector = Random(w2, h2, bpp, 1), plain = Random(w2, h2, bpp, 2);
                        {
                            // Without the cap, a processor with Avx2 would not be held to the
                            // Sse41 body in that round.
                            CpuTierCapScope cap(tier);
                            ASSERT_EQ(RotateInto(src.get(), vector.get(), format, angle, fill, bilinear, nullptr), 0);
                        }
                        {
                            CpuTierCapScope cap(CpuTier::Portable);
                            ASSERT_EQ(RotateInto(src.get(), plain.get(), format, angle, fill, bilinear, nullptr), 0);
                        }
                        EXPECT_TRUE(FrameBufferBytes(vector.get()) == FrameBufferBytes(plain.get()));
                    }
    }
}
