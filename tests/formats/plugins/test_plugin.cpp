// test_plugin.cpp: format modules that the formats tests load from a folder beside a copy of
// the library. One source, built once per module kind (VLMF_KIND), each kind proving one rule
// of registration; the well-formed kind reads a small multi-page test format.
//
// The test format: "VLMTST" + a letter naming the format + "\0", u32 page count, then per page:
// u32 width, height, pixel format, flags (1: decoding fails, 2: describing fails, 4: describing
// fails fatally), u32 option count, that many {u32 operation, u64 value}, then the rows top-down,
// each padded to 4 bytes. Format 'TSTA' also writes the format, inserts pages into a file, and
// deletes and moves them. Indexed pages carry the palette entry i = (B i, G 255 - i, R i / 2).
#include <cstring>
#include <initializer_list>

#include "vlmplugin.h"

#if defined(_WIN32)
// C linkage keeps the exported name unmangled, so that it can be looked up as plain
// fmt_GetDllInfo.
#  define VLMF_EXPORT extern "C" __declspec(dllexport)
#else
#  define VLMF_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The kinds are macros because #if compares them: the preprocessor would read enumerators as 0 and
// take them all for equal.
#define KIND_GOOD 1
#define KIND_OLD 2
#define KIND_NONE 3
#define KIND_INIT_FAILS 4
#define KIND_MIXED 5
// No test below names this kind, so it takes the #else branch of GetFormatInfo and offers one
// complete format.
#define KIND_SKIPPED 6

