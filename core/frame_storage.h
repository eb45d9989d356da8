// frame_storage.h: where a page's new pixels go: memory or a swap file, by the page's rules.
#ifndef VLM_CORE_FRAME_STORAGE_H
#define VLM_CORE_FRAME_STORAGE_H

#include "core/page.h"

// Every operation that gives a page new pixels gets its frame buffer here. New pixels are zero,
// unless the caller says it overwrites every one of them before any is read.
enum class NewPixels { Cleared, Overwritten };
IMG_RESULT CreateFrameBuffer(const CorePage* page, uint32_t width, uint32_t height,
                             uint32_t bitsPerPixel, uint32_t alignment, DFrameBuffer** out,
                             NewPixels pixels = NewPixels::Cleared);

// The swap settings every new page starts with: the library object's at start-up, then the
// default-swap exports'. The setter takes settings over (their folders are swapped).
const SwapParams& DefaultSwapParams();
void SetDefaultSwapParams(SwapParams& settings);

#endif
