// mosaic.h: blocks of a page given one value each, a sample pixel of the block or its average.
#ifndef VLM_FILTERS_MOSAIC_H
#define VLM_FILTERS_MOSAIC_H

#include "vlmplugin.h"

constexpr uint32_t kMosaicAverage = 1;  // any other mode samples

// Sampling copies whole pixels and takes every raster format; averaging needs levels or
// colours (3 to 6), and asks for 24-bit colour in place of palette indices. Otherwise *needed
// (when not null) is the format to convert to.
[[nodiscard]] bool SelectMosaic(uint32_t format, uint32_t mode, uint32_t* needed);

// Blocks of blockWidth x blockHeight from (0, 0), the last ones cut by the page's edges, band of
// block rows by band, each band in chunks of whole blocks that one lock may hold
// (IMG_E_INVALID_ARG when not even one block fits). Progress ticks blockHeight a band and a stop
// request ends the call with IMG_E_CANCELLED, the bands done staying changed.
[[nodiscard]] IMG_RESULT MosaicFrameBuffer(DFrameBuffer* fb, uint32_t format, uint32_t blockWidth, uint32_t blockHeight,
                                           uint32_t mode, DCallback* progress);

#endif
