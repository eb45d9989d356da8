// save.cpp: the save pipeline and the page-editing exports. The pages themselves are never
// changed: every conversion and rendering works on copies of their format records that the
// preparation owns.
#include "formats/save.h"

#include <cstring>
#include <new>

#include "convert/format_converter.h"
#include "core/frame_storage.h"
#include "core/row_walker.h"
#include "formats/registry.h"

namespace {

// Given as the format id, it means that the first page's own format parameter decides and that a
// whole file is written rather than pages inserted. It also fills the position argument where no
// position applies.
constexpr uint32_t kFromPages = 0xFFFFFFFFu;
// A request PrepareSave can set for a page: the format wants the converted page complete in the
// target's frame buffer instead of row by row.
constexpr uint32_t kRequestWhole = 0x203FFFFu;
// Marks the end of the pages to be written: WriteImage stops at the first page that carries it.
constexpr uint32_t kRequestNotSaved = uint32_t(IMG_W_PAGES_NOT_SAVED);
constexpr uint32_t kOptionBottomUp = 8;
constexpr uint32_t kCascadeRange = 10000;

// The option lists cross the module boundary as decode option lists; both are the same
// {u32 id, u64 value} entries in a (pointer, count, capacity) list.
static_assert(sizeof(DecodeOption) == sizeof(ConvertOption) &&
                  offsetof(DecodeOption, value) == offsetof(ConvertOption, value) &&
                  sizeof(DecodeOptionList) == sizeof(ConvertOptionList),
              "conversion options travel as decode options");

}  // namespace

// Declared in save.h, so that PreparedSave can hold it.
struct SavePreparation {
    // The number of targets begun so far, not the capacity. It rises as PrepareImageSave fills the
    // arrays, so a failure halfway releases only entries that were set up.
    uint32_t count;
    uint32_t formatIndex;
    CorePage** pages;
    // Borrowed pointers: each is the page's own record until WriteImage puts the rendered raster
    // in place of a vector page's. The preparation does not free them through this array.
    FormatRecord** sources;
    // Points into targetRecords, in the pointer array form that the format's functions take.
    FormatRecord** targets;
    FormatRecord* targetRecords;
    FormatRecord** rendered;  // a vector page's raster, owned here; null for raster pages
    DecodeOptionList* options;
    uint32_t* requests;
};

