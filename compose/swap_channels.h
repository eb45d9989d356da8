// swap_channels.h: the permutation of a page's three colour channels.
#ifndef VLM_COMPOSE_SWAP_CHANNELS_H
#define VLM_COMPOSE_SWAP_CHANNELS_H

#include "vlmplugin.h"

// Modes 0..5 permute bytes 0, 1, 2 of every pixel (24 and 32 bits) or palette entry (indexed
// pages); gray pages stay as they are. A mode above 5 is refused on pixel pages.
[[nodiscard]] IMG_RESULT SwapRecordChannels(FormatRecord* rec, uint32_t mode, DCallback* progress);

#endif
