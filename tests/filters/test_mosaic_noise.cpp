// test_mosaic_noise.cpp: IMG_PageFilterMosaic and IMG_PageFilterNoise against their literal
// rules on every format: sample positions and averages of cut blocks, block sizes from 0 to
// beyond the page, the generator's sequence on fresh threads (the same bytes on every
// platform), amounts at their limits, statuses and format queries, progress and cancellation,
// memory shortage and pages in swap files locked in chunks.
#include <cmath>
#include <thread>

#include "pixel_ops_util.h"

namespace {

// ---- references ---------------------------------------------------------------------------

uint32_t SampleOffset(uint32_t side) { return std::min(side / 2 + (side & 1), side - 1); }

// The block of x: [x0, x1).
void BlockOf(uint32_t x, uint32_t side, uint32_t size, uint32_t* x0, uint32_t* x1) {
    *x0 = uint32_t(uint64_t(x) / side * side);
    *x1 = uint32_t(std::min<uint64_t>(uint64_t(*x0) + side, size));
}

// Builds the expected page by reading from in and writing to out, so a pixel already replaced
// never feeds a later block. A zero side returns here, before BlockOf could divide by it and
// before SampleOffset could wrap 0 - 1.
Raw MosaicReference(const Raw& in, uint32_t bw, uint32_t bh, bool average) {
    Raw out = in;
    if (bw == 0 || bh == 0 || (bw == 1 && bh == 1)) return out;
    const uint32_t n = BytesOf(in.format);
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x) {
            uint32_t x0, x1, y0, y1;
            BlockOf(x, bw, in.width, &x0, &x1);
            BlockOf(y, bh, in.height, &y0, &y1);
            if (!average) {
                // A block cut by the page's edge may not contain its sample position, so the
                // position is held to the last column. With width 13 and side 5 the last block
                // starts at 10, the offset is 5 / 2 + 1 = 3, and 13 becomes 12. Rows go the same
                // way.
                const uint32_t sx = uint32_t(std::min<uint64_t>(uint64_t(x0) + SampleOffset(bw), in.width - 1));
                const uint32_t sy = uint32_t(std::min<uint64_t>(uint64_t(y0) + SampleOffset(bh), in.height - 1));
                out.Set(x, y, in.Get(sx, sy));
                continue;
            }
            uint32_t v = 0;
            // The count is that of the cut block, not bw * bh, so blocks at the right and bottom
            // edges are averaged over the pixels they really have.
            const uint64_t count = uint64_t(x1 - x0) * (y1 - y0);
            // Each byte of the pixel is averaged by itself, alpha included, and put back at its
            // own shift so that no sum carries into the next channel.
            for (uint32_t k = 0; k < n; ++k) {
                uint64_t sum = 0;
                for (uint32_t j = y0; j < y1; ++j)
                    for (uint32_t i = x0; i < x1; ++i) sum += (in.Get(i, j) >> (8 * k)) & 0xFF;
                // Adding half the count rounds halves up: two bytes of 255 and two of 0 sum to
                // 510, and (510 + 2) / 4 is 128.
                v |= uint32_t((sum + count / 2) / count) << (8 * k);
            }
            out.Set(x, y, v);
        }
    return out;
}

// The run-time generator, from the state every thread starts with.
struct Generator {
    // The first Next() turns 1 into 214013 + 2531011 = 2745024, whose upper half is 41; the second
    // call gives 18467.
    uint32_t state = 1;
    uint32_t Next() {
        // The product is meant to wrap modulo 2^32. Unsigned arithmetic makes that well defined,
        // which a signed state would not.
        state = state * 214013u + 2531011u;
        // Bits 16 to 30 are handed out, so a number lies in 0..32767, the range that Noisy divides
        // by.
        return (state >> 16) & 0x7FFF;
    }
};

