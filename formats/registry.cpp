// registry.cpp: registration and validation of format modules, the plug-in scan beside the
// library, the registry's release at detachment, and both detections.
#include "formats/registry.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "formats/bmp/bmp_module.h"
#include "formats/metafile/metafile_module.h"

namespace {

// A growable array of pointers held as plain data, without constructor or destructor, so a zeroed
// one is a valid empty array. Free releases only the pointer block and leaves the array reusable;
// what the pointers refer to must be released before it.
template <class T>
struct PointerArray {
    T** items;
    uint64_t count;
    uint64_t capacity;
    bool Append(T* item) {
        void* block = items;
        // GrowArray works on a local copy of the pointer, and items takes the new address only on
        // success. After a failed growth the old items and count still stand, so the caller has to
        // give up only the new item.
        if (!GrowArray(&block, count, &capacity, count + 1, sizeof(T*))) return false;
        items = static_cast<T**>(block);
        items[count++] = item;
        return true;
    }
    void Free() {
        MKfree(items);
        items = nullptr;
        count = capacity = 0;
    }
};

// Plain data, zero before anything runs: registration may happen before or after any other
// static of the library is made.
struct FormatRegistry {
    PointerArray<FormatModuleInfo> modules;
    // Descriptors, entry points and vector operations run in parallel: one format has the same
    // index in all three, so they must grow and shrink together. The modules array has an index of
    // its own, since one module can bring several formats.
    PointerArray<FormatDescriptor> descriptors;
    PointerArray<FormatEntryPoints> entryPoints;
    PointerArray<VectorPageOps> vectorOps;
};
FormatRegistry g_registry;

// What a module claims for these bits is thrown away and worked out again from the functions it
// supplies. FORMAT_MULTIPAGE is in neither mask: a module's own claim to it stands, and the
// validation can only add it.
constexpr uint32_t kComputedFlags = FORMAT_READ | FORMAT_WRITE | FORMAT_VECTOR;
constexpr uint32_t kPageEditFlags = FORMAT_DELETE_PAGES | FORMAT_MOVE_PAGES | FORMAT_INSERT_PAGES;

// Recomputes the capability flags; false when the format can neither be read nor written, or
// fills only one of the two vector slots that go together.
bool ValidateFormat(FormatDescriptor* d, const FormatEntryPoints* e, const VectorPageOps* v) {
    if (!d->FillParameters) return false;
    uint32_t flags = d->flags & ~kComputedFlags;
    if (e->DecodePage || e->DecodeAllPages) flags |= FORMAT_READ;
    bool typeOk = (d->defaultImageType >= 1 && d->defaultImageType <= 24) || d->defaultImageType == 0x8000;
    // Writing takes PrepareSave, one of the two page writers and an acceptable default image type.
    // A format with both functions but a default type of 0 or 25 is not marked writable, and is
    // refused if it cannot read either.
    if (e->PrepareSave && (e->SavePages || e->InsertPages) && typeOk) flags |= FORMAT_WRITE;
    if (!(flags & (FORMAT_READ | FORMAT_WRITE))) return false;
    if (v->ReleaseVector || v->CloneVector) {
        flags |= FORMAT_VECTOR;
        if (!v->ReleaseVector || !v->CloneVector) return false;
    }
    flags &= ~kPageEditFlags;
    if (e->DecodeAllPages) flags |= FORMAT_MULTIPAGE;
    if (e->InsertPages) flags |= FORMAT_INSERT_PAGES | FORMAT_MULTIPAGE;
    // Inserting is a form of writing, so the bit goes when the format is not writable. A reader
    // with InsertPages but no PrepareSave ends without FORMAT_INSERT_PAGES, yet keeps the
    // FORMAT_MULTIPAGE set one line earlier.
    if (!(flags & FORMAT_WRITE)) flags &= ~FORMAT_INSERT_PAGES;
    if (e->MovePages) flags |= FORMAT_MOVE_PAGES | FORMAT_MULTIPAGE;
    if (e->DeletePages) flags |= FORMAT_DELETE_PAGES | FORMAT_MULTIPAGE;
    d->flags = flags;
    return true;
}

template <class T>
T* NewRecord() {
    T* r = static_cast<T*>(MKallocI(sizeof(T), 255));
    if (r) {
        std::memset(r, 0, sizeof(T));
        r->size = sizeof(T);
    }
    return r;
}

void FreeRecords(FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps* v) {
    MKfree(d);
    MKfree(e);
    MKfree(v);
}

// Term is code inside the module, so it must run before the library is unloaded, and the record is
// freed last because both steps read it.
void ReleaseModuleRecord(FormatModuleInfo* m) {
    if (m->Term) m->Term(m);
    if (m->module) SecureFreeLibrary(m->module);
    MKfree(m);
}

#ifdef _WIN32
const IMG_WCHAR kPluginPattern[] = L"vlmf*.dll";
const IMG_WCHAR kSkippedPlugin[] = L"vlmfxmf.dll";
#else
const IMG_WCHAR kPluginPattern[] = u"vlmf*.so";
const IMG_WCHAR kSkippedPlugin[] = u"vlmfxmf.so";
#endif

struct ScanState {
    DStringW folder;
    PointerArray<DStringW> names;  // full paths, loaded after the listing is done
};

// Gathers full paths and loads nothing itself. Folders and the skipped name answer true so that
// the listing goes on; false means that memory ran out.
bool CollectPlugin(const IMG_WCHAR* name, bool isFolder, void* context) {
    auto* state = static_cast<ScanState*>(context);
    if (isFolder || ds_wcsnicmp(name, kSkippedPlugin, -1) == 0) return true;
    void* block = MKallocI(sizeof(DStringW), 255);
    if (!block) return false;
    // The string is built in a block from MKallocI, so it takes an explicit destructor call and
    // then MKfree, here and in ScanFormatPlugins; a plain delete would not match. The name is
    // appended directly, so the folder text has to end with its separator.
    DStringW* path = new (block) DStringW(state->folder);
    if (!path->Append(name) || !state->names.Append(path)) {
        path->~DStringW();
        MKfree(block);
        return false;
    }
    return true;
}

// On success the registry owns both the library and the record until ReleaseFormatRegistry. On
// refusal both are given back here.
void LoadPlugin(const IMG_WCHAR* path) {
    void* module = SecureLoadLibrary(path, 0);
    if (!module) return;  // a file that does not load is skipped without a word
    auto* record = static_cast<FormatModuleInfo*>(MKallocI(sizeof(FormatModuleInfo), 255));
    if (!record) {
        SecureFreeLibrary(module);
        return;
    }
    std::memset(record, 0, sizeof *record);
    record->size = sizeof *record;
    record->module = module;
    // A library without the entry point gives a null function here; RegisterFormatModule refuses
    // it, and the cleanup below covers that case too.
    auto info = reinterpret_cast<FormatGetDllInfo>(SecureGetProcAddress(module, VLM_PLUGIN_ENTRY_NAME));
    if (!RegisterFormatModule(info, record)) {
        MKfree(record);
        SecureFreeLibrary(module);
    }
}

}  // namespace

