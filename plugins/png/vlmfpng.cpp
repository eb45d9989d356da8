// vlmfpng.cpp: the PNG plug-in: reads every PNG variant (1 to 16 bits, gray, palette with
// transparency, alpha, interlaced) into the library's six pixel formats and writes gray,
// indexed, RGB and RGBA files of 1 to 16 bits, through libpng.
#include <png.h>

#include <cstring>

#include "../common/codec_common.h"

using namespace vlmf;

namespace {

// Reads and writes single-page PNG files through libpng. ReadHeader must come first, since it
// records the stream and start offset that each later pass, run by a fresh Job, returns to. PlanOf
// derives the in-memory layout from the file's header; Describe publishes it in the page record,
// and DecodeRows derives it again and requires a match before ApplyTransforms makes libpng deliver
// that layout. For saving, LayoutOf maps the image type to a row layout in both PrepareSave and
// SavePages, and WriteFile encodes from a row source or, when interlaced, from the target's frame
// buffer. Fatal errors jump back to Describe, DecodeRows or WriteFile, and their callers delete
// the Job.
constexpr uint32_t kPngId = IMG_FOURCC('P', 'N', 'G', ' ');
constexpr uint32_t kDepth = IMG_FOURCC('D', 'P', 'T', 'H');
constexpr uint32_t kInterlace = IMG_FOURCC('I', 'N', 'T', 'L');
constexpr uint32_t kLevel = IMG_FOURCC('Z', 'L', 'E', 'V');
constexpr uint32_t kTransparent = IMG_FOURCC('T', 'R', 'N', 'S');
// PrepareSave's request for an interlaced file, whose rows WriteFile takes from the target's frame
// buffer instead of the row source.
constexpr uint32_t kRequestWhole = 0x203FFFFu;
constexpr uint32_t kConvPaletteMode = 13, kPaletteGiven = 0;  // the converter's option numbers

// Image types: the file layouts the writer makes, and what a loaded page says it was.
enum : uint32_t {
    kMono = 1,      // 1-bit gray
    kIndex1 = 2,
    kIndex2 = 3,
    kIndex4 = 5,
    kIndex8 = 9,
    kGray = 10,
    kGrayAlpha = 11,
    kRgb = 16,
    kRgba = 21,
};

// What lasts between calls. A null stream means that ReadHeader has not succeeded yet, and the
// page functions refuse to run. The stream is borrowed and Close does not touch it.
struct Instance {
    uint32_t magic;
    DSIO* stream;
    // Offset of the PNG signature, to which StartRead seeks before each pass.
    int64_t start;
};
constexpr uint32_t kMagic = 0x504E4749u;

// One libpng pass over a file, read or written. Lives on the heap: a fatal error jumps past
// the frames that made it, so everything to release is reachable from here.
struct Job {
    ErrorTrap trap;
    png_structp png = nullptr;
    png_infop info = nullptr;
    DSIO* stream = nullptr;
    // Must be set before png is created, because the destructor picks the matching libpng destroy
    // call by it.
    bool writing = false;
    uint8_t* row = nullptr;     // one row in the file's layout
    uint8_t* whole = nullptr;   // interlaced pages: every row
    // Built only for interlaced pages, where libpng needs access to all rows at once.
    png_bytep* rows = nullptr;  // pointers into whole
    HeldRow held;               // the frame buffer's row being decoded into

    // With noexcept, a failed allocation makes new Job return null and skips the constructor, so
    // callers can test the pointer.
    static void* operator new(size_t size) noexcept { return MKallocI(size, 0); }
    static void operator delete(void* block) noexcept { MKfree(block); }
    // Works at any stage of construction, since the pointers start as null. A row lock still open
    // is ended afterwards, when the member held is destroyed.
    ~Job() {
        if (png) {
            if (writing) png_destroy_write_struct(&png, &info);
            else png_destroy_read_struct(&png, &info, nullptr);
        }
        MKfree(row);
        MKfree(whole);
        MKfree(rows);
    }
};

// The error pointer given at creation is the job, so the handlers need no global state.
Job* JobOf(png_structp png) { return static_cast<Job*>(png_get_error_ptr(png)); }

void OnError(png_structp png, png_const_charp message) {
    // libpng hands over nothing but a text, so a memory shortage is recognised by the word in it;
    // other messages count as bad data.
    const bool memory = message && std::strstr(message, "memory");
    // libpng requires that its error handler does not return, and the jump satisfies that.
    Spring(&JobOf(png)->trap, memory ? IMG_E_OUT_OF_MEMORY : IMG_E_BAD_FILE_DATA);
}
// Warnings are neither printed nor counted: the data they complain of was decoded past.
void OnWarning(png_structp, png_const_charp) {}
// libpng's own blocks come from the same allocator as the job's buffers; OnFree is its
// counterpart.
png_voidp OnAlloc(png_structp, png_alloc_size_t size) { return MKallocI(size_t(size), 0); }
void OnFree(png_structp, png_voidp block) { MKfree(block); }

void OnRead(png_structp png, png_bytep data, size_t size) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    // The callback has no return value and libpng takes the bytes as delivered, so a short read
    // has to end the pass here.
    if (!ReadAll(job->stream, data, size)) Spring(&job->trap, IMG_E_BAD_FILE_DATA);
}
void OnWrite(png_structp png, png_bytep data, size_t size) {
    Job* job = static_cast<Job*>(png_get_io_ptr(png));
    // Jumps directly, so the stream's own status is reported and not the bad-data status that
    // OnError would give.
    if (IMG_RESULT r = WriteAll(job->stream, data, size); r < 0) Spring(&job->trap, r);
}
// Nothing is held back between OnWrite and the stream. The function must exist all the same: given
// a null, libpng may fall back to its own flush, which takes the I/O pointer for a FILE.
void OnFlush(png_structp) {}

