// place.cpp: IMG_PagePlace, the placing engine's export.
#include "compose/compose_frame.h"
#include "compose/place.h"

namespace {

bool SelectForQuery(const uint32_t* formats, uint32_t* needed) {
    return SelectPlaceRoutine(formats[0], &needed[0], formats[1], &needed[1]) != nullptr;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PagePlace(IMG_PAGE dstHandle, const RECT* rect, IMG_PAGE srcHandle, uint32_t srcX,
                                            uint32_t srcY, uint32_t flags) {
    ComposePages pages;
    IMG_RESULT status;
    if (!EnterCompose(dstHandle, srcHandle, SelectForQuery, &pages, &status)) return status;
    if (!rect) return IMG_E_INVALID_ARG;
    uint32_t needDst, needSrc;
    PlaceRoutine place = SelectPlaceRoutine(pages.dst->rec.format, &needDst, pages.src->rec.format, &needSrc);
    if (!place) return IMG_E_INVALID_PAGE_FORMAT;
    return place(&pages.dst->rec, &pages.src->rec, rect, srcX, srcY, flags, &pages.dst->callback);
}
