// channels.h: the channel engine: which byte of a pixel a channel id names, the routine
// families that fill a channel and copy one channel into another, and the copy's selector.
#ifndef VLM_COMPOSE_CHANNELS_H
#define VLM_COMPOSE_CHANNELS_H

#include "core/channel_ids.h"
#include "vlmplugin.h"

// Channel ids 0..3 name bytes of a pixel or palette entry; anything above is refused by every
// channel export with IMG_E_INVALID_ARG, as an argument out of range (not a format to convert to).
constexpr uint32_t kLastChannel = kChannelAlpha;

// The byte within a pixel of format that channel names for direct access (the alpha of a
// gray+alpha pixel is its byte 1), or -1 when the format has no such byte.
int32_t ChannelByte(uint32_t format, uint32_t channel);

// Copies channel srcChannel of the source area at source.left/top into channel dstChannel of
// rect of dst; rect and source are clipped already (source right/bottom unused). A source that is
// the destination's own buffer is read row by row ahead of the writes.
using CopyChannelRoutine = IMG_RESULT (*)(FormatRecord* dst, uint32_t dstChannel, const FormatRecord* src,
                                          uint32_t srcChannel, const RECT& rect, const RECT& source,
                                          DCallback* progress);

// The routine for the pair, or null with the formats that would have one in the suggestions
// (which start as the inputs). The destination is decided first: indexed destinations have no
// channel bytes to write.
CopyChannelRoutine SelectCopyChannelRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t dstChannel,
                                            uint32_t srcFormat, uint32_t* suggestedSrc, uint32_t srcChannel);

// Sets byte `byte` of every pixel of rect (clipped already) of a byte-pixel buffer of
// `stride` bytes per pixel to value, one tick per row.
[[nodiscard]] IMG_RESULT FillChannelBytes(DFrameBuffer* fb, const RECT& rect, uint32_t stride, uint32_t byte,
                                          uint8_t value, DCallback* progress);

// The row bodies behind the fill and the same-layout copy, chosen by processor tier: byte
// `byte` of `count` pixels of `stride` bytes (2, 3 or 4) set to value, or taken from byte
// `from` of the same pixel in src (which may be a copy of dst's row, never overlapping it).
void FillChannelRow(uint8_t* row, uint32_t count, uint32_t stride, uint32_t byte, uint8_t value);
void MoveChannelRow(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t stride, uint32_t byte, uint32_t from);
void FillChannelRowPortable(uint8_t* row, uint32_t count, uint32_t stride, uint32_t byte, uint8_t value);
void MoveChannelRowPortable(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t stride, uint32_t byte,
                            uint32_t from);

#endif
