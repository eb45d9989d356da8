// channels.cpp: the channel engine: channel bytes by format, the fill of a channel over a
// rectangle, the three copy routines (1-bit, palette and byte sources) and their selector.
#include "compose/channels.h"

#include <cstring>

#include "core/channel_ids.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"

int32_t ChannelByte(uint32_t format, uint32_t channel) {
    // Indexed pixels hold no channel bytes of their own: their channels are the palette's.
    if (format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8) return kNoChannel;
    return ChannelOffsetOf(format, channel);
}

IMG_RESULT FillChannelBytes(DFrameBuffer* fb, const RECT& rect, uint32_t stride, uint32_t byte, uint8_t value,
                            DCallback* progress) {
    const uint32_t width = uint32_t(rect.right - rect.left);
    const size_t offset = size_t(uint32_t(rect.left)) * stride;
    // The fill runs to its end: the answer to a tick is not asked for.
    return WalkRows(fb, &rect, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                    [&](uint8_t* row, uint32_t) { FillChannelRow(row + offset, width, stride, byte, value); });
}

namespace {

// What a copy needs to know of each side, the same for all three routines.
struct CopySides {
    DFrameBuffer* dst;
    DFrameBuffer* src;
    uint32_t width, rows;
    uint32_t dstStride, dstByte;
    size_t dstOffset;  // of the area's first pixel in a row
    uint32_t srcX, srcY;
    int32_t dstY;
};

// Hands every destination row (read and write) with its source row (read) to body(d, s), d and s
// at column 0. One buffer on both sides (a page copied onto itself) is read a row ahead into a
// copy, bottom-up when the destination lies lower, so that no source row is read after its
// pixels were written.
template <class Body>
IMG_RESULT ForEachRowPair(const CopySides& c, DCallback* progress, Body&& body) {
    const RECT rect{0, c.dstY, int32_t(c.dst->GetWidth()), c.dstY + int32_t(c.rows)};
    if (c.dst != c.src)
        return WalkRowPairs(c.dst, &rect, c.src, int32_t(c.srcY), {.lockFlags = DLOCK_READWRITE, .progress = progress},
                            [&](uint8_t* d, const uint8_t* s, uint32_t) { body(d, s); });
    const size_t line = c.src->GetLineByteWidth();
    TempBuffer aside(line);
    if (!aside) return IMG_E_OUT_OF_MEMORY;
    ProgressScope scope(progress, c.rows, c.width);
    const bool upward = uint32_t(c.dstY) > c.srcY;
    for (uint32_t i = 0; i < c.rows; ++i) {
        const uint32_t k = upward ? c.rows - 1 - i : i;
        RowLock s(c.src, c.srcY + k, DLOCK_READ);
        if (!s.get()) return s.status();
        std::memcpy(aside.get(), s.get(), line);
        if (IMG_RESULT u = s.Unlock(); u < 0) return u;
        RowLock d(c.dst, uint32_t(c.dstY) + k, DLOCK_READWRITE);
        if (!d.get()) return d.status();
        body(d.get(), aside.get());
        if (IMG_RESULT u = d.Unlock(); u < 0) return u;
        scope.Tick(1);
    }
    return 0;
}

bool BufferMatches(const FormatRecord* rec) {
    const PixelFormatInfo* info = RasterFormatInfo(rec->format);
    return info && rec->frameBuffer && rec->frameBuffer->GetBPP() == info->bpp;
}

CopySides SidesOf(FormatRecord* dst, uint32_t dstChannel, const FormatRecord* src, const RECT& rect,
                  const RECT& source) {
    CopySides c{};
    c.dst = dst->frameBuffer;
    c.src = src->frameBuffer;
    c.width = uint32_t(rect.right - rect.left);
    c.rows = uint32_t(rect.bottom - rect.top);
    c.dstStride = dst->Bpp() / 8;
    c.dstByte = uint32_t(ChannelByte(dst->format, dstChannel));
    c.dstOffset = size_t(uint32_t(rect.left)) * c.dstStride;
    c.srcX = uint32_t(source.left);
    c.srcY = uint32_t(source.top);
    c.dstY = rect.top;
    return c;
}

// Source format 1: byte srcChannel of the entry of each bit, most significant bit first.
IMG_RESULT CopyFromBits(FormatRecord* dst, uint32_t dstChannel, const FormatRecord* src, uint32_t srcChannel,
                        const RECT& rect, const RECT& source, DCallback* progress) {
    if (!BufferMatches(dst) || !BufferMatches(src)) return IMG_E_INVALID_PAGE_FORMAT;
    const CopySides c = SidesOf(dst, dstChannel, src, rect, source);
    const uint8_t* entries = reinterpret_cast<const uint8_t*>(src->palette);
    const uint8_t value[2] = {entries[srcChannel], entries[4 + srcChannel]};
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return ForEachRowPair(c, progress, [&](uint8_t* d, const uint8_t* s) {
        uint8_t* p = d + c.dstOffset + c.dstByte;
        for (uint32_t i = 0, at = c.srcX; i < c.width; ++i, ++at, p += c.dstStride)
            *p = value[(s[at >> 3] >> (7 - (at & 7))) & 1];
    });
}

// Source formats 2, 3 and 4 (channels 1 and 2 of gray pages): byte srcChannel of the palette
// entry of each pixel's first byte, its index or gray level.
IMG_RESULT CopyFromPalette(FormatRecord* dst, uint32_t dstChannel, const FormatRecord* src, uint32_t srcChannel,
                           const RECT& rect, const RECT& source, DCallback* progress) {
    if (!BufferMatches(dst) || !BufferMatches(src)) return IMG_E_INVALID_PAGE_FORMAT;
    const CopySides c = SidesOf(dst, dstChannel, src, rect, source);
    uint8_t table[256];
    const uint8_t* entries = reinterpret_cast<const uint8_t*>(src->palette);
    for (uint32_t i = 0; i < 256; ++i) table[i] = entries[4 * i + srcChannel];
    const uint32_t srcStride = src->Bpp() / 8;
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return ForEachRowPair(c, progress, [&](uint8_t* d, const uint8_t* s) {
        uint8_t* p = d + c.dstOffset + c.dstByte;
        const uint8_t* q = s + size_t(c.srcX) * srcStride;
        for (uint32_t i = 0; i < c.width; ++i, p += c.dstStride, q += srcStride) *p = table[*q];
    });
}

// Byte sources (formats 4, 5 and 6): the source's channel byte itself.
IMG_RESULT CopyFromBytes(FormatRecord* dst, uint32_t dstChannel, const FormatRecord* src, uint32_t srcChannel,
                         const RECT& rect, const RECT& source, DCallback* progress) {
    if (!BufferMatches(dst) || !BufferMatches(src)) return IMG_E_INVALID_PAGE_FORMAT;
    const CopySides c = SidesOf(dst, dstChannel, src, rect, source);
    const uint32_t srcStride = src->Bpp() / 8, srcByte = uint32_t(ChannelByte(src->format, srcChannel));
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    if (srcStride == c.dstStride) {
        return ForEachRowPair(c, progress, [&](uint8_t* d, const uint8_t* s) {
            MoveChannelRow(d + c.dstOffset, s + size_t(c.srcX) * srcStride, c.width, srcStride, c.dstByte, srcByte);
        });
    }
    return ForEachRowPair(c, progress, [&](uint8_t* d, const uint8_t* s) {
        uint8_t* p = d + c.dstOffset + c.dstByte;
        const uint8_t* q = s + size_t(c.srcX) * srcStride + srcByte;
        for (uint32_t i = 0; i < c.width; ++i, p += c.dstStride, q += srcStride) *p = *q;
    });
}

}  // namespace

