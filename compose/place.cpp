// place.cpp: IMG_PagePlace, the placing engine's export.
#include "compose/compose_frame.h"
#include "compose/place.h"

extern "C" IMG_API IMG_RESULT IMG_PagePlace(IMG_PAGE dstHandle, const RECT* rect, IMG_PAGE srcHandle, uint32_t srcX,
                                            uint32_t srcY, uint32_t flags) {
    ComposeCall<PlaceRoutine> call;
    IMG_RESULT status;
    // The export requires a rectangle (internal callers may pass none); a query needs none.
    auto ownChecks = [rect] { return rect ? IMG_RESULT(0) : IMG_E_INVALID_ARG; };
    if (!EnterComposeCall(dstHandle, srcHandle, PixelCheckOrder::SourceFirst, SelectPlaceRoutine, ownChecks, &call, &status))
        return status;
    return call.routine(&call.pages.dst->rec, &call.pages.src->rec, rect, srcX, srcY, flags, &call.pages.dst->callback);
}