// The number is scaled to -0.5..0.5 of amount and cut toward zero, so amount 255 reaches -127 and
// 127 but not 128. A negative amount mirrors the offsets. Working in double keeps the largest
// amounts from overflowing before the clamp.
uint8_t Noisy(uint8_t byte, uint32_t r, int32_t amount) {
    const double offset = std::trunc((double(r) / 32767.0 - 0.5) * double(amount));
    const double v = double(byte) + offset;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The page comes by value but the generator by reference, so a second call with the same g carries
// on the sequence as a second filter call on one thread does. Numbers are drawn row by row, left
// to right and from byte 0 up, and changing that order changes every pixel after the first
// difference.
Raw NoiseReference(Raw raw, Generator& g, const RECT& rect, int32_t amount, uint32_t flags) {
    const uint32_t n = BytesOf(raw.format);
    const bool colour = raw.format >= IMG_PIXFMT_BGR24;
    // The rectangle is clipped before anything is drawn. Pixels outside the page use up no
    // numbers, so the first number goes to the first pixel that is really on the page. Right and
    // bottom are exclusive.
    for (int32_t y = std::max<int32_t>(rect.top, 0); y < std::min<int32_t>(rect.bottom, int32_t(raw.height)); ++y)
        for (int32_t x = std::max<int32_t>(rect.left, 0); x < std::min<int32_t>(rect.right, int32_t(raw.width)); ++x) {
            uint8_t* p = raw.Row(uint32_t(y)) + size_t(x) * n;
            if (!colour) {
                // Only the first byte is changed and one number drawn; the alpha byte of a gray
                // page with alpha is left alone and costs no number.
                p[0] = Noisy(p[0], g.Next(), amount);
            } else if (flags & IMG_NOISE_SAME_FOR_CHANNELS) {
                // One draw serves the three channels, so the sequence moves on by one number a
                // pixel here and by three in the branch below.
                const uint32_t r = g.Next();
                for (int k = 0; k < 3; ++k) p[k] = Noisy(p[k], r, amount);
            } else {
                for (int k = 0; k < 3; ++k) p[k] = Noisy(p[k], g.Next(), amount);
            }
        }
    return raw;
}

// Runs call on a thread of its own, whose generator starts afresh.
IMG_RESULT OnFreshThread(const std::function<IMG_RESULT()>& call) {
    // The start value is not the 0 that callers expect, so a result that was never assigned could
    // not pass for success.
    IMG_RESULT r = 1;
    std::thread t([&] { r = call(); });
    // The join must come before r is read, and it also keeps r and call alive for as long as the
    // thread refers to them.
    t.join();
    return r;
}

// The widest rectangle there is; NoiseReference clips it to the page, which makes it the
// counterpart of the null rectangle passed to the filter.
const RECT kWhole{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};

}  // namespace

// ---- statuses and format queries ------------------------------------------------------------

TEST(MosaicNoise, FormatQueries) {
    const auto sample = [](IMG_PAGE p) { return IMG_PageFilterMosaic(p, 2, 2, IMG_MOSAIC_SAMPLE); };
    const auto average = [](IMG_PAGE p) { return IMG_PageFilterMosaic(p, 2, 2, IMG_MOSAIC_AVERAGE); };
    const auto noise = [](IMG_PAGE p) { return IMG_PageFilterNoise(p, nullptr, 10, 0); };
    const IMG_RESULT need = IMG_W_CONVERSION_NEEDED;
    struct Case {
        std::function<IMG_RESULT(IMG_PAGE)> call;
        uint32_t format;
        IMG_RESULT status;
        uint32_t named;
    };
    // A format the call takes is named back unchanged with status 0. Otherwise the answer is the
    // format to convert to: 5 for formats 1 and 2, and 6 for the others refused here. Formats 1
    // and 2 pass when sampling, which copies whole pixels, but not when averaging or adding noise,
    // which calculate with their values.
    const Case cases[] = {
        {sample, 1, 0, 1},      {sample, 2, 0, 2},         {sample, 6, 0, 6},  {sample, 0, need, 6},
        {sample, 7, need, 6},   {average, 1, need, 5},     {average, 2, need, 5}, {average, 3, 0, 3},
        {average, 6, 0, 6},     {average, IMG_PIXFMT_VECTOR, need, 6},
        {noise, 1, need, 5},    {noise, 2, need, 5},       {noise, 3, 0, 3},   {noise, 4, 0, 4},
        {noise, 5, 0, 5},       {noise, 6, 0, 6},          {noise, 8, need, 6},
    };
    for (const Case& c : cases) {
        const QueryAnswer a = AskFormat(c.format, c.call);
        EXPECT_EQ(a.status, c.status) << c.format;
        EXPECT_EQ(a.named, c.named) << c.format;
    }
    for (const auto& call : {std::function<IMG_RESULT(IMG_PAGE)>(sample), std::function<IMG_RESULT(IMG_PAGE)>(noise)})
        EXPECT_EQ(AskFormat(65536, call).status, IMG_E_INVALID_ARG);
    // Sampling is asked about with the mode the call names: any value but 1 samples.
    EXPECT_EQ(AskFormat(1, [](IMG_PAGE p) { return IMG_PageFilterMosaic(p, 2, 2, 7); }).status, 0);
}

