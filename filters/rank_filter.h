// rank_filter.h: the square-window rank filter behind the median, despeckle and dust-and-scratch
// exports: sliding 256-bin histograms over a border-padded copy, and selection networks for the
// windows up to 9 x 9 that give the same bytes.
#ifndef VLM_FILTERS_RANK_FILTER_H
#define VLM_FILTERS_RANK_FILTER_H

#include <cstdint>

#include "core/frame_storage.h"
#include "vlmrt.h"

// Flags bit 2: the alpha byte of gray+alpha and 32-bit pixels is filtered too.
inline constexpr uint32_t kRankFilterAlpha = 4;

// The largest radius taken: a window of (2r + 1)^2 values must count in 32 bits and a padded
// row must stay addressable by a RECT.
inline constexpr uint32_t kMaxRankRadius = 32767;

struct RankFilterArgs {
    uint32_t radius = 1;
    uint8_t threshold = 0;  // a value is replaced only when it differs by more than this
    uint32_t flags = 0;
};

// Which way the rank values are found. All give the same bytes, statuses and progress; the
// slower ones stay for the tests that hold the faster ones to them.
enum class RankRoute {
    Fastest,    // the selection networks of radii 1 to 4, otherwise Histogram
    Histogram,  // sliding histograms, the rank level followed from column to column
    Literal,    // sliding histograms, every rank value counted up from level 0
};

// Gray, gray+alpha, 24- and 32-bit pages have a routine; indexed pages need 24-bit pixels and
// anything else 32-bit ones.
[[nodiscard]] bool SelectRankRoutine(uint32_t format, uint32_t* suggested);

// The smallest level m with h[0] + ... + h[m] >= k: the rank value of a histogram.
uint32_t RankValue(const uint32_t* histogram, uint32_t k);

// Filters fb (a page's pixels, changed in place) of the given raster format. The padded copy is
// made under swap; a test may hand one in instead (paddedCopy, (w + 2r) x (h + 2r) of fb's bits).
[[nodiscard]] IMG_RESULT RankFilterFrame(DFrameBuffer* fb, uint32_t format, const SwapParams& swap,
                                         const RankFilterArgs& args, DCallback* progress,
                                         RankRoute route = RankRoute::Fastest,
                                         DFrameBuffer* paddedCopy = nullptr);

// The rank value of windows of 3 x 3 to 9 x 9 (radius 1 to 4) by a selection network: rows are
// the window's 2r + 1 rows of count + 2r bpp padded bytes (bpp bytes a pixel); for the `count`
// output bytes from byte 0, out[j] = the rank value where it differs from the middle row's centre
// value by more than threshold, the centre otherwise; keep[j % bpp] set keeps the centre.
// sorted: scratch of (2r + 1) x (count + 2r bpp) bytes; ahead: the row the caller reads next, if
// any, fetched into the cache meanwhile. Chosen by processor tier.
inline constexpr uint32_t kMaxNetworkRadius = 4;
void RankNetworkRow(const uint8_t* const* rows, uint32_t radius, uint8_t* out, uint32_t count, uint32_t bpp,
                    uint8_t threshold, const bool* keep, uint8_t* sorted, const uint8_t* ahead = nullptr);

#endif