namespace {

// This sizes the page table and the order arrays. ReadHeader refuses a file with more pages, and
// WriteInsert refuses to grow one beyond it.
constexpr uint32_t kMaxPages = 64;

// The first five fields are the page's 20-byte header as stored. The two offsets are computed by
// ReadHeader and count from the start of the file.
struct Page {
    uint32_t width, height, format, flags, optionCount;
    int64_t optionsAt, rowsAt;
};

// ReadHeader fills this in. The stream is borrowed: Fill reads the rows through it later, so it
// must stay open until decoding is over, and Close frees the instance alone.
struct Instance {
    DSIO* stream;
    uint32_t count;
    Page pages[kMaxPages];
};

// A format outside 1 to 6 gives 0, which makes its pitch 0 as well, so such a page takes up no row
// bytes in the file.
uint32_t BppOf(uint32_t format) {
    static const uint32_t bpp[] = {0, 1, 8, 8, 16, 24, 32};
    return format >= 1 && format <= 6 ? bpp[format] : 0;
}

// Rows are rounded up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
// units, 12 bytes. The product is formed in 64 bits so that a large width cannot wrap.
uint32_t Pitch(const Page& p) { return uint32_t(((uint64_t(p.width) * BppOf(p.format) + 31) / 32) * 4); }

// A short read counts as a failure, just like a negative status.
bool Read(DSIO* s, void* out, uint64_t n) { return s->Read(out, n) == int64_t(n); }

// The 8 bytes are read from the stream's current position, and the closing zero is compared too. A
// file that is too short gets the same 0 as one with another letter.
uint32_t DetectLetter(DSIO* s, char letter, uint32_t answer) {
    char magic[8];
    if (!Read(s, magic, 8)) return 0;
    char want[8] = {'V', 'L', 'M', 'T', 'S', 'T', letter, 0};
    return std::memcmp(magic, want, 8) == 0 ? answer : 0;
}

uint32_t DetectA(DSIO* s) { return DetectLetter(s, 'A', 1); }
uint32_t DetectP(DSIO* s) { return DetectLetter(s, 'P', 1); }
// The two 'Q' detectors accept the same files and differ in their certainty alone, 3 against 1,
// which is what cases 4 and 5 of the mixed kind turn on.
uint32_t DetectQLow(DSIO* s) { return DetectLetter(s, 'Q', 3); }
uint32_t DetectQHigh(DSIO* s) { return DetectLetter(s, 'Q', 1); }

IMG_RESULT Open(uint32_t, void** out) {
    auto* inst = static_cast<Instance*>(MKallocI(sizeof(Instance), 255));
    if (!inst) return IMG_E_OUT_OF_MEMORY;
    // With a count of 0, every page index is refused until ReadHeader has succeeded.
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
    // Pages start after 8 bytes of magic and 4 of count. A 3 x 2 page of 24 bits with one option
    // has its header at 12, its option at 32 and its rows at 44, so the next page starts at 44 + 2
    // * 12 = 68.
    int64_t at = 12;
    for (uint32_t i = 0; i < n; ++i) {
        Page& p = inst->pages[i];
        uint32_t head[5];
        if (s->RandomRead(head, 20, DSIO_SEEK_SET, at) != 20) return IMG_E_BAD_FILE_DATA;
        p = Page{head[0], head[1], head[2], head[3], head[4], at + 20, 0};
        // The limits are checked before the offsets are derived. Rows then take at most 4096 *
        // 16384 bytes a page, so the 64-bit offset cannot overflow. Rows cut off at the end of the
        // file are not noticed here but when they are read.
        if (p.optionCount > 16 || p.width > 4096 || p.height > 4096) return IMG_E_BAD_FILE_DATA;
        p.rowsAt = p.optionsAt + 12 * int64_t(p.optionCount);
        at = p.rowsAt + int64_t(Pitch(p)) * p.height;
    }
    // The instance is updated after the last page header has been read, so a failure in the loop
    // leaves a fresh instance with no reachable page.
    inst->stream = s;
    inst->count = n;
    *count = n;
    return 0;
}

uint32_t g_formatId = 0;  // set per registered format below

IMG_RESULT Describe(Instance* inst, uint32_t index, FormatRecord* rec, uint32_t id) {
    if (index >= inst->count) return IMG_E_INDEX_RANGE;
    const Page& p = inst->pages[index];
    // This is tested before flag 2, so a page with both flags reports this status.
    if (p.flags & 4) return IMG_MAKE_STATUS(IMG_SEVERITY_ERROR, 77, 13);
    if (p.flags & 2) return IMG_E_BAD_FILE_DATA;
    rec->format = p.format;
    rec->header.biWidth = int32_t(p.width);
    rec->header.biHeight = int32_t(p.height);
    rec->header.biBitCount = uint16_t(BppOf(p.format));
    if (p.format == IMG_PIXFMT_INDEXED1 || p.format == IMG_PIXFMT_INDEXED8) {
        // All 256 entries are filled for both indexed formats, and biClrUsed tells how many count.
        // The initialiser runs blue, green, red: entry 10 is blue 10, green 245, red 5.
        for (uint32_t i = 0; i < 256; ++i) rec->palette[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
        rec->header.biClrUsed = p.format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
    }
    // The format id and the page index travel with the page as parameters, which shows afterwards
    // who described it and as which page.
    if (!VlmSetLongParameter(rec->params, IMG_PARAM_FMT, id) ||
        !VlmSetLongParameter(rec->params, IMG_FOURCC('P', 'A', 'G', 'E'), index))
        return IMG_E_OUT_OF_MEMORY;
    return 0;
}

// The entry point is not told which format it serves, so each format has a wrapper that supplies
// its own id.
IMG_RESULT InfoA(void* h, uint32_t i, DSIO*, FormatRecord* rec) { return Describe(static_cast<Instance*>(h), i, rec, IMG_FOURCC('T', 'S', 'T', 'A')); }
IMG_RESULT InfoP(void* h, uint32_t i, DSIO*, FormatRecord* rec) { return Describe(static_cast<Instance*>(h), i, rec, IMG_FOURCC('T', 'S', 'T', 'P')); }

// The index is not checked here: DecodeOne compares it with the count, and DecodeAll insists on
// exactly the instance's count. Rows come first, then the options, then the warning, so a page
// whose rows fail adds no options.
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
        // The read writes a full pitch, padding included, so the locked row must have that much
        // room.
        int64_t got = inst->stream->RandomRead(row, pitch, DSIO_SEEK_SET, p.rowsAt + int64_t(y) * pitch);
        // The row is unlocked before the read is judged, so neither a short read nor a
        // cancellation leaves it locked.
        if (IMG_RESULT u = fb->UnlockRow(&bits); u < 0) return u;
        if (got != int64_t(pitch)) return IMG_E_BAD_FILE_DATA;
        if (cb && !cb->Tick(1)) return IMG_E_CANCELLED;
    }
    for (uint32_t k = 0; k < p.optionCount; ++k) {
        // A struct of a 32-bit and a 64-bit field would usually be padded to 16 bytes, so the 12
        // stored bytes are read raw and the unaligned value at offset 4 is copied out.
        uint8_t entry[12];
        if (inst->stream->RandomRead(entry, 12, DSIO_SEEK_SET, p.optionsAt + 12 * k) != 12) return IMG_E_BAD_FILE_DATA;
        uint32_t op;
        uint64_t value;
        std::memcpy(&op, entry, 4);
        std::memcpy(&value, entry + 4, 8);
        if (!VlmAppendDecodeOption(options, op, value)) return IMG_E_OUT_OF_MEMORY;
    }
    // Flag 8: the page's data was incomplete (its last row, say), reported as every format does.
    if (p.flags & 8) {
        if (!VlmSetLongParameter(rec->params, IMG_PARAM_MISSING_ROWS, 1)) return IMG_E_OUT_OF_MEMORY;
        // The rows and options are already in place at this point, so the result is a warning, and
        // DecodeAll carries on with the next page.
        return IMG_W_INCOMPLETE_DATA;
    }
    return 0;
}

