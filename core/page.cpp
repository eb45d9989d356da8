// page.cpp: the page record's life: construction, clearing, copying, freeing.
#include "core/page.h"

#include "core/handle_registry.h"
#include "runtime/platform/platform.h"

#include <cstring>
#include <new>

namespace {

// Builds, empties, duplicates and releases page records. A record is a raw zeroed block with the
// object constructed inside it, so it must end with an explicit destructor call and MKfree, not
// delete. Clearing gives up what the contents own but keeps the record and its parameter list for
// reuse; freeing clears first, then gives up list, object and block. Copying clears the target
// before it reads the source, so a failed copy does not bring the target's old contents back.
constexpr int32_t kPelsPerMetreAtCreation = 72;

void FreeRecord(CorePage* page) {
    FreeParameterList(page->rec.params);
    page->~CorePage();
    MKfree(page);
}

}  // namespace

CorePage* NewPage() {
    void* block = MKallocI(sizeof(CorePage), 255);
    if (!block) return nullptr;
    std::memset(block, 0, sizeof(CorePage));
    CorePage* page = new (block) CorePage();
    page->magic = IMG_PAGE_MAGIC;
    // The zeroed block would read as decoder 0, and IsWaiting takes anything but -1 as waiting.
    page->rec.decodeIndex = -1;
    page->rec.header.biSize = sizeof(BITMAPINFOHEADER);
    page->rec.header.biPlanes = 1;
    page->rec.header.biXPelsPerMeter = kPelsPerMetreAtCreation;
    page->rec.header.biYPelsPerMeter = kPelsPerMetreAtCreation;
    page->rec.bgColour = 0xFF000000u;
    const SwapParams& defaults = DefaultSwapParams();
    page->swap.window = defaults.window;
    page->swap.threshold = defaults.threshold;
    page->swap.mode = defaults.mode;
    page->rec.params = NewParameterList();
    // Registered last: a record that failed halfway was never a handle.
    if (!page->rec.params || !page->swap.folder.Copy(defaults.folder) ||
        !LiveHandles().Insert(page, HandleKind::Page)) {
        // FreeRecord is enough: the page is not in the live set and has no pixels, vector data or
        // device context yet.
        FreeRecord(page);
        return nullptr;
    }
    return page;
}

void ClearPage(CorePage* page) {
    FormatRecord& rec = page->rec;
    // Must run while vectorOps is still set; the hook is optional.
    if (rec.vectorOps && rec.vectorOps->ReleaseVector) rec.vectorOps->ReleaseVector(&rec);
    ClearParameters(rec.params);
    rec.decodeIndex = -1;
    rec.vectorOps = nullptr;
    rec.format = IMG_PIXFMT_NONE;
    rec.header.biWidth = rec.header.biHeight = 0;
    rec.header.biBitCount = 0;
    delete rec.frameBuffer;
    rec.frameBuffer = nullptr;
    delete rec.moduleObject;
    rec.moduleObject = nullptr;
    rec.changeFlags = 2;
}

// target and source must be different records, because target is emptied before source is read. A
// failure can leave target partly filled.
IMG_RESULT CopyPageInto(CorePage* target, const CorePage* source, DCallback* callback,
                        bool withPixels) {
    ClearPage(target);
    FormatRecord& to = target->rec;
    const FormatRecord& from = source->rec;
    to.format = from.format;
    to.decodeIndex = from.decodeIndex;
    to.moduleValue = from.moduleValue;
    if (!target->name.Copy(source->name)) return IMG_E_OUT_OF_MEMORY;
    // From here a ClearPage of target would call ReleaseVector on it, so both vector failures
    // below null the pointer first.
    to.vectorOps = from.vectorOps;
    if (from.format == IMG_PIXFMT_VECTOR) {
        if (!from.vectorOps || !from.vectorOps->CloneVector) {
            to.vectorOps = nullptr;
            return IMG_E_UNAVAILABLE;
        }
        IMG_RESULT r = from.vectorOps->CloneVector(&from, &to);
        if (r < 0) {
            to.vectorOps = nullptr;  // nothing of the source's to release
            ClearPage(target);
            return r;
        }
    }
    if (IMG_RESULT r = CopyParameters(to.params, from.params); r < 0) return r;
    // The header is copied even without pixels, so target can report a size while its frameBuffer
    // is null.
    to.header = from.header;
    std::memcpy(to.palette, from.palette, sizeof to.palette);
    if (withPixels && from.frameBuffer) {
        DFrameBuffer* src = from.frameBuffer;
        DFrameBuffer* fb = nullptr;
        IMG_RESULT r = CreateFrameBuffer(target, src->GetWidth(), src->GetHeight(), src->GetBPP(),
                                         src->GetAlign(), &fb, NewPixels::Overwritten);
        if (r < 0) return r;
        // Attached before the pixels are copied, so that if Copy fails the buffer already belongs
        // to target and its next ClearPage deletes it.
        to.frameBuffer = fb;
        r = fb->Copy(src, callback, 0);
        if (r < 0) return r;
    }
    return 0;
}

void FreePage(CorePage* page) {
    // Out of the set first: from here on no export takes the handle, and none reads it.
    LiveHandles().Erase(page, HandleKind::Page);
    // A context or section still out is the page's to delete: nobody can give it back now.
    if (HasDcOut(page)) {
        const PageDcState& s = page->dcState;
        vlmplat::ReleaseDeviceObjects(s.dc, s.oldBitmap, s.dibSection);
        page->dcState = PageDcState{};
    }
    // Must precede FreeRecord, since it still empties the parameter list that FreeRecord releases.
    ClearPage(page);
    page->magic = 0;
    FreeRecord(page);
}

