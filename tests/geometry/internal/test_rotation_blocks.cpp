// test_rotation_blocks.cpp: the quarter turns and the free rotation lock no more rows of either
// buffer than one lock may hold, and give what a single whole-page block gives.
#include <memory>
#include <random>
#include <vector>

#include "core/banded_buffer.h"
#include "core/pixel_format.h"
#include "geometry/free_rotate.h"
#include "geometry/orthogonal.h"
#include "geometry/shear.h"
#include "page_pixels.h"

namespace {

// Draws one random byte for each byte of each row, in row order, so two buffers of the same size
// painted from the same seed hold the same picture, whatever their pitch or lock limit. It locks
// the whole buffer at once.
void Paint(DFrameBuffer* fb, uint32_t seed) {
    std::mt19937 rng(seed);
    RECT all{0, 0, int32_t(fb->GetWidth()), int32_t(fb->GetHeight())};
    DBitsData bits{};
    ASSERT_EQ(fb->LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < fb->GetHeight(); ++y)
        for (uint32_t x = 0; x < fb->GetLineByteWidth(); ++x) bits.bits[int64_t(y) * bits.pitch + x] = uint8_t(rng());
    ASSERT_EQ(fb->UnlockRect(&bits), 0);
}

std::unique_ptr<DMemFrameBuffer> Whole(uint32_t w, uint32_t h, uint32_t bpp) {
    auto fb = std::make_unique<DMemFrameBuffer>();
    EXPECT_EQ(fb->InitStore(w, h, bpp, 4), 0);
    return fb;
}

// The height in rows of the tallest lock recorded so far. It is 0 when nothing was locked, so a
// limit checked against it also passes for a buffer that was never touched.
uint32_t TallestLock(const BandedBuffer& fb) {
    uint32_t most = 0;
    for (auto [top, bottom] : fb.locks) most = std::max(most, uint32_t(bottom - top));
    return most;
}

}  // namespace

// Runs the same turn on a pair of buffers with small lock limits and on a pair in plain memory,
// then compares the results byte by byte. The limits differ, 16 rows for the source and 24 for the
// destination, so mixing up the two shows.
TEST(RotationBlocks, QuarterTurnsStayWithinWhatALockHolds) {
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t code : {kTurnQuarterCcw, kTurnQuarterCw}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", code " << code);
            // Neither side is a multiple of 8 (203 = 25 * 8 + 3, 77 = 9 * 8 + 5), so 1-bit rows
            // end in a partly used byte both before and after the turn.
            const uint32_t w = 203, h = 77, bpp = BitsPerPixel(format);
            BandedBuffer src(w, h, bpp, 16), dst(h, w, bpp, 24);
            auto mem = Whole(w, h, bpp), memOut = Whole(h, w, bpp);
            Paint(&src, 1);
            Paint(mem.get(), 1);
            // Paint took all 77 rows in one lock; left in the log, it would break the limit of 16
            // checked below.
            src.locks.clear();
            RotateRoutine turn = SelectRotation(format, code, nullptr);
            ASSERT_EQ(turn(&src, &dst, nullptr), 0);
            ASSERT_EQ(turn(mem.get(), memOut.get(), nullptr), 0);
            EXPECT_LE(TallestLock(src), 16u);
            EXPECT_LE(TallestLock(dst), 24u);
            // The destination is 203 rows high, and 203 / 24 = 8.5, so covering it takes at least
            // nine locks. This also proves that the log is not empty.
            EXPECT_GT(dst.locks.size(), 8u) << "several blocks each way";
            EXPECT_TRUE(FrameBufferBytes(&dst) == FrameBufferBytes(memOut.get()));
        }
}

// The destination is about 345 x 297 pixels at 30 degrees (300 * 0.866 + 170 * 0.5 across), so
// locks of 40 rows need at least eight bands to cover it.
TEST(RotationBlocks, FreeRotationStaysWithinWhatALockHolds) {
    const uint8_t fill[4] = {9, 8, 7, 6};
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (bool bilinear : {false, true})
            for (double angle : {30.0, -71.0, 179.0}) {
                SCOPED_TRACE(testing::Message() << "format " << format << ", bilinear " << bilinear << ", " << angle);
                const uint32_t w = 300, h = 170, bpp = BitsPerPixel(format);
                uint32_t w2, h2;
                ASSERT_TRUE(RotatedSize(w, h, angle, &w2, &h2));
                // Blocks of 32: a source lock of 50 rows holds a block's diagonal and its neighbours.
                BandedBuffer src(w, h, bpp, 50), dst(w2, h2, bpp, 40);
                auto mem = Whole(w, h, bpp), memOut = Whole(w2, h2, bpp);
                Paint(&src, 2);
                Paint(mem.get(), 2);
                src.locks.clear();
                ASSERT_EQ(RotateInto(&src, &dst, format, angle, fill, bilinear, nullptr), 0);
                ASSERT_EQ(RotateInto(mem.get(), memOut.get(), format, angle, fill, bilinear, nullptr), 0);
                // A 32-pixel block spans at most 32 * 1.414 = 45.3 source rows, at 45 degrees,
                // which leaves a few of the 50 for neighbouring pixels.
                EXPECT_LE(TallestLock(src), 50u);
                EXPECT_LE(TallestLock(dst), 40u);
                EXPECT_TRUE(FrameBufferBytes(&dst) == FrameBufferBytes(memOut.get()));
                // Every lock must have been given back; the counts are unsigned, so a leftover in
                // one buffer cannot cancel out against the other.
                EXPECT_EQ(src.GetLockedBlocksCount() + dst.GetLockedBlocksCount(), 0u);
            }
}