uint32_t FormatCount() { return uint32_t(g_registry.descriptors.count); }

const FormatDescriptor* GetFormatDescriptor(uint32_t index) {
    return index < g_registry.descriptors.count ? g_registry.descriptors.items[index] : nullptr;
}
const FormatEntryPoints* GetFormatEntryPoints(uint32_t index) {
    return index < g_registry.entryPoints.count ? g_registry.entryPoints.items[index] : nullptr;
}
const VectorPageOps* GetFormatVectorOps(uint32_t index) {
    return index < g_registry.vectorOps.count ? g_registry.vectorOps.items[index] : nullptr;
}

// True means that the registry has taken the record, even if every one of its formats was refused.
// After false the caller still owns it, and a module whose Init had succeeded has already been
// given its Term call.
bool RegisterFormatModule(FormatGetDllInfo info, FormatModuleInfo* record) {
    if (!info || !record) return false;
    if (info(record) < 0 || record->version < VLM_PLUGIN_VERSION || record->formatCount == 0 ||
        !record->GetFormatInfo)
        return false;
    if (record->Init && record->Init(record) < 0) return false;
    // The module array must take the record whatever its formats do, so room is made first.
    {
        void* block = g_registry.modules.items;
        if (!GrowArray(&block, g_registry.modules.count, &g_registry.modules.capacity,
                       g_registry.modules.count + 1, sizeof(void*))) {
            if (record->Term) record->Term(record);
            return false;
        }
        g_registry.modules.items = static_cast<FormatModuleInfo**>(block);
    }
    for (uint32_t i = 0; i < record->formatCount; ++i) {
        auto* d = NewRecord<FormatDescriptor>();
        auto* e = NewRecord<FormatEntryPoints>();
        auto* v = NewRecord<VectorPageOps>();
        // The chain stops at the first failure, so the module is asked only when all three records
        // exist, and validation sees only records the module has filled successfully.
        bool ok = d && e && v && record->GetFormatInfo(i, d, e, v) >= 0 && ValidateFormat(d, e, v);
        // Re-stamp the sizes: a module has no say in them.
        if (ok) {
            d->size = sizeof *d;
            e->size = sizeof *e;
            v->size = sizeof *v;
        }
        // A failed append takes back the earlier ones, keeping the three arrays equally long. If
        // the vector operations do not fit, both counts drop by one and the records are freed
        // below; after full success, continue skips that release.
        if (ok && g_registry.descriptors.Append(d)) {
            if (g_registry.entryPoints.Append(e)) {
                if (g_registry.vectorOps.Append(v)) continue;
                --g_registry.entryPoints.count;
            }
            --g_registry.descriptors.count;
        }
        // A refused format leaves no gap. If the second of a module's three formats fails and the
        // registry held 4, the other two get indices 4 and 5, so a registry index is not the
        // module's own number.
        FreeRecords(d, e, v);
    }
    g_registry.modules.Append(record);  // room was made above
    return true;
}

