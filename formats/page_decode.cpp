// page_decode.cpp: decoding a waiting page through its image's file data, one page at a time or
// all in one pass for formats that cannot decode a page alone, and the exports that decode on
// demand.
#include <cstring>

#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "formats/load.h"

namespace {

// A decoder's success that says the page is not all there (IMG_W_INCOMPLETE_DATA, or a warning
// of a plug-in's own): passed on to the host instead of dropped.
bool IsWarning(IMG_RESULT r) { return IMG_STATUS_SEVERITY(r) == IMG_SEVERITY_WARNING; }

// A waiting page's pixel storage, from its format record; vector pages have none. Every format
// comes through here, plug-ins too, so a page beyond the resource limits is refused here before
// any memory or swap file is taken, whether or not its reader made the check itself. The only
// file storage writes is a swap file, so a full disk there is said to be the swap folder's:
// "disk full" after a failed read would send the user looking at the file read.
IMG_RESULT CreateStorage(CorePage* page) {
    FormatRecord& rec = page->rec;
    delete rec.frameBuffer;  // what an earlier failed attempt left
    rec.frameBuffer = nullptr;
    if (!IsRasterFormat(rec.format)) return 0;
    const uint32_t bpp = RasterFormatInfo(rec.format)->bpp;
    if (IMG_RESULT r = VlmCheckPageAllowance(rec.Width(), rec.Height(), bpp, -1, VLM_DATA_PLAIN); r < 0) return r;
    IMG_RESULT r = CreateFrameBuffer(page, rec.Width(), rec.Height(), bpp, 4, &rec.frameBuffer);
    constexpr uint32_t kHandleDiskFull = 39, kDiskFull = 112;  // the system's codes
    if (r < 0 && IMG_STATUS_FACILITY(r) == IMG_FACILITY_WIN32 &&
        (IMG_STATUS_CODE(r) == kHandleDiskFull || IMG_STATUS_CODE(r) == kDiskFull))
        return IMG_E_SWAP_FOLDER_FULL;
    return r;
}

void DropStorage(CorePage* page) {
    delete page->rec.frameBuffer;
    page->rec.frameBuffer = nullptr;
}

// Progress of a decode: the given callback, or the page's own.
struct DecodeProgress {
    DCallbackCascade cascade;
    DCallback step;
    DecodeProgress(DCallback* target, uint32_t range)
        : cascade(DCallbackCascade2DCallback, int64_t(intptr_t(target))),
          step(DCallbackCascade::Callback, 0) {
        step.m_user = cascade.UserValue();
        cascade.InitInternalCallBack(1, range);
        cascade.CheckInternalCallBack(0);
    }
    ~DecodeProgress() {
        cascade.CheckInternalCallBack(1);
        cascade.FinishInternalCallBack();
    }
    DecodeProgress(const DecodeProgress&) = delete;
    DecodeProgress& operator=(const DecodeProgress&) = delete;
};

void FreeOptionList(DecodeOptionList& list) {
    MKfree(list.items);
    list = DecodeOptionList{};
}

void Finish(CoreImage* image) {
    bool waiting = false;
    for (uint64_t i = 0; i < image->count; ++i) waiting |= IsWaiting(image->pages[i]);
    if (!waiting) CloseFileData(image);
    else if (image->stream) image->stream->FreeTempBuffers();
}

CorePage* DecodeAll(CoreImage* image, CorePage* wanted, DCallback* callback) {
    const FormatEntryPoints* e = image->entryPoints;
    const uint64_t n = image->count;
    for (uint64_t i = 0; i < n; ++i) {
        if (!IsWaiting(image->pages[i])) continue;
        if (IMG_RESULT r = CreateStorage(image->pages[i]); r < 0) {
            for (uint64_t k = 0; k <= i; ++k)
                if (IsWaiting(image->pages[k])) DropStorage(image->pages[k]);
            image->lastStatus = r;
            return nullptr;
        }
    }
    TempBuffer recordBlock(n * sizeof(FormatRecord*));
    TempBuffer listBlock(n * sizeof(DecodeOptionList));
    if (!recordBlock || !listBlock) {
        image->lastStatus = IMG_E_OUT_OF_MEMORY;
        return nullptr;
    }
    auto** records = reinterpret_cast<FormatRecord**>(recordBlock.get());
    auto* lists = reinterpret_cast<DecodeOptionList*>(listBlock.get());
    std::memset(lists, 0, n * sizeof(DecodeOptionList));
    for (uint64_t i = 0; i < n; ++i) records[i] = &image->pages[i]->rec;
    IMG_RESULT status;
    {
        DecodeProgress progress(callback ? callback : &wanted->callback, 1000000);
        status = e->DecodeAllPages(image->codecInstance, uint32_t(n), image->stream, records, lists,
                                   &progress.step);
    }
    if (status < 0) {
        for (uint64_t i = 0; i < n; ++i) FreeOptionList(lists[i]);
        while (image->count) DestroyPage(image->pages[image->count - 1]);
        CloseFileData(image);
        image->lastStatus = status;
        return nullptr;
    }
    // The pages in their order; a stop request while fixing one up leaves the rest waiting.
    if (IsWarning(status)) image->lastStatus = status;
    CorePage** pages = image->pages;
    DCallbackCascade cascade(DCallbackCascade2DCallback, int64_t(intptr_t(callback ? callback : &wanted->callback)));
    cascade.InitInternalCallBack(uint32_t(n), 10000);
    bool stopped = false;
    for (uint64_t i = 0; i < n; ++i) {
        CorePage* page = pages[i];
        if (!stopped) {
            page->rec.decodeIndex = -1;
            if (lists[i].count) {
                cascade.CheckInternalCallBack(uint32_t(i));
                DCallback step(DCallbackCascade::Callback, cascade.UserValue());
                IMG_RESULT r = ApplyDecodeOptions(page, &lists[i], &step);
                if (r < 0) image->lastStatus = r;
                if (IsCancellation(r)) stopped = true;
            }
        }
        FreeOptionList(lists[i]);
    }
    cascade.FinishInternalCallBack();
    CloseFileData(image);  // pages not reached go with it
    return FindImagePage(image, wanted) >= 0 ? wanted : nullptr;
}

}  // namespace

