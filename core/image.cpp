// image.cpp: the image record's page list.
#include "core/image.h"

#include <cstring>

int64_t FindImagePage(const CoreImage* image, const CorePage* page) {
    if (!image || !page) return -1;
    for (uint64_t i = 0; i < image->count; ++i)
        if (image->pages[i] == page) return int64_t(i);
    return -1;
}

void DetachPage(CoreImage* image, CorePage* page) {
    int64_t at = FindImagePage(image, page);
    if (at < 0) return;
    std::memmove(&image->pages[at], &image->pages[at + 1],
                 (image->count - uint64_t(at) - 1) * sizeof(CorePage*));
    --image->count;
    page->owner = nullptr;
}
