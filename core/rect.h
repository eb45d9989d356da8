// rect.h: rectangles as the operations take them: clipped to the page they work on.
#ifndef VLM_CORE_RECT_H
#define VLM_CORE_RECT_H

#include "vlmtypes.h"

// rect (null: the whole page) intersected with (0, 0, width, height); false when nothing is left.
[[nodiscard]] inline bool ClipToPage(const RECT* rect, uint32_t width, uint32_t height, RECT* out) {
    RECT rc{0, 0, int32_t(width), int32_t(height)};
    if (rect) {
        if (rect->left > rc.left) rc.left = rect->left;
        if (rect->top > rc.top) rc.top = rect->top;
        if (rect->right < rc.right) rc.right = rect->right;
        if (rect->bottom < rc.bottom) rc.bottom = rect->bottom;
    }
    *out = rc;
    return rc.left < rc.right && rc.top < rc.bottom;
}

#endif
