// swap_channels.h: the permutation of a page's three colour channels.
#ifndef VLM_COMPOSE_SWAP_CHANNELS_H
#define VLM_COMPOSE_SWAP_CHANNELS_H

#include "vlmplugin.h"

// Modes 0..5 permute bytes 0, 1, 2 of every pixel (24 and 32 bits) or palette entry (indexed
// pages); gray pages stay as they are. A mode above 5 is refused on pixel pages.
[[nodiscard]] IMG_RESULT SwapRecordChannels(FormatRecord* rec, uint32_t mode, DCallback* progress);

// The row body of 24- and 32-bit pixels (stride 3 or 4, mode 0..5) in place, by processor tier;
// the portable loop is what the tiers are tested against.
void PermuteChannelRow(uint8_t* row, uint32_t count, uint32_t stride, uint32_t mode);
void PermuteChannelRowPortable(uint8_t* row, uint32_t count, uint32_t stride, uint32_t mode);

#endif
