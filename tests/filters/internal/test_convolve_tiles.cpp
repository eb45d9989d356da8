// test_convolve_tiles.cpp: the convolution workers on frame buffers that lock only small tiles:
// rows of tiles with strips beside their first and last tiles, progress per block, locks that fail
// and buffers that cannot lock a row beyond the kernel's reach.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/convolve.h"
#include "vlmcore.h"

namespace {

// Memory pixels that one lock may hold only maxRows x maxColumns of, and whose n-th lock or
// unlock can fail.
class TiledBuffer : public DMemFrameBuffer {
public:
    TiledBuffer(uint32_t w, uint32_t h, uint32_t bpp, uint32_t maxRows, uint32_t maxColumns)
        : m_maxRows(maxRows), m_maxColumns(maxColumns) {
        EXPECT_EQ(InitStore(w, h, bpp, 4), 0);
    }
    uint32_t GetMaxRows(uint32_t) override { return m_maxRows; }
    uint32_t GetMaxColumns(uint32_t) override { return m_maxColumns; }
    IMG_RESULT LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) override {
        if (m_locks++ == failLock) return IMG_E_OUT_OF_MEMORY;
        return DMemFrameBuffer::LockRect(rect, flags, bits);
    }
    IMG_RESULT UnlockRect(DBitsData* bits) override {
        const IMG_RESULT r = DMemFrameBuffer::UnlockRect(bits);
        return m_unlocks++ == failUnlock ? IMG_E_FRAME_ACCESS : r;
    }
    uint8_t* Row(uint32_t y) { return m_store + int64_t(y) * m_storePitch; }

    int failLock = -1, failUnlock = -1;

private:
    uint32_t m_maxRows, m_maxColumns;
    int m_locks = 0, m_unlocks = 0;
};

// The rule for 24-bit pixels, every neighbour clamped to the page.
std::vector<uint8_t> Reference(TiledBuffer& src, uint32_t n, const std::vector<int32_t>& c, int32_t divisor, int32_t bias) {
    const int32_t w = int32_t(src.GetWidth()), h = int32_t(src.GetHeight()), half = int32_t((n + 1) >> 1) - 1;
    std::vector<uint8_t> out;
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t ch = 0; ch < 3; ++ch) {
                int64_t sum = 0;
                for (int32_t r = 0; r < int32_t(n); ++r)
                    for (int32_t col = 0; col < int32_t(n); ++col)
                        sum += int64_t(c[size_t(r) * n + size_t(col)]) *
                               src.Row(uint32_t(clamp(y + r - half, h - 1)))[clamp(x + col - half, w - 1) * 3 + ch];
                const int64_t v = sum / divisor + bias;
                out.push_back(uint8_t(v < 0 ? 0 : v > 255 ? 255 : v));
            }
    return out;
}

std::vector<uint8_t> Pixels(TiledBuffer& fb) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < fb.GetHeight(); ++y) out.insert(out.end(), fb.Row(y), fb.Row(y) + fb.GetWidth() * 3);
    return out;
}

struct Ticks {
    uint32_t steps = 0, ticks = 0;
    static int32_t Count(uint32_t event, uint32_t value, int64_t user) {
        auto* t = reinterpret_cast<Ticks*>(user);
        if (event == IMG_EVENT_START) t->steps = value;
        if (event == IMG_EVENT_PROGRESS) ++t->ticks;
        return 1;
    }
};

TEST(ConvolutionTiles, SmallTilesGiveThePerPixelRule) {
    struct Case {
        uint32_t maxRows, maxColumns, n;
        uint32_t blocks;  // ceil(inner rows / min(tile rows, 32)) x the same for columns
    };
    const Case cases[] = {
        {20, 40, 3, 4 * 4},   // tiles 18 x 32 (38 rounded down) over an inner area of 98 x 68
        {40, 200, 5, 3 * 3},  // tiles 32 x 96: one tile across an inner area of 96 x 66
        {9, 9, 3, 10 * 14},   // tiles 7 x 7
        {70, 50, 4, 3 * 4},   // an even kernel: tiles 64 x 32 of an inner area of 97 x 67
        {3, 100, 3, 68 * 4},  // a single row per tile, 96 columns and then 2
    };
    std::mt19937 rng(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxRows << " x " << c.maxColumns << ", kernel " << c.n);
        TiledBuffer src(100, 70, 24, c.maxRows, c.maxColumns), dst(100, 70, 24, c.maxRows, c.maxColumns);
        for (uint32_t y = 0; y < 70; ++y)
            for (uint32_t x = 0; x < 300; ++x) src.Row(y)[x] = uint8_t(rng());
        std::vector<int32_t> coefficients(size_t(c.n) * c.n);
        for (int32_t& v : coefficients) v = int32_t(rng() % 11) - 4;
        coefficients.front() = 3, coefficients.back() = -2;  // the kernel reaches its corners
        ConvolutionKernel kernel;
        ASSERT_EQ(BuildConvolutionKernel(c.n, coefficients.data(), 3, 20, &kernel), 0);
        Ticks ticks;
        DCallback progress(Ticks::Count, reinterpret_cast<int64_t>(&ticks));
        ASSERT_EQ(SelectMatrixRoutine(IMG_PIXFMT_BGR24, nullptr)(&src, &dst, kernel, 0, &progress), 0);
        EXPECT_TRUE(Pixels(dst) == Reference(src, c.n, coefficients, 3, 20));
        EXPECT_EQ(ticks.steps, 4 + c.blocks);
        EXPECT_EQ(ticks.ticks, 4 + c.blocks);
    }
}

TEST(ConvolutionTiles, FailedLocksAndBuffersTooNarrowForTheKernel) {
    const int32_t box[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ConvolutionKernel kernel;
    ASSERT_EQ(BuildConvolutionKernel(3, box, 9, 0, &kernel), 0);
    const MatrixRoutine filter = SelectMatrixRoutine(IMG_PIXFMT_BGR24, nullptr);
    // Every lock and every unlock of either buffer failing in turn ends the work with that status.
    for (int which = 0; which < 4; ++which)
        for (int n = 0;; ++n) {
            const bool unlock = which & 1;
            TiledBuffer src(50, 40, 24, 12, 30), dst(50, 40, 24, 12, 30);
            TiledBuffer& failing = which & 2 ? src : dst;
            (unlock ? failing.failUnlock : failing.failLock) = n;
            const IMG_RESULT r = filter(&src, &dst, kernel, 0, nullptr);
            if (r == 0) {
                EXPECT_EQ(n, 10) << "a lock of each buffer for the top and bottom strips and each of 4 x 2 tiles";
                break;
            }
            EXPECT_EQ(r, unlock ? IMG_E_FRAME_ACCESS : IMG_E_OUT_OF_MEMORY) << n;
            ASSERT_LT(n, 1000);
        }
    // Two rows, or none, per lock leave no tile for a 3 x 3 kernel; a row kernel needs one.
    for (uint32_t rows : {0u, 2u}) {
        TiledBuffer src(50, 40, 24, rows, 50), dst(50, 40, 24, rows, 50);
        EXPECT_EQ(filter(&src, &dst, kernel, 0, nullptr), IMG_E_FRAME_ACCESS) << rows;
    }
    const int32_t row[9] = {0, 0, 0, 1, 2, 1, 0, 0, 0};
    ASSERT_EQ(BuildConvolutionKernel(3, row, 4, 0, &kernel), 0);
    TiledBuffer src(50, 40, 24, 1, 50), dst(50, 40, 24, 1, 50);
    EXPECT_EQ(filter(&src, &dst, kernel, 0, nullptr), 0);
}

}  // namespace
