// test_rank_routes.cpp: the rank filter's routes (the 3 x 3 network, the followed rank level,
// the counted rank value) against one another and the sorted windows; the copy walked in
// bands and in blocks; each tier of the network row against the portable one.
#include <cstring>
#include <random>

#include "core/cpu_dispatch.h"
#include "filters/rank_filter.h"
#include "filters/rank_reference.h"
#include "test_util.h"

namespace {

// Memory pixels that lock at most `columns` columns and `rows` rows at once (0: no limit), the
// shape the copy of a page in a narrow window would have.
class NarrowBuffer : public DMemFrameBuffer {
public:
    NarrowBuffer(uint32_t w, uint32_t h, uint32_t bpp, uint32_t columns, uint32_t rows) : m_columns(columns), m_rows(rows) {
        EXPECT_EQ(InitStore(w, h, bpp, 4), 0);
    }
    uint32_t GetMaxColumns(uint32_t) override { return m_columns ? m_columns : m_width; }
    uint32_t GetMaxRows(uint32_t) override { return m_rows ? m_rows : m_height; }
    // The copy is filled a row at a time; the walk over it locks windows (at least 3 rows).
    IMG_RESULT LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) override {
        if (rect->bottom - rect->top > 1) {
            EXPECT_LE(uint32_t(rect->right - rect->left), GetMaxColumns(0));
        }
        EXPECT_LE(uint32_t(rect->bottom - rect->top), GetMaxRows(0));
        return DMemFrameBuffer::LockRect(rect, flags, bits);
    }

private:
    uint32_t m_columns, m_rows;
};

uint32_t FormatOf(uint32_t bpp) {
    static const uint32_t formats[] = {0, IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};
    return formats[bpp];
}

void Store(DFrameBuffer* fb, const RankImage& img) {
    const RECT all{0, 0, int32_t(img.width), int32_t(img.height)};
    DBitsData bits{};
    ASSERT_EQ(fb->LockRect(&all, DLOCK_WRITE, &bits), 0);
    for (uint32_t y = 0; y < img.height; ++y)
        std::memcpy(bits.bits + int64_t(y) * bits.pitch, &img.bytes[size_t(y) * img.width * img.bpp], size_t(img.width) * img.bpp);
    ASSERT_EQ(fb->UnlockRect(&bits), 0);
}

RankImage Load(DFrameBuffer* fb, uint32_t bpp) {
    RankImage img{fb->GetWidth(), fb->GetHeight(), bpp, {}};
    img.bytes.resize(size_t(img.width) * img.height * bpp);
    const RECT all{0, 0, int32_t(img.width), int32_t(img.height)};
    DBitsData bits{};
    EXPECT_EQ(fb->LockRect(&all, DLOCK_READ, &bits), 0);
    for (uint32_t y = 0; y < img.height; ++y)
        std::memcpy(&img.bytes[size_t(y) * img.width * bpp], bits.bits + int64_t(y) * bits.pitch, size_t(img.width) * bpp);
    EXPECT_EQ(fb->UnlockRect(&bits), 0);
    return img;
}

// Values from a few levels (ties everywhere, rank levels that jump), from all 256, or a flat
// ground with specks and scratches far from it (the threshold's both sides).
RankImage MakeImage(uint32_t w, uint32_t h, uint32_t bpp, int kind, std::mt19937& rng) {
    RankImage img{w, h, bpp, std::vector<uint8_t>(size_t(w) * h * bpp)};
    for (uint8_t& b : img.bytes) {
        switch (kind) {
            case 0: b = uint8_t(rng() % 4 * 85); break;
            case 1: b = uint8_t(rng()); break;
            default: b = rng() % 9 == 0 ? uint8_t(rng()) : uint8_t(120 + rng() % 8); break;
        }
    }
    return img;
}