void RegisterBuiltInFormats() {
    // BMP first, then the metafile formats: detection ties go to the earlier format.
    for (FormatGetDllInfo info : {BmpGetModuleInfo, MetafileGetModuleInfo}) {
        auto* record = static_cast<FormatModuleInfo*>(MKallocI(sizeof(FormatModuleInfo), 255));
        if (!record) return;
        std::memset(record, 0, sizeof *record);
        record->size = sizeof *record;
        if (!RegisterFormatModule(info, record)) MKfree(record);
    }
}

void ScanFormatPlugins() {
    ScanState state;
    // The folder of this library's own file.
    if (!GetModuleFolderOf(reinterpret_cast<const void*>(&ScanFormatPlugins), state.folder)) return;
    // ScanState gives this plain array no initial value, so it must be emptied before the listing
    // appends to it.
    state.names = {};
    // Plug-ins are optional: a folder that cannot be read leaves the built-in formats, and the
    // names collected before a failure are still loaded.
    (void)EnumerateFolder(state.folder.c_str(), kPluginPattern, CollectPlugin, &state);
    for (uint64_t i = 0; i < state.names.count; ++i) {
        LoadPlugin(state.names.items[i]->c_str());
        state.names.items[i]->~DStringW();
        MKfree(state.names.items[i]);
    }
    state.names.Free();
}

// Format records go before the modules, so no registry entry still points into a library when it
// is unloaded. Each Free also resets its count, so a second call finds nothing to release.
void ReleaseFormatRegistry() {
    for (uint64_t i = 0; i < g_registry.descriptors.count; ++i)
        FreeRecords(g_registry.descriptors.items[i], g_registry.entryPoints.items[i],
                    g_registry.vectorOps.items[i]);
    g_registry.descriptors.Free();
    g_registry.entryPoints.Free();
    g_registry.vectorOps.Free();
    for (uint64_t i = 0; i < g_registry.modules.count; ++i) ReleaseModuleRecord(g_registry.modules.items[i]);
    g_registry.modules.Free();
}

IMG_RESULT DetectFormats(DSIO* stream, DetectedFormats& found) {
    const uint32_t n = FormatCount();
    int32_t last = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(g_registry.descriptors.items[i]->flags & FORMAT_READ)) continue;
        // A detector may leave the stream anywhere, so each one starts from a fresh seek. If the
        // seek fails after a detector answered with a negative status, that earlier status is
        // returned as the more telling one.
        int64_t s = stream->Seek(DSIO_SEEK_SET, 0);
        if (s < 0) return last < 0 ? last : DSIO_STATUS(s);
        uint32_t answer = g_registry.entryPoints.items[i]->Detect(stream);
        last = int32_t(answer);
        // Answers 1 to 3 become lists 0 to 2, so a "likely" answer of 2 goes to list 1. Zero and
        // negative answers, which are large as unsigned numbers, are left out.
        if (answer >= 1 && answer <= 3) found.Add(answer - 1, i);
    }
    return 0;
}

// The format's index comes back as a non-negative result, so callers test for a negative value
// before using it. The stream is left wherever the last attempt stopped, and callers must seek
// before they use it.
IMG_RESULT DetectForEdit(DSIO* stream, uint32_t* id) {
    const uint32_t n = FormatCount();
    for (uint32_t i = 0; i < n; ++i) {
        if (!(g_registry.descriptors.items[i]->flags & FORMAT_READ)) continue;
        const FormatEntryPoints* e = g_registry.entryPoints.items[i];
        if (stream->Seek(DSIO_SEEK_SET, 0) < 0) continue;
        if (e->Detect(stream) != 1) continue;
        // Detect has moved the stream, and the header must be read from the start. A failure here
        // or in the steps below only passes on to the next format.
        if (stream->Seek(DSIO_SEEK_SET, 0) < 0) continue;
        void* instance = nullptr;
        if (e->Open(1, &instance) < 0) continue;
        uint32_t pages = 0;
        IMG_RESULT r = e->ReadHeader(instance, stream, &pages);
        e->Close(instance);
        if (r >= 0 && pages > 0) {
            if (id) *id = g_registry.descriptors.items[i]->id;
            return int32_t(i);
        }
    }
    return IMG_E_UNKNOWN_DATA;
}
