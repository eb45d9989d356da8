// clone.h: copying a page, whole or a rectangle of it, into a new page.
#ifndef VLM_COMPOSE_CLONE_H
#define VLM_COMPOSE_CLONE_H

#include "core/page.h"

// A new free page holding rect of source (null: all of it), the description copied by
// CopyPageInto and the pixels by the placing engine; the page must be decoded and have no device
// context out.
[[nodiscard]] IMG_RESULT ClonePage(const CorePage* source, const RECT* rect, CorePage** copy);

#endif