TEST(MosaicNoise, RefusalsLeaveThePageAlone) {
    std::mt19937 rng(1);
    for (uint32_t format : kRasterFormats) {
        SCOPED_TRACE(format);
        PageHolder page;
        page.page = RandomPage(6, 4, format, rng);
        ExpectPageStatesRefused(page, [](IMG_PAGE p) { return IMG_PageFilterMosaic(p, 2, 2, IMG_MOSAIC_SAMPLE); });
        ExpectPageStatesRefused(page, [](IMG_PAGE p) { return IMG_PageFilterNoise(p, nullptr, 50, 0); });
        // One snapshot serves all the calls below, refused or without effect, so the comparison at
        // the end fails if any of them touched the page.
        const PageSnapshot before(page);
        if (format <= IMG_PIXFMT_INDEXED8) {
            EXPECT_EQ(IMG_PageFilterMosaic(page, 2, 2, IMG_MOSAIC_AVERAGE), IMG_E_INVALID_PAGE_FORMAT);
            EXPECT_EQ(IMG_PageFilterMosaic(page, 1, 1, IMG_MOSAIC_AVERAGE), IMG_E_INVALID_PAGE_FORMAT)
                << "the format is tested before the block size";
            EXPECT_EQ(IMG_PageFilterNoise(page, nullptr, 50, 0), IMG_E_INVALID_PAGE_FORMAT);
        }
        // Nothing to do: blocks of 0 or of one pixel, noise outside the page or of amount 0.
        const RECT outside{6, 0, 9, 4}, empty{3, 3, 3, 4};
        for (uint32_t mode : {IMG_MOSAIC_SAMPLE, IMG_MOSAIC_AVERAGE}) {
            // Averaging refuses these formats even for blocks of one pixel, as checked above, so
            // the status 0 expected below holds only for sampling.
            if (format <= IMG_PIXFMT_INDEXED8 && mode == IMG_MOSAIC_AVERAGE) continue;
            EXPECT_EQ(IMG_PageFilterMosaic(page, 0, 5, mode), 0);
            EXPECT_EQ(IMG_PageFilterMosaic(page, 5, 0, mode), 0);
            EXPECT_EQ(IMG_PageFilterMosaic(page, 1, 1, mode), 0);
        }
        if (format >= IMG_PIXFMT_GRAY8) {
            EXPECT_EQ(IMG_PageFilterNoise(page, &outside, 200, 0), 0);
            EXPECT_EQ(IMG_PageFilterNoise(page, &empty, 200, 0), 0);
            EXPECT_EQ(IMG_PageFilterNoise(page, nullptr, 0, 0), 0);
        }
        EXPECT_TRUE(PageSnapshot(page) == before);
    }
}

// ---- mosaic ---------------------------------------------------------------------------------

TEST(Mosaic, SampleAndAverageOfEveryFormatAndBlockSize) {
    struct Size {
        uint32_t bw, bh;
    };
    // On a 13 x 7 page: squares odd and even, strips, blocks the edges cut, blocks of the page's
    // size and beyond it up to the largest number.
    const Size sizes[] = {{2, 2}, {3, 3}, {4, 4}, {1, 3}, {5, 1}, {4, 3}, {6, 7}, {13, 7}, {14, 8}, {100, 2},
                          {2, 100}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u, 3}};
    std::mt19937 rng(2);
    for (uint32_t format : kRasterFormats)
        for (bool average : {false, true}) {
            // Averaging these formats is refused, so there are no pixels to compare.
            if (average && format <= IMG_PIXFMT_INDEXED8) continue;
            for (const Size& s : sizes) {
                SCOPED_TRACE(testing::Message() << "format " << format << (average ? " average " : " sample ") << s.bw
                                                << " x " << s.bh);
                PageHolder page;
                page.page = RandomPage(13, 7, format, rng);
                const Raw before = ReadRaw(page);
                ASSERT_EQ(IMG_PageFilterMosaic(page, s.bw, s.bh, average ? IMG_MOSAIC_AVERAGE : IMG_MOSAIC_SAMPLE), 0);
                EXPECT_TRUE(ReadRaw(page) == MosaicReference(before, s.bw, s.bh, average));
            }
        }
}