// The stream argument is ignored: the rows come from the stream that ReadHeader stored.
IMG_RESULT DecodeOne(void* h, uint32_t index, DSIO*, FormatRecord* rec, DecodeOptionList* options, DCallback* cb) {
    auto* inst = static_cast<Instance*>(h);
    if (index >= inst->count) return IMG_E_INDEX_RANGE;
    return Fill(inst, index, rec, options, cb);
}

// The records and option lists run parallel to the pages in the file. An error ends the pass at
// once, while the first warning is kept and returned after the last page: with page 1 of three
// incomplete, page 2 is still filled.
IMG_RESULT DecodeAll(void* h, uint32_t count, DSIO*, FormatRecord** recs, DecodeOptionList* options, DCallback* cb) {
    auto* inst = static_cast<Instance*>(h);
    if (count != inst->count) return IMG_E_INVALID_ARG;
    IMG_RESULT warning = 0;
    for (uint32_t i = 0; i < count; ++i) {
        IMG_RESULT r = Fill(inst, i, recs[i], &options[i], cb);
        if (r < 0) return r;
        if (r > 0 && !warning) warning = r;
    }
    return warning;
}

// The texts are spelt out by character because IMG_WCHAR differs by platform, and neither an L nor
// a u literal would suit both.
const IMG_WCHAR kName[] = {'T', 'e', 's', 't', 0};
const IMG_WCHAR kExt[] = {'*', '.', 't', 's', 't', 0};
const FormatChoiceNamed kChoices[] = {{1, kName}};
const FormatParameter kDescription[] = {{IMG_FOURCC('P', 'A', 'G', 'E'), 1, IMG_PDESC_NAMED, nullptr, kChoices, kName}};

int32_t FillParams(FormatParameterList* buffer, uint32_t size, uint32_t) {
    // The 1 is the number of entries in kDescription and has to follow that array.
    return Fill_FormatParameters(buffer, kDescription, 1, size);
}

IMG_RESULT Nothing() { return 0; }
// These three stubs do no work. They fill the save slots of the mixed kind, whose formats are
// judged by which slots are set.
IMG_RESULT PrepareSave(uint32_t, FormatRecord**, FormatRecord**, DecodeOptionList*, uint32_t*) { return 0; }
IMG_RESULT SavePages(void*, DSIO*, FormatRecord**, SaveRowSource*, void**, uint32_t, DCallback*) { return 0; }
IMG_RESULT InsertPages(void*, uint32_t, DSIO*, FormatRecord**, SaveRowSource*, void**, uint32_t, DCallback*) { return 0; }

