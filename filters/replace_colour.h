// replace_colour.h: every pixel of one colour made another, one routine per pixel format.
#ifndef VLM_FILTERS_REPLACE_COLOUR_H
#define VLM_FILTERS_REPLACE_COLOUR_H

#include "vlmplugin.h"

// Colours are colour arguments (R in the low byte, alpha in the top one). flags & 3 is the
// colour-argument rule for indexed and gray pages; kReplaceWithAlpha makes alpha part of the
// match and of the new colour on formats with alpha (otherwise pixels keep theirs).
// Indexed pages replace indices, over the whole page only (rect null or the whole page, else
// IMG_E_INVALID_PAGE_FORMAT); the new colour may add a palette entry by rule 3, which counts
// once rows have been changed. Rows that cannot be locked end the call with the lock's status.
constexpr uint32_t kReplaceWithAlpha = 4;
[[nodiscard]] IMG_RESULT ReplaceColourInRecord(FormatRecord* rec, uint32_t oldColour, uint32_t newColour, const RECT* rect,
                                               uint32_t flags, DCallback* progress);

#endif