CorePage* DecodeImagePage(CoreImage* image, uint64_t position, DCallback* callback) {
    image->lastStatus = 0;
    if (position >= image->count) return nullptr;
    CorePage* page = image->pages[position];
    if (!IsWaiting(page)) return page;
    const FormatEntryPoints* e = image->entryPoints;
    if (!image->stream || !image->codecInstance || !e) {
        image->lastStatus = IMG_E_UNAVAILABLE;
        return nullptr;
    }
    if (!e->DecodePage) {
        if (!e->DecodeAllPages) {
            image->lastStatus = IMG_E_UNAVAILABLE;
            return nullptr;
        }
        return DecodeAll(image, page, callback);
    }
    if (IMG_RESULT r = CreateStorage(page); r < 0) {
        image->lastStatus = r;
        return nullptr;
    }
    DecodeOptionList options{};
    IMG_RESULT status;
    {
        DecodeProgress progress(callback ? callback : &page->callback, 1000000);
        status = e->DecodePage(image->codecInstance, uint32_t(page->rec.decodeIndex), image->stream,
                               &page->rec, &options, &progress.step);
        if (status >= 0) {
            page->rec.decodeIndex = -1;
            // A warning (the data was incomplete) is the page's status unless a fix-up fails.
            if (IsWarning(status)) image->lastStatus = status;
            IMG_RESULT r = ApplyDecodeOptions(page, &options, &progress.step);
            if (r < 0) image->lastStatus = r;
        }
    }
    FreeOptionList(options);
    if (status < 0) {
        DropStorage(page);  // the page stays waiting and can be tried again
        image->lastStatus = status;
        return nullptr;
    }
    Finish(image);
    return page;
}

extern "C" IMG_API IMG_RESULT IMG_ImageDecodePage(IMG_IMAGE handle, int32_t index) {
    CoreImage* image = AsImage(handle);
    if (!image) return IMG_E_INVALID_ARG;
    if (index < 0) {
        image->lastStatus = 0;
        return 0;
    }
    DecodeImagePage(image, uint64_t(index), nullptr);
    return image->lastStatus;
}

extern "C" IMG_API IMG_RESULT IMG_PageDecode(IMG_PAGE handle) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (!IsWaiting(page)) return 0;
    int64_t at = page->owner ? FindImagePage(page->owner, page) : -1;
    if (at < 0) return IMG_E_UNAVAILABLE;
    CoreImage* owner = page->owner;
    DecodeImagePage(owner, uint64_t(at), nullptr);
    return owner->lastStatus;
}

extern "C" IMG_API IMG_RESULT IMG_ImageRemovePage(IMG_IMAGE handle, int32_t index, IMG_PAGE* out) {
    CoreImage* image = AsImage(handle);
    if (!image || !out) return IMG_E_INVALID_ARG;
    if (!HasPageAt(image, index)) return IMG_E_INDEX_RANGE;
    CorePage* page = image->pages[index];
    // Its file data stays with the image, so a waiting page takes its pixels along first.
    if (IsWaiting(page)) {
        IMG_RESULT r = IMG_PageDecode(AsHandle(page));
        if (r < 0) {
            *out = nullptr;
            return r;
        }
    }
    DetachPage(image, page);
    *out = AsHandle(page);
    return image->lastStatus;
}