// ---- writing the test format (format 'TSTA'): every page in its own pixel format. A page's
// 'WHOL' parameter asks for the whole converted page, stored bottom-up (option 8); 'STOP' leaves
// that page and the later ones out; 'GRAY' stores it as 8-bit gray.

constexpr uint32_t kWhole = IMG_FOURCC('W', 'H', 'O', 'L');
constexpr uint32_t kStop = IMG_FOURCC('S', 'T', 'O', 'P');
constexpr uint32_t kGrayParam = IMG_FOURCC('G', 'R', 'A', 'Y');

// A null list, an absent id and an entry of another type all give 0, so a parameter stored as 0
// reads the same as none.
uint32_t LongOf(const PageParameterList* list, uint32_t id) {
    for (uint64_t i = 0; list && i < list->count; ++i)
        if (list->entries[i].id == id && list->entries[i].type == IMG_PARAMTYPE_LONG) return list->entries[i].value.u32;
    return 0;
}

IMG_RESULT WritePrepare(uint32_t count, FormatRecord**, FormatRecord** targets, DecodeOptionList* options,
                        uint32_t* requests) {
    for (uint32_t i = 0; i < count; ++i) {
        FormatRecord* t = targets[i];
        if (LongOf(t->params, kStop)) {
            // The request slot carries the stop mark. The break leaves the targets and requests of
            // later pages untouched, while the pages before it stay prepared.
            requests[i] = uint32_t(IMG_W_PAGES_NOT_SAVED);
            break;
        }
        if (t->format == IMG_PIXFMT_VECTOR) t->format = IMG_PIXFMT_BGR24;
        if (LongOf(t->params, kGrayParam)) t->format = IMG_PIXFMT_GRAY8;
        // The depth is taken after both format changes, so a vector page that also carries 'GRAY'
        // ends as 8 bits, not 24.
        t->header.biBitCount = uint16_t(BppOf(t->format));
        requests[i] = 0;
        if (LongOf(t->params, kWhole)) {
            // The request and the option belong together: EncodePages expects such a page without
            // a row source, its rows in the target's frame buffer, last row first.
            requests[i] = 0x203FFFFu;
            if (!VlmAppendDecodeOption(&options[i], 8, 0)) return IMG_E_OUT_OF_MEMORY;
        }
    }
    return 0;
}

// A growing block of bytes from the run-time allocator.
struct Blob {
    // The destructor frees the block, so early returns need no clean-up. Pass a Blob by reference,
    // since a copy would free the same block again.
    uint8_t* data = nullptr;
    uint64_t size = 0, capacity = 0;
    ~Blob() { MKfree(data); }
    bool Put(const void* bytes, uint64_t n) {
        if (size + n > capacity) {
            // Capacity becomes twice the size needed: the 8 bytes of magic reserve 16, so the page
            // count after them fits without another allocation.
            uint64_t grown = (size + n) * 2;
            void* block = MKreallocI(data, size_t(grown), 0);
            // The result is checked before data is replaced, so after a failure the old block is
            // still owned and gets freed.
            if (!block) return false;
            data = static_cast<uint8_t*>(block);
            capacity = grown;
        }
        std::memcpy(data + size, bytes, size_t(n));
        size += n;
        return true;
    }
    // The value goes out in the machine's own byte order, matching ReadHeader, which reads
    // straight into uint32_t.
    bool Put32(uint32_t v) { return Put(&v, 4); }
};

