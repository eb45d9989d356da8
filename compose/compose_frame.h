// compose_frame.h: what the two-page compositing exports (placing, blending, alpha placing,
// tiling, channel copying) go through before their own work: null handles, the format query in
// which a pointer to a format number stands for either page, the pixel checks of both pages in
// the export's order, the routine from the family's selector, and the clipping of the areas.
#ifndef VLM_COMPOSE_COMPOSE_FRAME_H
#define VLM_COMPOSE_COMPOSE_FRAME_H

#include "compose/place.h"
#include "core/api_frame.h"

struct ComposePages {
    CorePage* dst = nullptr;
    CorePage* src = nullptr;
};

// Which page's pixel checks come first: placing checks its source before its destination,
// tiling the other way round. The first page that fails decides the status.
enum class PixelCheckOrder { SourceFirst, DestinationFirst };

namespace compose_frame {

// Both arguments read; a query answered by select; then the pixel checks in the order given.
template <class Selector>
[[nodiscard]] bool EnterPages(const void* dst, const void* src, PixelCheckOrder order, Selector&& select,
                              ComposePages* pages, IMG_RESULT* status) {
    PageArgument args[2];
    if ((*status = ReadPageArgument(dst, args[0])) < 0 || (*status = ReadPageArgument(src, args[1])) < 0)
        return false;
    if (AnyQuery(args)) {
        *status = AnswerFormatQuery(args, select);
        return false;
    }
    const CorePage* first = order == PixelCheckOrder::SourceFirst ? args[1].page : args[0].page;
    const CorePage* second = order == PixelCheckOrder::SourceFirst ? args[0].page : args[1].page;
    if ((*status = CheckPixelAccess(first)) < 0 || (*status = CheckPixelAccess(second)) < 0) return false;
    pages->dst = args[0].page;
    pages->src = args[1].page;
    return true;
}

}  // namespace compose_frame

// True when the call goes on with two checked pages in *pages. False when it ends here with
// *status: a null or unreadable argument, a format query answered by select (called as
// select(const uint32_t formats[2], uint32_t needed[2]) with destination first), or a page that
// is waiting to be decoded or has its device context out (the source checked first).
template <class Selector>
[[nodiscard]] bool EnterCompose(const void* dst, const void* src, Selector&& select, ComposePages* pages, IMG_RESULT* status) {
    return compose_frame::EnterPages(dst, src, PixelCheckOrder::SourceFirst, select, pages, status);
}

// A family's selector, in the shape of SelectPlaceRoutine: the routine for the pair, or null
// with the formats that would have one in *needDst and *needSrc (which start as the inputs).
template <class Routine>
using ComposeSelector = Routine (*)(uint32_t dstFormat, uint32_t* needDst, uint32_t srcFormat, uint32_t* needSrc);

// Two checked pages and the family's routine for their formats.
template <class Routine>
struct ComposeCall {
    ComposePages pages;
    Routine routine = nullptr;
};

// The argument checks of an export that has none between the pages' and the formats'.
[[nodiscard]] inline IMG_RESULT NoOwnChecks() { return 0; }

// The whole frame of a compositing export, in the order the exports check: null handles
// (IMG_E_INVALID_ARG); the format query, answered from select (0 when the pair has a routine,
// else IMG_W_CONVERSION_NEEDED with the formats it needs written back); the pixel checks of the
// two pages in the export's order; the export's own argument checks (ownChecks() -> status,
// negative ends the call: placing's rectangle); then IMG_E_INVALID_PAGE_FORMAT when select has
// no routine for the pair. True when the call goes on with *call filled.
template <class Routine, class OwnChecks>
[[nodiscard]] bool EnterComposeCall(const void* dst, const void* src, PixelCheckOrder order, ComposeSelector<Routine> select,
                                    OwnChecks&& ownChecks, ComposeCall<Routine>* call, IMG_RESULT* status) {
    auto query = [select](const uint32_t* formats, uint32_t* needed) {
        return select(formats[0], &needed[0], formats[1], &needed[1]) != nullptr;
    };
    if (!compose_frame::EnterPages(dst, src, order, query, &call->pages, status)) return false;
    if ((*status = ownChecks()) < 0) return false;
    uint32_t needDst, needSrc;
    call->routine = select(call->pages.dst->rec.format, &needDst, call->pages.src->rec.format, &needSrc);
    if (!call->routine) {
        *status = IMG_E_INVALID_PAGE_FORMAT;
        return false;
    }
    *status = 0;
    return true;
}

// ---- Clipping -------------------------------------------------------------------------------

// The areas of one call: the destination rectangle and the source rectangle of the same size,
// both inside their buffers and not empty.
struct ComposeArea {
    RECT rect;
    RECT source;
    uint32_t Width() const { return uint32_t(rect.right - rect.left); }
    uint32_t Rows() const { return uint32_t(rect.bottom - rect.top); }
};

// Clips a call's destination rectangle (null: the whole destination) and source origin against
// both buffers by ClipPlacement. False when the call ends here: with IMG_E_INVALID_ARG for an
// origin at or above 2^31 (a negative one, refused before anything is clipped or locked), with 0
// when nothing is left to do.
[[nodiscard]] inline bool ClipComposeArea(DFrameBuffer* dst, DFrameBuffer* src, const RECT* rect, uint32_t srcX,
                                          uint32_t srcY, ComposeArea* area, IMG_RESULT* status) {
    if (int32_t(srcX) < 0 || int32_t(srcY) < 0) {
        *status = IMG_E_INVALID_ARG;
        return false;
    }
    *status = 0;
    area->rect = rect ? *rect : RECT{0, 0, int32_t(dst->GetWidth()), int32_t(dst->GetHeight())};
    area->source = RECT{int32_t(srcX), int32_t(srcY), 0, 0};
    return ClipPlacement(dst->GetWidth(), dst->GetHeight(), src->GetWidth(), src->GetHeight(), &area->rect,
                         &area->source);
}

// rect (null: the whole buffer) intersected with a buffer of width x height into *out; false
// when nothing is left (empty, inverted or outside). In 64 bits, so no edge wraps on the way.
[[nodiscard]] inline bool ClipToBuffer(uint32_t width, uint32_t height, const RECT* rect, RECT* out) {
    if (!rect) {
        *out = RECT{0, 0, int32_t(width), int32_t(height)};
        return width > 0 && height > 0;
    }
    const int64_t left = rect->left > 0 ? rect->left : 0, top = rect->top > 0 ? rect->top : 0;
    const int64_t right = rect->right < int64_t(width) ? rect->right : int64_t(width);
    const int64_t bottom = rect->bottom < int64_t(height) ? rect->bottom : int64_t(height);
    if (right <= left || bottom <= top) return false;
    *out = RECT{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    return true;
}

#endif