RankImage Filter(const RankImage& img, const RankFilterArgs& args, RankRoute route, DFrameBuffer* copy = nullptr) {
    DMemFrameBuffer fb;
    EXPECT_EQ(fb.InitStore(img.width, img.height, img.bpp * 8, 4), 0);
    Store(&fb, img);
    EXPECT_EQ(RankFilterFrame(&fb, FormatOf(img.bpp), DefaultSwapParams(), args, nullptr, route, copy), 0);
    return Load(&fb, img.bpp);
}

}  // namespace

TEST(RankRoutes, EveryRouteGivesTheSortedWindowsValues) {
    struct Size {
        uint32_t w, h;
    };
    // Widths around the vector lanes (rows of 1 to 4 bytes a pixel), a single row and column.
    const Size sizes[] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {13, 5}, {37, 4}, {70, 3}};
    std::mt19937 rng(17);
    for (uint32_t bpp = 1; bpp <= 4; ++bpp)
        for (const Size& s : sizes)
            for (int kind = 0; kind < 3; ++kind)
                for (uint32_t radius : {1u, 2u, 3u, 4u, 6u})
                    for (uint32_t threshold : {0u, 5u, 255u}) {
                        const bool alpha = (kind + threshold) % 2 != 0;
                        SCOPED_TRACE(testing::Message() << bpp << " bytes, " << s.w << " x " << s.h << ", kind " << kind
                                                        << ", radius " << radius << ", threshold " << threshold
                                                        << (alpha ? ", alpha" : ""));
                        const RankImage img = MakeImage(s.w, s.h, bpp, kind, rng);
                        const RankImage want = RankReference(img, radius, threshold, alpha);
                        const RankFilterArgs args{radius, uint8_t(threshold), alpha ? kRankFilterAlpha : 0u};
                        EXPECT_TRUE(Filter(img, args, RankRoute::Literal) == want);
                        EXPECT_TRUE(Filter(img, args, RankRoute::Histogram) == want);
                        EXPECT_TRUE(Filter(img, args, RankRoute::Fastest) == want);
                    }
}

TEST(RankRoutes, RankValueIsTheFirstLevelWhoseCountReachesTheTarget) {
    uint32_t h[256] = {};
    h[0] = 4, h[100] = 5;
    EXPECT_EQ(RankValue(h, 4), 0u) << "the 4th of 0, 0, 0, 0, 100 x 5";
    EXPECT_EQ(RankValue(h, 5), 100u);
    h[0] = 0, h[100] = 0, h[7] = 1, h[255] = 8;
    EXPECT_EQ(RankValue(h, 1), 7u);
    EXPECT_EQ(RankValue(h, 2), 255u);
}

TEST(RankRoutes, BlocksAndBandsOfTheCopyGiveTheSameBytes) {
    struct Shape {
        uint32_t columns, rows;  // what the copy locks at once; 0: all
    };
    std::mt19937 rng(5);
    for (uint32_t bpp : {1u, 3u, 4u})
        for (uint32_t radius : {1u, 2u, 4u}) {
            const RankImage img = MakeImage(23, 9, bpp, 1, rng);
            const RankImage want = RankReference(img, radius, 0, false);
            const uint32_t span = 2 * radius + 1, pw = 23 + 2 * radius, ph = 9 + 2 * radius;
            // Blocks one window wide, a little wider, as wide as the copy but one; full-width bands
            // one window high, one more, and the whole copy.
            const Shape shapes[] = {{span, 0}, {span + 2, 0}, {pw - 1, span}, {0, span}, {0, span + 1}, {0, 0}};
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(testing::Message() << bpp << " bytes, radius " << radius << ", locks of " << shape.columns
                                                << " columns, " << shape.rows << " rows");
                NarrowBuffer copy(pw, ph, bpp * 8, shape.columns, shape.rows);
                EXPECT_TRUE(Filter(img, {radius, 0, 0}, RankRoute::Histogram, &copy) == want);
            }
        }
}

