// load.cpp: the load exports and LoadFromStream: detection's answers pick the format that reads
// the stream, its header gives the image's page records, and their pixels are decoded at once
// or left waiting.
#include "formats/load.h"

#include "formats/registry.h"

namespace {

constexpr uint32_t kLoadLater = 1;

bool IsCancelOrFatalInfo(IMG_RESULT r) {
    return IMG_STATUS_SEVERITY(r) == IMG_SEVERITY_ERROR && IMG_STATUS_CODE(r) == 13;
}

// A page beyond the resource limits ends the load with that answer: the host learns why, and
// no other format is asked to read a file whose own format has just described it.
bool IsOverLimits(IMG_RESULT r) { return r < 0 && IMG_STATUS_CODE(r) == IMG_CODE_RESOURCE_LIMITS; }

void ClearCodec(CoreImage* image) {
    image->codecInstance = nullptr;
    image->entryPoints = nullptr;
}

void DestroyAllPages(CoreImage* image) {
    while (image->count) DestroyPage(image->pages[image->count - 1]);
}

// The image's pages become the waiting pages of the first format that reads the stream's
// header, trying the formats detection named, the surest first and each certainty in registry
// order; that format's codec instance stays open in the image. Its index, or a status: when
// none reads it, the first refusal of the surest formats named (a format that knows its own
// signature says best what is wrong with the rest), or IMG_E_UNKNOWN_DATA when none was named.
IMG_RESULT ReadPageRecords(DSIO* stream, CoreImage* image) {
    DetectedFormats found(FormatCount());
    if (!found.ok()) return IMG_E_OUT_OF_MEMORY;
    if (IMG_RESULT r = DetectFormats(stream, found); r < 0) return r;
    DestroyAllPages(image);
    IMG_RESULT refusal = 0;
    bool surest = true;  // no certainty with candidates tried yet
    for (uint32_t certainty = 0; certainty < 3; ++certainty) {
        if (certainty && found.Count(certainty - 1)) surest = false;
        auto refused = [&](IMG_RESULT r) {
            if (surest && refusal >= 0 && r < 0) refusal = r;
        };
        for (uint32_t k = 0; k < found.Count(certainty); ++k) {
            uint32_t index = found.At(certainty, k);
            const FormatEntryPoints* e = GetFormatEntryPoints(index);
            if (stream->Seek(DSIO_SEEK_SET, 0) < 0) continue;
            void* instance = nullptr;
            if (e->Open(1, &instance) < 0) continue;
            image->codecInstance = instance;
            uint32_t pageCount = 0;
            if (IMG_RESULT r = e->ReadHeader(instance, stream, &pageCount); r < 0) {
                refused(r);
                e->Close(instance);
                ClearCodec(image);
                continue;
            }
            image->entryPoints = e;
            for (uint32_t p = 0; p < pageCount; ++p) {
                CorePage* page = NewPage();
                if (!page || InsertImagePage(image, image->count, page) < 0) {
                    if (page) DestroyPage(page);
                    DestroyAllPages(image);
                    e->Close(instance);
                    ClearCodec(image);
                    return IMG_E_OUT_OF_MEMORY;
                }
                page->owner = image;
                page->rec.decodeIndex = int32_t(p);
                page->rec.vectorOps = GetFormatVectorOps(index);
                IMG_RESULT r = e->GetPageInfo(instance, p, stream, &page->rec);
                if (r < 0) {
                    refused(r);
                    // The page's records may hold what the format left there; they go with it.
                    page->rec.vectorOps = nullptr;
                    DestroyPage(page);
                    if (IsCancelOrFatalInfo(r) || IsOverLimits(r)) {
                        DestroyAllPages(image);
                        e->Close(instance);
                        ClearCodec(image);
                        return r;
                    }
                    continue;
                }
                if (page->rec.format == IMG_PIXFMT_GRAY8 || page->rec.format == IMG_PIXFMT_GRAYALPHA16) {
                    for (uint32_t c = 0; c < 256; ++c) page->rec.palette[c] = RGBQUAD{uint8_t(c), uint8_t(c), uint8_t(c), 0};
                    page->rec.header.biClrUsed = 256;
                }
            }
            if (image->count) return int32_t(index);
            e->Close(instance);
            ClearCodec(image);
        }
    }
    return refusal < 0 ? refusal : IMG_E_UNKNOWN_DATA;
}

bool IsWarning(IMG_RESULT r) { return IMG_STATUS_SEVERITY(r) == IMG_SEVERITY_WARNING; }

}  // namespace

IMG_RESULT LoadFromStream(CoreImage* image, DSIO* stream, uint32_t flags) {
    // A stream left from a load that found no format goes before the new one comes.
    if (image->stream && image->stream != stream) CloseFileData(image);
    image->stream = stream;
    IMG_RESULT result = ReadPageRecords(stream, image);
    if (result >= 0) {
        for (uint64_t i = 0; i < image->count; ++i) image->pages[i]->owner = image;
        if (!(flags & kLoadLater)) {
            const FormatEntryPoints* e = image->entryPoints;
            uint64_t n = image->count;
            bool oneCall = e->DecodeAllPages && (!e->DecodePage || image->count > 1);
            if (oneCall) n = 1;
            DCallbackCascade cascade(image->callback, image->callbackUser);
            cascade.InitInternalCallBack(uint32_t(n), 10000);
            IMG_RESULT failure = 0, warning = 0;
            bool failed = false;
            for (uint64_t i = 0; i < n;) {
                cascade.CheckInternalCallBack(uint32_t(i));
                DCallback step(DCallbackCascade::Callback, cascade.UserValue());
                CorePage* page = i < image->count ? image->pages[i] : nullptr;
                CorePage* done = DecodeImagePage(image, i, &step);
                if (done) {
                    if (!warning && IsWarning(image->lastStatus)) warning = image->lastStatus;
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
                // A page decoded from incomplete data is still a success. The load keeps
                // answering the format's index, which hosts use as such; the host hears of the
                // missing rows from the page's count of them and from the decode exports.
                image->lastStatus = failed ? failure : warning;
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
