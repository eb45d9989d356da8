// compose_frame.h: what the two-page compositing exports (placing, blending, alpha placing,
// tiling, channel copying) go through before their own arguments: null handles, the format
// query in which a pointer to a format number stands for either page, and the pixel checks of
// the source and then the destination.
#ifndef VLM_COMPOSE_COMPOSE_FRAME_H
#define VLM_COMPOSE_COMPOSE_FRAME_H

#include "core/api_frame.h"

struct ComposePages {
    CorePage* dst = nullptr;
    CorePage* src = nullptr;
};

// True when the call goes on with two checked pages in *pages. False when it ends here with
// *status: a null or unreadable argument, a format query answered by select (called as
// select(const uint32_t formats[2], uint32_t needed[2]) with destination first), or a page that
// is waiting to be decoded or has its device context out.
template <class Selector>
[[nodiscard]] bool EnterCompose(const void* dst, const void* src, Selector&& select, ComposePages* pages, IMG_RESULT* status) {
    PageArgument args[2];
    if ((*status = ReadPageArgument(dst, args[0])) < 0 || (*status = ReadPageArgument(src, args[1])) < 0)
        return false;
    if (AnyQuery(args)) {
        *status = AnswerFormatQuery(args, select);
        return false;
    }
    if ((*status = CheckPixelAccess(args[1].page)) < 0 || (*status = CheckPixelAccess(args[0].page)) < 0)
        return false;
    pages->dst = args[0].page;
    pages->src = args[1].page;
    return true;
}

#endif
