// histogram.cpp: the histogram and colour-count scans. Bytes that index a palette or are gray
// levels are counted once as values and spread into the four histograms at the end; colour
// pixels alternate between two sets of bins, so that runs of one colour do not wait on their
// own increments.
#include "filters/histogram.h"

#include <bit>
#include <cstring>

#include "compose/place.h"
#include "core/format_select.h"
#include "core/guards.h"
#include "core/row_walker.h"

namespace {

// Counts of each byte value at offset 0 of pixels `Bytes` apart, in four interleaved sets.
template <uint32_t Bytes>
void CountBytes(const uint8_t* p, uint32_t count, uint32_t (*bins)[256]) {
    uint32_t x = 0;
    // Neighbouring pixels go to different sets, so equal bytes in a row do not hit one counter.
    // With count 10 this loop runs twice and leaves two pixels.
    for (; x + 4 <= count; x += 4, p += 4 * Bytes) {
        ++bins[0][p[0]];
        ++bins[1][p[Bytes]];
        ++bins[2][p[2 * Bytes]];
        ++bins[3][p[3 * Bytes]];
    }
    // The leftovers may all go to set 0, because the caller adds the four sets together.
    for (; x < count; ++x, p += Bytes) ++bins[0][p[0]];
}

// The set bits among bits [left, right) of a 1-bit row.
uint32_t CountOnes(const uint8_t* row, uint32_t left, uint32_t right) {
    uint32_t ones = 0;
    uint32_t x = left;
    // Pixel x is bit 7 - (x & 7) of byte x >> 3, the leftmost pixel being the top bit: x = 10 is
    // bit 5 of byte 1. Single steps run up to a byte boundary so that the loops below can take
    // whole bytes. For bits 5 to 80, this takes 5..7, the 64-bit loop 8..71 and the byte loop
    // 72..79.
    for (; x < right && (x & 7); ++x) ones += (row[x >> 3] >> (7 - (x & 7))) & 1;
    for (; x + 64 <= right; x += 64) {
        uint64_t w;
        // The copy allows an address that is not a multiple of 8; byte order does not matter to a
        // count of bits.
        std::memcpy(&w, row + (x >> 3), 8);
        ones += uint32_t(std::popcount(w));
    }
    for (; x + 8 <= right; x += 8) ones += uint32_t(std::popcount(uint32_t(row[x >> 3])));
    // The last byte is taken bit by bit, since its bits from right onward lie outside the area.
    for (; x < right; ++x) ones += (row[x >> 3] >> (7 - (x & 7))) & 1;
    return ones;
}

// Colour pixels: B, G, R at offsets 0, 1, 2.
template <uint32_t Bytes, bool WithLuma>
void CountColourRow(const uint8_t* p, uint32_t count, uint32_t (*bins)[4][256]) {
    // The sets are indexed by HistogramChannel, not by byte offset, so they can be added to hist
    // channel by channel.
    auto add = [](const uint8_t* q, uint32_t(*set)[256]) {
        ++set[kHistBlue][q[0]];
        ++set[kHistGreen][q[1]];
        ++set[kHistRed][q[2]];
        if constexpr (WithLuma) ++set[kHistLuminance][Luminance(q[2], q[1], q[0])];
    };
    uint32_t x = 0;
    for (; x + 2 <= count; x += 2, p += 2 * Bytes) {
        add(p, bins[0]);
        add(p + Bytes, bins[1]);
    }
    // An odd count leaves one pixel, which goes to the first set.
    if (x < count) add(p, bins[0]);
}

}  // namespace

