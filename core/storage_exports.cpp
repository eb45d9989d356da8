// storage_exports.cpp: the exports of a page's pixel storage: its swap rules and the process's,
// moving the pixels to disk and back, and the caller's direct block locks.
#include "core/api_frame.h"
#include "core/frame_storage.h"
#include "core/guards.h"

namespace {

// The bounds of a swap window and of a threshold.
constexpr uint32_t kSwapMin = 0x10000;
// Only thresholds are held to this upper bound; a window is raised to kSwapMin but has no ceiling
// here.
constexpr uint32_t kSwapMax = 0x40000000;

// Bytes of a buffer's rows with their alignment, as swapping judges a page's size.
uint64_t StoredBytes(const DFrameBuffer* fb) {
    // Widened before the multiplication: 100,000 bytes a row by 50,000 rows is 5,000,000,000,
    // which would wrap in 32 bits.
    return uint64_t(fb->GetLineByteWidth()) * fb->GetHeight();
}

// Builds a second buffer of the same size, depth and alignment, copies the pixels and only then
// replaces the page's buffer, so a failure at any step leaves the page with its old one. Both
// buffers exist during the copy. The old buffer is used without a null test, so callers run
// CheckMovable first.
IMG_RESULT MoveFrameBuffer(CorePage* page, uint32_t mode) {
    DFrameBuffer* old = page->rec.frameBuffer;
    SwapParams& swap = page->swap;
    uint32_t savedMode = swap.mode;
    swap.mode = mode;
    FrameBufferGuard moved;
    IMG_RESULT r = CreateFrameBuffer(page, old->GetWidth(), old->GetHeight(), old->GetBPP(),
                                     old->GetAlign(), moved.out(), NewPixels::Overwritten);
    // Restored before the result is looked at, so that a failed creation also leaves the page with
    // its own mode.
    swap.mode = savedMode;
    if (r < 0) return r;
    r = moved.get()->Copy(old, &page->callback, DFB_COPY_PROGRESS);
    if (r < 0) return r;
    // The page takes the new buffer before the old one is deleted, so it never points at freed
    // pixels.
    page->rec.frameBuffer = moved.release();
    delete old;
    return 0;
}

// The checks of both directions: a page whose pixels can be moved right now.
IMG_RESULT CheckMovable(CorePage* page) {
    // Asked before the buffer is looked at, so that a waiting page reports that it is not decoded,
    // not that its format is invalid.
    if (IsWaiting(page)) return IMG_E_PAGE_NOT_DECODED;
    if (HasDcOut(page)) return IMG_E_PAGE_DC_IN_USE;
    DFrameBuffer* fb = page->rec.frameBuffer;
    if (!fb) return IMG_E_INVALID_PAGE_FORMAT;
    // Moving pixels under an open block lock would leave the caller's pointer dangling.
    if (fb->GetLockedBlocksCount() > 0) return IMG_E_FRAME_ACCESS;
    return 0;
}

bool InFolder(const DStringW& file, const DStringW& folder) {
    int32_t sep = file.ReverseFind(VLM_PATH_SEP);
    // Without the test for a negative position, a bare file name would give length 0 and match an
    // empty folder.
    if (sep < 0 || uint32_t(sep + 1) != folder.Length()) return false;
    return ds_wcsnicmp(file.c_str(), folder.c_str(), sep + 1) == 0;
}

// Folder rules shared by the page and the process settings: checked when given, ending with
// the separator.
IMG_RESULT TakeFolder(const IMG_WCHAR* folder, DStringW& out, bool* given) {
    *given = folder && folder[0];
    // Null and empty both count as not given: out stays untouched and the caller supplies its own
    // default.
    if (!*given) return 0;
    IMG_RESULT r = _CheckPath(folder, -1);
    if (r < 0) return r;
    if (!out.Copy(folder)) return IMG_E_OUT_OF_MEMORY;
    if (out.m_text[out.Length() - 1] != VLM_PATH_SEP && !out.Append(VLM_PATH_SEP))
        return IMG_E_OUT_OF_MEMORY;
    return 0;
}

uint32_t ClampThreshold(uint32_t threshold) {
    return threshold < kSwapMin ? kSwapMin : threshold > kSwapMax ? kSwapMax : threshold;
}

}  // namespace

