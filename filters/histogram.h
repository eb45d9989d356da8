// histogram.h: the read-only scans of a page's pixels: 256-bin histograms of red, green, blue and
// luminance, and the number of distinct colours, one routine per pixel format.
#ifndef VLM_FILTERS_HISTOGRAM_H
#define VLM_FILTERS_HISTOGRAM_H

#include "vlmplugin.h"

enum HistogramChannel : uint32_t { kHistRed, kHistGreen, kHistBlue, kHistLuminance };

// Adds every pixel of area (inside the page, not empty) to hist[channel][value]: indexed pages by
// their palette entry's R, G, B and luminance, gray pages by their gray byte in all four, colour
// pages by R, G, B and (306 R + 601 G + 117 B) >> 10; alpha never counts. Without withLuminance
// the luminance bins stay as they are (the scan is cheaper). Progress has a step per row; a stop
// request ends the scan with IMG_E_CANCELLED, the bins holding the rows done so far.
[[nodiscard]] IMG_RESULT GatherHistograms(const FormatRecord& rec, const RECT& area, bool withLuminance,
                                          uint32_t hist[4][256], DCallback* progress);

// The distinct values in area (inside the page, not empty): index bits or bytes on indexed pages
// (not their colours), gray bytes, or (R, G, B) with alpha ignored. 1-bit pages answer 1 or 2.
// True-colour pages take a 2 MiB bit set (IMG_E_OUT_OF_MEMORY without it); 8-bit scans stop as
// soon as all 256 values have been seen.
[[nodiscard]] IMG_RESULT CountColours(const FormatRecord& rec, const RECT& area, uint32_t* count);

#endif