TEST(Mosaic, SamplePositionsAndRounding) {
    // 2 x 2 samples the lower right pixel of each block, 3 x 3 the one at (2, 2).
    PageHolder page(6, 6, IMG_PIXFMT_GRAY8, 0);
    Raw raw = ReadRaw(page);
    // Each level spells out its own position, row in the tens and column in the units, so a result
    // of 22 says that the pixel came from (2, 2).
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 6; ++x) raw.Set(x, y, 10 * y + x);
    WriteRaw(page, raw);
    ASSERT_EQ(IMG_PageFilterMosaic(page, 3, 3, IMG_MOSAIC_SAMPLE), 0);
    EXPECT_EQ(ReadRaw(page).Get(0, 0), 22u);
    // Pixel (4, 4) lies in the block that starts at (3, 3), and the offset of 2 leads to (5, 5).
    EXPECT_EQ(ReadRaw(page).Get(4, 4), 55u);
    // The page is put back first, or the 2 x 2 blocks would sample the 3 x 3 mosaic instead of the
    // original levels.
    WriteRaw(page, raw);
    ASSERT_EQ(IMG_PageFilterMosaic(page, 2, 2, IMG_MOSAIC_SAMPLE), 0);
    EXPECT_EQ(ReadRaw(page).Get(0, 0), 11u);
    // Pixel (3, 2) lies in the block that starts at (2, 2); the offset for side 2 is 1, which
    // leads to (3, 3).
    EXPECT_EQ(ReadRaw(page).Get(3, 2), 33u);
    // 0 and 255 in equal numbers average to 128 (127.5 rounded up).
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < 6; ++x) raw.Set(x, y, (x + y) % 2 ? 255 : 0);
    WriteRaw(page, raw);
    ASSERT_EQ(IMG_PageFilterMosaic(page, 2, 2, IMG_MOSAIC_AVERAGE), 0);
    EXPECT_EQ(ReadRaw(page).Get(5, 5), 128u);
    // A 1 x 1 page keeps its pixel whatever the block size.
    PageHolder one(1, 1, IMG_PIXFMT_BGRA32, 0x80102030u);
    for (uint32_t side : {2u, 3u, 0xFFFFFFFFu}) {
        ASSERT_EQ(IMG_PageFilterMosaic(one, side, side, IMG_MOSAIC_AVERAGE), 0);
        ASSERT_EQ(IMG_PageFilterMosaic(one, side, side, IMG_MOSAIC_SAMPLE), 0);
    }
    // The fill colour and Get hold the three low bytes in opposite order, so 0x102030 reads back
    // as 0x302010 on an untouched pixel.
    EXPECT_EQ(ReadRaw(one).Get(0, 0), 0x80302010u);
}

TEST(Mosaic, CancelledAtEachBandKeepsTheBandsDone) {
    std::mt19937 rng(3);
    // 10 rows in bands of 3: four bands, the last cut to one row.
    for (uint32_t stopAfter = 1; stopAfter <= 4; ++stopAfter) {
        PageHolder page;
        page.page = RandomPage(8, 10, IMG_PIXFMT_BGR24, rng);
        const Raw before = ReadRaw(page);
        // One finished mosaic serves as the model for every stop, because a band samples only rows
        // of its own and its result does not depend on the bands after it.
        const Raw done = MosaicReference(before, 2, 3, false);
        ProgressLog log;
        log.stopAfter = stopAfter;
        log.Attach(page);
        ASSERT_EQ(IMG_PageFilterMosaic(page, 2, 3, IMG_MOSAIC_SAMPLE), IMG_E_CANCELLED);
        // Progress is counted in rows although a stop takes effect between bands, so the count is
        // 10 and not 4.
        EXPECT_EQ(log.steps, 10u);
        EXPECT_EQ(log.finishes, 1u);
        const Raw after = ReadRaw(page);
        // A stop after 2 bands leaves rows 0 to 5 done and rows 6 to 9 as they were. After 4 bands
        // the limit of 12 lies past the page: every row is done, yet the call still reports the
        // cancellation.
        for (uint32_t y = 0; y < 10; ++y)
            EXPECT_EQ(std::memcmp(after.Row(y), (y < 3 * stopAfter ? done : before).Row(y), after.rowBytes), 0) << "row " << y;
    }
}