CopyChannelRoutine SelectCopyChannelRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t dstChannel,
                                            uint32_t srcFormat, uint32_t* suggestedSrc, uint32_t srcChannel) {
    if (suggestedDst) *suggestedDst = dstFormat;
    if (suggestedSrc) *suggestedSrc = srcFormat;
    auto suggestDst = [&](uint32_t format) -> CopyChannelRoutine {
        if (suggestedDst) *suggestedDst = format;
        return nullptr;
    };
    auto suggestSrc = [&](uint32_t format) -> CopyChannelRoutine {
        if (suggestedSrc) *suggestedSrc = format;
        return nullptr;
    };
    // The destination side first.
    switch (dstFormat) {
        case IMG_PIXFMT_INDEXED1:
        case IMG_PIXFMT_INDEXED8:
            return suggestDst(dstChannel == 3 ? IMG_PIXFMT_BGRA32 : dstChannel == 0 ? IMG_PIXFMT_GRAY8 : IMG_PIXFMT_BGR24);
        case IMG_PIXFMT_GRAY8:
            if (dstChannel != 0) return suggestDst(dstChannel == 3 ? IMG_PIXFMT_GRAYALPHA16 : IMG_PIXFMT_BGR24);
            break;
        case IMG_PIXFMT_GRAYALPHA16:
            if (dstChannel != 0 && dstChannel != 3) return suggestDst(IMG_PIXFMT_BGR24);
            break;
        case IMG_PIXFMT_BGR24:
            if (dstChannel > 2) return suggestDst(IMG_PIXFMT_BGRA32);
            break;
        case IMG_PIXFMT_BGRA32:
            if (dstChannel > 3) return nullptr;
            break;
        default:
            return nullptr;
    }
    // Then the source picks the routine.
    switch (srcFormat) {
        case IMG_PIXFMT_INDEXED1:
            return srcChannel <= 2 ? CopyFromBits : suggestSrc(IMG_PIXFMT_BGRA32);
        case IMG_PIXFMT_INDEXED8:
            return srcChannel <= 2 ? CopyFromPalette : suggestSrc(IMG_PIXFMT_BGRA32);
        case IMG_PIXFMT_GRAY8:
            return srcChannel <= 2 ? CopyFromPalette : suggestSrc(IMG_PIXFMT_GRAYALPHA16);
        case IMG_PIXFMT_GRAYALPHA16:
            if (srcChannel == 1 || srcChannel == 2) return CopyFromPalette;
            return srcChannel <= 3 ? CopyFromBytes : suggestSrc(IMG_PIXFMT_BGRA32);
        case IMG_PIXFMT_BGR24:
            return srcChannel <= 2 ? CopyFromBytes : suggestSrc(IMG_PIXFMT_BGRA32);
        case IMG_PIXFMT_BGRA32:
            return srcChannel <= 3 ? CopyFromBytes : suggestSrc(IMG_PIXFMT_BGRA32);
        default:
            return suggestSrc(IMG_PIXFMT_BGRA32);
    }
}