TEST(RankRoutes, ACopyThatCannotLockAWindowIsRefusedBeforeAnyRowIsWritten) {
    std::mt19937 rng(6);
    const RankImage img = MakeImage(12, 6, 3, 1, rng);
    struct Case {
        uint32_t columns, rows;
        IMG_RESULT status;
    };
    // Radius 2: windows of 5 x 5.
    const Case cases[] = {{4, 0, IMG_E_INVALID_ARG}, {1, 5, IMG_E_INVALID_ARG}, {0, 4, IMG_E_UNAVAILABLE}, {0, 1, IMG_E_UNAVAILABLE}};
    for (const Case& c : cases) {
        NarrowBuffer copy(16, 10, 24, c.columns, c.rows);
        DMemFrameBuffer fb;
        ASSERT_EQ(fb.InitStore(12, 6, 24, 4), 0);
        Store(&fb, img);
        EXPECT_EQ(RankFilterFrame(&fb, IMG_PIXFMT_BGR24, DefaultSwapParams(), {2, 0, 0}, nullptr, RankRoute::Histogram, &copy),
                  c.status)
            << c.columns << " columns, " << c.rows << " rows";
        EXPECT_TRUE(Load(&fb, 3) == img);
    }
}

TEST(RankRoutes, EveryTierOfTheNetworkRowsMatchesThePortableOne) {
    // Rows of 0 to 160 bytes end at every place within a vector of 16 and 32, and some take
    // chunks of several vectors.
    std::vector<uint32_t> kWidths;
    for (uint32_t w = 0; w <= 40; ++w) kWidths.push_back(w);
    kWidths.push_back(70);
    std::mt19937 rng(9);
    for (uint32_t radius = 1; radius <= kMaxNetworkRadius; ++radius)
        for (uint32_t bpp = 1; bpp <= 4; ++bpp)
            for (uint32_t width : kWidths)
                for (uint32_t threshold : {0u, 20u}) {
                    SCOPED_TRACE(testing::Message() << "radius " << radius << ", " << bpp << " bytes, width " << width
                                                    << ", threshold " << threshold);
                    const uint32_t span = 2 * radius + 1, count = width * bpp, padded = count + 2 * radius * bpp;
                    std::vector<std::vector<uint8_t>> rows(span);
                    const uint8_t* in[2 * kMaxNetworkRadius + 1];
                    for (uint32_t k = 0; k < span; ++k) {
                        rows[k].resize(padded);
                        for (uint8_t& b : rows[k]) b = uint8_t(rng() % 3 == 0 ? rng() : 100 + rng() % 30);
                        in[k] = rows[k].data();
                    }
                    // The last byte of gray+alpha and 32-bit pixels is kept.
                    bool keep[4] = {false, false, false, false};
                    if (bpp % 2 == 0) keep[bpp - 1] = true;
                    auto run = [&](CpuTier tier) {
                        CpuTierCapScope cap(tier);
                        std::vector<uint8_t> out(count + 1, 0xA5), sorted(span * padded);
                        RankNetworkRow(in, radius, out.data(), count, bpp, uint8_t(threshold), keep, sorted.data());
                        EXPECT_EQ(out[count], 0xA5) << "written past the row";
                        return out;
                    };
                    const auto portable = run(CpuTier::Portable);
                    // The portable row against the literal rule: the k-th smallest of the window.
                    const uint32_t k = 2 * radius * (radius + 1);
                    for (uint32_t j = 0; j < count; ++j) {
                        std::vector<uint8_t> v;
                        for (uint32_t dy = 0; dy < span; ++dy)
                            for (uint32_t dx = 0; dx < span; ++dx) v.push_back(rows[dy][j + dx * bpp]);
                        std::sort(v.begin(), v.end());
                        const int centre = rows[radius][j + radius * bpp];
                        const bool kept = keep[j % bpp] || std::abs(int(v[k - 1]) - centre) <= int(threshold);
                        ASSERT_EQ(portable[j], kept ? centre : v[k - 1]) << "byte " << j;
                    }
                    for (CpuTier tier : {CpuTier::Sse2, CpuTier::Avx2}) EXPECT_TRUE(run(tier) == portable) << CpuTierName(tier);
                }
}