TEST(Mosaic, MemoryShortageLeavesThePageAsItWas) {
    SwapFolder swap;
    int64_t failed = 0;
    for (uint32_t mode : {IMG_MOSAIC_SAMPLE, IMG_MOSAIC_AVERAGE})
        for (bool swapped : {false, true}) {
            std::mt19937 rng(4);
            PageHolder page;
            page.page = swapped ? RandomPage(300, 100, IMG_PIXFMT_BGR24, rng) : RandomPage(9, 7, IMG_PIXFMT_BGR24, rng);
            if (swapped) swap.Swap(page);
            const Raw before = ReadRaw(page);
            // Blocks 120 high are taller than either page, so the whole page is a single band. The
            // swapped page's 100 rows of 900 bytes come to 90000, more than the 65536 of one lock,
            // so the failures also meet the work in chunks.
            failed += ForEachFailedAllocation([&] { return IMG_PageFilterMosaic(page, 4, 120, mode); },
                                              [&](IMG_RESULT) { EXPECT_TRUE(ReadRaw(page) == before); },
                                              {.blocksBackAtOnce = !swapped});
        }
    // Without this the test could pass with no allocation having failed, and so with nothing
    // compared.
    EXPECT_GT(failed, 0);
}

// A swap file's lock holds 64 KiB: bands taller than that are done in chunks of whole blocks,
// 1-bit chunks starting inside a byte; a block that does not fit one lock is refused.
TEST(Mosaic, PagesInSwapFilesAreDoneInChunksOfWholeBlocks) {
    SwapFolder swap;
    struct Case {
        uint32_t format, w, h, bw, bh, mode;
    };
    // The first three bands are too large for one lock (100 rows of 3000 bytes are 300000), while
    // the last case's bands of 9 rows take only 6300. The 1-bit chunk of 510 columns ends 6 bits
    // into byte 63, so the next one has to begin inside that byte without spoiling the bits before
    // it.
    const Case cases[] = {
        {IMG_PIXFMT_BGR24, 1000, 100, 50, 100, IMG_MOSAIC_SAMPLE},   // 21 rows a lock: 4 blocks a chunk
        {IMG_PIXFMT_BGR24, 1000, 100, 30, 70, IMG_MOSAIC_AVERAGE},
        {IMG_PIXFMT_INDEXED1, 1000, 1000, 3, 1000, IMG_MOSAIC_SAMPLE},  // 512 rows a lock: 510 columns
        {IMG_PIXFMT_GRAY8, 700, 200, 7, 9, IMG_MOSAIC_AVERAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " blocks " << c.bw << " x " << c.bh);
        // Two generators with one seed give both pages the same pixels, so the page in memory can
        // serve as the model for the one on disk.
        std::mt19937 a(5), b(5);
        PageHolder inMemory, inFile;
        inMemory.page = RandomPage(c.w, c.h, c.format, a);
        inFile.page = RandomPage(c.w, c.h, c.format, b);
        swap.Swap(inFile);
        ASSERT_EQ(IMG_PageFilterMosaic(inMemory, c.bw, c.bh, c.mode), 0);
        ASSERT_EQ(IMG_PageFilterMosaic(inFile, c.bw, c.bh, c.mode), 0);
        EXPECT_TRUE(ReadRaw(inFile) == ReadRaw(inMemory));
        EXPECT_FALSE(SwapFolder::InMemory(inFile));
    }
    std::mt19937 rng(6);
    PageHolder page;
    page.page = RandomPage(1000, 100, IMG_PIXFMT_BGR24, rng);
    swap.Swap(page);
    const Raw before = ReadRaw(page);
    // One block of 300 x 100 pixels takes 300 * 3 * 100 = 90000 bytes, more than a lock of 65536
    // can hold, and a chunk cannot be less than one block. The refusal has to come before any
    // pixel is written.
    EXPECT_EQ(IMG_PageFilterMosaic(page, 300, 100, IMG_MOSAIC_SAMPLE), IMG_E_INVALID_ARG);
    EXPECT_TRUE(ReadRaw(page) == before);
}

// ---- noise ----------------------------------------------------------------------------------

