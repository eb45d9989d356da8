// load.cpp: the load exports, LoadFromStream and the decoding of waiting pages, one at a time
// or all in one pass for formats that cannot decode a page alone.
#include "formats/load.h"

#include <cstring>

#include "core/api_frame.h"
#include "core/frame_storage.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "formats/registry.h"

namespace {

constexpr uint32_t kLoadLater = 1;

bool IsCancellation(IMG_RESULT r) {
    return r < 0 && IMG_STATUS_CODE(r) == IMG_CODE_CANCELLED && IMG_STATUS_FACILITY(r) != IMG_FACILITY_WIN32;
}

// A waiting page's pixel storage, from its format record; vector pages have none.
IMG_RESULT CreateStorage(CorePage* page) {
    FormatRecord& rec = page->rec;
    delete rec.frameBuffer;  // what an earlier failed attempt left
    rec.frameBuffer = nullptr;
    if (!IsRasterFormat(rec.format)) return 0;
    return CreateFrameBuffer(page, rec.Width(), rec.Height(), RasterFormatInfo(rec.format)->bpp, 4,
                             &rec.frameBuffer);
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

IMG_RESULT LoadFromStream(CoreImage* image, DSIO* stream, uint32_t flags) {
    // A stream left from a load that found no format goes before the new one comes.
    if (image->stream && image->stream != stream) CloseFileData(image);
    image->stream = stream;
    IMG_RESULT result = DetectForLoad(stream, image);
    if (result >= 0) {
        for (uint64_t i = 0; i < image->count; ++i) image->pages[i]->owner = image;
        if (!(flags & kLoadLater)) {
            const FormatEntryPoints* e = image->entryPoints;
            uint64_t n = image->count;
            bool oneCall = e->DecodeAllPages && (!e->DecodePage || image->count > 1);
            if (oneCall) n = 1;
            DCallbackCascade cascade(image->callback, image->callbackUser);
            cascade.InitInternalCallBack(uint32_t(n), 10000);
            IMG_RESULT failure = 0;
            bool failed = false;
            for (uint64_t i = 0; i < n;) {
                cascade.CheckInternalCallBack(uint32_t(i));
                DCallback step(DCallbackCascade::Callback, cascade.UserValue());
                CorePage* page = i < image->count ? image->pages[i] : nullptr;
                CorePage* done = DecodeImagePage(image, i, &step);
                if (done) {
                    if (oneCall) {
                        for (uint64_t k = 0; k < image->count; ++k)
                            image->pages[k]->callback.SetExtCallBack(image->callback, image->callbackUser);
                    } else {
                        done->callback.SetExtCallBack(image->callback, image->callbackUser);
                    }
                    ++i;
                    continue;
                }
                IMG_RESULT status = image->lastStatus;
                if (page && FindImagePage(image, page) >= 0) DestroyPage(page);
                --n;
                if (!failed) {
                    failure = status;
                    failed = true;
                }
                if (IsCancellation(status)) break;
            }
            cascade.CheckInternalCallBack(uint32_t(n));
            if (image->count) {
                image->lastStatus = failure;
            } else {
                CloseFileData(image);
                image->lastStatus = failure;
                result = failure < 0 ? failure : IMG_E_UNKNOWN_DATA;
            }
            cascade.FinishInternalCallBack();
        } else {
            for (uint64_t i = 0; i < image->count; ++i)
                image->pages[i]->callback.SetExtCallBack(image->callback, image->callbackUser);
        }
    }
    if (image->stream) image->stream->FreeTempBuffers();
    return result;
}

namespace {

IMG_RESULT CheckEmpty(CoreImage* image) {
    if (!image) return IMG_E_INVALID_ARG;
    if (image->count) return IMG_E_IMAGE_NOT_EMPTY;
    return 0;
}

template <class Path>
IMG_RESULT LoadFile(IMG_IMAGE handle, const Path* path, uint32_t flags) {
    CoreImage* image = AsImage(handle);
    if (IMG_RESULT r = CheckEmpty(image); r < 0) return r;
    if (!path) return IMG_E_INVALID_ARG;
    auto* file = new DReadWriteFile();
    if (!file) return IMG_E_OUT_OF_MEMORY;
    int64_t r = file->Create(path, DRWF_OPEN_EXISTING, DRWF_ACCESS_READ, DRWF_SHARE_READ, DRWF_ATTR_NORMAL);
    if (r < 0) {
        delete file;
        return DSIO_STATUS(r);
    }
    return LoadFromStream(image, file, flags);
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_ImageLoadW(IMG_IMAGE image, const IMG_WCHAR* path, uint32_t flags) {
    return LoadFile(image, path, flags);
}

extern "C" IMG_API IMG_RESULT IMG_ImageLoadA(IMG_IMAGE image, const char* path, uint32_t flags) {
    return LoadFile(image, path, flags);
}

extern "C" IMG_API IMG_RESULT IMG_ImageLoadFromMemory(IMG_IMAGE handle, const void* data, uint32_t size) {
    CoreImage* image = AsImage(handle);
    if (IMG_RESULT r = CheckEmpty(image); r < 0) return r;
    if (!data && size) return IMG_E_INVALID_ARG;
    auto* block = new DFixedMemoryBlock();
    if (!block) return IMG_E_OUT_OF_MEMORY;
    int64_t r = block->Create(data, size, DSIO_ACCESS_READ);
    if (r < 0) {
        delete block;
        return DSIO_STATUS(r);
    }
    return LoadFromStream(image, block, 0);
}

#ifdef _WIN32
extern "C" IMG_API IMG_RESULT IMG_ImageLoadFromIStream(IMG_IMAGE handle, IStream* com, uint32_t flags) {
    CoreImage* image = AsImage(handle);
    if (IMG_RESULT r = CheckEmpty(image); r < 0) return r;
    if (!com) return IMG_E_INVALID_ARG;
    auto* stream = new DIStreamBlock();
    if (!stream) return IMG_E_OUT_OF_MEMORY;
    int64_t r = stream->Create(com, DSIO_ACCESS_READ);
    if (r < 0) {
        delete stream;
        return DSIO_STATUS(r);
    }
    return LoadFromStream(image, stream, flags);
}
#endif

extern "C" IMG_ORDINAL_API IMG_RESULT IMG_ImageLoadFromDSIO(IMG_IMAGE handle, DSIO* stream, uint32_t flags) {
    CoreImage* image = AsImage(handle);
    if (!image || !stream) return IMG_E_INVALID_ARG;
    return LoadFromStream(image, stream, flags);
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
