// frame_storage.h: where new pixels go, memory or a swap file, by a page's swap rules; and the
// rules every new page starts with.
#ifndef VLM_CORE_FRAME_STORAGE_H
#define VLM_CORE_FRAME_STORAGE_H

#include "vlmrt.h"

struct SwapParams {
    DStringW folder;  // ends with the path separator
    uint32_t window;
    uint32_t threshold;
    uint32_t mode;  // 0: disk above the threshold; 1: disk from 64 KiB; 2: disk above 1 GiB
};

// The bounds that modes 1 and 2 put on the pixel bytes in memory.
inline constexpr int64_t kSwapDiskFloor = 0x10000;         // mode 1: disk from here
inline constexpr int64_t kSwapMemoryCeiling = 0x40000000;  // mode 2: disk above this

// Every operation that gives a page new pixels gets its frame buffer here (through the page's
// overload in page.h). New pixels are zero, unless the caller says it overwrites every one of
// them before any is read.
enum class NewPixels { Cleared, Overwritten };
[[nodiscard]] IMG_RESULT CreateFrameBuffer(const SwapParams& swap, uint32_t width, uint32_t height,
                                           uint32_t bitsPerPixel, uint32_t alignment, DFrameBuffer** out,
                                           NewPixels pixels = NewPixels::Cleared);

// The swap rules every new page starts with: the library object's at start-up, then the
// default-swap exports'. The setter takes settings over (their folders are swapped).
const SwapParams& DefaultSwapParams();
void SetDefaultSwapParams(SwapParams& settings);

#endif