// The new pages as page blocks of the file.
IMG_RESULT EncodePages(Blob& out, FormatRecord** targets, SaveRowSource* sources, void** contexts, uint32_t count,
                       DCallback* progress) {
    for (uint32_t i = 0; i < count; ++i) {
        const FormatRecord* t = targets[i];
        Page p{t->Width(), t->Height(), t->format, 0, 0, 0, 0};
        const uint32_t pitch = Pitch(p);
        // Flags and option count are stored as 0, so a saved page reads back without forced
        // failures or decode options.
        for (uint32_t v : {p.width, p.height, p.format, 0u, 0u})
            if (!out.Put32(v)) return IMG_E_OUT_OF_MEMORY;
        uint8_t* row = static_cast<uint8_t*>(MKallocI(pitch + 4, 255));
        if (!row) return IMG_E_OUT_OF_MEMORY;
        IMG_RESULT r = 0;
        if (progress) progress->Start(p.height, 1);
        for (uint32_t y = 0; y < p.height && r >= 0; ++y) {
            // Clearing the buffer for each row makes padding bytes that a source leaves alone come
            // out as zeros, not as remains of the row before.
            std::memset(row, 0, pitch + 4);
            if (sources[i]) {
                // A source is called once for each row, from the top down, and keeps its place
                // through its context.
                r = sources[i](row, contexts[i]);
            } else {  // the whole page, stored bottom-up as asked
                DBitsData bits{};
                // The stored order is reversed: for a height of 10, y = 0 locks row 9 and y = 9
                // locks row 0.
                uint8_t* at = t->frameBuffer->LockRow(p.height - 1 - y, DLOCK_READ, &bits, &r);
                if (at) {
                    std::memcpy(row, at, pitch);
                    r = t->frameBuffer->UnlockRow(&bits);
                } else if (r >= 0) {
                    // A null row without an error status has to become an error, or a blank row
                    // would be written in its place.
                    r = IMG_E_FRAME_ACCESS;
                }
            }
            if (r >= 0 && !out.Put(row, pitch)) r = IMG_E_OUT_OF_MEMORY;
            if (r >= 0 && progress && !progress->Tick(1)) r = IMG_E_CANCELLED;
        }
        // Each step in the loop is skipped once r is negative, so the first error survives and
        // both paths pass through here, where progress is finished and the row freed.
        if (progress) progress->Finish();
        MKfree(row);
        if (r < 0) return r;
    }
    return 0;
}

IMG_RESULT Replace(DSIO* s, const Blob& file) {
    if (s->Seek(DSIO_SEEK_SET, 0) < 0) return IMG_E_BAD_FILE_DATA;
    int64_t w = s->Write(file.data, file.size);
    if (w < 0) return DSIO_STATUS(w);
    // The new file may be shorter than the old one, as after WriteDelete, and without this the old
    // tail would remain behind it.
    int64_t c = s->SetNewSize(int64_t(file.size));
    return c < 0 ? DSIO_STATUS(c) : 0;
}

IMG_RESULT WriteSave(void*, DSIO* s, FormatRecord** targets, SaveRowSource* sources, void** contexts, uint32_t count,
                     DCallback* progress) {
    Blob file;
    const char magic[8] = {'V', 'L', 'M', 'T', 'S', 'T', 'A', 0};
    if (!file.Put(magic, 8) || !file.Put32(count)) return IMG_E_OUT_OF_MEMORY;
    if (IMG_RESULT r = EncodePages(file, targets, sources, contexts, count, progress); r < 0) return r;
    // The file is complete in memory before this single write, so a failed or cancelled encoding
    // leaves the stream untouched.
    int64_t w = s->Write(file.data, file.size);
    return w < 0 ? DSIO_STATUS(w) : 0;
}

// The file's page blocks, read whole: where each starts and ends.
struct Existing {
    Blob bytes;
    uint32_t count = 0;
    uint64_t begin[kMaxPages], end[kMaxPages];
};