namespace {

// The parameter list is left alone because a rendered record shares it with its target, and
// FreePreparation frees it there. Freeing it here as well would release it twice.
void FreeRendered(FormatRecord* rec) {
    if (!rec) return;
    delete rec->frameBuffer;
    MKfree(rec);
}

// Releases what the preparation owns: the targets' pixels and parameter lists, the rendered pages
// and the option entries. The pages and their records belong to the image. The arrays lie in the
// same block as the record, so one MKfree ends them all.
void FreePreparation(SavePreparation* prep) {
    if (!prep) return;
    for (uint32_t i = 0; i < prep->count; ++i) {
        FormatRecord& t = prep->targetRecords[i];
        delete t.frameBuffer;
        if (t.params) FreeParameterList(t.params);
        FreeRendered(prep->rendered[i]);
        MKfree(prep->options[i].items);
    }
    MKfree(prep);
}

// One block for the record and every per-page array, zeroed.
SavePreparation* NewPreparation(uint32_t n) {
    // The three FormatRecord pointers per page are sources, targets and rendered. The sum is made
    // in 64 bits so that a large page count does not wrap it, and a new per-page array must be
    // added both here and to the take calls below.
    uint64_t size = sizeof(SavePreparation) + uint64_t(n) * (sizeof(CorePage*) + 3 * sizeof(FormatRecord*) +
                                                             sizeof(FormatRecord) + sizeof(DecodeOptionList) +
                                                             sizeof(uint32_t));
    auto* block = static_cast<uint8_t*>(MKallocI(size_t(size), 255));
    if (!block) return nullptr;
    std::memset(block, 0, size_t(size));
    auto* prep = reinterpret_cast<SavePreparation*>(block);
    uint8_t* at = block + sizeof(SavePreparation);
    auto take = [&](size_t bytes) {
        uint8_t* p = at;
        at += bytes;
        return p;
    };
    // The order keeps every array aligned: records and pointer-sized data come first and the
    // 32-bit requests last. With 3 pages the requests take 12 bytes, and a pointer array placed
    // after them would start off an 8-byte boundary.
    prep->targetRecords = reinterpret_cast<FormatRecord*>(take(n * sizeof(FormatRecord)));
    prep->pages = reinterpret_cast<CorePage**>(take(n * sizeof(CorePage*)));
    prep->sources = reinterpret_cast<FormatRecord**>(take(n * sizeof(FormatRecord*)));
    prep->targets = reinterpret_cast<FormatRecord**>(take(n * sizeof(FormatRecord*)));
    prep->rendered = reinterpret_cast<FormatRecord**>(take(n * sizeof(FormatRecord*)));
    prep->options = reinterpret_cast<DecodeOptionList*>(take(n * sizeof(DecodeOptionList)));
    prep->requests = reinterpret_cast<uint32_t*>(take(n * sizeof(uint32_t)));
    return prep;
}

// The common way out of the preparation: it frees what exists so far, where null is allowed, and
// leaves the same status in the image and in the return value.
IMG_RESULT Fail(CoreImage* image, SavePreparation* prep, IMG_RESULT status) {
    FreePreparation(prep);
    return image->lastStatus = status;
}

// The target starts as the page's description without pixels, vector handles or module
// object, and with its own parameter list.
IMG_RESULT MakeTarget(const FormatRecord& page, FormatRecord* target) {
    // This copies the page's pointers too, so the ones the target would release must be replaced
    // before any return. If the new list cannot be made, params is null and FreePreparation leaves
    // the page's own list alone.
    std::memcpy(static_cast<void*>(target), &page, sizeof *target);
    target->frameBuffer = nullptr;
    target->vectorData[1] = target->vectorData[2] = 0;
    target->moduleObject = nullptr;
    target->decodeIndex = -1;
    target->params = NewParameterList();
    if (!target->params) return IMG_E_OUT_OF_MEMORY;
    return CopyParameters(target->params, page.params);
}

bool FmtOf(const CorePage* page, uint32_t* id) {
    // The type is checked as well as the presence, so a format parameter stored as anything but a
    // long counts as missing.
    return FindParameterOfType(page->rec.params, IMG_PARAM_FMT, IMG_PARAMTYPE_LONG) &&
           GetLongParameter(page->rec.params, IMG_PARAM_FMT, id);
}

// A vector page's raster form for the target's layout, rendered with the page's background.
IMG_RESULT RenderVector(CorePage* page, const FormatRecord& target, FormatRecord** out) {
    const VectorPageOps* ops = page->rec.vectorOps;
    if (!ops) return IMG_E_UNAVAILABLE;
    uint32_t format, bpp;
    switch (target.format) {
        case IMG_PIXFMT_INDEXED1:
            // Without a bilevel renderer the page is drawn in 24 bits, and the converter brings it
            // down to the target's 1 bit later.
            if (ops->RenderBilevel) format = 1, bpp = 1;
            else format = 5, bpp = 24;
            break;
        // No renderer here draws into a palette, so an 8-bit indexed target is also rendered in 24
        // bits and its colours are reduced by the converter.
        case IMG_PIXFMT_INDEXED8:
        case IMG_PIXFMT_BGR24: format = 5, bpp = 24; break;
        case IMG_PIXFMT_GRAY8: format = 3, bpp = 8; break;
        case IMG_PIXFMT_GRAYALPHA16: format = 4, bpp = 16; break;
        case IMG_PIXFMT_BGRA32: format = 6, bpp = 32; break;
        default: return IMG_E_UNAVAILABLE;
    }
    auto render = format == 1 ? ops->RenderBilevel
                  : (format == 3 || format == 5) ? ops->RenderOpaque
                                                 : ops->RenderWithAlpha;
    // Reached with null when the module did not supply the renderer chosen above; registration
    // insists only on ReleaseVector and CloneVector.
    if (!render) return IMG_E_UNAVAILABLE;
    auto* rec = static_cast<FormatRecord*>(MKallocI(sizeof(FormatRecord), 255));
    if (!rec) return IMG_E_OUT_OF_MEMORY;
    // Starting from the target gives the raster the same description; layout, bit depth, colour
    // count and pixels are then set for the rendering. The shared parameter list means this record
    // must not outlive its target.
    std::memcpy(static_cast<void*>(rec), &target, sizeof *rec);  // params stay the target's
    rec->format = format;
    rec->header.biBitCount = uint16_t(bpp);
    rec->header.biClrUsed = format == 1 ? 2 : (format == 3 || format == 4) ? 256 : 0;
    rec->frameBuffer = nullptr;
    // The gray layouts get an even ramp in which entry i is the gray level i, so sample 128 stands
    // for the colour 128, 128, 128.
    if (format == 3 || format == 4)
        for (uint32_t i = 0; i < 256; ++i) rec->palette[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    // The pixels take the size of the page itself, not of the target, which PrepareSave may have
    // changed.
    IMG_RESULT r = CreateFrameBuffer(page, page->rec.Width(), page->rec.Height(), bpp, 4, &rec->frameBuffer);
    if (r >= 0) {
        DCallback quiet;
        r = render(&page->rec, rec, page->rec.bgColour, &quiet);
    }
    // On failure the record and any pixels go here and out stays untouched, so the preparation
    // does not see a half-made raster.
    if (r < 0) {
        FreeRendered(rec);
        return r;
    }
    *out = rec;
    return 0;
}

// Adapts the converter to the row callback a format calls while it writes. The context is the
// page's converter, which hands out its rows in sequence, so it must stay alive until the format's
// save function returns.
IMG_RESULT ConverterRow(uint8_t* buffer, void* context) {
    return static_cast<FormatConverter*>(context)->ConvertRow(buffer);
}

// The whole converted page in the target's own frame buffer, for formats that read it freely.
IMG_RESULT ConvertWhole(CorePage* page, FormatRecord* target, FormatConverter* converter, bool bottomUp) {
    // The size is read from the target, so Setup, and Analyse where it is needed, must have run
    // before. After a failure the new frame buffer stays with the target and is freed with the
    // preparation.
    const uint32_t w = target->Width(), h = target->Height();
    IMG_RESULT r = CreateFrameBuffer(page, w, h, target->Bpp(), 4, &target->frameBuffer, NewPixels::Overwritten);
    if (r < 0) return r;
    // The converter makes rows top-down; a bottom-up target takes them from its last row up.
    return WalkRows(target->frameBuffer, nullptr, {.lockFlags = DLOCK_WRITE, .bottomUp = bottomUp},
                    [&](uint8_t* row, uint32_t) { return converter->ConvertRow(row); });
}

// Only the presence of the id counts; the value stored with the option is not looked at.
bool HasOption(const DecodeOptionList& list, uint32_t id) {
    for (uint64_t i = 0; i < list.count; ++i)
        if (list.items[i].operation == id) return true;
    return false;
}

}  // namespace

// The pointer is cleared because release can come more than once: at the start of a preparation
// and at the end of WriteImage. A later call then passes null, which FreePreparation accepts.
void PreparedSave::Release() {
    FreePreparation(m_prep);
    m_prep = nullptr;
}

// Checks everything it can before allocating, then builds one target per page and lets the format
// adjust them. On success the result belongs to prepared; on failure prepared is empty and the
// image's last status says why.
IMG_RESULT PrepareImageSave(CoreImage* image, uint32_t id, PreparedSave& prepared) {
    prepared.Release();
    image->lastStatus = 0;
    if (!image->count) return Fail(image, nullptr, IMG_E_INVALID_ARG);
    // This must be settled before the next line, which overwrites id with the first page's format
    // when the pages decide.
    const bool inserting = id != kFromPages;
    if (!inserting && !FmtOf(image->pages[0], &id)) return Fail(image, nullptr, IMG_E_UNSUPPORTED_PARAM);
    uint32_t index = 0;
    const uint32_t formats = FormatCount();
    while (index < formats && GetFormatDescriptor(index)->id != id) ++index;
    if (index == formats || !(GetFormatDescriptor(index)->flags & FORMAT_WRITE))
        return Fail(image, nullptr, IMG_E_UNSUPPORTED_PARAM);
    const FormatDescriptor* d = GetFormatDescriptor(index);
    const FormatEntryPoints* e = GetFormatEntryPoints(index);
    // FORMAT_WRITE promises only one of the two writers, so the one this call needs is checked
    // separately. A format that can only insert passes the flag test above and is stopped here.
    if (inserting ? !e->InsertPages : !e->SavePages) return Fail(image, nullptr, IMG_E_NOT_SUPPORTED);
    if (image->count > UINT32_MAX) return Fail(image, nullptr, IMG_E_INVALID_ARG);
    // A single-page format takes just the first page. An image of 5 pages is then saved as 1, and
    // the other 4 are neither checked nor reported.
    const uint32_t n = (d->flags & FORMAT_MULTIPAGE) ? uint32_t(image->count) : 1;
    for (uint32_t i = 0; i < n; ++i) {
        CorePage* page = image->pages[i];
        uint32_t fmt;
        // A page not yet decoded has no pixels to convert. It is refused rather than decoded here,
        // so the caller must decode the pages first.
        if (IsWaiting(page)) return Fail(image, nullptr, IMG_E_PAGE_NOT_DECODED);
        if (!FmtOf(page, &fmt)) return Fail(image, nullptr, IMG_E_UNSUPPORTED_PARAM);
        if (fmt != id) return Fail(image, nullptr, IMG_E_PAGES_DIFFERENT_FORMATS);
    }
    SavePreparation* prep = NewPreparation(n);
    if (!prep) return Fail(image, nullptr, IMG_E_OUT_OF_MEMORY);
    prep->formatIndex = index;
    for (uint32_t i = 0; i < n; ++i) {
        CorePage* page = image->pages[i];
        prep->pages[i] = page;
        prep->sources[i] = &page->rec;
        prep->targets[i] = &prep->targetRecords[i];
        ++prep->count;  // from here on the target is released with the preparation
        if (IMG_RESULT r = MakeTarget(page->rec, prep->targets[i]); r < 0) return Fail(image, prep, r);
    }
    // Defaults go in before PrepareSave, so the format sees completed parameter lists. They are
    // added to the targets' own lists, and the pages' lists stay as they were.
    for (uint32_t i = 0; i < n; ++i)
        if (IMG_RESULT r = ApplySaveDefaults(prep->targets[i]->params, prep->targets[i]->format, index); r < 0)
            return Fail(image, prep, r);
    // The format may alter the targets and fills in, for each page, the conversion options and the
    // request that WriteImage acts on.
    IMG_RESULT r = e->PrepareSave(n, prep->sources, prep->targets, prep->options, prep->requests);
    if (r < 0) return Fail(image, prep, r);
    prepared.Reset(prep);
    // The result may be a warning above zero, which is passed on, so callers test for a negative
    // value rather than for zero.
    return image->lastStatus = r;
}

// Works in two stages: it renders and sets up a converter for each page, then opens the format and
// lets it pull the rows. The preparation is used up whether this succeeds or fails, so another
// save needs a new PrepareImageSave.
IMG_RESULT WriteImage(CoreImage* image, PreparedSave& prepared, DSIO* stream, bool inserting, uint32_t position) {
    SavePreparation* prep = prepared.get();
    if (!prep) return image->lastStatus = IMG_E_UNAVAILABLE;
    // Counts the pages before the first one marked as not saved. If only the third of four is
    // marked, m is 2 and the fourth is not written either.
    uint32_t m = 0;
    while (m < prep->count && prep->requests[m] != kRequestNotSaved) ++m;
    // The first page's callback receives the progress of the whole operation, whichever page is
    // being worked on.
    CorePage* first = prep->pages[0];
    DCallbackCascade outer(DCallbackCascade2DCallback, int64_t(intptr_t(&first->callback)));
    outer.InitInternalCallBack(2, kCascadeRange);
    outer.CheckInternalCallBack(0);
    DCallbackCascade inner(DCallbackCascade::Callback, outer.UserValue());
    FormatConverter** converters = nullptr;
    SaveRowSource* rowSources = nullptr;
    void** contexts = nullptr;
    IMG_RESULT status = 0;
    // Every return from here on goes through this function. The converters were set up on records
    // that the preparation owns, so they are deleted before it is released. It captures by
    // reference, so it sees whatever has been allocated by the time it runs.
    auto done = [&](IMG_RESULT r) {
        outer.FinishInternalCallBack();
        if (converters)
            for (uint32_t i = 0; i < m; ++i) delete converters[i];
        MKfree(converters);
        MKfree(rowSources);
        MKfree(contexts);
        prepared.Release();
        return image->lastStatus = r;
    };
    if (m == 0) return done(IMG_E_UNAVAILABLE);

    for (uint32_t i = 0; i < m; ++i) {
        // Vector pages are turned into rasters first, so that the converters below meet only pixel
        // sources. Only the entry in sources changes; the rendered record is owned through the
        // rendered array.
        if (prep->sources[i]->format != IMG_PIXFMT_VECTOR) continue;
        if (IMG_RESULT r = RenderVector(prep->pages[i], *prep->targets[i], &prep->rendered[i]); r < 0) return done(r);
        prep->sources[i] = prep->rendered[i];
    }

    converters = static_cast<FormatConverter**>(MKallocI(m * sizeof(FormatConverter*), 255));
    if (!converters) return done(IMG_E_OUT_OF_MEMORY);
    std::memset(converters, 0, m * sizeof(FormatConverter*));  // what done() destroys
    rowSources = static_cast<SaveRowSource*>(MKallocI(m * sizeof(SaveRowSource), 255));
    contexts = static_cast<void**>(MKallocI(m * sizeof(void*), 255));
    if (!rowSources || !contexts) return done(IMG_E_OUT_OF_MEMORY);
    for (uint32_t i = 0; i < m; ++i) {
        converters[i] = new FormatConverter();
        if (!converters[i]) return done(IMG_E_OUT_OF_MEMORY);
        rowSources[i] = ConverterRow;
        contexts[i] = converters[i];
    }
    // Each page counts two steps for setup and analysis, and a page converted whole counts a
    // third. Three pages with one of them whole give 7 steps.
    uint32_t steps = 2 * m;
    for (uint32_t i = 0; i < m; ++i) steps += prep->requests[i] == kRequestWhole;
    inner.InitInternalCallBack(steps, kCascadeRange);
    uint32_t step = 0;
    for (uint32_t i = 0; i < m && status >= 0; ++i) {
        // The same list changes its type here without a copy, which the static_assert at the top
        // of the file makes possible.
        auto* list = reinterpret_cast<ConvertOptionList*>(&prep->options[i]);
        FormatRecord* target = prep->targets[i];
        IMG_RESULT r = converters[i]->Setup(prep->sources[i], target, list, VLM_PALETTE_BUILT, VLM_DITHER_DIFFUSE);
        // These results ask for passes over the source before any row can be made. Other
        // successful results need no analysis, and the converter can deliver rows at once.
        if (r >= IMG_S_CONVERT_1PASS && r <= IMG_S_CONVERT_3PASS) {
            inner.CheckInternalCallBack(step);
            DCallback progress(DCallbackCascade::Callback, inner.UserValue());
            r = converters[i]->Analyse(&progress);
        }
        if (r < 0) {
            status = r;
            break;
        }
        // Both steps are counted even when no analysis was needed, so the total of steps still
        // comes out right.
        step += 2;
        if (prep->requests[i] == kRequestWhole) {
            inner.CheckInternalCallBack(step);
            r = ConvertWhole(prep->pages[i], target, converters[i], HasOption(prep->options[i], kOptionBottomUp));
            if (r < 0) {
                status = r;
                break;
            }
            // The page is now complete in the target's frame buffer and its converter has no more
            // use. The entry is cleared so that done does not delete it again, and the null row
            // source leaves the format to read the frame buffer.
            delete converters[i];
            converters[i] = nullptr;
            rowSources[i] = nullptr;
            contexts[i] = nullptr;
            ++step;
        }
    }
    inner.FinishInternalCallBack();
    if (status < 0) return done(status);

    outer.CheckInternalCallBack(1);
    const FormatEntryPoints* e = GetFormatEntryPoints(prep->formatIndex);
    void* instance = nullptr;
    // The mode is 2 for writing, where DetectForEdit opens with 1 just to read a header. Close is
    // called only after an Open that succeeded.
    status = e->Open(2, &instance);
    if (status >= 0) {
        DCallback progress(DCallbackCascade::Callback, outer.UserValue());
        // For pages not converted whole, the conversion happens inside this call, as the format
        // asks for rows. The converters and the preparation must therefore stay until it has
        // returned.
        status = inserting ? e->InsertPages(instance, position, stream, prep->targets, rowSources, contexts, m, &progress)
                           : e->SavePages(instance, stream, prep->targets, rowSources, contexts, m, &progress);
        e->Close(instance);
    }
    return done(status);
}

// ---------------------------------------------------------------------------------------------
// The exports.

namespace {

// The format writes from the stream's current position.
IMG_RESULT SaveInto(CoreImage* image, PreparedSave& prepared, DSIO* stream) {
    // With inserting false the position is not used, and kFromPages only fills the argument.
    return WriteImage(image, prepared, stream, false, kFromPages);
}

template <class Char>
bool WidePath(const Char* path, DStringW& wide) {
    if constexpr (sizeof(Char) == 1) return wide.CopyNarrow(path);
    else return wide.Copy(path);
}

// The save exports hand a host's creation mode to DReadWriteFile::Create as it is, and a failed
// save removes a file made with IMG_CREATE_NEW by testing for DRWF_CREATE_NEW.
static_assert(IMG_CREATE_NEW == DRWF_CREATE_NEW && IMG_CREATE_ALWAYS == DRWF_CREATE_ALWAYS &&
                  IMG_OPEN_EXISTING == DRWF_OPEN_EXISTING && IMG_OPEN_ALWAYS == DRWF_OPEN_ALWAYS &&
                  IMG_TRUNCATE_EXISTING == DRWF_TRUNCATE_EXISTING,
              "the public creation modes are the file stream's");

template <class Char>
IMG_RESULT SaveToFile(IMG_IMAGE handle, const Char* path, uint32_t creation) {
    CoreImage* image = AsImage(handle);
    if (!image || !path) return IMG_E_INVALID_ARG;
    PreparedSave prepared;
    // The preparation comes before the file is opened, so an image that cannot be saved does not
    // create a file or empty an existing one.
    if (IMG_RESULT r = PrepareImageSave(image, kFromPages, prepared); r < 0) return r;
    // Held by pointer rather than as a local object, so that it can be closed at a chosen point,
    // before the removal below.
    auto* file = new DReadWriteFile();
    if (!file) return image->lastStatus = IMG_E_OUT_OF_MEMORY;
    int64_t c = file->Create(path, creation, DRWF_ACCESS_READ | DRWF_ACCESS_WRITE, DRWF_SHARE_READ, DRWF_ATTR_NORMAL);
    if (c < 0) {
        delete file;
        return image->lastStatus = DSIO_STATUS(c);
    }
    IMG_RESULT r = SaveInto(image, prepared, file);
    DStringW name;
    // The name is copied while the file object still exists. Only IMG_CREATE_NEW proves that this
    // call made the file; under the other modes it may have been there before, so it is left in
    // place.
    bool remove = r < 0 && creation == DRWF_CREATE_NEW && name.Copy(file->GetFileName());
    delete file;  // closed before it can be removed
    if (remove) (void)DeleteFileByName(name.c_str());  // r is the failure; a leftover file is no new one
    return r;
}

// An empty stream is treated as a plain save in the pages' own format. Otherwise the format found
// in the stream decides, and PrepareImageSave refuses pages of any other format.
IMG_RESULT InsertInto(CoreImage* image, DSIO* stream, uint32_t position) {
    int64_t size = stream->GetDataSize();
    if (size < 0) return image->lastStatus = DSIO_STATUS(size);
    uint32_t id = kFromPages;
    if (size > 0) {
        IMG_RESULT d = DetectForEdit(stream, &id);
        if (d < 0) return image->lastStatus = d;
    }
    (void)stream->Seek(DSIO_SEEK_SET, 0);  // a failing seek shows in the writes
    PreparedSave prepared;
    if (IMG_RESULT r = PrepareImageSave(image, id, prepared); r < 0) return r;
    // A position means nothing in an empty stream, so it is replaced and the whole image is
    // written with SavePages.
    return WriteImage(image, prepared, stream, size > 0, size > 0 ? position : kFromPages);
}

template <class Char>
IMG_RESULT InsertToFile(IMG_IMAGE handle, const Char* path, uint32_t position) {
    CoreImage* image = AsImage(handle);
    if (!image || !path) return IMG_E_INVALID_ARG;
    DReadWriteFile file;
    // A missing file is created with no content, which InsertInto then handles as a plain save.
    // Reading access is needed as well, because the format is detected from the content.
    int64_t c = file.Create(path, DRWF_OPEN_ALWAYS, DRWF_ACCESS_READ | DRWF_ACCESS_WRITE, DRWF_SHARE_READ, DRWF_ATTR_NORMAL);
    if (c < 0) return image->lastStatus = DSIO_STATUS(c);
    return InsertInto(image, &file, position);
}

// The format of the stream's content, for deleting or moving pages in it.
IMG_RESULT EditFormat(DSIO* stream, const FormatEntryPoints** out) {
    // An empty stream is refused here, unlike in InsertInto: there are no pages in it to delete or
    // move.
    int64_t size = stream->GetDataSize();
    if (size < 0) return DSIO_STATUS(size);
    if (size == 0) return IMG_E_UNKNOWN_DATA;
    IMG_RESULT index = DetectForEdit(stream, nullptr);
    if (index < 0) return index;
    *out = GetFormatEntryPoints(uint32_t(index));
    return 0;
}

// No image takes part, so the status is only returned and progress goes to the caller's own
// callback. The page numbers are handed to the format as they came.
IMG_RESULT DeleteIn(DSIO* stream, uint32_t page, uint32_t count, IMG_CALLBACK callback, int64_t user) {
    const FormatEntryPoints* e = nullptr;
    if (IMG_RESULT r = EditFormat(stream, &e); r < 0) return r;
    if (!e->DeletePages) return IMG_E_NOT_SUPPORTED;
    void* instance = nullptr;
    if (IMG_RESULT r = e->Open(2, &instance); r < 0) return r;
    (void)stream->Seek(DSIO_SEEK_SET, 0);
    DCallback progress(callback, user);
    IMG_RESULT r = e->DeletePages(instance, page, count, stream, &progress);
    e->Close(instance);
    return r;
}

// Follows the same path as DeleteIn, and the three numbers reach the format in the order given.
IMG_RESULT MoveIn(DSIO* stream, uint32_t a, uint32_t b, uint32_t c, IMG_CALLBACK callback, int64_t user) {
    const FormatEntryPoints* e = nullptr;
    if (IMG_RESULT r = EditFormat(stream, &e); r < 0) return r;
    if (!e->MovePages) return IMG_E_NOT_SUPPORTED;
    void* instance = nullptr;
    if (IMG_RESULT r = e->Open(2, &instance); r < 0) return r;
    (void)stream->Seek(DSIO_SEEK_SET, 0);
    DCallback progress(callback, user);
    IMG_RESULT r = e->MovePages(instance, a, b, c, stream, &progress);
    e->Close(instance);
    return r;
}

// Opens only a file that exists: deleting or moving pages in a missing one is an error and does
// not leave an empty file behind.
template <class Char>
IMG_RESULT OpenForEdit(const Char* path, DReadWriteFile& file) {
    if (!path) return IMG_E_INVALID_ARG;
    int64_t c = file.Create(path, DRWF_OPEN_EXISTING, DRWF_ACCESS_READ | DRWF_ACCESS_WRITE, DRWF_SHARE_READ, DRWF_ATTR_NORMAL);
    return c < 0 ? DSIO_STATUS(c) : 0;
}

template <class Char>
IMG_RESULT DeleteInFile(const Char* path, uint32_t page, uint32_t count, IMG_CALLBACK cb, int64_t user) {
    DReadWriteFile file;
    if (IMG_RESULT r = OpenForEdit(path, file); r < 0) return r;
    return DeleteIn(&file, page, count, cb, user);
}

template <class Char>
IMG_RESULT MoveInFile(const Char* path, uint32_t a, uint32_t b, uint32_t c, IMG_CALLBACK cb, int64_t user) {
    DReadWriteFile file;
    if (IMG_RESULT r = OpenForEdit(path, file); r < 0) return r;
    return MoveIn(&file, a, b, c, cb, user);
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_ImageSaveToFileW(IMG_IMAGE image, const IMG_WCHAR* path, uint32_t creation) {
    return SaveToFile(image, path, creation);
}

extern "C" IMG_API IMG_RESULT IMG_ImageSaveToFileA(IMG_IMAGE image, const char* path, uint32_t creation) {
    return SaveToFile(image, path, creation);
}

// The stream remains the caller's: it is not moved to its start before writing, and what a failed
// save has already written is not taken back.
extern "C" IMG_ORDINAL_API IMG_RESULT IMG_ImageSaveToDSIO(IMG_IMAGE handle, DSIO* stream) {
    CoreImage* image = AsImage(handle);
    if (!image || !stream) return IMG_E_INVALID_ARG;
    PreparedSave prepared;
    if (IMG_RESULT r = PrepareImageSave(image, kFromPages, prepared); r < 0) return r;
    return SaveInto(image, prepared, stream);
}

extern "C" IMG_API IMG_RESULT IMG_ImageInsertPagesToFileW(IMG_IMAGE image, const IMG_WCHAR* path, uint32_t position) {
    return InsertToFile(image, path, position);
}

extern "C" IMG_API IMG_RESULT IMG_ImageInsertPagesToFileA(IMG_IMAGE image, const char* path, uint32_t position) {
    return InsertToFile(image, path, position);
}

extern "C" IMG_API IMG_RESULT IMG_ImageDeletePagesInFileW(const IMG_WCHAR* path, uint32_t page, uint32_t count,
                                                          IMG_CALLBACK callback, int64_t user) {
    return DeleteInFile(path, page, count, callback, user);
}

extern "C" IMG_API IMG_RESULT IMG_ImageDeletePagesInFileA(const char* path, uint32_t page, uint32_t count,
                                                          IMG_CALLBACK callback, int64_t user) {
    return DeleteInFile(path, page, count, callback, user);
}

extern "C" IMG_API IMG_RESULT IMG_ImageMovePagesInFileW(const IMG_WCHAR* path, uint32_t a, uint32_t b, uint32_t c,
                                                        IMG_CALLBACK callback, int64_t user) {
    return MoveInFile(path, a, b, c, callback, user);
}

extern "C" IMG_API IMG_RESULT IMG_ImageMovePagesInFileA(const char* path, uint32_t a, uint32_t b, uint32_t c,
                                                        IMG_CALLBACK callback, int64_t user) {
    return MoveInFile(path, a, b, c, callback, user);
}

#ifdef _WIN32
namespace {

IMG_RESULT OpenCom(IStream* com, DIStreamBlock& block) {
    // The delete and move exports rely on this test for a null stream, while the save and insert
    // exports make their own before they touch the image.
    if (!com) return IMG_E_INVALID_ARG;
    int64_t c = block.Create(com, DSIO_ACCESS_READ | DSIO_ACCESS_WRITE);
    return c < 0 ? DSIO_STATUS(c) : 0;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_ImageSaveToIStream(IMG_IMAGE handle, IStream* com) {
    CoreImage* image = AsImage(handle);
    if (!image || !com) return IMG_E_INVALID_ARG;
    PreparedSave prepared;
    // The image is prepared before the stream is opened, as in SaveToFile, so a refusal does not
    // touch the stream.
    if (IMG_RESULT r = PrepareImageSave(image, kFromPages, prepared); r < 0) return r;
    DIStreamBlock block;
    if (IMG_RESULT r = OpenCom(com, block); r < 0) return image->lastStatus = r;
    return SaveInto(image, prepared, &block);
}

extern "C" IMG_API IMG_RESULT IMG_ImageInsertPagesToIStream(IMG_IMAGE handle, IStream* com, uint32_t position) {
    CoreImage* image = AsImage(handle);
    if (!image || !com) return IMG_E_INVALID_ARG;
    DIStreamBlock block;
    // The stream is opened before the preparation, because the content decides the format.
    // Failures from here on are also kept as the image's last status.
    if (IMG_RESULT r = OpenCom(com, block); r < 0) return image->lastStatus = r;
    return InsertInto(image, &block, position);
}

extern "C" IMG_API IMG_RESULT IMG_ImageDeletePagesInIStream(IStream* com, uint32_t page, uint32_t count,
                                                            IMG_CALLBACK callback, int64_t user) {
    // The wrapper lives on this function's stack, so it lasts through the whole edit and ends with
    // the call.
    DIStreamBlock block;
    if (IMG_RESULT r = OpenCom(com, block); r < 0) return r;
    return DeleteIn(&block, page, count, callback, user);
}

extern "C" IMG_API IMG_RESULT IMG_ImageMovePagesInIStream(IStream* com, uint32_t a, uint32_t b, uint32_t c,
                                                          IMG_CALLBACK callback, int64_t user) {
    DIStreamBlock block;
    if (IMG_RESULT r = OpenCom(com, block); r < 0) return r;
    return MoveIn(&block, a, b, c, callback, user);
}
#endif