// Only the destination is told to fail, so the error has to come from its side. It must reach the
// caller as the status, and neither buffer may be left with a locked block.
TEST(RotationBlocks, AFailedUnlockIsTheStatus) {
    const uint8_t fill[4] = {};
    for (int failing : {0, 3}) {
        uint32_t w2, h2;
        ASSERT_TRUE(RotatedSize(200, 100, 30, &w2, &h2));
        BandedBuffer src(200, 100, 24, 50), dst(w2, h2, 24, 40, failing);
        EXPECT_EQ(RotateInto(&src, &dst, IMG_PIXFMT_BGR24, 30, fill, true, nullptr), IMG_E_FRAME_ACCESS);
        EXPECT_EQ(src.GetLockedBlocksCount() + dst.GetLockedBlocksCount(), 0u);
    }
}

namespace {

// A buffer that only claims a size: no store, every lock refused.
class ClaimedSize : public DFrameBuffer {
public:
    ClaimedSize(uint32_t w, uint32_t h, uint32_t bpp) {
        uint32_t pitch = 0;  // rows this long have no 32-bit pitch; nothing reads it
        // The pitch goes back to 0 on failure, whatever the call left in it.
        if (!ComputePitch(w, bpp, 4, &pitch)) pitch = 0;
        SetGeometry(w, h, bpp, 4, pitch);
    }
    uint32_t GetMaxRows(uint32_t) override { return 0; }
    uint32_t GetMaxColumns(uint32_t) override { return 0; }
    uint64_t GetMaxSquare() override { return 0; }
    uint32_t GetType() override { return DFB_TYPE_MEMORY; }
    IMG_RESULT Copy(DFrameBuffer*, DCallback*, uint32_t) override { return IMG_E_UNAVAILABLE; }
    IMG_RESULT InitStore(uint32_t, uint32_t, uint32_t, uint32_t) override { return IMG_E_UNAVAILABLE; }
    void FreeStore() override {}
    // Locks and InitStore fail with IMG_E_UNAVAILABLE, a different status from the
    // IMG_E_INVALID_ARG the test expects, so work that got as far as the pixels cannot pass for a
    // refusal of the size.
    IMG_RESULT LockRect(const RECT*, uint32_t, DBitsData*) override { return IMG_E_UNAVAILABLE; }
    IMG_RESULT UnlockRect(DBitsData*) override { return IMG_E_UNAVAILABLE; }
};

}  // namespace

TEST(RotationBlocks, ResultsTooLargeForAPageAreRefusedBeforeAnyMemory) {
    const uint8_t fill[4] = {};
    // Declared first and therefore destroyed last, after the buffers below.
    LeakCheck leaks;
    // Turned by 30 degrees, a 2^31 - 1 square needs sides of 2.9e9 pixels.
    ClaimedSize square(0x7FFFFFFF, 0x7FFFFFFF, 8);
    // Starts as a non-null pointer, so the null check after the call shows that the call itself
    // cleared it.
    DFrameBuffer* out = reinterpret_cast<DFrameBuffer*>(&square);
    EXPECT_EQ(RotateFrameBuffer(&square, IMG_PIXFMT_GRAY8, 30, fill, true, DefaultSwapParams(), nullptr, &out), IMG_E_INVALID_ARG);
    EXPECT_EQ(out, nullptr);
    // Sheared by 45 degrees, rows of 2^31 - 64 pixels grow past 2^31 by the height; and a
    // vertical shear of columns that long would need tables of 2^31 lines first.
    ClaimedSize wide(0x7FFFFFC0, 100, 8);
    // With a tangent of 1, the 100 rows add about 100 pixels: 2147483584 + 100 is past the largest
    // signed 32-bit value, 2147483647.
    for (bool vertical : {false, true})
        for (uint32_t blend : {0u, 1u}) {
            // Set again in each round, because the round before left it null.
            out = reinterpret_cast<DFrameBuffer*>(&wide);
            EXPECT_EQ(ShearFrameBuffer(&wide, IMG_PIXFMT_GRAY8, vertical ? 45 : -45, vertical, fill, blend, DefaultSwapParams(),
                                       nullptr, &out),
                      IMG_E_INVALID_ARG);
            EXPECT_EQ(out, nullptr);
        }
}