IMG_RESULT ReadExisting(Instance* inst, DSIO* s, Existing* e) {
    uint32_t n = 0;
    // ReadHeader reads the magic from the current position, so the stream must stand at the start
    // of the file. It also refreshes the instance's page table, which the loop below relies on.
    if (IMG_RESULT r = ReadHeader(inst, s, &n); r < 0) return r;
    int64_t size = s->GetDataSize();
    if (size < 0) return DSIO_STATUS(size);
    uint8_t* block = static_cast<uint8_t*>(MKallocI(size_t(size) + 1, 255));
    if (!block) return IMG_E_OUT_OF_MEMORY;
    // The block is handed to the Blob before the read, so the error returns below free it.
    e->bytes.data = block;
    e->bytes.size = e->bytes.capacity = uint64_t(size);
    if (s->RandomRead(block, uint64_t(size), DSIO_SEEK_SET, 0) != size) return IMG_E_BAD_FILE_DATA;
    e->count = n;
    for (uint32_t i = 0; i < n; ++i) {
        // The options start 20 bytes into a block, so this steps back to the page header. Blocks
        // are later copied as they are, with their flags and options.
        e->begin[i] = uint64_t(inst->pages[i].optionsAt - 20);
        e->end[i] = uint64_t(inst->pages[i].rowsAt) + uint64_t(Pitch(inst->pages[i])) * inst->pages[i].height;
        // ReadHeader does not check that the rows are present; this does, so that Rebuild never
        // copies beyond the bytes that were read.
        if (e->end[i] > uint64_t(size)) return IMG_E_BAD_FILE_DATA;
    }
    return 0;
}

// A new file from blocks given in order: from the old file (index below the old count) or the
// new pages' blob (old count and up).
IMG_RESULT Rebuild(DSIO* s, const Existing& e, const Blob* added, const uint64_t* addedAt, const uint32_t* order,
                   uint32_t total) {
    Blob file;
    const char magic[8] = {'V', 'L', 'M', 'T', 'S', 'T', 'A', 0};
    if (!file.Put(magic, 8) || !file.Put32(total)) return IMG_E_OUT_OF_MEMORY;
    for (uint32_t k = 0; k < total; ++k) {
        // With 3 old pages, an order entry of 4 means new block 1, from addedAt[1] to addedAt[2].
        // WriteDelete and WriteMove list old pages alone, so they may pass null for the new ones.
        uint32_t i = order[k];
        bool ok = i < e.count ? file.Put(e.bytes.data + e.begin[i], e.end[i] - e.begin[i])
                              : file.Put(added->data + addedAt[i - e.count], addedAt[i - e.count + 1] - addedAt[i - e.count]);
        if (!ok) return IMG_E_OUT_OF_MEMORY;
    }
    return Replace(s, file);
}

IMG_RESULT WriteInsert(void* h, uint32_t position, DSIO* s, FormatRecord** targets, SaveRowSource* sources,
                       void** contexts, uint32_t count, DCallback* progress) {
    Existing e;
    if (IMG_RESULT r = ReadExisting(static_cast<Instance*>(h), s, &e); r < 0) return r;
    // The sum is formed in 64 bits so that a huge count cannot wrap past the limit that the arrays
    // below depend on.
    if (uint64_t(e.count) + count > kMaxPages) return IMG_E_NOT_SUPPORTED;
    Blob added;
    // One entry more than there are pages, because each block's end is the next one's start and
    // the last block needs an end too.
    uint64_t at[kMaxPages + 1] = {};
    for (uint32_t i = 0; i < count; ++i) {
        at[i] = added.size;
        if (IMG_RESULT r = EncodePages(added, targets + i, sources + i, contexts + i, 1, progress); r < 0) return r;
    }
    at[count] = added.size;
    // A position beyond the last page appends.
    if (position > e.count) position = e.count;
    uint32_t order[kMaxPages];
    uint32_t k = 0;
    // Inserting 2 pages at position 1 of a 3-page file gives the order 0, 3, 4, 1, 2.
    for (uint32_t i = 0; i < position; ++i) order[k++] = i;
    for (uint32_t i = 0; i < count; ++i) order[k++] = e.count + i;
    for (uint32_t i = position; i < e.count; ++i) order[k++] = i;
    return Rebuild(s, e, &added, at, order, k);
}

