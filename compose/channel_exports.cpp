// channel_exports.cpp: the channel exports: one channel of one pixel read or written, a channel
// filled over a rectangle or copied from another page, the colour channels permuted. Each
// checks its pages and answers format queries from the same rules its routine is chosen by.
#include <algorithm>

#include "compose/channels.h"
#include "compose/compose_frame.h"
#include "compose/place.h"
#include "compose/swap_channels.h"
#include "core/guards.h"
#include "core/pixel_format.h"

namespace {

// Which channels each single-pixel and fill export takes: 0 when the pair fits, otherwise the
// format to convert to. Palette pages read their entries' bytes; gray pages (1 and 2 through the
// gray ramp) read the level.
uint32_t GetNeeds(uint32_t format, uint32_t channel) {
    if (format == IMG_PIXFMT_GRAYALPHA16 || format == IMG_PIXFMT_BGRA32) return 0;
    if (format >= IMG_PIXFMT_INDEXED1 && format <= IMG_PIXFMT_BGR24 && channel <= 2) return 0;
    return format == IMG_PIXFMT_GRAY8 && channel == 3 ? IMG_PIXFMT_GRAYALPHA16 : IMG_PIXFMT_BGRA32;
}

uint32_t SetNeeds(uint32_t format, uint32_t channel) {
    if (IsRasterFormat(format) && format != IMG_PIXFMT_INDEXED1 && format != IMG_PIXFMT_INDEXED8 &&
        ChannelByte(format, channel) >= 0)
        return 0;
    switch (format) {
        case IMG_PIXFMT_INDEXED1:
        case IMG_PIXFMT_INDEXED8:
            return channel == 3 ? IMG_PIXFMT_BGRA32 : IMG_PIXFMT_BGR24;
        case IMG_PIXFMT_GRAY8:
            return channel == 3 ? IMG_PIXFMT_GRAYALPHA16 : IMG_PIXFMT_BGR24;
        case IMG_PIXFMT_GRAYALPHA16:
            return IMG_PIXFMT_BGR24;
        default:
            return IMG_PIXFMT_BGRA32;
    }
}

uint32_t FillNeeds(uint32_t format, uint32_t channel) {
    const bool palette = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8;
    if (palette ? channel <= 2 : ChannelByte(format, channel) >= 0) return 0;
    if (format == IMG_PIXFMT_GRAY8) return channel == 3 ? IMG_PIXFMT_GRAYALPHA16 : IMG_PIXFMT_BGR24;
    return IMG_PIXFMT_BGRA32;
}

// The first checks of a single-page channel export: the handle, a format query (answered from
// needs(format, channel); a channel above 3 has no format to suggest and is refused), the pixel
// checks, the channel's range and the format. True with *page when the call goes on.
template <class Needs>
bool EnterChannel(IMG_PAGE handle, uint32_t channel, Needs needs, CorePage** page, IMG_RESULT* status) {
    PageArgument arg;
    if ((*status = ReadPageArgument(handle, arg)) < 0) return false;
    if (arg.IsQuery()) {
        *status = channel > kLastChannel ? IMG_RESULT(IMG_E_INVALID_ARG)
                                         : AnswerFormatQuery({arg}, [&](const uint32_t* formats, uint32_t* needed) {
                                               const uint32_t need = needs(formats[0], channel);
                                               if (need) needed[0] = need;
                                               return need == 0;
                                           });
        return false;
    }
    if ((*status = CheckPixelAccess(arg.page)) < 0) return false;
    const FormatRecord& rec = arg.page->rec;
    if (channel > kLastChannel) {
        *status = IMG_E_INVALID_ARG;
        return false;
    }
    const PixelFormatInfo* info = RasterFormatInfo(rec.format);
    if (needs(rec.format, channel) != 0 || !info || !rec.frameBuffer || rec.frameBuffer->GetBPP() != info->bpp) {
        *status = IMG_E_INVALID_PAGE_FORMAT;
        return false;
    }
    *page = arg.page;
    return true;
}

bool Inside(const CorePage* page, int32_t x, int32_t y) {
    return x >= 0 && y >= 0 && uint32_t(x) < page->rec.Width() && uint32_t(y) < page->rec.Height();
}

// The rectangle a single pixel is locked by (a 1-bit pixel with the rest of its byte).
RECT PixelRect(const CorePage* page, int32_t x, int32_t y) {
    const int32_t left = page->rec.format == IMG_PIXFMT_INDEXED1 ? x & ~7 : x;
    return RECT{left, y, x + 1, y + 1};
}

const uint8_t* EntryBytes(const FormatRecord& rec, uint32_t index) {
    return reinterpret_cast<const uint8_t*>(&rec.palette[index]);
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageGetChannel(IMG_PAGE handle, int32_t x, int32_t y, uint32_t channel,
                                                 uint32_t* value) {
    CorePage* page;
    IMG_RESULT status;
    if (!EnterChannel(handle, channel, GetNeeds, &page, &status)) return status;
    if (value) *value = 255;
    if (!Inside(page, x, y)) return 0;
    const FormatRecord& rec = page->rec;
    RectLock lock(rec.frameBuffer, PixelRect(page, x, y), DLOCK_READ);
    if (lock.status() < 0) return lock.status();
    const uint8_t* p = lock.bits();
    if (!p) return IMG_E_FRAME_ACCESS;
    uint8_t byte;
    if (const int32_t at = ChannelByte(rec.format, channel); at >= 0) {
        byte = p[at];
    } else if (rec.format == IMG_PIXFMT_INDEXED1) {
        byte = EntryBytes(rec, (p[0] >> (7 - (x & 7))) & 1)[channel];
    } else {
        byte = EntryBytes(rec, p[0])[channel];  // the index, or the gray level through the ramp
    }
    if (IMG_RESULT r = lock.Unlock(); r < 0) return r;
    if (value) *value = byte;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetChannel(IMG_PAGE handle, int32_t x, int32_t y, uint32_t channel,
                                                 uint8_t value) {
    CorePage* page;
    IMG_RESULT status;
    if (!EnterChannel(handle, channel, SetNeeds, &page, &status)) return status;
    if (!Inside(page, x, y)) return 0;
    FormatRecord& rec = page->rec;
    RectLock lock(rec.frameBuffer, PixelRect(page, x, y), DLOCK_READWRITE);
    if (lock.status() < 0) return lock.status();
    if (!lock.bits()) return IMG_E_FRAME_ACCESS;
    lock.bits()[ChannelByte(rec.format, channel)] = value;
    rec.changeFlags |= IMG_CHANGE_PIXELS;
    return lock.Unlock();
}

extern "C" IMG_API IMG_RESULT IMG_PageFillChannel(IMG_PAGE handle, const RECT* rect, uint32_t channel,
                                                  uint8_t value) {
    CorePage* page;
    IMG_RESULT status;
    if (!EnterChannel(handle, channel, FillNeeds, &page, &status)) return status;
    FormatRecord& rec = page->rec;
    const int64_t w = rec.Width(), h = rec.Height();
    if (rec.format == IMG_PIXFMT_INDEXED1 || rec.format == IMG_PIXFMT_INDEXED8) {
        // A palette holds the colours of every pixel: only the whole page can change.
        if (rect && !(rect->left == 0 && rect->top == 0 && rect->right == w && rect->bottom == h))
            return IMG_E_INVALID_ARG;
        const uint32_t entries = rec.format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
        uint8_t* bytes = reinterpret_cast<uint8_t*>(rec.palette);
        for (uint32_t i = 0; i < entries; ++i) bytes[4 * i + channel] = value;
        rec.changeFlags |= IMG_CHANGE_PIXELS;
        return 0;
    }
    // The rectangle meets the page in 64 bits, so that no edge wraps.
    const int64_t left = rect ? std::max<int64_t>(rect->left, 0) : 0;
    const int64_t top = rect ? std::max<int64_t>(rect->top, 0) : 0;
    const int64_t right = rect ? std::min<int64_t>(rect->right, w) : w;
    const int64_t bottom = rect ? std::min<int64_t>(rect->bottom, h) : h;
    if (right <= left || bottom <= top) return 0;
    const RECT area{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    rec.changeFlags |= IMG_CHANGE_PIXELS;
    return FillChannelBytes(rec.frameBuffer, area, rec.Bpp() / 8, uint32_t(ChannelByte(rec.format, channel)), value,
                            &page->callback);
}

extern "C" IMG_API IMG_RESULT IMG_PageCopyChannel(IMG_PAGE dstHandle, uint32_t dstChannel, IMG_PAGE srcHandle,
                                                  uint32_t srcChannel, const RECT* rect, const int32_t* srcOrigin) {
    const bool badChannel = dstChannel > kLastChannel || srcChannel > kLastChannel;
    bool asked = false;
    auto select = [&](const uint32_t* formats, uint32_t* needed) {
        // A channel out of range has no format to suggest: the query is refused below.
        if (badChannel) return asked = true;
        return SelectCopyChannelRoutine(formats[0], &needed[0], dstChannel, formats[1], &needed[1], srcChannel) !=
               nullptr;
    };
    ComposePages pages;
    IMG_RESULT status;
    if (!EnterCompose(dstHandle, srcHandle, select, &pages, &status)) return asked ? IMG_RESULT(IMG_E_INVALID_ARG) : status;
    if (badChannel) return IMG_E_INVALID_ARG;
    uint32_t needDst, needSrc;
    CopyChannelRoutine copy = SelectCopyChannelRoutine(pages.dst->rec.format, &needDst, dstChannel,
                                                       pages.src->rec.format, &needSrc, srcChannel);
    if (!copy) return IMG_E_INVALID_PAGE_FORMAT;
    const FormatRecord& dst = pages.dst->rec;
    const FormatRecord& src = pages.src->rec;
    if (!dst.frameBuffer || !src.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    // A source origin left of or above the source moves the destination's edge in by as much:
    // pixels before the source's first column or row do not exist, and none is read.
    int64_t left = rect ? rect->left : 0, top = rect ? rect->top : 0;
    const int64_t right = rect ? rect->right : int64_t(dst.Width()), bottom = rect ? rect->bottom : int64_t(dst.Height());
    int64_t sx = srcOrigin ? srcOrigin[0] : 0, sy = srcOrigin ? srcOrigin[1] : 0;
    if (sx < 0) left -= sx, sx = 0;
    if (sy < 0) top -= sy, sy = 0;
    if (left >= right || top >= bottom || left >= int64_t(dst.Width()) || top >= int64_t(dst.Height())) return 0;
    // Within the destination's extent every edge fits 32 bits again; ClipPlacement does the rest.
    RECT area{int32_t(std::max<int64_t>(left, INT32_MIN)), int32_t(std::max<int64_t>(top, INT32_MIN)),
              int32_t(std::min<int64_t>(right, INT32_MAX)), int32_t(std::min<int64_t>(bottom, INT32_MAX))};
    RECT source{int32_t(sx), int32_t(sy), 0, 0};
    if (!ClipPlacement(dst.Width(), dst.Height(), src.Width(), src.Height(), &area, &source)) return 0;
    return copy(&pages.dst->rec, dstChannel, &pages.src->rec, srcChannel, area, source, &pages.dst->callback);
}

extern "C" IMG_API IMG_RESULT IMG_PageSwapChannels(IMG_PAGE handle, uint32_t mode) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    if (IMG_RESULT r = CheckPixelAccess(arg.page); r < 0) return r;
    return SwapRecordChannels(&arg.page->rec, mode, &arg.page->callback);
}
