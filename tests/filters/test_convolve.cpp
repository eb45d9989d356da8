// test_convolve.cpp: IMG_PageFilterMatrix and IMG_PageFilterStdMatrix against the per-pixel rule:
// every filtered format, odd, even and one-sided kernels, tiny pages, refused matrices, format
// queries, progress, memory shortage and pages in swap files.
#include <algorithm>
#include <random>
#include <vector>

#include "core/page.h"
#include "geometry/geometry_util.h"
#include "memory_shortage.h"
#include "page_pixels.h"

namespace {

struct Kernel {
    const char* name;
    uint32_t n;
    std::vector<int32_t> c;
    int32_t divisor, bias;
};

IMG_RESULT Filter(IMG_PAGE page, const Kernel& k, uint32_t flags = 0) {
    const IMG_FILTER_MATRIX m{k.n, k.divisor, k.bias, k.c.data()};
    return IMG_PageFilterMatrix(page, &m, flags);
}

int32_t AlphaByte(uint32_t format) {
    return format == IMG_PIXFMT_GRAYALPHA16 ? 1 : format == IMG_PIXFMT_BGRA32 ? 3 : -1;
}

// The rule, pixel by pixel with every neighbour clamped to the page, in 64-bit sums.
Raw Reference(const Raw& s, const Kernel& k, uint32_t flags) {
    Raw out = s;
    const int32_t half = int32_t((k.n + 1) >> 1) - 1, w = int32_t(s.width), h = int32_t(s.height);
    const uint32_t bpp = BytesOf(s.format);
    const int32_t alpha = (flags & IMG_FILTER_ALPHA) ? -1 : AlphaByte(s.format);
    auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (uint32_t ch = 0; ch < bpp; ++ch) {
                if (int32_t(ch) == alpha) continue;
                int64_t sum = 0;
                for (int32_t row = 0; row < int32_t(k.n); ++row)
                    for (int32_t col = 0; col < int32_t(k.n); ++col)
                        sum += int64_t(k.c[size_t(row) * k.n + size_t(col)]) *
                               s.Row(uint32_t(clamp(y + row - half, h - 1)))[uint32_t(clamp(x + col - half, w - 1)) * bpp + ch];
                const int64_t v = sum / k.divisor + k.bias;
                out.Row(uint32_t(y))[uint32_t(x) * bpp + ch] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return out;
}

std::vector<int32_t> RandomCoefficients(uint32_t n, int32_t lo, int32_t hi, std::mt19937& rng) {
    std::uniform_int_distribution<int32_t> d(lo, hi);
    std::vector<int32_t> c(size_t(n) * n);
    for (int32_t& v : c) v = d(rng);
    return c;
}

Kernel Standard(uint32_t i) {
    static const Kernel kernels[] = {
        {"box blur", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0},
        {"gaussian blur", 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0},
        {"sharpen", 3, {0, -2, 0, -2, 11, -2, 0, -2, 0}, 3, 0},
        {"sharpen more", 3, {-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1, 0},
        {"diagonal edges", 3, {-1, 0, -1, 0, 4, 0, -1, 0, -1}, 1, 127},
        {"edges 4", 3, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 1, 127},
        {"edges 8", 3, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1, 127},
        {"second differences", 3, {1, -2, 1, -2, 4, -2, 1, -2, 1}, 1, 127},
        {"emboss", 3, {1, 1, 1, 0, 0, 0, -1, -1, -1}, 1, 127},
    };
    return kernels[i];
}

// Kernels that take every path: centred and off-centre, one-sided, 16-bit and wider
// coefficients, quotients exact in single or only in double precision, negative divisors.
std::vector<Kernel> Kernels() {
    std::mt19937 rng(17);
    std::vector<Kernel> ks;
    for (uint32_t i = 0; i < 9; ++i) ks.push_back(Standard(i));
    ks.push_back({"1x1 doubling", 1, {2}, 1, 0});
    ks.push_back({"2x2", 2, {1, 2, 3, 4}, 10, 0});
    ks.push_back({"4x4", 4, RandomCoefficients(4, -8, 8, rng), 7, 5});
    ks.push_back({"5x5 negative divisor", 5, RandomCoefficients(5, -20, 20, rng), -13, 100});
    ks.push_back({"15x15", 15, RandomCoefficients(15, -3, 3, rng), 50, 128});
    std::vector<int32_t> corner(25, 0);
    corner[24] = 1;  // only the neighbour two right and two down
    ks.push_back({"one-sided 5x5", 5, corner, 1, 0});
    std::vector<int32_t> left(9, 0);
    left[3] = 3, left[0] = -1;  // only taps left of the pixel
    ks.push_back({"left taps", 3, left, 2, 0});
    ks.push_back({"wide coefficients", 3, {40000, -1, 0, 0, 70000, 0, -40000, 0, 5}, 40000, 7});
    ks.push_back({"double quotients", 15, std::vector<int32_t>(225, 32767), 12345, -3000});
    ks.push_back({"huge divisor", 3, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 20000000, 3});
    ks.push_back({"largest allowed sum", 1, {8421504}, 8421504, 0});
    ks.push_back({"16-bit sums, negative divisor, bias beyond 16 bits", 3, {1, 2, 3, -4, 5, -6, 7, 8, -9}, -5, 32800});
    return ks;
}

const uint32_t kFiltered[] = {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32};

TEST(FilterMatrix, EveryKernelFormatAndSizeGivesThePerPixelRule) {
    struct Size {
        uint32_t w, h;
    };
    const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {37, 29}, {70, 40}};
    std::mt19937 rng(5);
    for (const Kernel& k : Kernels())
        for (uint32_t format : kFiltered)
            for (const Size& size : sizes)
                for (uint32_t flags : {0u, IMG_FILTER_ALPHA}) {
                    if (flags && AlphaByte(format) < 0) continue;
                    SCOPED_TRACE(testing::Message() << k.name << ", format " << format << ", " << size.w << "x" << size.h
                                                    << ", flags " << flags);
                    PageHolder page(size.w, size.h, format, 0);
                    const Raw before = FillRandom(page, rng);
                    ASSERT_EQ(Filter(page, k, flags), 0);
                    ASSERT_TRUE(ReadRaw(page) == Reference(before, k, flags));
                }
}

TEST(FilterMatrix, HandWorkedResults) {
    // A uniform page stays as it is under the blurs, borders included; edges give their bias.
    PageHolder uniform(9, 5, IMG_PIXFMT_BGR24, 0x00336699u);
    const Raw flat = ReadRaw(uniform);
    ASSERT_EQ(IMG_PageFilterStdMatrix(uniform, IMG_STDMATRIX_BOX_BLUR), 0);
    EXPECT_TRUE(ReadRaw(uniform) == flat);
    ASSERT_EQ(IMG_PageFilterStdMatrix(uniform, IMG_STDMATRIX_EDGES8), 0);
    for (uint8_t b : ReadRaw(uniform).bytes) ASSERT_EQ(b, 127);

    // Quotients truncate toward zero: -5 / 3 is -1 (stored as 0), and with bias 10 it is 9.
    PageHolder gray(3, 3, IMG_PIXFMT_GRAY8, 0);
    Raw g = ReadRaw(gray);
    g.Set(1, 1, 5);
    WriteRaw(gray, g);
    ASSERT_EQ(Filter(gray, {"", 1, {-1}, 3, 10}), 0);
    EXPECT_EQ(ReadRaw(gray).Get(1, 1), 9u);
    EXPECT_EQ(ReadRaw(gray).Get(0, 0), 10u);
    WriteRaw(gray, g);
    ASSERT_EQ(Filter(gray, {"", 1, {-1}, 3, 0}), 0);
    EXPECT_EQ(ReadRaw(gray).Get(1, 1), 0u);

    // A 2 x 2 kernel weighs the pixel, its right, lower and lower-right neighbours.
    PageHolder quad(2, 2, IMG_PIXFMT_GRAY8, 0);
    Raw q = ReadRaw(quad);
    q.Set(0, 0, 1), q.Set(1, 0, 10), q.Set(0, 1, 100), q.Set(1, 1, 50);
    WriteRaw(quad, q);
    ASSERT_EQ(Filter(quad, {"", 2, {1, 1, 1, 1}, 1, 0}), 0);
    const Raw r = ReadRaw(quad);
    EXPECT_EQ(r.Get(0, 0), 161u);
    EXPECT_EQ(r.Get(1, 0), 10u + 10 + 50 + 50);  // the right column repeated
    EXPECT_EQ(r.Get(0, 1), 255u) << "100 + 50 + 100 + 50, saturated";
    EXPECT_EQ(r.Get(1, 1), 200u);

    // Alpha is kept unless asked for: a doubling kernel leaves it, or doubles it too (bytes B,
    // G, R, A from the lowest).
    PageHolder rgba(4, 4, IMG_PIXFMT_BGRA32, 0x40302010u);
    ASSERT_EQ(Filter(rgba, {"", 1, {2}, 1, 0}), 0);
    EXPECT_EQ(ReadRaw(rgba).Get(2, 2), 0x40204060u);
    ASSERT_EQ(Filter(rgba, {"", 1, {2}, 1, 0}, IMG_FILTER_ALPHA), 0);
    EXPECT_EQ(ReadRaw(rgba).Get(2, 2), 0x804080C0u);
}

TEST(FilterMatrix, RefusalsLeaveThePageAsItWas) {
    PageHolder page(20, 10, IMG_PIXFMT_BGR24, 0);
    std::mt19937 rng(3);
    FillRandom(page, rng);
    const PageSnapshot before(page);
    const std::vector<int32_t> nine(9, 1), zeros(9, 0);
    struct Case {
        const char* what;
        IMG_FILTER_MATRIX m;
    };
    const Case refused[] = {
        {"divisor 0", {3, 0, 0, nine.data()}},
        {"size 0", {0, 1, 0, nine.data()}},
        {"size 16", {16, 1, 0, nine.data()}},
        {"size 2^32 - 1", {UINT32_MAX, 1, 0, nine.data()}},
        {"no coefficients", {3, 1, 0, nullptr}},
        {"all coefficients 0", {3, 1, 0, zeros.data()}},
    };
    for (const Case& c : refused) EXPECT_EQ(IMG_PageFilterMatrix(page, &c.m, 0), IMG_E_INVALID_ARG) << c.what;
    EXPECT_EQ(IMG_PageFilterMatrix(page, nullptr, 0), IMG_E_INVALID_ARG);
    // Sums that would leave 32 bits: of the bytes, or of the quotient and the bias.
    const Kernel overflowing[] = {
        {"one coefficient too large", 1, {8421505}, 1, 0},
        {"negative coefficients too large", 3, {-300000000, 0, 0, 0, 0, 0, 0, 0, -300000000}, 1, 0},
        {"bias past the quotient", 3, std::vector<int32_t>(9, 1), 1, INT32_MAX - 2000},
        {"bias below", 3, std::vector<int32_t>(9, -1), 1, INT32_MIN + 2000},
    };
    for (const Kernel& k : overflowing) EXPECT_EQ(Filter(page, k), IMG_E_INVALID_ARG) << k.name;
    EXPECT_EQ(IMG_PageFilterStdMatrix(page, 9), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_PageFilterStdMatrix(page, UINT32_MAX), IMG_E_INVALID_ARG);
    EXPECT_TRUE(PageSnapshot(page) == before);

    // The bias just inside: the quotients (at most 2295) plus the bias stay within 32 bits.
    PageHolder inside(3, 3, IMG_PIXFMT_GRAY8, 0x00808080u);
    EXPECT_EQ(Filter(inside, {"", 3, std::vector<int32_t>(9, 1), 1, INT32_MAX - 2295}), 0);
    EXPECT_EQ(ReadRaw(inside).Get(1, 1), 255u);
    EXPECT_EQ(Filter(inside, {"", 3, std::vector<int32_t>(9, -1), 1, INT32_MIN + 2295}), 0);
    EXPECT_EQ(ReadRaw(inside).Get(1, 1), 0u);
}

TEST(FilterMatrix, PageChecksComeInOrder) {
    const Kernel blur = Standard(0);
    EXPECT_EQ(Filter(nullptr, blur), IMG_E_INVALID_ARG);
    uint32_t notAPage[4] = {0x12345678u};
    EXPECT_EQ(Filter(reinterpret_cast<IMG_PAGE>(notAPage), blur), IMG_E_INVALID_ARG);
    for (uint32_t format : {IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8}) {
        PageHolder indexed(8, 8, format, 0);
        const PageSnapshot before(indexed);
        EXPECT_EQ(Filter(indexed, blur), IMG_E_INVALID_PAGE_FORMAT) << format;
        EXPECT_EQ(IMG_PageFilterStdMatrix(indexed, 3), IMG_E_INVALID_PAGE_FORMAT) << format;
        EXPECT_TRUE(PageSnapshot(indexed) == before);
    }
    PageHolder page(8, 8, IMG_PIXFMT_GRAY8, 0);
    CorePage* p = AsPage(page);
    p->rec.decodeIndex = 0;
    EXPECT_EQ(Filter(page, blur), IMG_E_PAGE_NOT_DECODED);
    EXPECT_EQ(Filter(page, {"", 3, std::vector<int32_t>(9, 0), 1, 0}), IMG_E_PAGE_NOT_DECODED)
        << "the page is checked before the taps";
    p->rec.decodeIndex = -1;
    int dc = 0;
    p->dcState.dc = &dc;
    EXPECT_EQ(IMG_PageFilterStdMatrix(page, 0), IMG_E_PAGE_DC_IN_USE);
    p->dcState.dc = nullptr;
    // The matrix is checked first, before the page and any query.
    const IMG_FILTER_MATRIX bad{3, 0, 0, blur.c.data()};
    uint32_t query = IMG_PIXFMT_INDEXED8;
    EXPECT_EQ(IMG_PageFilterMatrix(reinterpret_cast<IMG_PAGE>(&query), &bad, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(query, IMG_PIXFMT_INDEXED8);
}

TEST(FilterMatrix, FormatQueries) {
    struct Case {
        uint32_t format;
        IMG_RESULT status;
        uint32_t after;
    };
    const Case cases[] = {
        {0, IMG_W_CONVERSION_NEEDED, 6},  {1, IMG_W_CONVERSION_NEEDED, 5},      {2, IMG_W_CONVERSION_NEEDED, 5},
        {3, 0, 3},                        {4, 0, 4},                            {5, 0, 5},
        {6, 0, 6},                        {7, IMG_W_CONVERSION_NEEDED, 6},      {0x8000, IMG_W_CONVERSION_NEEDED, 6},
        {65535, IMG_W_CONVERSION_NEEDED, 6}, {65536, IMG_E_INVALID_ARG, 65536},
    };
    for (const Case& c : cases) {
        uint32_t word = c.format;
        EXPECT_EQ(IMG_PageFilterStdMatrix(reinterpret_cast<IMG_PAGE>(&word), 1), c.status) << c.format;
        EXPECT_EQ(word, c.after) << c.format;
        word = c.format;
        EXPECT_EQ(Filter(reinterpret_cast<IMG_PAGE>(&word), Kernels()[12]), c.status) << c.format;
        EXPECT_EQ(word, c.after) << c.format;
    }
}

TEST(FilterMatrix, ProgressCountsStripsAndBlocksAndStopRequestsAreIgnored) {
    struct Case {
        uint32_t w, h, n;
        uint32_t steps;
    };
    // Four strips, then ceil(inner rows / 32) x ceil(inner columns / 32) blocks.
    const Case cases[] = {
        {70, 40, 3, 4 + 2 * 3},  // inner 68 x 38
        {33, 33, 1, 4 + 2 * 2},  // the whole page is inner
        {34, 34, 3, 4 + 1 * 1},  // inner 32 x 32
        {4, 4, 5, 4},            // no inner area
        {1, 1, 15, 4},
    };
    std::mt19937 rng(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " kernel " << c.n);
        Kernel k{"", c.n, RandomCoefficients(c.n, -4, 9, rng), 5, 1};
        k.c.back() = 7;
        // A stop request at every tick in turn, and none.
        for (uint32_t stopAfter = 1; stopAfter <= c.steps + 1; ++stopAfter) {
            PageHolder page(c.w, c.h, IMG_PIXFMT_BGR24, 0);
            const Raw before = FillRandom(page, rng);
            ProgressLog log;
            log.stopAfter = stopAfter;
            log.Attach(page);
            ASSERT_EQ(Filter(page, k), 0) << "stop after " << stopAfter;
            EXPECT_EQ(log.starts, 1u);
            EXPECT_EQ(log.steps, c.steps);
            EXPECT_EQ(log.ticks, std::min(c.steps, stopAfter)) << "no tick is reported after a stop request";
            EXPECT_EQ(log.finishes, 1u);
            EXPECT_TRUE(ReadRaw(page) == Reference(before, k, 0)) << "stop after " << stopAfter;
        }
    }
}

TEST(FilterMatrix, MemoryShortageLeavesThePage) {
    std::mt19937 rng(21);
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_BGRA32}) {
        PageHolder page(40, 36, format, 0);
        const Raw start = FillRandom(page, rng);
        const Kernel k = Standard(2);
        const int64_t failures = ForEachFailedAllocation(
            [&] { return Filter(page, k); },
            [&](IMG_RESULT) {
                EXPECT_TRUE(ReadRaw(page) == start);
            });
        EXPECT_GT(failures, 0);
        EXPECT_TRUE(ReadRaw(page) == Reference(start, k, 0));
    }
    // A page in a swap file (swap files take pages from 64 KiB), whose new pixels go to one too.
    SwapFolder swap;
    PageHolder page(160, 140, IMG_PIXFMT_BGR24, 0);
    const Raw start = FillRandom(page, rng);
    swap.Swap(page);
    const Kernel k = Standard(1);
    // The swap file's own shortages come as the system's out-of-memory status.
    const int64_t failures = ForEachFailedAllocation([&] { return Filter(page, k); },
                                                     [&](IMG_RESULT) { EXPECT_TRUE(ReadRaw(page) == start); },
                                                     {Shortage::OneAllocation, {}});
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(ReadRaw(page) == Reference(start, k, 0));
    EXPECT_EQ(swap.folder.CountFilesInUse("vlm"), 1) << "the failed runs' swap files are gone";
}

TEST(FilterMatrix, SwapFilePagesFilterTileByTile) {
    // 64 KiB windows: 109 rows of a 200-pixel 24-bit page per lock, so the inner area takes
    // several tiles, and the result goes into a new swap file.
    SwapFolder swap;
    std::mt19937 rng(33);
    const std::vector<Kernel> ks = Kernels();
    for (const Kernel* k : {&ks[1], &ks[12], &ks[13], &ks[14]}) {
        SCOPED_TRACE(k->name);
        PageHolder page(200, 150, IMG_PIXFMT_BGR24, 0);
        const Raw before = FillRandom(page, rng);
        swap.Swap(page);
        ASSERT_EQ(Filter(page, *k), 0);
        EXPECT_FALSE(SwapFolder::InMemory(page));
        EXPECT_TRUE(ReadRaw(page) == Reference(before, *k, 0));
    }

    // A page so wide that one lock holds a single row: kernels that reach across rows cannot be
    // filtered (the page stays), kernels along the row can.
    PageHolder wide(22000, 3, IMG_PIXFMT_BGR24, 0);
    const Raw before = FillRandom(wide, rng);
    swap.Swap(wide);
    const PageSnapshot snapshot(wide);
    EXPECT_EQ(Filter(wide, Standard(0)), IMG_E_FRAME_ACCESS);
    EXPECT_TRUE(PageSnapshot(wide) == snapshot);
    const Kernel row{"", 3, {0, 0, 0, 1, 2, 1, 0, 0, 0}, 4, 0};
    ASSERT_EQ(Filter(wide, row), 0);
    EXPECT_TRUE(ReadRaw(wide) == Reference(before, row, 0));
}

}  // namespace
