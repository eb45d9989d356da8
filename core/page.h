// page.h: the page record behind an IMG_PAGE and the operations of its life.
#ifndef VLM_CORE_PAGE_H
#define VLM_CORE_PAGE_H

#include <cstddef>

#include "core/frame_storage.h"
#include "vlmcore.h"
#include "vlmplugin.h"

struct CoreImage;

struct PageDcState {
    void* dc;             // handed out while nonzero
    void* oldBitmap;      // selected into dc before
    void* dibSection;     // selected into dc
    RECT rect;            // the part of the page the dc shows
    uint32_t extra;
};

struct CorePage {
    uint32_t magic;  // IMG_PAGE_MAGIC
    DStringW name;
    FormatRecord rec;
    PageDcState dcState;
    DCallback callback;
    SwapParams swap;
    CoreImage* owner;
};
static_assert(offsetof(CorePage, magic) == 0, "the magic opens the record");
static_assert(offsetof(CorePage, name) < offsetof(CorePage, rec) &&
                  offsetof(CorePage, rec) < offsetof(CorePage, dcState) &&
                  offsetof(CorePage, dcState) < offsetof(CorePage, callback) &&
                  offsetof(CorePage, callback) < offsetof(CorePage, swap) &&
                  offsetof(CorePage, swap) < offsetof(CorePage, owner),
              "page fields in their order");

inline CorePage* AsPage(IMG_PAGE page) { return reinterpret_cast<CorePage*>(page); }
inline IMG_PAGE AsHandle(CorePage* page) { return reinterpret_cast<IMG_PAGE>(page); }

// A page record with the constructor's values, or null when memory is short.
CorePage* NewPage();
// Releases vector data, parameter values, the frame buffer and the module object.
void ClearPage(CorePage* page);
// target becomes a copy of source's description, and with withPixels of its pixels too.
[[nodiscard]] IMG_RESULT CopyPageInto(CorePage* target, const CorePage* source, DCallback* callback,
                                      bool withPixels);
// Clears a page of no image and frees its record (DestroyPage in image.h takes a page out of
// its image first).
void FreePage(CorePage* page);

// A frame buffer for new pixels of page, by the page's swap rules.
[[nodiscard]] inline IMG_RESULT CreateFrameBuffer(const CorePage* page, uint32_t width, uint32_t height,
                                                  uint32_t bitsPerPixel, uint32_t alignment, DFrameBuffer** out,
                                                  NewPixels pixels = NewPixels::Cleared) {
    return CreateFrameBuffer(page->swap, width, height, bitsPerPixel, alignment, out, pixels);
}


inline bool IsWaiting(const CorePage* page) { return page->rec.decodeIndex != -1; }
inline bool HasDcOut(const CorePage* page) { return page->dcState.dc != nullptr; }

#endif
