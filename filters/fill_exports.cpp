// fill_exports.cpp: IMG_PageFill, IMG_PageInvert, IMG_PageInvertChannel and IMG_PageReplaceColor,
// the page checks and format queries in front of the fill routines, the inversions and the
// colour replacement. None of them makes a new frame buffer.
#include "core/api_frame.h"
#include "core/fill.h"
#include "core/channel_ids.h"
#include "filters/invert.h"
#include "filters/replace_colour.h"

namespace {

// The first checks all four share: a query is answered by select and ends the call (*page
// left null); otherwise *page is a live page whose pixels can be changed.
template <class Selector>
[[nodiscard]] IMG_RESULT EnterPage(const void* handle, Selector&& select, CorePage** page) {
    *page = nullptr;
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, select);
    if (IMG_RESULT r = CheckPixelAccess(arg.page); r < 0) return r;
    *page = arg.page;
    return 0;
}

// Pixels or palette entries have new values.
void MarkChanged(CorePage* page) { page->rec.changeFlags |= IMG_CHANGE_PIXELS; }

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageFill(IMG_PAGE handle, const RECT* rect, uint32_t colour, uint32_t flags) {
    CorePage* page;
    const auto select = [flags](const uint32_t* formats, uint32_t* needed) {
        return SelectFillRoutine(formats[0], &needed[0], flags) != nullptr;
    };
    if (IMG_RESULT r = EnterPage(handle, select, &page); !page) return r;
    FormatRecord& rec = page->rec;
    uint32_t needed;
    const FillRoutine fill = SelectFillRoutine(rec.format, &needed, flags);
    if (!fill || !rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    uint32_t paletteCount = rec.PaletteCount();
    const IMG_RESULT r = fill(rec.frameBuffer, rect, &colour, flags, rec.palette, &paletteCount, &page->callback);
    rec.header.biClrUsed = paletteCount;  // unchanged unless rows now hold an appended entry
    // A stopped fill keeps the rows it wrote.
    if (r >= 0 || r == IMG_E_CANCELLED) MarkChanged(page);
    return r;
}

extern "C" IMG_API IMG_RESULT IMG_PageInvert(IMG_PAGE handle, const RECT* rect) {
    CorePage* page;
    const auto select = [rect](const uint32_t* formats, uint32_t* needed) {
        return SelectInvert(formats[0], rect != nullptr, &needed[0]);
    };
    if (IMG_RESULT r = EnterPage(handle, select, &page); !page) return r;
    FormatRecord& rec = page->rec;
    if (!SelectInvert(rec.format, rect != nullptr, nullptr)) return IMG_E_INVALID_PAGE_FORMAT;
    const IMG_RESULT r = rect ? InvertRecordRect(&rec, rect, &page->callback) : InvertRecord(&rec, &page->callback);
    if (r >= 0) MarkChanged(page);
    return r == IMG_E_UNAVAILABLE ? IMG_E_INVALID_PAGE_FORMAT : r;
}

extern "C" IMG_API IMG_RESULT IMG_PageInvertChannel(IMG_PAGE handle, uint32_t channel, const RECT* rect) {
    CorePage* page;
    const auto select = [channel](const uint32_t* formats, uint32_t* needed) {
        return SelectInvertChannel(formats[0], channel, &needed[0]);
    };
    if (IMG_RESULT r = EnterPage(handle, select, &page); !page) return r;
    if (channel >= kChannelCount) return IMG_E_INVALID_ARG;
    FormatRecord& rec = page->rec;
    if (!SelectInvertChannel(rec.format, channel, nullptr)) return IMG_E_INVALID_PAGE_FORMAT;
    const IMG_RESULT r = InvertRecordChannel(&rec, channel, rect, &page->callback);
    if (r >= 0) MarkChanged(page);
    return r == IMG_E_UNAVAILABLE ? IMG_E_INVALID_PAGE_FORMAT : r;
}

extern "C" IMG_API IMG_RESULT IMG_PageReplaceColor(IMG_PAGE handle, uint32_t oldColour, uint32_t newColour, const RECT* rect,
                                                   uint32_t flags) {
    CorePage* page;
    if (IMG_RESULT r = EnterPage(handle, kAcceptRaster, &page); !page) return r;
    const IMG_RESULT r = ReplaceColourInRecord(&page->rec, oldColour, newColour, rect, flags, &page->callback);
    if (r >= 0) MarkChanged(page);
    return r;
}
