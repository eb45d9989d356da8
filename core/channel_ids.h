// channel_ids.h: the channel ids pixel operations name channels by (0 blue, 1 green, 2 red,
// 3 alpha) and the byte each one is in a pixel, or in a palette entry for indexed formats.
#ifndef VLM_CORE_CHANNEL_IDS_H
#define VLM_CORE_CHANNEL_IDS_H

#include "core/format_select.h"

inline constexpr uint32_t kChannelBlue = 0, kChannelGreen = 1, kChannelRed = 2, kChannelAlpha = 3;
inline constexpr uint32_t kChannelCount = 4;

// The byte of channel `channel` in a pixel of traits T (indexed formats: in the palette entry,
// B, G, R, reserved), or kNoChannel where the format has none. Gray formats keep their level in
// channel 0: their other colour channels are the palette's, read through the gray ramp.
template <class T>
constexpr int32_t ChannelOffset(uint32_t channel) {
    if constexpr (T::hasPalette) return channel <= kChannelRed ? int32_t(channel) : kNoChannel;
    switch (channel) {
        case kChannelBlue: return T::isGray ? T::gray : T::blue;
        case kChannelGreen: return T::green;
        case kChannelRed: return T::red;
        case kChannelAlpha: return T::alpha;
        default: return kNoChannel;
    }
}

// The same for a format number; kNoChannel for formats that are not raster formats.
inline int32_t ChannelOffsetOf(uint32_t format, uint32_t channel) {
    return WithRasterFormat(format, kNoChannel,
                            [channel](auto f) { return ChannelOffset<decltype(f)>(channel); });
}

#endif