// The bytes one call gives on a fresh thread, written out: every build, on every platform,
// must make these.
TEST(Noise, AFixedCallGivesTheSameBytesEverywhere) {
    PageHolder page(4, 2, IMG_PIXFMT_BGR24, 0x00808080u);
    ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(page, nullptr, 255, 0); }), 0);
    // These are the first row only, 4 pixels of 3 bytes. The first number, 41, gives an offset of
    // -127 and so 128 - 127 = 1; the second, 18467, gives 16 and so 144. As literals they also
    // catch a mistake that Generator and the filter might share.
    const uint8_t want[] = {1, 144, 50, 206, 149, 123, 90, 228, 210, 190, 45, 219};
    const Raw raw = ReadRaw(page);
    for (size_t i = 0; i < sizeof want; ++i) EXPECT_EQ(raw.bytes[i], want[i]) << "byte " << i;
    // The first number of a fresh thread is 41: an offset of trunc((41 / 32767 - 0.5) * 100) = -49.
    PageHolder gray(1, 1, IMG_PIXFMT_GRAY8, 0x00646464u);
    ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(gray, nullptr, 100, 0); }), 0);
    EXPECT_EQ(ReadRaw(gray).Get(0, 0), 100u - 49);
}

TEST(Noise, EveryFormatFlagAndRectangleAgainstTheRule) {
    std::mt19937 rng(7);
    // The last rectangle hangs over the page on three sides: of 11 x 5 pixels it covers columns 0
    // to 4 and rows 3 and 4, so only 10 pixels draw numbers.
    const RECT rects[] = {kWhole, {2, 1, 9, 4}, {-3, 3, 5, 40}};
    for (uint32_t format : {IMG_PIXFMT_GRAY8, IMG_PIXFMT_GRAYALPHA16, IMG_PIXFMT_BGR24, IMG_PIXFMT_BGRA32})
        for (uint32_t flags : {0u, IMG_NOISE_SAME_FOR_CHANNELS})
            for (const RECT& rect : rects)
                for (int32_t amount : {255, 37, -90, 600}) {
                    SCOPED_TRACE(testing::Message() << "format " << format << " flags " << flags << " amount " << amount);
                    PageHolder page;
                    page.page = RandomPage(11, 5, format, rng);
                    const Raw before = ReadRaw(page);
                    // Two calls in a row on one thread go on with its sequence.
                    ASSERT_EQ(OnFreshThread([&] {
                                  // The amount is passed as an unsigned number, so -90 arrives as
                                  // its 32-bit pattern and has to be read as signed again. Both
                                  // calls share this one thread; a thread for each would start the
                                  // sequence twice.
                                  const IMG_RESULT r = IMG_PageFilterNoise(page, &rect, uint32_t(amount), flags);
                                  return r < 0 ? r : IMG_PageFilterNoise(page, &rect, uint32_t(amount), flags);
                              }),
                              0);
                    // A single generator runs through both reference passes, and the second pass
                    // starts from the pixels of the first, just as the filter's second call does.
                    Generator g;
                    const Raw once = NoiseReference(before, g, rect, amount, flags);
                    EXPECT_TRUE(ReadRaw(page) == NoiseReference(once, g, rect, amount, flags));
                }
}

TEST(Noise, AmountsAtTheirLimits) {
    // 64 x 64 pixels of 3 channels draw 12288 numbers. An offset of -127 needs a number from 0 to
    // 64, about one in 500, so a page this size meets both ends, while a much smaller one might
    // not.
    PageHolder page(64, 64, IMG_PIXFMT_BGRA32, 0x40808080u);
    const Raw before = ReadRaw(page);
    // 255: offsets within -127..127.
    ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(page, nullptr, 255, 0); }), 0);
    Raw raw = ReadRaw(page);
    int lowest = 255, highest = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint8_t* p = raw.Row(y) + 4 * x;
            for (int k = 0; k < 3; ++k) lowest = std::min<int>(lowest, p[k]), highest = std::max<int>(highest, p[k]);
            EXPECT_EQ(p[3], 0x40) << "alpha stays";
        }
    EXPECT_EQ(lowest, 128 - 127);
    EXPECT_EQ(highest, 128 + 127);
    // The largest amounts either way clamp every byte to 0 or 255, as the rule does.
    for (uint32_t amount : {0x7FFFFFFFu, 0x80000000u}) {
        // Each amount starts from the original pixels and a new thread, to match the reference,
        // which starts from before with a new generator.
        WriteRaw(page, before);
        ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(page, nullptr, amount, 0); }), 0);
        Generator g;
        EXPECT_TRUE(ReadRaw(page) == NoiseReference(before, g, kWhole, int32_t(amount), 0));
    }
}

