// colour_arg.h: how a u32 colour argument becomes what a page of any format can store.
#ifndef VLM_CORE_COLOUR_ARG_H
#define VLM_CORE_COLOUR_ARG_H

#include "core/colour_distance.h"
#include "vlmcore.h"

struct ResolvedColour {
    uint8_t c[4];           // indexed and gray pages: c[0..2] the index or level, c[3] the top byte
    uint32_t paletteCount;  // grows by one when an entry was appended
};


// format: the page's; palette/count: its palette (gray pages pass none); room: 2 for 1-bit
// pages, 256 otherwise. An appended entry is written into the palette at once; the caller makes
// the new count part of the page only when its operation succeeds.
[[nodiscard]] IMG_RESULT ResolveColourArgument(uint32_t format, uint32_t colour, uint32_t flags, RGBQUAD* palette,
                                               uint32_t paletteCount, uint32_t room, ResolvedColour* out);

#endif