// A job over the instance's file, positioned at its start; null when memory is short.
Job* StartRead(const Instance* inst, IMG_RESULT* status) {
    *status = IMG_E_OUT_OF_MEMORY;
    // Detect or an earlier pass has left the stream elsewhere, so each job first goes back to the
    // signature.
    if (int64_t r = inst->stream->Seek(DSIO_SEEK_SET, inst->start); r < 0) {
        *status = DSIO_STATUS(r);
        return nullptr;
    }
    Job* job = new Job;
    if (!job) return nullptr;
    job->stream = inst->stream;
    // Yields null when the library does not fit the headers this was compiled with, as well as
    // when memory is short; both are reported as a memory shortage.
    job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, job, OnError, OnWarning, job, OnAlloc, OnFree);
    if (job->png) job->info = png_create_info_struct(job->png);
    // One test covers both failures, because info stays null when png could not be made.
    if (!job->info) {
        delete job;
        return nullptr;
    }
    png_set_read_fn(job->png, job, OnRead);
    return job;
}

// What a file becomes in memory, and the transformations that take it there.
struct Plan {
    // The format, bits per pixel and colour count describe the page in memory, while type keeps
    // what the file was: a 4-bit palette is 8 bits per pixel here but still kIndex4.
    uint32_t format, bpp, colours, type;
    bool transparentIndex;  // a palette whose one transparent entry becomes the transparent colour
};

Plan PlanOf(png_structp png, png_infop info, uint32_t* transparent) {
    // Needs png_read_info to have run. The file's own colour type and depth are read here, before
    // any transformation changes what libpng reports.
    const uint32_t kind = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p colour = nullptr;
    // tRNS comes in two shapes: palettes get a list of alpha values, gray and RGB a single colour.
    const bool trns = png_get_tRNS(png, info, &alpha, &alphaCount, &colour) != 0;
    *transparent = 0xFFFFFFFFu;
    // Brings a transparent sample to the 8 bits the pixels will have. 16-bit values lose their low
    // byte, as the pixels do in ApplyTransforms, and smaller ones are stretched: the 2-bit value 2
    // becomes 2 * 255 / 3 = 170.
    auto level = [depth](uint32_t v) { return depth == 16 ? v >> 8 : depth < 8 ? v * 255 / ((1u << depth) - 1) : v; };
    switch (kind) {
        case PNG_COLOR_TYPE_GRAY:
            if (trns && colour) {
                const uint32_t g = level(colour->gray) & 0xFF;
                *transparent = g | g << 8 | g << 16;
            }
            // 1-bit gray stays packed as an indexed page, for which Describe supplies a black and
            // white palette.
            if (depth == 1) return {IMG_PIXFMT_INDEXED1, 1, 2, kMono, false};
            return {IMG_PIXFMT_GRAY8, 8, 256, kGray, false};
        case PNG_COLOR_TYPE_GRAY_ALPHA: return {IMG_PIXFMT_GRAYALPHA16, 16, 256, kGrayAlpha, false};
        case PNG_COLOR_TYPE_RGB:
            if (trns && colour)
                *transparent = (level(colour->red) & 0xFF) | (level(colour->green) & 0xFF) << 8 |
                               (level(colour->blue) & 0xFF) << 16;
            return {IMG_PIXFMT_BGR24, 24, 0, kRgb, false};
        case PNG_COLOR_TYPE_RGB_ALPHA: return {IMG_PIXFMT_BGRA32, 32, 0, kRgba, false};
        default: break;
    }
    // A palette: kept as indices unless its transparency is more than one invisible entry.
    int clear = -1, partial = 0;
    // The first fully transparent entry is remembered; any further entry that is not opaque counts
    // as partial, even a second fully transparent one. Alphas {255, 0, 255} keep the indices with
    // entry 1 transparent, while {0, 0} or {128} lead to BGRA32. Entries past alphaCount are
    // opaque.
    for (int i = 0; trns && alpha && i < alphaCount; ++i) {
        if (alpha[i] == 0 && clear < 0) clear = i;
        else if (alpha[i] != 255) ++partial;
    }
    if (partial) return {IMG_PIXFMT_BGRA32, 32, 0, kRgba, false};
    // For a palette this is an index, not a colour as in the gray and RGB cases above.
    if (clear >= 0) *transparent = uint32_t(clear);
    const uint32_t type = depth == 1 ? kIndex1 : depth == 2 ? kIndex2 : depth == 4 ? kIndex4 : kIndex8;
    if (depth == 1) return {IMG_PIXFMT_INDEXED1, 1, 2, type, clear >= 0};
    // Depths 2, 4 and 8 all take one byte a pixel in memory; the colour count keeps the file's
    // limit, 16 for 4 bits.
    return {IMG_PIXFMT_INDEXED8, 8, 1u << depth, type, clear >= 0};
}