// Pages first .. first + count - 1 leave the file; at least one page must stay.
IMG_RESULT WriteDelete(void* h, uint32_t first, uint32_t count, DSIO* s, DCallback*) {
    Existing e;
    if (IMG_RESULT r = ReadExisting(static_cast<Instance*>(h), s, &e); r < 0) return r;
    // The order of the tests matters: e.count - first cannot wrap once first is known to be below
    // the count, and first + count is then within range in the loop below.
    if (count == 0 || first >= e.count || count > e.count - first || count == e.count) return IMG_E_INDEX_RANGE;
    uint32_t order[kMaxPages];
    uint32_t k = 0;
    for (uint32_t i = 0; i < e.count; ++i)
        if (i < first || i >= first + count) order[k++] = i;
    return Rebuild(s, e, nullptr, nullptr, order, k);
}

// Pages first .. first + count - 1 move so that they start at position to of the new order.
IMG_RESULT WriteMove(void* h, uint32_t first, uint32_t count, uint32_t to, DSIO* s, DCallback*) {
    Existing e;
    if (IMG_RESULT r = ReadExisting(static_cast<Instance*>(h), s, &e); r < 0) return r;
    // The target position counts among the pages that stay, so its largest value is e.count -
    // count, which puts the moved pages last.
    if (count == 0 || first >= e.count || count > e.count - first || to > e.count - count) return IMG_E_INDEX_RANGE;
    uint32_t rest[kMaxPages], order[kMaxPages];
    uint32_t r = 0;
    for (uint32_t i = 0; i < e.count; ++i)
        if (i < first || i >= first + count) rest[r++] = i;
    uint32_t k = 0;
    // Moving 2 pages from 1 to position 3 of a 5-page file leaves 0, 3, 4 in rest and gives the
    // order 0, 3, 4, 1, 2.
    for (uint32_t i = 0; i < to; ++i) order[k++] = rest[i];
    for (uint32_t i = 0; i < count; ++i) order[k++] = first + i;
    for (uint32_t i = to; i < r; ++i) order[k++] = rest[i];
    return Rebuild(s, e, nullptr, nullptr, order, k);
}
IMG_RESULT ReleaseVector(FormatRecord*) { return 0; }

// Call this first: the mixed kind replaces defaultImageType afterwards, and this would set it back
// to 1.
void Common(FormatDescriptor* d, uint32_t id) {
    d->id = id;
    d->name = kName;
    d->extensions = kExt;
    d->defaultImageType = 1;
    d->FillParameters = FillParams;
}

// Page information and decoding are left to the caller, since they differ from format to format.
void Readable(FormatEntryPoints* e, uint32_t (*detect)(DSIO*)) {
    e->Detect = detect;
    e->Open = Open;
    e->Close = Close;
    e->ReadHeader = ReadHeader;
}

// Slots not assigned here keep what the caller put in them, so an absent ability relies on the
// records arriving cleared. The number of cases has to agree with formatCount in fmt_GetDllInfo.
IMG_RESULT GetFormatInfo(uint32_t index, FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps* v) {
#if VLMF_KIND == KIND_GOOD
    switch (index) {
        case 0:  // decodes every page in one pass
            Common(d, IMG_FOURCC('T', 'S', 'T', 'A'));
            Readable(e, DetectA);
            e->GetPageInfo = InfoA;
            e->DecodeAllPages = DecodeAll;
            e->PrepareSave = WritePrepare;
            e->SavePages = WriteSave;
            e->InsertPages = WriteInsert;
            e->DeletePages = WriteDelete;
            e->MovePages = WriteMove;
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
    // The last character is the kind's digit, '2' for KIND_OLD, so a format that gets registered
    // shows which module it came from.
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
    // The mixed kind counts all 7 indexes, including the last, whose information fails, so that
    // the failure is met during registration.
    info->formatCount = VLMF_KIND == KIND_NONE ? 0 : VLMF_KIND == KIND_MIXED ? 7 : VLMF_KIND == KIND_GOOD ? 2 : 1;
    info->Init = VLMF_KIND == KIND_INIT_FAILS ? InitFails : InitOk;
    info->GetFormatInfo = GetFormatInfo;
    (void)Nothing;
    (void)g_formatId;
    return 0;
}