// Everything that can fail works on the local newFolder first, so an error leaves the page's
// settings unchanged. The settings are only stored; pixels already held are not moved.
extern "C" IMG_API IMG_RESULT IMG_PageSetSwapParamsW(IMG_PAGE handle, const IMG_WCHAR* folder,
                                                     uint32_t window, uint32_t threshold,
                                                     uint32_t mode) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    const SwapParams& defaults = DefaultSwapParams();
    DStringW newFolder;
    bool given;
    if (IMG_RESULT r = TakeFolder(folder, newFolder, &given); r < 0) return r;
    if (!given && !newFolder.Copy(defaults.folder)) return IMG_E_OUT_OF_MEMORY;
    // Zero is replaced before the clamping below, which would otherwise turn it into kSwapMin
    // instead of the process's default.
    if (window == 0) window = defaults.window;
    if (threshold == 0) threshold = defaults.threshold;
    page->swap.folder.Swap(newFolder);
    page->swap.mode = mode;
    page->swap.window = window < kSwapMin ? kSwapMin : window;
    page->swap.threshold = ClampThreshold(threshold);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageSetSwapParamsA(IMG_PAGE page, const char* folder,
                                                     uint32_t window, uint32_t threshold,
                                                     uint32_t mode) {
    if (!folder) return IMG_PageSetSwapParamsW(page, nullptr, window, threshold, mode);
    DStringW wide(folder);
    // A non-empty name that converts to nothing is a failed conversion; passed on, it would be
    // taken as no folder given.
    if (folder[0] && wide.IsEmpty()) return IMG_E_OUT_OF_MEMORY;
    return IMG_PageSetSwapParamsW(page, wide.c_str(), window, threshold, mode);
}

// Unlike the page's call, a zero window or threshold inherits nothing here: both are raised to
// kSwapMin. Without a folder, the temporary folder is used.
extern "C" IMG_API IMG_RESULT IMG_SetDefaultSwapParamsW(const IMG_WCHAR* folder, uint32_t window,
                                                        uint32_t threshold, uint32_t mode) {
    SwapParams settings;
    bool given;
    if (IMG_RESULT r = TakeFolder(folder, settings.folder, &given); r < 0) return r;
    if (!given && !GetTempFolder(settings.folder)) return IMG_E_OUT_OF_MEMORY;
    settings.window = window < kSwapMin ? kSwapMin : window;
    settings.threshold = ClampThreshold(threshold);
    settings.mode = mode;
    SetDefaultSwapParams(settings);
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_SetDefaultSwapParamsA(const char* folder, uint32_t window,
                                                        uint32_t threshold, uint32_t mode) {
    if (!folder) return IMG_SetDefaultSwapParamsW(nullptr, window, threshold, mode);
    DStringW wide(folder);
    if (folder[0] && wide.IsEmpty()) return IMG_E_OUT_OF_MEMORY;
    return IMG_SetDefaultSwapParamsW(wide.c_str(), window, threshold, mode);
}

extern "C" IMG_API IMG_RESULT IMG_PageSwapToDisk(IMG_PAGE handle, uint32_t moveToCurrentFolder) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckMovable(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    // The size is judged before the buffer's type, so a small page gets this answer even when it
    // is already mapped.
    if (StoredBytes(fb) < uint64_t(kSwapDiskFloor)) return IMG_W_IMAGE_TOO_SMALL;
    if (fb->GetType() == DFB_TYPE_MAPPED) {
        if (!moveToCurrentFolder) return 0;
        // A mapped buffer is moved again only when asked to and when its file lies outside the
        // page's present swap folder.
        if (InFolder(static_cast<DMappedFrameBuffer*>(fb)->GetFileName(), page->swap.folder)) return 0;
    }
    return MoveFrameBuffer(page, 1);
}

extern "C" IMG_API IMG_RESULT IMG_PageUnSwapToMemory(IMG_PAGE handle) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckMovable(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    if (StoredBytes(fb) > uint64_t(kSwapMemoryCeiling)) return IMG_W_IMAGE_TOO_LARGE;
    if (fb->GetType() == DFB_TYPE_MEMORY) return 0;
    return MoveFrameBuffer(page, 2);
}

// A page without a frame buffer is not an error: it answers 0, as a mapped one does.
extern "C" IMG_ORDINAL_API IMG_RESULT IMG_PageIsInMemory(IMG_PAGE handle, uint32_t* inMemory) {
    CorePage* page = CheckPage(handle);
    if (!page || !inMemory) return IMG_E_INVALID_ARG;
    *inMemory = page->rec.frameBuffer && page->rec.frameBuffer->GetType() == DFB_TYPE_MEMORY;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageLockBlock(IMG_PAGE handle, const RECT* rect, uint32_t flags,
                                                DBitsData* bits) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    // A format query is answered before bits is examined, so a query may pass null for it.
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* page = arg.page;
    if (!bits) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    DFrameBuffer* fb = page->rec.frameBuffer;
    RECT whole{0, 0, (int32_t)fb->GetWidth(), (int32_t)fb->GetHeight()};
    return fb->LockRect(rect ? rect : &whole, flags, bits);
}

extern "C" IMG_API IMG_RESULT IMG_PageUnlockBlock(IMG_PAGE handle, DBitsData* bits) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    if (!bits) return IMG_E_INVALID_ARG;
    // While a block is locked, CheckMovable refuses to swap the page, so neither swap export can
    // replace the buffer between a lock and this unlock.
    DFrameBuffer* fb = arg.page->rec.frameBuffer;
    if (!fb) return IMG_E_INVALID_PAGE_FORMAT;
    return fb->UnlockRect(bits);
}