// Asks libpng for the layout the plan promised. The two must change together, because DecodeRows
// rejects the page when the row size after these steps differs from the plan's.
void ApplyTransforms(png_structp png, png_infop info, const Plan& plan) {
    const uint32_t kind = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
    // Keeps the high byte of each sample, which matches how PlanOf reduces the transparent colour.
    if (depth == 16) png_set_strip_16(png);
    if (kind == PNG_COLOR_TYPE_GRAY && depth < 8 && plan.format == IMG_PIXFMT_GRAY8) png_set_expand_gray_1_2_4_to_8(png);
    if (kind == PNG_COLOR_TYPE_PALETTE) {
        if (plan.format == IMG_PIXFMT_BGRA32) {
            // Colours first, then alpha from tRNS, so each index becomes four channels. A 1-bit
            // palette also takes this path when its transparency is partial.
            png_set_palette_to_rgb(png);
            png_set_tRNS_to_alpha(png);
        } else if (depth < 8 && plan.format == IMG_PIXFMT_INDEXED8) {
            // Spreads the packed indices to one per byte without scaling them, so they still point
            // into the palette.
            png_set_packing(png);
        }
    }
    // PNG stores red first and the frame formats blue first.
    if (plan.format == IMG_PIXFMT_BGR24 || plan.format == IMG_PIXFMT_BGRA32) png_set_bgr(png);
}

uint32_t Detect(DSIO* stream) {
    // The eight signature bytes are consumed, so ReadHeader notes the position before it calls
    // this. A shorter stream gives 0.
    uint8_t sig[8];
    return ReadAll(stream, sig, 8) && png_sig_cmp(sig, 0, 8) == 0 ? 1 : 0;
}

IMG_RESULT Open(uint32_t, void** out) {
    auto* inst = static_cast<Instance*>(MKallocI(sizeof(Instance), 0));
    if (!inst) return IMG_E_OUT_OF_MEMORY;
    *inst = Instance{kMagic, nullptr, 0};
    *out = inst;
    return 0;
}

IMG_RESULT Close(void* handle) {
    MKfree(handle);
    return 0;
}

Instance* Checked(void* handle) {
    // A handle counts as ours when it is not null and carries the mark set by Open.
    auto* inst = static_cast<Instance*>(handle);
    return inst && inst->magic == kMagic ? inst : nullptr;
}

IMG_RESULT ReadHeader(void* handle, DSIO* stream, uint32_t* pageCount) {
    Instance* inst = Checked(handle);
    if (!inst || !stream) return IMG_E_INVALID_ARG;
    const int64_t at = stream->GetCurPos();
    if (at < 0) return DSIO_STATUS(at);
    if (Detect(stream) != 1) return IMG_E_UNKNOWN_DATA;
    inst->stream = stream;
    inst->start = at;
    *pageCount = 1;
    return 0;
}