// Each thread draws from a sequence of its own: two at once give what each gives alone.
TEST(Noise, ThreadsHaveSequencesOfTheirOwn) {
    PageHolder a(32, 16, IMG_PIXFMT_BGR24, 0x00808080u), b(32, 16, IMG_PIXFMT_BGR24, 0x00808080u);
    const Raw before = ReadRaw(a);
    // Had the threads shared one state, their draws would interleave and neither page would match
    // a sequence that starts at the beginning. Both pages have the same fill, so one reference
    // serves for the two.
    std::thread ta([&] { EXPECT_EQ(IMG_PageFilterNoise(a, nullptr, 200, 0), 0); });
    std::thread tb([&] { EXPECT_EQ(IMG_PageFilterNoise(b, nullptr, 200, 0), 0); });
    ta.join();
    tb.join();
    Generator g;
    const Raw want = NoiseReference(before, g, kWhole, 200, 0);
    EXPECT_TRUE(ReadRaw(a) == want);
    EXPECT_TRUE(ReadRaw(b) == want);
}

TEST(Noise, ProgressRowByRowAndNoStop) {
    PageHolder page(5, 6, IMG_PIXFMT_GRAY8, 0x00808080u);
    ProgressLog log;
    // This asks for a stop at the first chance; the call is still expected to return 0 and to do
    // every row.
    log.stopAfter = 1;
    log.Attach(page);
    const RECT rect{0, 1, 5, 5};
    const Raw before = ReadRaw(page);
    ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(page, &rect, 250, 0); }), 0);
    // Only the rectangle's rows 1 to 4 are counted, not the page's 6.
    EXPECT_EQ(log.steps, 4u);
    EXPECT_EQ(log.finishes, 1u);
    Generator g;
    EXPECT_TRUE(ReadRaw(page) == NoiseReference(before, g, rect, 250, 0)) << "every row, though asked to stop";
}

TEST(Noise, MemoryShortageLeavesThePageAsItWas) {
    SwapFolder swap;
    int64_t failed = 0;
    for (bool swapped : {false, true}) {
        std::mt19937 rng(8);
        PageHolder page;
        page.page = swapped ? RandomPage(300, 100, IMG_PIXFMT_BGR24, rng) : RandomPage(9, 7, IMG_PIXFMT_BGR24, rng);
        if (swapped) swap.Swap(page);
        const Raw before = ReadRaw(page);
        // The page is compared with its first state after every failure, so a call that had
        // changed some rows before it ran out of memory would show.
        failed += ForEachFailedAllocation([&] { return IMG_PageFilterNoise(page, nullptr, 90, 0); },
                                          [&](IMG_RESULT) { EXPECT_TRUE(ReadRaw(page) == before); },
                                          {.blocksBackAtOnce = !swapped});
    }
    // As in the mosaic test, this proves that the comparison above really ran.
    EXPECT_GT(failed, 0);
}

TEST(Noise, PagesInSwapFilesGiveThePixelsOfPagesInMemory) {
    SwapFolder swap;
    std::mt19937 a(9), b(9);
    PageHolder inMemory, inFile;
    inMemory.page = RandomPage(300, 250, IMG_PIXFMT_BGRA32, a);
    inFile.page = RandomPage(300, 250, IMG_PIXFMT_BGRA32, b);
    swap.Swap(inFile);
    // The rectangle's 237 rows of a page with 1200 bytes a row do not fit one 64 KiB lock, which
    // holds 54, so the sequence has to carry on unbroken from one lock to the next.
    const RECT rect{10, 3, 290, 240};
    ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(inMemory, &rect, 120, 0); }), 0);
    // The second call needs a fresh thread of its own; on the first call's thread it would go on
    // with the later numbers and the pages would differ.
    ASSERT_EQ(OnFreshThread([&] { return IMG_PageFilterNoise(inFile, &rect, 120, 0); }), 0);
    EXPECT_TRUE(ReadRaw(inFile) == ReadRaw(inMemory));
}
