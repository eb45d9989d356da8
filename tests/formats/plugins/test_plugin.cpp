// test_plugin.cpp: format modules that the formats tests load from a folder beside a copy of
// the library. One source, built once per module kind (VLMF_KIND), each kind proving one rule
// of registration; the well-formed kind reads a small multi-page test format.
//
// The test format: "VLMTST" + a letter naming the format + "\0", u32 page count, then per page:
// u32 width, height, pixel format, flags (1: decoding fails, 2: describing fails, 4: describing
// fails fatally), u32 option count, that many {u32 operation, u64 value}, then the rows top-down,
// each padded to 4 bytes. Indexed pages carry the palette entry i = (B i, G 255 - i, R i / 2).
#include <cstring>

#include "vlmplugin.h"

#if defined(_WIN32)
#  define VLMF_EXPORT extern "C" __declspec(dllexport)
#else
#  define VLMF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define KIND_GOOD 1
#define KIND_OLD 2
#define KIND_NONE 3
#define KIND_INIT_FAILS 4
#define KIND_MIXED 5
#define KIND_SKIPPED 6

namespace {

constexpr uint32_t kMaxPages = 64;

struct Page {
    uint32_t width, height, format, flags, optionCount;
    int64_t optionsAt, rowsAt;
};

struct Instance {
    DSIO* stream;
    uint32_t count;
    Page pages[kMaxPages];
};

uint32_t BppOf(uint32_t format) {
    static const uint32_t bpp[] = {0, 1, 8, 8, 16, 24, 32};
    return format >= 1 && format <= 6 ? bpp[format] : 0;
}

uint32_t Pitch(const Page& p) { return uint32_t(((uint64_t(p.width) * BppOf(p.format) + 31) / 32) * 4); }

bool Read(DSIO* s, void* out, uint64_t n) { return s->Read(out, n) == int64_t(n); }

uint32_t DetectLetter(DSIO* s, char letter, uint32_t answer) {
    char magic[8];
    if (!Read(s, magic, 8)) return 0;
    char want[8] = {'V', 'L', 'M', 'T', 'S', 'T', letter, 0};
    return std::memcmp(magic, want, 8) == 0 ? answer : 0;
}

uint32_t DetectA(DSIO* s) { return DetectLetter(s, 'A', 1); }
uint32_t DetectP(DSIO* s) { return DetectLetter(s, 'P', 1); }
uint32_t DetectQLow(DSIO* s) { return DetectLetter(s, 'Q', 3); }
uint32_t DetectQHigh(DSIO* s) { return DetectLetter(s, 'Q', 1); }

IMG_RESULT Open(uint32_t, void** out) {
    auto* inst = static_cast<Instance*>(MKallocI(sizeof(Instance), 255));
    if (!inst) return IMG_E_OUT_OF_MEMORY;
    std::memset(inst, 0, sizeof *inst);
    *out = inst;
    return 0;
}

IMG_RESULT Close(void* inst) {
    MKfree(inst);
    return 0;
}

IMG_RESULT ReadHeader(void* handle, DSIO* s, uint32_t* count) {
    auto* inst = static_cast<Instance*>(handle);
    char magic[8];
    uint32_t n;
    if (!Read(s, magic, 8) || !Read(s, &n, 4) || n > kMaxPages) return IMG_E_BAD_FILE_DATA;
    int64_t at = 12;
    for (uint32_t i = 0; i < n; ++i) {
        Page& p = inst->pages[i];
        uint32_t head[5];
        if (s->RandomRead(head, 20, DSIO_SEEK_SET, at) != 20) return IMG_E_BAD_FILE_DATA;
        p = Page{head[0], head[1], head[2], head[3], head[4], at + 20, 0};
        if (p.optionCount > 16 || p.width > 4096 || p.height > 4096) return IMG_E_BAD_FILE_DATA;
        p.rowsAt = p.optionsAt + 12 * int64_t(p.optionCount);
        at = p.rowsAt + int64_t(Pitch(p)) * p.height;
    }
    inst->stream = s;
    inst->count = n;
    *count = n;
    return 0;
}

uint32_t g_formatId = 0;  // set per registered format below

IMG_RESULT Describe(Instance* inst, uint32_t index, FormatRecord* rec, uint32_t id) {
    if (index >= inst->count) return IMG_E_INDEX_RANGE;
    const Page& p = inst->pages[index];
    if (p.flags & 4) return IMG_MAKE_STATUS(IMG_SEVERITY_ERROR, 77, 13);
    if (p.flags & 2) return IMG_E_BAD_FILE_DATA;
    rec->format = p.format;
    rec->header.biWidth = int32_t(p.width);
    rec->header.biHeight = int32_t(p.height);
    rec->header.biBitCount = uint16_t(BppOf(p.format));
    if (p.format == IMG_PIXFMT_INDEXED1 || p.format == IMG_PIXFMT_INDEXED8) {
        for (uint32_t i = 0; i < 256; ++i) rec->palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
        rec->header.biClrUsed = p.format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
    }
    VlmSetLongParameter(rec->params, IMG_PARAM_FMT, id);
    VlmSetLongParameter(rec->params, IMG_FOURCC('P', 'A', 'G', 'E'), index);
    return 0;
}

IMG_RESULT InfoA(void* h, uint32_t i, DSIO*, FormatRecord* rec) { return Describe(static_cast<Instance*>(h), i, rec, IMG_FOURCC('T', 'S', 'T', 'A')); }
IMG_RESULT InfoP(void* h, uint32_t i, DSIO*, FormatRecord* rec) { return Describe(static_cast<Instance*>(h), i, rec, IMG_FOURCC('T', 'S', 'T', 'P')); }

IMG_RESULT Fill(Instance* inst, uint32_t index, FormatRecord* rec, DecodeOptionList* options, DCallback* cb) {
    const Page& p = inst->pages[index];
    if (p.flags & 1) return IMG_E_BAD_FILE_DATA;
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_INVALID_ARG;
    uint32_t pitch = Pitch(p);
    for (uint32_t y = 0; y < p.height; ++y) {
        DBitsData bits{};
        IMG_RESULT st = 0;
        uint8_t* row = fb->LockRow(y, DLOCK_WRITE, &bits, &st);
        if (!row) return st < 0 ? st : IMG_E_FRAME_ACCESS;
        int64_t got = inst->stream->RandomRead(row, pitch, DSIO_SEEK_SET, p.rowsAt + int64_t(y) * pitch);
        fb->UnlockRow(&bits);
        if (got != int64_t(pitch)) return IMG_E_BAD_FILE_DATA;
        if (cb && !cb->Tick(1)) return IMG_E_CANCELLED;
    }
    for (uint32_t k = 0; k < p.optionCount; ++k) {
        uint8_t entry[12];
        if (inst->stream->RandomRead(entry, 12, DSIO_SEEK_SET, p.optionsAt + 12 * k) != 12) return IMG_E_BAD_FILE_DATA;
        uint32_t op;
        uint64_t value;
        std::memcpy(&op, entry, 4);
        std::memcpy(&value, entry + 4, 8);
        if (!VlmAppendDecodeOption(options, op, value)) return IMG_E_OUT_OF_MEMORY;
    }
    return 0;
}

IMG_RESULT DecodeOne(void* h, uint32_t index, DSIO*, FormatRecord* rec, DecodeOptionList* options, DCallback* cb) {
    auto* inst = static_cast<Instance*>(h);
    if (index >= inst->count) return IMG_E_INDEX_RANGE;
    return Fill(inst, index, rec, options, cb);
}

IMG_RESULT DecodeAll(void* h, uint32_t count, DSIO*, FormatRecord** recs, DecodeOptionList* options, DCallback* cb) {
    auto* inst = static_cast<Instance*>(h);
    if (count != inst->count) return IMG_E_INVALID_ARG;
    for (uint32_t i = 0; i < count; ++i)
        if (IMG_RESULT r = Fill(inst, i, recs[i], &options[i], cb); r < 0) return r;
    return 0;
}

const IMG_WCHAR kName[] = {'T', 'e', 's', 't', 0};
const IMG_WCHAR kExt[] = {'*', '.', 't', 's', 't', 0};
const FormatChoiceNamed kChoices[] = {{1, kName}};
const FormatParameter kDescription[] = {{IMG_FOURCC('P', 'A', 'G', 'E'), 1, IMG_PDESC_NAMED, nullptr, kChoices, kName}};

int32_t FillParams(FormatParameterList* buffer, uint32_t size, uint32_t) {
    return Fill_FormatParameters(buffer, kDescription, 1, size);
}

IMG_RESULT Nothing() { return 0; }
IMG_RESULT PrepareSave(uint32_t, FormatRecord**, FormatRecord**, DecodeOptionList*, uint32_t*) { return 0; }
IMG_RESULT SavePages(void*, DSIO*, FormatRecord**, SaveRowSource*, void**, uint32_t, DCallback*) { return 0; }
IMG_RESULT InsertPages(void*, uint32_t, DSIO*, FormatRecord**, SaveRowSource*, void**, uint32_t, DCallback*) { return 0; }
IMG_RESULT ReleaseVector(FormatRecord*) { return 0; }

void Common(FormatDescriptor* d, uint32_t id) {
    d->id = id;
    d->name = kName;
    d->extensions = kExt;
    d->defaultImageType = 1;
    d->FillParameters = FillParams;
}

void Readable(FormatEntryPoints* e, uint32_t (*detect)(DSIO*)) {
    e->Detect = detect;
    e->Open = Open;
    e->Close = Close;
    e->ReadHeader = ReadHeader;
}

IMG_RESULT GetFormatInfo(uint32_t index, FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps* v) {
#if VLMF_KIND == KIND_GOOD
    switch (index) {
        case 0:  // decodes every page in one pass
            Common(d, IMG_FOURCC('T', 'S', 'T', 'A'));
            Readable(e, DetectA);
            e->GetPageInfo = InfoA;
            e->DecodeAllPages = DecodeAll;
            return 0;
        case 1:  // decodes page by page
            Common(d, IMG_FOURCC('T', 'S', 'T', 'P'));
            Readable(e, DetectP);
            e->GetPageInfo = InfoP;
            e->DecodePage = DecodeOne;
            return 0;
        default:
            return IMG_E_INDEX_RANGE;
    }
#elif VLMF_KIND == KIND_MIXED
    switch (index) {
        case 0:  // writes only, with an image type no save description allows: refused
            Common(d, IMG_FOURCC('M', 'X', '0', ' '));
            d->defaultImageType = 25;
            e->PrepareSave = PrepareSave;
            e->SavePages = SavePages;
            return 0;
        case 1:  // the same for a vector format: writable; the module's own bits are weighed
            Common(d, IMG_FOURCC('M', 'X', '1', ' '));
            d->defaultImageType = 0x8000;
            d->flags = 0x700001;
            e->Open = Open;
            e->Close = Close;
            e->PrepareSave = PrepareSave;
            e->SavePages = SavePages;
            return 0;
        case 2:  // readable with InsertPages but no PrepareSave: multi-page, not writable
            Common(d, IMG_FOURCC('M', 'X', '2', ' '));
            Readable(e, DetectP);
            e->GetPageInfo = InfoP;
            e->DecodePage = DecodeOne;
            e->InsertPages = InsertPages;
            return 0;
        case 3:  // one vector slot without its partner: refused
            Common(d, IMG_FOURCC('M', 'X', '3', ' '));
            Readable(e, DetectP);
            e->GetPageInfo = InfoP;
            e->DecodePage = DecodeOne;
            v->ReleaseVector = ReleaseVector;
            return 0;
        case 4:  // only possibly sure of 'Q' files...
            Common(d, IMG_FOURCC('Q', 'L', 'O', 'W'));
            Readable(e, DetectQLow);
            e->GetPageInfo = InfoP;
            e->DecodePage = DecodeOne;
            return 0;
        case 5:  // ...while this later format is sure of them, so it is asked first
            Common(d, IMG_FOURCC('Q', 'H', 'I', 'G'));
            Readable(e, DetectQHigh);
            e->GetPageInfo = InfoP;
            e->DecodePage = DecodeOne;
            return 0;
        case 6:  // its information fails: left out, the others stay
            return IMG_E_NOT_SUPPORTED;
        default:
            return IMG_E_INDEX_RANGE;
    }
#else
    if (index != 0) return IMG_E_INDEX_RANGE;
    Common(d, IMG_FOURCC('B', 'A', 'D', '0' + VLMF_KIND));
    Readable(e, DetectP);
    e->GetPageInfo = InfoP;
    e->DecodePage = DecodeOne;
    return 0;
#endif
}

IMG_RESULT InitFails(FormatModuleInfo*) { return IMG_E_NOT_SUPPORTED; }
IMG_RESULT InitOk(FormatModuleInfo*) { return 0; }

}  // namespace

VLMF_EXPORT IMG_RESULT fmt_GetDllInfo(FormatModuleInfo* info) {
    info->version = VLMF_KIND == KIND_OLD ? 0x30000u : 0x30001u;
    info->formatCount = VLMF_KIND == KIND_NONE ? 0 : VLMF_KIND == KIND_MIXED ? 7 : VLMF_KIND == KIND_GOOD ? 2 : 1;
    info->Init = VLMF_KIND == KIND_INIT_FAILS ? InitFails : InitOk;
    info->GetFormatInfo = GetFormatInfo;
    (void)Nothing;
    (void)g_formatId;
    return 0;
}