IMG_RESULT Describe(Job* job, FormatRecord* rec, int64_t dataBytes) {
    // Armed before the first libpng call that reads the file; after a jump only the job's status
    // is read.
    if (VLMF_TRAP_SPRUNG(job->trap)) return job->trap.status;
    // Reads up to the start of the image data, so the palette, transparency and resolution chunks
    // that precede it are available below.
    png_read_info(job->png, job->info);
    uint32_t transparent;
    const Plan plan = PlanOf(job->png, job->info, &transparent);
    const uint32_t width = png_get_image_width(job->png, job->info), height = png_get_image_height(job->png, job->info);
    // Uses the bits per pixel of the page in memory, since that is what a frame buffer would cost,
    // and comes before the record is changed.
    if (IMG_RESULT r = CheckPage(width, height, plan.bpp, dataBytes); r < 0) return r;
    rec->format = plan.format;
    rec->header.biWidth = int32_t(width);
    rec->header.biHeight = int32_t(height);
    rec->header.biBitCount = uint16_t(plan.bpp);
    // Gray formats report 0 here although their plan names 256 levels; the count is for pages that
    // have a palette.
    rec->header.biClrUsed = plan.format == IMG_PIXFMT_INDEXED1 || plan.format == IMG_PIXFMT_INDEXED8 ? plan.colours : 0;
    if (plan.type == kMono) {
        // A gray file has no palette chunk, so the meaning of the two indices, 0 black and 1
        // white, is supplied here.
        rec->palette[0] = RGBQUAD{0, 0, 0, 0};
        rec->palette[1] = RGBQUAD{255, 255, 255, 0};
    } else if (rec->header.biClrUsed) {
        png_colorp colours = nullptr;
        int count = 0;
        png_get_PLTE(job->png, job->info, &colours, &count);
        // The chunk may hold fewer colours than biClrUsed says; the entries beyond it are left as
        // they were.
        for (int i = 0; i < count && i < 256; ++i)
            rec->palette[i] = RGBQUAD{colours[i].blue, colours[i].green, colours[i].red, 0};
    }
    PageParameterList* p = rec->params;
    bool ok = VlmSetLongParameter(p, IMG_PARAM_FMT, kPngId) && VlmSetLongParameter(p, IMG_PARAM_ITYP, plan.type) &&
              VlmSetLongParameter(p, kDepth, png_get_bit_depth(job->png, job->info)) &&
              VlmSetLongParameter(p, kInterlace, png_get_interlace_type(job->png, job->info) != PNG_INTERLACE_NONE);
    png_uint_32 xppm = 0, yppm = 0;
    int unit = 0;
    // Without the metre unit the two numbers are just an aspect ratio, so no resolution is stored.
    if (ok && png_get_pHYs(job->png, job->info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER && xppm && yppm) {
        // Pixels per metre to dots per inch, rounded: 11811 gives (11811 * 254 + 5000) / 10000 =
        // 300. The product is made in 64 bits because it passes 32 bits from about 16.9 million
        // pixels per metre.
        ok = VlmSetLongParameter(p, IMG_PARAM_DPIX, uint32_t((uint64_t(xppm) * 254 + 5000) / 10000)) &&
             VlmSetLongParameter(p, IMG_PARAM_DPIY, uint32_t((uint64_t(yppm) * 254 + 5000) / 10000));
    }
    // All ones means no transparency. It cannot be mistaken for a real value, since a colour ends
    // at 0xFFFFFF and a palette index at 255.
    if (ok && transparent != 0xFFFFFFFFu) {
        rec->transparentColour = transparent;
        ok = VlmSetLongParameter(p, kTransparent, transparent);
    }
    return ok ? 0 : IMG_E_OUT_OF_MEMORY;
}

IMG_RESULT GetPageInfo(void* handle, uint32_t page, DSIO*, FormatRecord* rec) {
    Instance* inst = Checked(handle);
    if (!inst || !inst->stream || !rec) return IMG_E_INVALID_ARG;
    if (page != 0) return IMG_E_INDEX_RANGE;
    IMG_RESULT r;
    Job* job = StartRead(inst, &r);
    if (!job) return r;
    // Taken while the stream is still at the start; Describe moves it.
    const int64_t dataBytes = BytesLeft(inst->stream);
    r = Describe(job, rec, dataBytes);
    delete job;
    return r;
}

// Rows decoded, whole or until the data failed; *rowsDone counts the rows stored.
IMG_RESULT DecodeRows(Job* job, FormatRecord* rec, RowProgress* progress, uint32_t* rowsDone) {
    // The row count and the progress object belong to DecodePage, so both outlive a jump that
    // lands here.
    if (VLMF_TRAP_SPRUNG(job->trap)) return job->trap.status;
    png_read_info(job->png, job->info);
    uint32_t transparent;
    const Plan plan = PlanOf(job->png, job->info, &transparent);
    const uint32_t width = rec->Width(), height = rec->Height();
    // The page record was filled in an earlier pass. If the file no longer gives the same size and
    // format, its rows would not suit the frame buffer.
    if (plan.format != rec->format || png_get_image_width(job->png, job->info) != width ||
        png_get_image_height(job->png, job->info) != height)
        return IMG_E_BAD_FILE_DATA;
    ApplyTransforms(job->png, job->info, plan);
    // Must come before png_read_update_info. It answers 7 for an Adam7 file and 1 for a plain one.
    const int passes = png_set_interlace_handling(job->png);
    png_read_update_info(job->png, job->info);
    const size_t rowBytes = png_get_rowbytes(job->png, job->info);
    // Last check before libpng writes straight into locked rows: its row size must equal the
    // plan's. Ten pixels at 1 bit need (10 + 7) / 8 = 2 bytes.
    if (rowBytes != (uint64_t(width) * plan.bpp + 7) / 8) return IMG_E_BAD_FILE_DATA;
    if (passes == 1) {
        for (uint32_t y = 0; y < height; ++y) {
            IMG_RESULT r;
            // The lock lives in the job, so a jump out of png_read_row leaves it for the job's
            // destructor.
            uint8_t* target = job->held.Lock(rec->frameBuffer, y, &r);
            if (!target) return r;
            png_read_row(job->png, target, nullptr);
            if (r = job->held.Unlock(); r < 0) return r;
            *rowsDone = y + 1;
            if (!progress->Tick()) return IMG_E_CANCELLED;
        }
    } else {
        // Each Adam7 pass adds pixels to rows begun by earlier ones, so the page is gathered in
        // memory first and the frame is filled afterwards.
        job->whole = static_cast<uint8_t*>(MKcallocI(rowBytes * height, 0));
        job->rows = static_cast<png_bytep*>(MKallocI(sizeof(png_bytep) * height, 0));
        if (!job->whole || !job->rows) return IMG_E_OUT_OF_MEMORY;
        for (uint32_t y = 0; y < height; ++y) job->rows[y] = job->whole + rowBytes * y;
        // An error in here leaves the row count at 0, since nothing has been stored yet;
        // DecodePage then reports the failure instead of a partial page.
        png_read_image(job->png, job->rows);
        for (uint32_t y = 0; y < height; ++y) {
            if (IMG_RESULT r = StoreRow(rec->frameBuffer, y, job->rows[y], rowBytes); r < 0) return r;
            *rowsDone = y + 1;
            if (!progress->Tick()) return IMG_E_CANCELLED;
        }
    }
    // Warnings (a damaged ancillary chunk, a questionable colour profile) leave every row whole.
    png_read_end(job->png, nullptr);
    return 0;
}

IMG_RESULT DecodePage(void* handle, uint32_t page, DSIO*, FormatRecord* rec, DecodeOptionList*, DCallback* callback) {
    Instance* inst = Checked(handle);
    if (!inst || !inst->stream || !rec || !rec->frameBuffer) return IMG_E_INVALID_ARG;
    if (page != 0) return IMG_E_INDEX_RANGE;
    IMG_RESULT r;
    Job* job = StartRead(inst, &r);
    if (!job) return r;
    uint32_t done = 0;
    {
        // Lives outside DecodeRows, so its destructor also runs after a libpng error, and before
        // the job is deleted.
        RowProgress progress(callback, rec->Height(), rec->Width());
        r = DecodeRows(job, rec, &progress, &done);
    }
    delete job;
    // Damaged data after some rows: those rows are the page, the rest stays blank and says so.
    if (r == IMG_E_BAD_FILE_DATA && done > 0) r = IMG_W_INCOMPLETE_DATA;
    // The host learns the size of the gap: 30 of 100 rows stored records 70 missing.
    if (r == IMG_W_INCOMPLETE_DATA && done < rec->Height() &&
        !VlmSetLongParameter(rec->params, IMG_PARAM_MISSING_ROWS, rec->Height() - done))
        return IMG_E_OUT_OF_MEMORY;
    return r;
}

// ---- writing

struct Layout {
    // How converted rows look in memory before libpng packs or widens them; colours limits the
    // palette.
    uint32_t format, bpp, colours;
};

// The one place where a save type becomes a row layout. PrepareSave announces it and SavePages
// compares the target with it, so the rows that arrive are the ones WriteFile expects. kMono and
// kIndex1 share a layout and differ only in the file's colour type and palette.
bool LayoutOf(uint32_t type, Layout* out) {
    switch (type) {
        case kMono: *out = {IMG_PIXFMT_INDEXED1, 1, 2}; return true;
        case kIndex1: *out = {IMG_PIXFMT_INDEXED1, 1, 2}; return true;
        case kIndex2: *out = {IMG_PIXFMT_INDEXED8, 8, 4}; return true;
        case kIndex4: *out = {IMG_PIXFMT_INDEXED8, 8, 16}; return true;
        case kIndex8: *out = {IMG_PIXFMT_INDEXED8, 8, 256}; return true;
        case kGray: *out = {IMG_PIXFMT_GRAY8, 8, 256}; return true;
        case kGrayAlpha: *out = {IMG_PIXFMT_GRAYALPHA16, 16, 256}; return true;
        case kRgb: *out = {IMG_PIXFMT_BGR24, 24, 0}; return true;
        case kRgba: *out = {IMG_PIXFMT_BGRA32, 32, 0}; return true;
        // Also catches a target without an image type, which callers pass as 0.
        default: return false;
    }
}

bool Indexed(uint32_t format) { return format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8; }

// 'TRNS' is a palette index on indexed pages and a colour on the others: a page saved across
// that line takes the index's colour, or, going to indices the converter has yet to choose, none.
bool CarryTransparency(const FormatRecord* source, FormatRecord* target, uint32_t targetFormat) {
    const uint32_t value = LongOr(target->params, kTransparent, 0xFFFFFFFFu);
    // Nothing to translate when there is no source or no transparency, or when both pages are
    // indexed or both are not.
    if (!source || value == 0xFFFFFFFFu || Indexed(source->format) == Indexed(targetFormat)) return true;
    // A value above 255 cannot be a palette index and is dropped like the indexed case.
    if (Indexed(targetFormat) || value > 255) {
        RemoveParameter(target->params, kTransparent);
        return true;
    }
    // The index becomes its colour with red in the low byte: red 255, green 128, blue 0 gives
    // 0x0080FF.
    const RGBQUAD c = source->palette[value];
    return VlmSetLongParameter(target->params, kTransparent, c.rgbRed | c.rgbGreen << 8 | c.rgbBlue << 16);
}

IMG_RESULT PrepareSave(uint32_t count, FormatRecord** sources, FormatRecord** targets, DecodeOptionList* options,
                       uint32_t* requests) {
    if (count == 0) return IMG_E_INDEX_RANGE;
    // A PNG file takes one page, so the second page's slot carries the warning.
    if (count > 1) requests[1] = uint32_t(IMG_W_PAGES_NOT_SAVED);
    FormatRecord* t = targets[0];
    Layout layout;
    if (!LayoutOf(LongOr(t->params, IMG_PARAM_ITYP, 0), &layout)) return IMG_E_UNSUPPORTED_PARAM;
    const uint32_t type = LongOr(t->params, IMG_PARAM_ITYP, 0);
    if (!CarryTransparency(sources ? sources[0] : nullptr, t, layout.format)) return IMG_E_OUT_OF_MEMORY;
    // From here on the record describes the converted rows, and SavePages refuses a target whose
    // format no longer fits its type.
    t->format = layout.format;
    t->header.biBitCount = uint16_t(layout.bpp);
    t->header.biClrUsed = layout.colours;
    // Adam7 goes over the page several times, so single rows from a source would not do.
    requests[0] = LongOr(t->params, kInterlace, 0) ? kRequestWhole : 0;
    if (type == kMono) {
        // The file will hold 1-bit gray without a palette, so index 0 has to mean black and 1
        // white. The option makes the converter use these two colours.
        t->palette[0] = RGBQUAD{0, 0, 0, 0};
        t->palette[1] = RGBQUAD{255, 255, 255, 0};
        if (!VlmAppendDecodeOption(&options[0], kConvPaletteMode, kPaletteGiven)) return IMG_E_OUT_OF_MEMORY;
    }
    return 0;
}

// A converted row as the file stores it: 16-bit samples (big-endian) from 8-bit ones.
void Widen(const uint8_t* in, uint8_t* out, size_t samples) {
    // Works from the last sample to the first so that in and out may be the same buffer, as in
    // WriteFile: positions 2i and 2i + 1 are never below a sample still to be read. Repeating the
    // byte multiplies by 257, so 0x80 becomes 0x8080 and 255 becomes 65535, and byte order plays
    // no part.
    for (size_t i = samples; i-- > 0;) out[2 * i] = out[2 * i + 1] = in[i];
}

struct WriteSetup {
    uint32_t width, height, type, depth, channels;
    // They differ only for 16-bit files: 100 RGB pixels arrive as 300 bytes and leave as 600.
    size_t inBytes, outBytes;  // a converted row, a file row
    bool interlaced;
};

IMG_RESULT WriteFile(Job* job, const FormatRecord* t, const WriteSetup& s, SaveRowSource source, void* context,
                     RowProgress* progress) {
    // Everything that must be released is in the job, and the progress object is the caller's, so
    // the jump skips no destructor.
    if (VLMF_TRAP_SPRUNG(job->trap)) return job->trap.status;
    int kind, depth;
    switch (s.type) {
        case kMono: kind = PNG_COLOR_TYPE_GRAY, depth = 1; break;
        case kIndex1: kind = PNG_COLOR_TYPE_PALETTE, depth = 1; break;
        case kIndex2: kind = PNG_COLOR_TYPE_PALETTE, depth = 2; break;
        case kIndex4: kind = PNG_COLOR_TYPE_PALETTE, depth = 4; break;
        case kIndex8: kind = PNG_COLOR_TYPE_PALETTE, depth = 8; break;
        // For the types that are not indexed or 1-bit the user chooses the depth, and SavePages
        // has already reduced it to 8 or 16.
        case kGray: kind = PNG_COLOR_TYPE_GRAY, depth = int(s.depth); break;
        case kGrayAlpha: kind = PNG_COLOR_TYPE_GRAY_ALPHA, depth = int(s.depth); break;
        case kRgb: kind = PNG_COLOR_TYPE_RGB, depth = int(s.depth); break;
        // Means kRgba: SavePages has turned away types that LayoutOf does not know.
        default: kind = PNG_COLOR_TYPE_RGB_ALPHA, depth = int(s.depth); break;
    }
    png_set_IHDR(job->png, job->info, s.width, s.height, depth, kind,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(job->png, int(LongOr(t->params, kLevel, 6)));
    const uint32_t transparent = LongOr(t->params, kTransparent, 0xFFFFFFFFu);
    if (kind == PNG_COLOR_TYPE_PALETTE) {
        png_color colours[256];
        // The palette is written at the full length the depth allows, 16 entries for 4 bits,
        // whether or not the page uses them all.
        const uint32_t n = 1u << depth;
        for (uint32_t i = 0; i < n; ++i) colours[i] = png_color{t->palette[i].rgbRed, t->palette[i].rgbGreen, t->palette[i].rgbBlue};
        png_set_PLTE(job->png, job->info, colours, int(n));
        // The no-transparency value fails this test too. The alpha list ends at the transparent
        // entry, since readers take missing entries as opaque: index 3 writes 255, 255, 255, 0.
        if (transparent < n) {
            png_byte alpha[256];
            std::memset(alpha, 255, sizeof alpha);
            alpha[transparent] = 0;
            png_set_tRNS(job->png, job->info, alpha, int(transparent + 1), nullptr);
        }
    } else if ((kind == PNG_COLOR_TYPE_GRAY || kind == PNG_COLOR_TYPE_RGB) && transparent <= 0xFFFFFFu) {
        // The transparent colour must be widened exactly as Widen treats the pixels, or no pixel
        // would match it.
        const png_uint_16 scale = s.depth == 16 ? 257 : 1;
        png_color_16 c{};
        c.red = png_uint_16((transparent & 0xFF) * scale);
        c.green = png_uint_16((transparent >> 8 & 0xFF) * scale);
        c.blue = png_uint_16((transparent >> 16 & 0xFF) * scale);
        // A 1-bit sample can only be 0 or 1, so any red above zero becomes 1. Deeper gray takes
        // the red byte as its level.
        c.gray = kind == PNG_COLOR_TYPE_GRAY && depth == 1 ? png_uint_16(c.red ? 1 : 0) : c.red;
        png_set_tRNS(job->png, job->info, nullptr, 0, &c);
    }
    const uint32_t dpix = LongOr(t->params, IMG_PARAM_DPIX, 0), dpiy = LongOr(t->params, IMG_PARAM_DPIY, dpix);
    // Dots per inch to pixels per metre, rounded: 72 gives (720000 + 127) / 254 = 2835, which
    // Describe reads back as 72. The chunk is left out when either value is 0.
    if (dpix && dpiy)
        png_set_pHYs(job->png, job->info, uint32_t((uint64_t(dpix) * 10000 + 127) / 254),
                     uint32_t((uint64_t(dpiy) * 10000 + 127) / 254), PNG_RESOLUTION_METER);
    // Writes the chunks set so far, so the palette, transparency and resolution must be complete
    // by now; the row transformations follow it.
    png_write_info(job->png, job->info);
    // 2-bit and 4-bit rows arrive with one index per byte and libpng packs them. A kIndex1 row is
    // already packed, eight pixels to the byte, and must not be packed again.
    if (depth < 8 && kind == PNG_COLOR_TYPE_PALETTE && s.type != kIndex1) png_set_packing(job->png);
    if (kind == PNG_COLOR_TYPE_RGB || kind == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(job->png);
    if (s.interlaced) {
        // The whole converted page is in the target's frame buffer; Adam7 visits it seven times.
        for (uint32_t y = 0; y < s.height; ++y) {
            DBitsData bits{};
            IMG_RESULT st = 0;
            const uint8_t* from = t->frameBuffer->LockRow(y, DLOCK_READ, &bits, &st);
            if (!from) return st < 0 ? st : IMG_E_FRAME_ACCESS;
            // The locked row is only read; the widened or plain copy goes to the job's own rows,
            // which stay put for all passes.
            if (s.depth == 16) Widen(from, job->rows[y], size_t(s.width) * s.channels);
            else std::memcpy(job->rows[y], from, s.inBytes);
            if (IMG_RESULT r = t->frameBuffer->UnlockRow(&bits); r < 0) return r;
        }
        png_write_image(job->png, job->rows);
    } else {
        for (uint32_t y = 0; y < s.height; ++y) {
            if (IMG_RESULT r = source(job->row, context); r < 0) return r;
            // Widened in place: the row buffer was allocated for the file's row size, twice what
            // the source fills.
            if (s.depth == 16) Widen(job->row, job->row, size_t(s.width) * s.channels);
            png_write_row(job->png, job->row);
            if (!progress->Tick()) return IMG_E_CANCELLED;
        }
    }
    png_write_end(job->png, job->info);
    return 0;
}

IMG_RESULT SavePages(void* handle, DSIO* stream, FormatRecord** targets, SaveRowSource* sources, void** contexts,
                     uint32_t count, DCallback* callback) {
    if (!Checked(handle) || !stream || !targets || count == 0 || !targets[0]) return IMG_E_INVALID_ARG;
    const FormatRecord* t = targets[0];
    // Depth 8 and one channel are starting values; both row sizes are filled in below once the
    // layout is known.
    WriteSetup s{t->Width(), t->Height(), LongOr(t->params, IMG_PARAM_ITYP, 0), 8, 1, 0, 0,
                 LongOr(t->params, kInterlace, 0) != 0};
    Layout layout;
    // The target must still have the format PrepareSave gave it, because the row sizes below come
    // from the layout.
    if (!LayoutOf(s.type, &layout) || layout.format != t->format) return IMG_E_UNSUPPORTED_PARAM;
    if (s.type == kGray || s.type == kGrayAlpha || s.type == kRgb || s.type == kRgba)
        s.depth = LongOr(t->params, kDepth, 8) == 16 ? 16 : 8;
    // Samples per pixel: 4 for BGRA32, 2 for gray with alpha, and 1 for packed pixels.
    s.channels = layout.bpp >= 8 ? layout.bpp / 8 : 1;
    s.inBytes = (uint64_t(s.width) * layout.bpp + 7) / 8;
    s.outBytes = s.depth == 16 ? s.inBytes * 2 : s.inBytes;
    if (s.width == 0 || s.height == 0) return IMG_E_UNAVAILABLE;
    // The two ways of saving need different inputs: the target's frame buffer when interlaced,
    // otherwise a row source.
    if (s.interlaced ? !t->frameBuffer : (!sources || !sources[0])) return IMG_E_UNAVAILABLE;

    Job* job = new Job;
    if (!job) return IMG_E_OUT_OF_MEMORY;
    // Set before the write structure exists, so that deleting a half-built job takes the right
    // branch.
    job->writing = true;
    job->stream = stream;
    job->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, job, OnError, OnWarning, job, OnAlloc, OnFree);
    if (job->png) job->info = png_create_info_struct(job->png);
    IMG_RESULT r = IMG_E_OUT_OF_MEMORY;
    if (job->info) {
        png_set_write_fn(job->png, job, OnWrite, OnFlush);
        bool ready;
        if (s.interlaced) {
            job->whole = static_cast<uint8_t*>(MKallocI(s.outBytes * s.height, 0));
            job->rows = static_cast<png_bytep*>(MKallocI(sizeof(png_bytep) * s.height, 0));
            ready = job->whole && job->rows;
            // Runs only if both allocations succeeded; otherwise the out-of-memory status set
            // above is returned.
            for (uint32_t y = 0; ready && y < s.height; ++y) job->rows[y] = job->whole + s.outBytes * y;
        } else {
            job->row = static_cast<uint8_t*>(MKallocI(s.outBytes + 4, 0));
            ready = job->row != nullptr;
        }
        if (ready) {
            RowProgress progress(callback, s.height, s.width);
            r = WriteFile(job, t, s, s.interlaced ? nullptr : sources[0], s.interlaced ? nullptr : contexts[0], &progress);
        }
    }
    delete job;
    // After success the stream is cut at the last byte written, so nothing of a longer file being
    // replaced is left behind. A failed save does not change its size.
    if (r >= 0) {
        const int64_t end = stream->GetCurPos();
        if (end < 0) return DSIO_STATUS(end);
        if (int64_t c = stream->SetNewSize(end); c < 0) return DSIO_STATUS(c);
    }
    return r;
}

// ---- descriptions

const FormatChoiceNamed kTypes[] = {
    {kMono, VLMF_W("1-bit Gray")},      {kIndex1, VLMF_W("1-bit Indexed")}, {kIndex2, VLMF_W("2-bit Indexed")},
    {kIndex4, VLMF_W("4-bit Indexed")}, {kIndex8, VLMF_W("8-bit Indexed")}, {kGray, VLMF_W("Gray")},
    {kGrayAlpha, VLMF_W("Gray + Alpha")}, {kRgb, VLMF_W("RGB")},          {kRgba, VLMF_W("RGB + Alpha")},
};
const uint32_t kFileDepths[] = {1, 2, 4, 8, 16};
// Each count must equal the length of the choice array beside it, and 0 goes with no list;
// FillParameters passes the number of entries separately.
const FormatParameter kOpenDescription[] = {
    {IMG_PARAM_ITYP, 9, IMG_PDESC_NAMED, nullptr, kTypes, VLMF_W("Image Type")},
    {kDepth, 5, IMG_PDESC_U32, nullptr, kFileDepths, VLMF_W("Bits Per Sample")},
    {kInterlace, 2, IMG_PDESC_NAMED, nullptr, kNoYes, VLMF_W("Interlaced")},
    {IMG_PARAM_DPIX, 0, IMG_PDESC_U32, nullptr, nullptr, VLMF_W("X-DPI")},
    {IMG_PARAM_DPIY, 0, IMG_PDESC_U32, nullptr, nullptr, VLMF_W("Y-DPI")},
    {kTransparent, 0, IMG_PDESC_U32, nullptr, nullptr, VLMF_W("Transparent Colour")},
};

const int32_t kLevels[] = {0, 9};
// Equals the fallback in WriteFile, so a save without the parameter matches the default shown.
const int32_t kLevelDefault = 6;
const FormatChoiceNamed kDepths[] = {{8, VLMF_W("8 bits")}, {16, VLMF_W("16 bits")}};
const FormatParameter kLevelEntry = {kLevel, 1, IMG_PDESC_I32_RANGES, &kLevelDefault, kLevels, VLMF_W("Compression Level")};
const FormatParameter kInterlaceEntry = {kInterlace, 2, IMG_PDESC_NAMED, &kNoYes[0], kNoYes, VLMF_W("Interlaced")};
const FormatParameter kDepthEntry = {kDepth, 2, IMG_PDESC_NAMED, &kDepths[0], kDepths, VLMF_W("Bits Per Sample")};
// For the types whose bit depth is fixed by the type itself; kSubDeep adds the 8 or 16 bit choice
// that SavePages honours for gray and colour.
const FormatParameter kSubPlain[] = {kLevelEntry, kInterlaceEntry};
const FormatParameter kSubDeep[] = {kLevelEntry, kInterlaceEntry, kDepthEntry};
const FormatChoiceNamedSub kSaveTypes[] = {
    {kMono, 2, kSubPlain, VLMF_W("1-bit Gray")},      {kIndex1, 2, kSubPlain, VLMF_W("1-bit Indexed")},
    {kIndex2, 2, kSubPlain, VLMF_W("2-bit Indexed")}, {kIndex4, 2, kSubPlain, VLMF_W("4-bit Indexed")},
    {kIndex8, 2, kSubPlain, VLMF_W("8-bit Indexed")}, {kGray, 3, kSubDeep, VLMF_W("Gray")},
    {kGrayAlpha, 3, kSubDeep, VLMF_W("Gray + Alpha")}, {kRgb, 3, kSubDeep, VLMF_W("RGB")},
    {kRgba, 3, kSubDeep, VLMF_W("RGB + Alpha")},
};
const int32_t kDpiRange[] = {1, 65535};
// The default points at element 7 of kSaveTypes, which is RGB; reordering that array moves the
// default.
const FormatParameter kSaveDescription[] = {
    {IMG_PARAM_ITYP, 9, IMG_PDESC_NAMED_SUB, &kSaveTypes[7], kSaveTypes, VLMF_W("Image Type")},
    {IMG_PARAM_DPIX, 1, IMG_PDESC_I32_RANGES, nullptr, kDpiRange, VLMF_W("X-DPI")},
    {IMG_PARAM_DPIY, 1, IMG_PDESC_I32_RANGES, nullptr, kDpiRange, VLMF_W("Y-DPI")},
    {kTransparent, 0, IMG_PDESC_U32, nullptr, nullptr, VLMF_W("Transparent Colour")},
};

int32_t FillParameters(FormatParameterList* buffer, uint32_t size, uint32_t which) {
    // 1 asks for the parameters of an opened file, anything else for the save options. 6 and 4 are
    // the lengths of the two tables.
    if (which == 1) return Fill_FormatParameters(buffer, kOpenDescription, 6, size);
    return Fill_FormatParameters(buffer, kSaveDescription, 4, size);
}

// Pairs of a page's pixel format and the type it is saved as by default. An 8-bit indexed page
// maps to kIndex8 even if it uses few colours.
const uint32_t kPixelMap[] = {IMG_PIXFMT_INDEXED1, kIndex1, IMG_PIXFMT_INDEXED8, kIndex8, IMG_PIXFMT_GRAY8, kGray,
                              IMG_PIXFMT_GRAYALPHA16, kGrayAlpha, IMG_PIXFMT_BGR24, kRgb, IMG_PIXFMT_BGRA32, kRgba};

IMG_RESULT GetFormatInfo(uint32_t index, FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps*) {
    if (index != 0) return IMG_E_INDEX_RANGE;
    // The description and the entry points are filled independently, and either pointer may be
    // null.
    if (d) {
        d->id = kPngId;
        d->name = VLMF_W("PNG - Portable Network Graphics");
        d->extensions = VLMF_W("*.png");
        d->description = VLMF_W("Portable Network Graphics Files");
        d->mimeType = VLMF_W("image/png");
        // Six pairs, which are twelve array elements.
        d->pixelMapCount = 6;
        d->pixelMap = kPixelMap;
        d->defaultImageType = kRgb;
        d->FillParameters = FillParameters;
    }
    if (e) {
        e->Detect = Detect;
        e->Open = Open;
        e->Close = Close;
        e->ReadHeader = ReadHeader;
        e->GetPageInfo = GetPageInfo;
        e->DecodePage = DecodePage;
        e->PrepareSave = PrepareSave;
        e->SavePages = SavePages;
    }
    return 0;
}

}  // namespace

// Announces one format, so index 0 is the one GetFormatInfo answers.
VLMF_EXPORT IMG_RESULT fmt_GetDllInfo(FormatModuleInfo* info) { return FillModuleInfo(info, 1, GetFormatInfo); }
