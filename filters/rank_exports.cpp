// rank_exports.cpp: IMG_PageFilterMedian, IMG_PageFilterDespeckle and IMG_PageFilterDustScratch,
// the page checks and format queries in front of the one rank filter.
#include "core/api_frame.h"
#include "filters/rank_filter.h"

namespace {

bool SelectRank(const uint32_t* formats, uint32_t* needed) { return SelectRankRoutine(formats[0], &needed[0]); }

IMG_RESULT FilterPage(IMG_PAGE handle, uint32_t radius, uint8_t threshold, uint32_t flags) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, SelectRank);
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    uint32_t suggested = 0;
    if (!SelectRankRoutine(page->rec.format, &suggested) || !page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    // A radius of 0 names no rank (the target 2r(r + 1) is 0): refused, as are radii whose windows
    // cannot be counted.
    if (radius == 0 || radius > kMaxRankRadius) return IMG_E_INVALID_ARG;
    const IMG_RESULT r = RankFilterFrame(page->rec.frameBuffer, page->rec.format, page->swap,
                                         RankFilterArgs{radius, threshold, flags}, &page->callback);
    // A call that stopped half-way has changed the rows it filtered, so any run may have.
    page->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageFilterMedian(IMG_PAGE page, uint32_t radius, uint32_t flags) {
    return FilterPage(page, radius, 0, flags);
}

extern "C" IMG_API IMG_RESULT IMG_PageFilterDespeckle(IMG_PAGE page, uint32_t flags) {
    return FilterPage(page, 1, 32, flags);
}

extern "C" IMG_API IMG_RESULT IMG_PageFilterDustScratch(IMG_PAGE page, uint32_t radius, uint8_t threshold,
                                                        uint32_t flags) {
    return FilterPage(page, radius, threshold, flags);
}
