// page.h: the page record behind an IMG_PAGE and the operations of its life.
#ifndef VLM_CORE_PAGE_H
#define VLM_CORE_PAGE_H

#include <cstddef>

#include "core/format_record.h"
#include "vlmcore.h"

struct CoreImage;

struct SwapParams {
    DStringW folder;  // ends with the path separator
    uint32_t window;
    uint32_t threshold;
    uint32_t mode;  // 0: disk above the threshold; 1: disk from 64 KiB; 2: disk above 1 GiB
};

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
IMG_RESULT CopyPageInto(CorePage* target, const CorePage* source, DCallback* callback,
                        bool withPixels);
// Takes the page out of its image, clears it and frees the record.
void DestroyPage(CorePage* page);

// Owns a page until it is handed out.
class PageGuard {
public:
    explicit PageGuard(CorePage* page) : m_page(page) {}
    ~PageGuard() {
        if (m_page) DestroyPage(m_page);
    }
    PageGuard(const PageGuard&) = delete;
    PageGuard& operator=(const PageGuard&) = delete;
    CorePage* get() const { return m_page; }
    CorePage* operator->() const { return m_page; }
    explicit operator bool() const { return m_page != nullptr; }
    CorePage* release() {
        CorePage* p = m_page;
        m_page = nullptr;
        return p;
    }

private:
    CorePage* m_page;
};

// 'DPIX' and 'DPIY' from the header's pels per metre, each when it is not 0.
void SetDpiFromHeader(CorePage* page);

inline bool IsWaiting(const CorePage* page) { return page->rec.decodeIndex != -1; }
inline bool HasDcOut(const CorePage* page) { return page->dcState.dc != nullptr; }

#endif
