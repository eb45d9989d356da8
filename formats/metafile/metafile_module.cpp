// metafile_module.cpp: the metafile formats' module record, descriptors and entry points. A
// metafile is one vector page; its file is read whole and checked before the platform makes
// the page (metafile_platform.h).
#include "formats/metafile/metafile_module.h"

#include <cstring>

#include "core/guards.h"
#include "formats/metafile/metafile_platform.h"

#ifdef _WIN32
#  define W(s) L##s
#else
#  define W(s) u##s
#endif

namespace {

// Indexed both by the numeric value of MetafileKind (Wmf 0, Apm 1, Emf 2) and by the format index
// in GetFormatInfo, so the order here, in the enum and in the name tables has to stay the same.
constexpr uint32_t kIds[] = {0x574D4620u, 0x414D4620u, 0x454D4620u};  // 'WMF ', 'AMF ', 'EMF '
constexpr uint32_t kDescriptionId = 0x54583032u;                        // 'TX02'
constexpr uint32_t kVectorImageType = 32768;
const IMG_WCHAR kEmpty[] = W("");

const FormatParameter kEmfOpenDescription[] = {
    {kDescriptionId, 0, IMG_PDESC_TEXT, nullptr, nullptr, W("Description")},
};

// Formats without parameters: a buffer that can hold the count gets 0 entries.
int32_t FillNone(FormatParameterList* buffer, uint32_t size, uint32_t) {
    // A null buffer, or one too small for the count, is left untouched, and the call still
    // succeeds.
    if (buffer && size >= sizeof buffer->count) buffer->count = 0;
    return 0;
}
// Only list 1 of the enhanced format has an entry, the description; any other value of which takes
// the empty-list path.
int32_t FillEmf(FormatParameterList* buffer, uint32_t size, uint32_t which) {
    if (which != 1) return FillNone(buffer, size, which);
    return Fill_FormatParameters(buffer, kEmfOpenDescription, 1, size);
}

// The codec instance is a placeholder: the metafile lives in its page.
IMG_RESULT Open(uint32_t, void** instance) {
    if (!instance) return IMG_E_XMF_INVALID_ARG;
    *instance = MKallocI(1, 255);
    return *instance ? 0 : IMG_E_XMF_OUT_OF_MEMORY;
}
IMG_RESULT Close(void* instance) {
    MKfree(instance);
    return 0;
}
IMG_RESULT ReadHeader(void*, DSIO*, uint32_t* pageCount) {
    if (pageCount) *pageCount = 1;
    return 0;
}
// Succeeds without producing pixels, because GetPageInfo has already built the vector page.
IMG_RESULT DecodePage(void*, uint32_t, DSIO*, FormatRecord*, DecodeOptionList*, DCallback*) { return 0; }

// Reads at most the header bytes of one kind and lets Classify judge them. A short read is no
// error here: Classify gets the real count and answers 4 when it is too small. A failed read
// returns the stream's status in place of a detection answer.
template <MetafileKind Kind, uint32_t Bytes, uint32_t (*Classify)(const uint8_t*, size_t)>
uint32_t Detect(DSIO* stream) {
    uint8_t head[Bytes];
    const int64_t n = stream->Read(head, Bytes);
    if (n < 0) return uint32_t(DSIO_STATUS(n));
    return Classify(head, size_t(n));
}

// The description's parts (application, then picture, each ended by a null) joined by a space;
// trailing nulls dropped.
IMG_RESULT SetDescription(const MetafileInfo& info, const uint8_t* data, PageParameterList* params) {
    // ParseMetafile has already checked that offset and count lie inside the EMF header, so unit()
    // does no range check. It builds each unit from two bytes, low byte first, so neither
    // alignment nor host byte order matters. Example: "App", null, "Pic", null, null is 9 units;
    // the loop cuts count to 7, the inner null becomes a space, and 8 units are allocated for "App
    // Pic" and its end null.
    if (!info.descriptionCount) return 0;
    uint32_t count = info.descriptionCount;
    auto unit = [&](uint32_t i) {
        const uint8_t* p = data + info.descriptionOffset + 2 * size_t(i);
        return IMG_WCHAR(p[0] | p[1] << 8);
    };
    while (count && unit(count - 1) == 0) --count;
    auto* text = static_cast<IMG_WCHAR*>(MKallocI((size_t(count) + 1) * sizeof(IMG_WCHAR), 255));
    if (!text) return IMG_E_XMF_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < count; ++i) text[i] = unit(i) ? unit(i) : IMG_WCHAR(' ');
    text[count] = 0;
    IMG_RESULT r = SetStringParameter(params, kDescriptionId, text);
    MKfree(text);
    return r;
}