// Rows are counted into local bins that are added to hist after the walk, whatever its status;
// this is how a cancelled scan still delivers its finished rows. hist is added to and not cleared,
// so a caller wanting this scan alone must zero it first.
IMG_RESULT GatherHistograms(const FormatRecord& rec, const RECT& area, bool withLuminance, uint32_t hist[4][256],
                            DCallback* progress) {
    DFrameBuffer* fb = rec.frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    const uint32_t left = uint32_t(area.left), right = uint32_t(area.right), count = right - left;
    const RowWalk how{.lockFlags = DLOCK_READ, .progress = progress, .onStop = OnStop::Cancel};
    return WithRasterFormat(rec.format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::bytes == 3 || F::bytes == 4) {
            uint32_t bins[2][4][256] = {};
            const IMG_RESULT r = WalkRows(fb, &area, how, [&](uint8_t* row, uint32_t) {
                // The walk hands over the start of the row, so the left edge is applied here.
                const uint8_t* p = row + size_t(left) * F::bytes;
                if (withLuminance)
                    CountColourRow<F::bytes, true>(p, count, bins);
                else
                    CountColourRow<F::bytes, false>(p, count, bins);
            });
            for (uint32_t c = 0; c < 4; ++c)
                if (c != kHistLuminance || withLuminance)
                    for (uint32_t v = 0; v < 256; ++v) hist[c][v] += bins[0][c][v] + bins[1][c][v];
            return r;
        } else {
            // A count per value (index or gray level), spread into the four histograms at the end.
            uint32_t values[4][256] = {};
            IMG_RESULT r;
            if constexpr (F::bits == 1) {
                r = WalkRows(fb, &area, how, [&](uint8_t* row, uint32_t) {
                    const uint32_t ones = CountOnes(row, left, right);
                    // Only set bits are counted and the zeros follow from the width: 37 ones among
                    // 100 pixels give 63 zeros.
                    values[0][1] += ones;
                    values[0][0] += count - ones;
                });
            } else {
                // The step is the pixel's size but only its first byte is counted.
                r = WalkRows(fb, &area, how,
                             [&](uint8_t* row, uint32_t) { CountBytes<F::bytes>(row + size_t(left) * F::bytes, count, values); });
            }
            for (uint32_t v = 0; v < 256; ++v) {
                // Sets that were not used are still zero, so one sum serves both the 1-bit and the
                // byte scan.
                const uint32_t n = values[0][v] + values[1][v] + values[2][v] + values[3][v];
                if (!n) continue;
                if constexpr (F::hasPalette) {
                    const RGBQUAD& e = rec.palette[v];
                    // Entries may share a component, hence the addition: if entries 3 and 9 both
                    // have red 200 and were counted 5 and 7 times, red bin 200 gains 12.
                    hist[kHistRed][e.rgbRed] += n;
                    hist[kHistGreen][e.rgbGreen] += n;
                    hist[kHistBlue][e.rgbBlue] += n;
                    if (withLuminance) hist[kHistLuminance][Luminance(e.rgbRed, e.rgbGreen, e.rgbBlue)] += n;
                } else {
                    for (uint32_t c = 0; c < 4; ++c) hist[c][v] += n;
                }
            }
            return r;
        }
    });
}

// Each format marks the values it meets in a bit set and counts the marks, except 1-bit pages,
// which have their own scan. *count is written only on success.
IMG_RESULT CountColours(const FormatRecord& rec, const RECT& area, uint32_t* count) {
    DFrameBuffer* fb = rec.frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    const uint32_t left = uint32_t(area.left), width = uint32_t(area.right - area.left);
    return WithRasterFormat(rec.format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::bits == 1) {
            IMG_RESULT status = 0;
            bool allZero = false;
            const int found = ScanBilevelArea(fb, area, &status, &allZero);
            // A result of 0 means the scan failed, so it becomes an error even when status itself
            // holds none.
            if (found == 0) return status < 0 ? status : IMG_RESULT(IMG_E_FRAME_ACCESS);
            *count = uint32_t(found);
            return 0;
        } else if constexpr (F::bytes <= 2) {
            // One bit for each byte value in four 64-bit words: value 200 is bit 8 of word 3.
            uint64_t seen[4] = {};
            const IMG_RESULT r = WalkRows(fb, &area, {}, [&](uint8_t* row, uint32_t) {
                const uint8_t* p = row + size_t(left) * F::bytes;
                for (uint32_t x = 0; x < width; ++x, p += F::bytes) seen[p[0] >> 6] |= uint64_t(1) << (p[0] & 63);
                // Once every value has been seen no row can add one.
                return (seen[0] & seen[1] & seen[2] & seen[3]) != ~uint64_t(0);
            });
            if (r < 0) return r;
            *count = uint32_t(std::popcount(seen[0]) + std::popcount(seen[1]) + std::popcount(seen[2]) +
                              std::popcount(seen[3]));
            return 0;
        } else {
            // One bit for each of the 16,777,216 possible colours makes 262,144 words, so the set
            // is allocated rather than kept on the stack.
            constexpr size_t kWords = (size_t(1) << 24) / 64;
            uint64_t* seen = static_cast<uint64_t*>(MKcallocI(kWords * sizeof(uint64_t), 0));
            if (!seen) return IMG_E_OUT_OF_MEMORY;
            const IMG_RESULT r = WalkRows(fb, &area, {}, [&](uint8_t* row, uint32_t) {
                const uint8_t* p = row + size_t(left) * F::bytes;
                for (uint32_t x = 0; x < width; ++x, p += F::bytes) {
                    // The key packs red, green and blue into 24 bits: (1, 2, 3) gives 0x010203,
                    // which is bit 3 of word 1032. A fourth byte is never read.
                    const uint32_t key = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
                    seen[key >> 6] |= uint64_t(1) << (key & 63);
                }
            });
            uint64_t n = 0;
            // The marks are counted only after a complete walk, as a partial set would give too
            // low a number.
            if (r >= 0)
                for (size_t i = 0; i < kWords; ++i) n += uint64_t(std::popcount(seen[i]));
            // Freed ahead of the status check so that both returns below release the set.
            MKfree(seen);
            if (r < 0) return r;
            *count = uint32_t(n);
            return 0;
        }
    });
}