// Takes everything from the stream's current position to its end as the metafile, so the caller
// must have placed the stream at its start. Parsing comes before any change to rec, and the page
// is made only after the parameters are set, so the earlier failures have no page to drop.
template <MetafileKind Kind>
IMG_RESULT GetPageInfo(void*, uint32_t page, DSIO* stream, FormatRecord* rec) {
    if (!rec || !stream) return IMG_E_XMF_INVALID_ARG;
    if (page != 0) return IMG_E_XMF_INDEX_RANGE;
    const int64_t at = stream->GetCurPos();
    if (at < 0) return DSIO_STATUS(at);
    const int64_t end = stream->GetDataSize();
    if (end < 0) return DSIO_STATUS(end);
    // The system's metafile calls take 32-bit sizes.
    if (end <= at || uint64_t(end - at) > UINT32_MAX) return IMG_E_XMF_UNKNOWN_DATA;
    const size_t size = size_t(end - at);
    TempBuffer data(size);
    if (!data) return IMG_E_XMF_OUT_OF_MEMORY;
    const int64_t got = stream->Read(data.get(), size);
    if (got < 0) return DSIO_STATUS(got);
    MetafileInfo info;
    // Only the bytes really read are passed on; if the read came up short, a file whose declared
    // size exceeds them is rejected.
    if (IMG_RESULT r = ParseMetafile(Kind, data.get(), size_t(got), &info); r < 0) return r;
    IMG_RESULT r = SetLongParameter(rec->params, IMG_PARAM_FMT, kIds[uint32_t(Kind)]);
    if (r >= 0) r = SetLongParameter(rec->params, IMG_PARAM_ITYP, kVectorImageType);
    if (r >= 0 && Kind == MetafileKind::Emf) r = SetDescription(info, data.get(), rec->params);
    if (r < 0) return r;
    if (r = MakeMetafilePage(info, data.get(), size_t(got), rec); r < 0) return r;
    // The size the page is rendered at when it is converted or saved unscaled.
    if (r = VlmCheckPageAllowance(rec->Width(), rec->Height(), 32, -1, VLM_DATA_COMPRESSED); r < 0) {
        // The page already exists at this point, unlike in the failures above, so it has to be
        // released before the error is returned.
        DropMetafilePage(rec);
        return r;
    }
    rec->format = IMG_PIXFMT_VECTOR;
    rec->header.biPlanes = 1;
    rec->header.biBitCount = 0;
    rec->header.biClrUsed = 0;
    return 0;
}

void FillEntryPoints(uint32_t index, FormatEntryPoints* e) {
    e->Open = Open;
    e->Close = Close;
    e->ReadHeader = ReadHeader;
    e->DecodePage = DecodePage;
    switch (index) {
        case 0:
            e->Detect = Detect<MetafileKind::Wmf, kWmfHeaderBytes, DetectWmfBytes>;
            e->GetPageInfo = GetPageInfo<MetafileKind::Wmf>;
            break;
        case 1:
            e->Detect = Detect<MetafileKind::Apm, kApmHeaderBytes, DetectApmBytes>;
            e->GetPageInfo = GetPageInfo<MetafileKind::Apm>;
            break;
        // Stands for index 2, since GetFormatInfo turns away anything higher before calling this.
        default:
            e->Detect = Detect<MetafileKind::Emf, kEmfHeaderBytes, DetectEmfBytes>;
            e->GetPageInfo = GetPageInfo<MetafileKind::Emf>;
            break;
    }
}

IMG_RESULT NoWork(FormatModuleInfo*) { return 0; }

// Each of d, e and v may be null, and only the records supplied are filled.
IMG_RESULT GetFormatInfo(uint32_t index, FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps* v) {
    if (index > 2) return IMG_E_XMF_UNSUPPORTED_VERSION;
    static const IMG_WCHAR* const kNames[] = {W("Standard Windows metafile"), W("Placeable Aldus metafile"),
                                              W("Enhanced Windows metafile")};
    static const IMG_WCHAR* const kExtensions[] = {W("*.wmf"), W("*.apm"), W("*.emf")};
    static const IMG_WCHAR* const kDescriptions[] = {W("WMF files"), W("AMF files"), W("EMF files")};
    if (d) {
        d->id = kIds[index];
        d->name = kNames[index];
        d->extensions = kExtensions[index];
        d->description = kDescriptions[index];
        d->mimeType = W("image/x-wmf");
        d->FillParameters = index == 2 ? FillEmf : FillNone;
    }
    if (e) FillEntryPoints(index, e);
    if (v) {
        const VectorPageOps& ops = MetafileVectorOps();
        // Copies the smaller of the two sizes, so the caller must set v->size beforehand: a record
        // shorter than ops gets only the leading part, and a longer one keeps its tail unchanged.
        std::memcpy(static_cast<void*>(v), &ops, v->size < ops.size ? v->size : ops.size);
    }
    return 0;
}

}  // namespace

IMG_RESULT MetafileGetModuleInfo(FormatModuleInfo* info) {
    // The caller sets size before the call; a larger record is accepted, and only the fields below
    // are written.
    if (!info || info->size < sizeof(FormatModuleInfo)) return IMG_E_XMF_INVALID_ARG;
    info->version = VLM_PLUGIN_VERSION;
    // Tied to the index limit in GetFormatInfo and to the length of its tables and kIds; a further
    // format needs all of them extended together.
    info->formatCount = 3;
    info->reserved1 = kEmpty;
    info->reserved2 = 0;
    info->Init = NoWork;
    info->Term = NoWork;
    info->GetFormatInfo = GetFormatInfo;
    return 0;
}
