// vlmfjpeg.cpp: the JPEG plug-in: reads gray, YCbCr and CMYK files (the EXIF orientation
// handed to the load pipeline as decode options) and writes gray and YCbCr files with a chosen
// quality, chroma subsampling and progressive scans, through libjpeg-turbo.
#include <cstdio>  // jpeglib.h wants FILE declared
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "../common/codec_common.h"

using namespace vlmf;

namespace {

// Reads and writes single-page JPEG files through libjpeg, with streams, memory and errors routed
// to the host. ReadHeader must come first: it records the stream and the start offset, and
// GetPageInfo and DecodePage each build a fresh Job, seek back there and parse the headers again.
// Describe fills the page record, and DecodeRows checks the file against that record before it
// fills the frame buffer. For saving, PrepareSave fixes the pixel format that SavePages then
// insists on, and Encode pulls rows from the caller's source. Fatal errors jump back to Describe,
// DecodeRows or Encode, whose callers then delete the Job.
constexpr uint32_t kJpegId = IMG_FOURCC('J', 'P', 'E', 'G');
constexpr uint32_t kQuality = IMG_FOURCC('Q', 'U', 'A', 'L');
constexpr uint32_t kProgressive = IMG_FOURCC('P', 'R', 'O', 'G');
constexpr uint32_t kSubsampling = IMG_FOURCC('S', 'U', 'B', 'S');
constexpr uint32_t kColourSpace = IMG_FOURCC('C', 'S', 'P', 'C');
constexpr uint32_t kOrientation = IMG_FOURCC('O', 'R', 'N', 'T');
// Image type codes: Describe reports them, PrepareSave accepts no others, and both description
// tables list them.
constexpr uint32_t kGrayType = 10, kColourType = 16;
constexpr uint32_t kSub444 = 444, kSub422 = 422, kSub420 = 420;
// Size of the stream buffer in both directions. DestinationEmpty writes exactly this many bytes
// and DestinationTerm subtracts the free space from it, so the allocations must use the same
// constant.
constexpr size_t kBufferBytes = 64 * 1024;

// What lasts between the host's calls. The stream stays null until ReadHeader succeeds, which is
// how the page functions notice a call out of order. The stream is borrowed: Close frees this
// record and nothing else.
struct Instance {
    uint32_t magic;
    DSIO* stream;
    // Where the JPEG data begins, which need not be offset 0; every pass seeks back to it.
    int64_t start;
};
constexpr uint32_t kMagic = 0x4A504749u;

struct Job;
struct ErrorManager {
    // Must stay the first member: libjpeg holds a pointer to pub, and the callbacks cast that
    // pointer back to ErrorManager to reach the job.
    jpeg_error_mgr pub;
    Job* job;
};

// One libjpeg pass over a file, on the heap: a fatal error jumps past the frames that made it.
struct Job {
    ErrorTrap trap;
    ErrorManager errors;
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    jpeg_source_mgr source;
    jpeg_destination_mgr destination;
    // Each is set once its libjpeg object has been created, and tells the destructor which of the
    // two to destroy.
    bool reading = false, writing = false;
    bool ended = false;  // the data ran out and an end marker was made up
    DSIO* stream = nullptr;
    // The stream's own write failure, which OnErrorExit prefers to the general bad-data status.
    IMG_RESULT writeStatus = 0;
    uint8_t* buffer = nullptr;  // stream data
    uint8_t* row = nullptr;     // one decoded or converted row
    HeldRow held;               // the frame buffer's row being decoded into

    // Being noexcept, this makes new Job yield null when memory is short, without running the
    // constructor; callers test the pointer instead of catching an exception.
    static void* operator new(size_t size) noexcept { return MKcallocI(size, 0); }
    static void operator delete(void* block) noexcept { MKfree(block); }
    // Copes with a half-built job: the flags guard the libjpeg objects and unused buffers are
    // null. The member held is destroyed after this body, which ends any row lock a jump left
    // behind.
    ~Job() {
        if (reading) jpeg_destroy_decompress(&in);
        if (writing) jpeg_destroy_compress(&out);
        MKfree(buffer);
        MKfree(row);
    }
};

// Replaces libjpeg's default handler, which would exit the process. libjpeg does not expect this
// call to return, so it ends in a jump. Memory shortage is reported first, then a recorded write
// failure, and anything else as bad file data.
void OnErrorExit(j_common_ptr common) {
    Job* job = reinterpret_cast<ErrorManager*>(common->err)->job;
    const int code = common->err->msg_code;
    IMG_RESULT status = code == JERR_OUT_OF_MEMORY ? IMG_E_OUT_OF_MEMORY
                        : job->writeStatus < 0     ? job->writeStatus
                                                   : IMG_E_BAD_FILE_DATA;
    Spring(&job->trap, status);
}
// Warnings and traces are not printed; a short file is known by its made-up end marker.
void OnMessage(j_common_ptr, int) {}
void OnOutput(j_common_ptr) {}

void InitErrors(Job* job) {
    // Fills the whole table with defaults, so the three replacements have to come after it. The
    // job must pass through here before any libjpeg object is created, because creation can
    // already raise an error.
    jpeg_std_error(&job->errors.pub);
    job->errors.pub.error_exit = OnErrorExit;
    job->errors.pub.emit_message = OnMessage;
    job->errors.pub.output_message = OnOutput;
    job->errors.job = job;
}

Job* JobOfIn(j_decompress_ptr in) { return reinterpret_cast<ErrorManager*>(in->err)->job; }
Job* JobOfOut(j_compress_ptr out) { return reinterpret_cast<ErrorManager*>(out->err)->job; }

// Nothing to prepare: the source starts with zero bytes in its buffer, so the decoder's first
// request goes to SourceFill.
void SourceInit(j_decompress_ptr) {}
// Refills the decoder's input from the stream. It returns TRUE on both paths, so libjpeg, which
// takes FALSE as a request to suspend, never stops halfway through a row.
boolean SourceFill(j_decompress_ptr in) {
    Job* job = JobOfIn(in);
    const int64_t got = job->stream->Read(job->buffer, kBufferBytes);
    // A read error and the end of the stream take the same path.
    if (got <= 0) {
        // Out of data: an end marker lets the decoder finish the picture with what it has.
        static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
        WARNMS(in, JWRN_JPEG_EOF);
        // With messages silenced, this flag is the record of a short file: DecodeRows stops
        // counting rows by it and returns the incomplete-data status.
        job->ended = true;
        in->src->next_input_byte = kEnd;
        in->src->bytes_in_buffer = 2;
        return TRUE;
    }
    in->src->next_input_byte = job->buffer;
    in->src->bytes_in_buffer = size_t(got);
    return TRUE;
}
void SourceSkip(j_decompress_ptr in, long count) {
    // A skip may be longer than what is buffered. With 65536 bytes buffered and a count of 100000,
    // the first round drops 65536, SourceFill reads more, and the next drops up to 34464. Past the
    // end of the file the made-up marker is consumed two bytes at a time until the count runs out.
    while (count > 0) {
        if (in->src->bytes_in_buffer == 0) SourceFill(in);
        const size_t step = size_t(count) < in->src->bytes_in_buffer ? size_t(count) : in->src->bytes_in_buffer;
        in->src->next_input_byte += step;
        in->src->bytes_in_buffer -= step;
        count -= long(step);
    }
}
void SourceTerm(j_decompress_ptr) {}

void DestinationInit(j_compress_ptr out) {
    // Runs inside jpeg_start_compress, so SavePages has to allocate the buffer before Encode
    // begins.
    Job* job = JobOfOut(out);
    out->dest->next_output_byte = job->buffer;
    out->dest->free_in_buffer = kBufferBytes;
}
boolean DestinationEmpty(j_compress_ptr out) {
    Job* job = JobOfOut(out);
    // Writes the full buffer and ignores free_in_buffer: libjpeg calls this when the buffer is
    // full and does not promise that the counter is up to date at that moment.
    if (IMG_RESULT r = WriteAll(job->stream, job->buffer, kBufferBytes); r < 0) {
        job->writeStatus = r;
        // Jumps directly instead of going through error_exit, so the stream's status reaches the
        // caller unchanged.
        Spring(&job->trap, r);
    }
    out->dest->next_output_byte = job->buffer;
    out->dest->free_in_buffer = kBufferBytes;
    return TRUE;
}
void DestinationTerm(j_compress_ptr out) {
    Job* job = JobOfOut(out);
    // The last, partly filled buffer, flushed from jpeg_finish_compress. With 60000 bytes still
    // free, 65536 - 60000 = 5536 bytes are written.
    const size_t used = kBufferBytes - out->dest->free_in_buffer;
    if (IMG_RESULT r = WriteAll(job->stream, job->buffer, used); r < 0) {
        job->writeStatus = r;
        Spring(&job->trap, r);
    }
}

// Turns a host handle into an instance, or null when the handle is null or does not carry this
// plug-in's mark. Entry points that use the handle's fields go through here first.
Instance* Checked(void* handle) {
    auto* inst = static_cast<Instance*>(handle);
    return inst && inst->magic == kMagic ? inst : nullptr;
}

uint32_t Detect(DSIO* stream) {
    uint8_t head[3];
    // FF D8 is the start-of-image marker and the third FF opens the next marker. The three bytes
    // are consumed, and a shorter stream gives 0.
    return ReadAll(stream, head, 3) && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF ? 1 : 0;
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

IMG_RESULT ReadHeader(void* handle, DSIO* stream, uint32_t* pageCount) {
    Instance* inst = Checked(handle);
    if (!inst || !stream) return IMG_E_INVALID_ARG;
    // Taken before Detect, which moves the stream three bytes on.
    const int64_t at = stream->GetCurPos();
    if (at < 0) return DSIO_STATUS(at);
    if (Detect(stream) != 1) return IMG_E_UNKNOWN_DATA;
    inst->stream = stream;
    inst->start = at;
    *pageCount = 1;
    return 0;
}

// A decoder over the instance's file, positioned at its start; null when memory is short.
Job* StartRead(const Instance* inst, IMG_RESULT* status) {
    *status = IMG_E_OUT_OF_MEMORY;
    // An earlier pass, or Detect, has moved the stream, so each job starts by going back to the
    // recorded offset.
    if (int64_t r = inst->stream->Seek(DSIO_SEEK_SET, inst->start); r < 0) {
        *status = DSIO_STATUS(r);
        return nullptr;
    }
    Job* job = new Job;
    if (!job) return nullptr;
    job->stream = inst->stream;
    job->buffer = static_cast<uint8_t*>(MKallocI(kBufferBytes, 0));
    if (!job->buffer) {
        delete job;
        return nullptr;
    }
    InitErrors(job);
    return job;
}

// The EXIF orientation (1..8) in the saved APP1 markers, or 1.
uint32_t OrientationOf(j_decompress_ptr in) {
    // Markers are in this list only because ReadHeaders asked libjpeg to save APP1 before it read
    // the header.
    for (jpeg_saved_marker_ptr m = in->marker_list; m; m = m->next) {
        // 14 bytes are the 6 of the Exif signature plus the 8-byte TIFF header, so the byte order
        // and the directory offset below can be read without a further check.
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
        // Offsets inside Exif data count from the TIFF header, so t is the base for everything
        // below and n is the number of bytes that follow it.
        const uint8_t* t = m->data + 6;
        const size_t n = m->data_length - 6;
        const bool little = t[0] == 'I' && t[1] == 'I';
        if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
        // Reads in the byte order the header names: the bytes 06 00 are 6 in an II file and 1536
        // in an MM file. The caller has to check that the offset lies inside n.
        auto u16 = [&](size_t at) { return uint32_t(little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1]); };
        auto u32 = [&](size_t at) { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
        const size_t ifd = u32(4);
        if (ifd + 2 > n) return 1;
        const uint32_t entries = u16(ifd);
        // The entry count comes from the file, so each 12-byte entry must also fit in the data.
        // With the directory at offset 8, entry 0 occupies bytes 10 to 21 and needs n to be at
        // least 22.
        for (uint32_t i = 0; i < entries && ifd + 2 + 12 * (i + 1) <= n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            // Tag 0x0112 is the orientation and type 3 a 16-bit value, which sits in the first two
            // bytes of the value field, 8 bytes into the entry.
            if (u16(e) == 0x0112 && u16(e + 2) == 3) {
                const uint32_t v = u16(e + 8);
                return v >= 1 && v <= 8 ? v : 1;
            }
        }
        // The first Exif block settles the matter; without a usable entry the picture counts as
        // upright, and later APP1 markers are not looked at.
        return 1;
    }
    return 1;
}

uint32_t SubsamplingOf(j_decompress_ptr in) {
    if (in->num_components < 3) return kSub444;
    const int h = in->comp_info[0].h_samp_factor, v = in->comp_info[0].v_samp_factor;
    // Judged by the first component's factors alone: 2x2 is 4:2:0, 2x1 is 4:2:2, and any other
    // pair is reported as 4:4:4.
    return h == 2 && v == 2 ? kSub420 : h == 2 && v == 1 ? kSub422 : kSub444;
}

// libjpeg turns YCCK into CMYK but neither of them into RGB, so both are decoded as CMYK and
// finished by CmykToBgr.
bool IsCmyk(j_decompress_ptr in) { return in->jpeg_color_space == JCS_CMYK || in->jpeg_color_space == JCS_YCCK; }

// Reads the headers and chooses the decoded layout.
void ReadHeaders(Job* job) {
    // Has to be in place before the create call, which reports its own failures through it.
    job->in.err = &job->errors.pub;
    jpeg_create_decompress(&job->in);
    job->reading = true;
    // Set after creation, which zeroes the rest of the structure and would wipe an earlier value.
    job->in.src = &job->source;
    job->source = jpeg_source_mgr{nullptr, 0, SourceInit, SourceFill, SourceSkip, jpeg_resync_to_restart, SourceTerm};
    // Must precede jpeg_read_header: libjpeg drops APP1 markers it was not told to keep, and
    // OrientationOf would then find none.
    jpeg_save_markers(&job->in, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&job->in, TRUE);
    // jpeg_read_header picks a default output space, so the choice is made after it and before
    // decompression starts. JCS_EXT_BGR gives the byte order of the BGR24 frame without a swap of
    // our own.
    if (job->in.num_components == 1) job->in.out_color_space = JCS_GRAYSCALE;
    else if (IsCmyk(&job->in)) job->in.out_color_space = JCS_CMYK;
    else job->in.out_color_space = JCS_EXT_BGR;
}

IMG_RESULT Describe(Job* job, FormatRecord* rec, int64_t dataBytes) {
    // Armed before the first libjpeg call. After a jump nothing but the job is used, and
    // GetPageInfo deletes that.
    if (VLMF_TRAP_SPRUNG(job->trap)) return job->trap.status;
    ReadHeaders(job);
    j_decompress_ptr in = &job->in;
    const bool gray = in->out_color_space == JCS_GRAYSCALE;
    // Measured at 24 bits for CMYK as well, since that is what the page holds once converted. A
    // page that fails leaves the record untouched.
    if (IMG_RESULT r = CheckPage(in->image_width, in->image_height, gray ? 8 : 24, dataBytes); r < 0) return r;
    rec->format = gray ? IMG_PIXFMT_GRAY8 : IMG_PIXFMT_BGR24;
    rec->header.biWidth = int32_t(in->image_width);
    rec->header.biHeight = int32_t(in->image_height);
    rec->header.biBitCount = gray ? 8 : 24;
    PageParameterList* p = rec->params;
    const uint32_t space = in->jpeg_color_space;
    bool ok = VlmSetLongParameter(p, IMG_PARAM_FMT, kJpegId) &&
              VlmSetLongParameter(p, IMG_PARAM_ITYP, gray ? kGrayType : kColourType) &&
              VlmSetLongParameter(p, kProgressive, in->progressive_mode ? 1 : 0) &&
              VlmSetLongParameter(p, kSubsampling, SubsamplingOf(in)) && VlmSetLongParameter(p, kColourSpace, space) &&
              VlmSetLongParameter(p, kOrientation, OrientationOf(in));
    // Units 1 and 2 are dots per inch and per centimetre. Unit 0 gives just an aspect ratio, so no
    // resolution is recorded for it.
    if (ok && in->saw_JFIF_marker && (in->density_unit == 1 || in->density_unit == 2) && in->X_density && in->Y_density) {
        // Converts dots per centimetre with rounding: 118 becomes (118 * 254 + 50) / 100 = 300.
        auto dpi = [in](uint32_t d) { return in->density_unit == 1 ? d : (d * 254 + 50) / 100; };
        ok = VlmSetLongParameter(p, IMG_PARAM_DPIX, dpi(in->X_density)) &&
             VlmSetLongParameter(p, IMG_PARAM_DPIY, dpi(in->Y_density));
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
    // The bytes are counted before Describe runs, while the stream still stands at the start of
    // the file.
    r = Describe(job, rec, BytesLeft(inst->stream));
    delete job;
    return r;
}

// CMYK as the file stores it (Adobe's files store it inverted) to BGR: each colour channel is
// what its ink and the black leave of the light.
void CmykToBgr(const uint8_t* in, uint8_t* out, uint32_t width, bool inverted) {
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t c = in[4 * x], m = in[4 * x + 1], y = in[4 * x + 2], k = in[4 * x + 3];
        // Afterwards each value is the light that remains, not the ink: a file that is not
        // inverted stores 0 for no ink, which becomes 255.
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // Yellow ink absorbs blue, so y feeds the blue byte, and m and c feed green and red. The
        // product is scaled back to 0..255 with rounding: y = 200 and k = 128 give (25600 + 127) /
        // 255 = 100.
        out[3 * x] = uint8_t((y * k + 127) / 255);
        out[3 * x + 1] = uint8_t((m * k + 127) / 255);
        out[3 * x + 2] = uint8_t((c * k + 127) / 255);
    }
}

IMG_RESULT DecodeRows(Job* job, FormatRecord* rec, RowProgress* progress, uint32_t* rowsDone) {
    // The progress object and the row count belong to DecodePage, so a jump back here neither
    // skips a destructor nor loses the number of rows stored.
    if (VLMF_TRAP_SPRUNG(job->trap)) return job->trap.status;
    ReadHeaders(job);
    j_decompress_ptr in = &job->in;
    const bool gray = in->out_color_space == JCS_GRAYSCALE, cmyk = in->out_color_space == JCS_CMYK;
    // The headers are parsed anew, and the frame buffer goes with the record filled earlier. A
    // file that no longer agrees with it is refused before a row is written.
    if (in->image_width != rec->Width() || in->image_height != rec->Height() ||
        rec->format != (gray ? IMG_PIXFMT_GRAY8 : IMG_PIXFMT_BGR24))
        return IMG_E_BAD_FILE_DATA;
    jpeg_start_decompress(in);
    // CMYK needs four bytes a pixel, more than a BGR24 row holds, hence the separate row.
    if (cmyk && !(job->row = static_cast<uint8_t*>(MKallocI(size_t(rec->Width()) * 4, 0)))) return IMG_E_OUT_OF_MEMORY;
    // The presence of Adobe's marker is what decides that the inks are stored inverted.
    const bool inverted = in->saw_Adobe_marker;
    while (in->output_scanline < in->output_height) {
        const uint32_t y = in->output_scanline;
        IMG_RESULT r;
        // The lock is kept in the job, so a fatal error inside jpeg_read_scanlines leaves it where
        // the job's destructor can end it.
        uint8_t* target = job->held.Lock(rec->frameBuffer, y, &r);
        if (!target) return r;
        // CMYK rows are decoded aside and converted into the frame; the rest go straight in.
        JSAMPROW rows[1] = {cmyk ? job->row : target};
        if (jpeg_read_scanlines(in, rows, 1) != 1) return IMG_E_BAD_FILE_DATA;
        if (cmyk) CmykToBgr(job->row, target, rec->Width(), inverted);
        if (r = job->held.Unlock(); r < 0) return r;
        // Rows delivered after the data ran out are still stored, but not counted, because the
        // decoder had to make up some of their content.
        if (!job->ended) *rowsDone = y + 1;
        if (!progress->Tick()) return IMG_E_CANCELLED;
    }
    // Other warnings (stray bytes, a damaged block) leave a whole, if blemished, picture.
    jpeg_finish_decompress(in);
    return job->ended ? IMG_W_INCOMPLETE_DATA : 0;
}

// The decode options that turn the stored picture upright, for each EXIF orientation.
bool AppendOrientation(DecodeOptionList* options, uint32_t orientation) {
    // Indexed directly by orientation, with rows 0 and 1 empty for that reason. Steps are appended
    // from left to right and a zero is skipped: orientation 6 is a single clockwise turn, while 5
    // is a clockwise turn followed by a mirror.
    static const uint32_t kSteps[9][2] = {
        {0, 0}, {0, 0},
        {IMG_DECODE_MIRROR, 0},
        {IMG_DECODE_ROTATE_180, 0},
        {IMG_DECODE_FLIP, 0},
        {IMG_DECODE_ROTATE_CW, IMG_DECODE_MIRROR},  // transpose
        {IMG_DECODE_ROTATE_CW, 0},
        {IMG_DECODE_ROTATE_CW, IMG_DECODE_FLIP},    // transverse
        {IMG_DECODE_ROTATE_CCW, 0},
    };
    // No list, or a picture that is already upright, counts as success; false means that an append
    // failed.
    if (!options || orientation < 2 || orientation > 8) return true;
    for (uint32_t step : kSteps[orientation])
        if (step && !VlmAppendDecodeOption(options, step, 0)) return false;
    return true;
}

IMG_RESULT DecodePage(void* handle, uint32_t page, DSIO*, FormatRecord* rec, DecodeOptionList* options,
                      DCallback* callback) {
    Instance* inst = Checked(handle);
    if (!inst || !inst->stream || !rec || !rec->frameBuffer) return IMG_E_INVALID_ARG;
    if (page != 0) return IMG_E_INDEX_RANGE;
    IMG_RESULT r;
    Job* job = StartRead(inst, &r);
    if (!job) return r;
    uint32_t done = 0;
    {
        // The inner block ends progress before the job is deleted. A libjpeg error lands in
        // DecodeRows, so this destructor still runs.
        RowProgress progress(callback, rec->Height(), rec->Width());
        r = DecodeRows(job, rec, &progress, &done);
    }
    delete job;
    // A fatal error after at least one counted row keeps the partial picture and becomes a
    // warning; with no rows the error stands.
    if (r == IMG_E_BAD_FILE_DATA && done > 0) r = IMG_W_INCOMPLETE_DATA;
    // Tells the host how much is missing: 640 of 1000 rows counted records 360.
    if (r == IMG_W_INCOMPLETE_DATA && done < rec->Height() &&
        !VlmSetLongParameter(rec->params, IMG_PARAM_MISSING_ROWS, rec->Height() - done))
        return IMG_E_OUT_OF_MEMORY;
    // The orientation comes from the parameter Describe stored, not from the file again; a record
    // without it counts as upright.
    if (r >= 0 && !AppendOrientation(options, LongOr(rec->params, kOrientation, 1))) return IMG_E_OUT_OF_MEMORY;
    return r;
}

// ---- writing

IMG_RESULT PrepareSave(uint32_t count, FormatRecord**, FormatRecord** targets, DecodeOptionList*, uint32_t* requests) {
    if (count == 0) return IMG_E_INDEX_RANGE;
    // The format holds one page, so the second page's slot carries the warning.
    if (count > 1) requests[1] = uint32_t(IMG_W_PAGES_NOT_SAVED);
    FormatRecord* t = targets[0];
    const uint32_t type = LongOr(t->params, IMG_PARAM_ITYP, 0);
    // The fallback 0 is not a type, so a target without an image type is refused as well.
    if (type != kGrayType && type != kColourType) return IMG_E_UNSUPPORTED_PARAM;
    // The rows handed to Encode must have this layout; SavePages checks the format again.
    t->format = type == kGrayType ? IMG_PIXFMT_GRAY8 : IMG_PIXFMT_BGR24;
    t->header.biBitCount = type == kGrayType ? 8 : 24;
    t->header.biClrUsed = type == kGrayType ? 256 : 0;
    requests[0] = 0;
    return 0;
}

IMG_RESULT Encode(Job* job, const FormatRecord* t, SaveRowSource source, void* context, RowProgress* progress) {
    if (VLMF_TRAP_SPRUNG(job->trap)) return job->trap.status;
    job->out.err = &job->errors.pub;
    jpeg_create_compress(&job->out);
    job->writing = true;
    j_compress_ptr out = &job->out;
    // Set after jpeg_create_compress, which clears the structure.
    out->dest = &job->destination;
    job->destination = jpeg_destination_mgr{nullptr, 0, DestinationInit, DestinationEmpty, DestinationTerm};
    const bool gray = t->format == IMG_PIXFMT_GRAY8;
    out->image_width = t->Width();
    out->image_height = t->Height();
    out->input_components = gray ? 1 : 3;
    out->in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // Depends on the input colour space set above and resets the coding parameters, so quality,
    // sampling, scans and density must follow it.
    jpeg_set_defaults(out);
    uint32_t quality = LongOr(t->params, kQuality, 75);
    // An out-of-range quality falls back to the default and is not clamped: 0 and 101 both become
    // 75.
    if (quality < 1 || quality > 100) quality = 75;
    // TRUE holds the quantisation values to 8 bits, which keeps low qualities readable by baseline
    // decoders.
    jpeg_set_quality(out, int(quality), TRUE);
    if (!gray) {
        const uint32_t sub = LongOr(t->params, kSubsampling, kSub420);
        // Chroma stays at 1x1, so the luma factors set the ratio: 4:2:0 is 2x2, 4:2:2 is 2x1 and
        // 4:4:4 is 1x1. A value that is none of the three comes out as 4:2:2.
        out->comp_info[0].h_samp_factor = sub == kSub444 ? 1 : 2;
        out->comp_info[0].v_samp_factor = sub == kSub420 ? 2 : 1;
        for (int c = 1; c < 3; ++c) out->comp_info[c].h_samp_factor = out->comp_info[c].v_samp_factor = 1;
    }
    if (LongOr(t->params, kProgressive, 0)) jpeg_simple_progression(out);
    const uint32_t dpix = LongOr(t->params, IMG_PARAM_DPIX, 0), dpiy = LongOr(t->params, IMG_PARAM_DPIY, dpix);
    // The density fields have 16 bits, so a zero or larger value leaves the defaults in place. A
    // missing vertical value has already taken the horizontal one.
    if (dpix && dpiy && dpix <= 65535 && dpiy <= 65535) {
        out->density_unit = 1;
        out->X_density = UINT16(dpix);
        out->Y_density = UINT16(dpiy);
    }
    jpeg_start_compress(out, TRUE);
    while (out->next_scanline < out->image_height) {
        // A failing source returns without finishing the file; the job's destructor disposes of
        // the half-used compressor.
        if (IMG_RESULT r = source(job->row, context); r < 0) return r;
        JSAMPROW rows[1] = {job->row};
        jpeg_write_scanlines(out, rows, 1);
        if (!progress->Tick()) return IMG_E_CANCELLED;
    }
    // Writes what is still buffered through DestinationTerm, so a write error can still jump from
    // here.
    jpeg_finish_compress(out);
    return 0;
}

IMG_RESULT SavePages(void* handle, DSIO* stream, FormatRecord** targets, SaveRowSource* sources, void** contexts,
                     uint32_t count, DCallback* callback) {
    if (!Checked(handle) || !stream || !targets || count == 0 || !targets[0] || !sources || !sources[0])
        return IMG_E_INVALID_ARG;
    const FormatRecord* t = targets[0];
    if (t->format != IMG_PIXFMT_GRAY8 && t->format != IMG_PIXFMT_BGR24) return IMG_E_UNSUPPORTED_PARAM;
    // Checked ahead of libjpeg, which would otherwise raise a fatal error for such a size.
    if (t->Width() == 0 || t->Height() == 0 || t->Width() > JPEG_MAX_DIMENSION || t->Height() > JPEG_MAX_DIMENSION)
        return IMG_E_UNAVAILABLE;
    Job* job = new Job;
    if (!job) return IMG_E_OUT_OF_MEMORY;
    job->stream = stream;
    job->buffer = static_cast<uint8_t*>(MKallocI(kBufferBytes, 0));
    // Three bytes a pixel serve colour, and gray needs a third of that.
    job->row = static_cast<uint8_t*>(MKallocI(size_t(t->Width()) * 3 + 4, 0));
    IMG_RESULT r = IMG_E_OUT_OF_MEMORY;
    if (job->buffer && job->row) {
        InitErrors(job);
        RowProgress progress(callback, t->Height(), t->Width());
        r = Encode(job, t, sources[0], contexts[0], &progress);
    }
    delete job;
    // Runs after a successful save only: the stream is cut at the current position, so the tail of
    // a longer file being overwritten does not remain.
    if (r >= 0) {
        const int64_t end = stream->GetCurPos();
        if (end < 0) return DSIO_STATUS(end);
        if (int64_t c = stream->SetNewSize(end); c < 0) return DSIO_STATUS(c);
    }
    return r;
}

// ---- descriptions

const FormatChoiceNamed kTypes[] = {{kGrayType, VLMF_W("Gray")}, {kColourType, VLMF_W("Colour (YCbCr)")}};
// Order matters: kSubsamplingEntry points at element 2 as its default.
const FormatChoiceNamed kSubsamplings[] = {
    {kSub444, VLMF_W("4:4:4")}, {kSub422, VLMF_W("4:2:2")}, {kSub420, VLMF_W("4:2:0")}};
// The values are libjpeg's own colour space numbers, because Describe stores jpeg_color_space
// unchanged.
const FormatChoiceNamed kSpaces[] = {{JCS_GRAYSCALE, VLMF_W("Gray")}, {JCS_RGB, VLMF_W("RGB")},
                                     {JCS_YCbCr, VLMF_W("YCbCr")},    {JCS_CMYK, VLMF_W("CMYK")},
                                     {JCS_YCCK, VLMF_W("YCCK")}};
const uint32_t kOrientations[] = {1, 2, 3, 4, 5, 6, 7, 8};
// The number after each id is the length of the choice array beside it, and FillParameters passes
// the number of entries by hand; a change here must update both.
const FormatParameter kOpenDescription[] = {
    {IMG_PARAM_ITYP, 2, IMG_PDESC_NAMED, nullptr, kTypes, VLMF_W("Image Type")},
    {kColourSpace, 5, IMG_PDESC_NAMED, nullptr, kSpaces, VLMF_W("Colour Space")},
    {kOrientation, 8, IMG_PDESC_U32, nullptr, kOrientations, VLMF_W("Orientation")},
    {kProgressive, 2, IMG_PDESC_NAMED, nullptr, kNoYes, VLMF_W("Progressive")},
    {kSubsampling, 3, IMG_PDESC_NAMED, nullptr, kSubsamplings, VLMF_W("Chroma Subsampling")},
    {IMG_PARAM_DPIX, 0, IMG_PDESC_U32, nullptr, nullptr, VLMF_W("X-DPI")},
    {IMG_PARAM_DPIY, 0, IMG_PDESC_U32, nullptr, nullptr, VLMF_W("Y-DPI")},
};

const int32_t kQualities[] = {1, 100};
const int32_t kQualityDefault = 75;
// The defaults in these entries repeat the fallbacks in Encode: quality 75, not progressive,
// 4:2:0. Change them together, or a save without parameters will differ from what the description
// shows.
const FormatParameter kQualityEntry = {kQuality, 1, IMG_PDESC_I32_RANGES, &kQualityDefault, kQualities, VLMF_W("Quality")};
const FormatParameter kProgressiveEntry = {kProgressive, 2, IMG_PDESC_NAMED, &kNoYes[0], kNoYes, VLMF_W("Progressive")};
const FormatParameter kSubsamplingEntry = {kSubsampling, 3, IMG_PDESC_NAMED, &kSubsamplings[2], kSubsamplings,
                                           VLMF_W("Chroma Subsampling")};
// Gray has no chroma, so the subsampling entry is left to the colour list.
const FormatParameter kSubGray[] = {kQualityEntry, kProgressiveEntry};
const FormatParameter kSubColour[] = {kQualityEntry, kProgressiveEntry, kSubsamplingEntry};
// The second number is the length of the sub-list that follows it.
const FormatChoiceNamedSub kSaveTypes[] = {{kGrayType, 2, kSubGray, VLMF_W("Gray")},
                                          {kColourType, 3, kSubColour, VLMF_W("Colour (YCbCr)")}};
const int32_t kDpiRange[] = {1, 65535};
const FormatParameter kSaveDescription[] = {
    {IMG_PARAM_ITYP, 2, IMG_PDESC_NAMED_SUB, &kSaveTypes[1], kSaveTypes, VLMF_W("Image Type")},
    {IMG_PARAM_DPIX, 1, IMG_PDESC_I32_RANGES, nullptr, kDpiRange, VLMF_W("X-DPI")},
    {IMG_PARAM_DPIY, 1, IMG_PDESC_I32_RANGES, nullptr, kDpiRange, VLMF_W("Y-DPI")},
};

int32_t FillParameters(FormatParameterList* buffer, uint32_t size, uint32_t which) {
    // 1 selects what an opened file reports; any other value gets the save options.
    if (which == 1) return Fill_FormatParameters(buffer, kOpenDescription, 7, size);
    return Fill_FormatParameters(buffer, kSaveDescription, 3, size);
}

// Indexed and alpha pages are written in colour, gray pages in gray.
const uint32_t kPixelMap[] = {IMG_PIXFMT_GRAY8, kGrayType, IMG_PIXFMT_GRAYALPHA16, kGrayType};

IMG_RESULT GetFormatInfo(uint32_t index, FormatDescriptor* d, FormatEntryPoints* e, VectorPageOps*) {
    if (index != 0) return IMG_E_INDEX_RANGE;
    // Either pointer may be null, so a caller can ask for the description or the entry points
    // alone.
    if (d) {
        d->id = kJpegId;
        d->name = VLMF_W("JPEG - JFIF Compliant");
        d->extensions = VLMF_W("*.jpg;*.jpeg;*.jpe;*.jfif");
        d->description = VLMF_W("JPEG Files");
        d->mimeType = VLMF_W("image/jpeg");
        // Counts pairs of pixel format and image type, not array elements.
        d->pixelMapCount = 2;
        d->pixelMap = kPixelMap;
        d->defaultImageType = kColourType;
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

// Reports one format, which is why GetFormatInfo accepts index 0 alone.
VLMF_EXPORT IMG_RESULT fmt_GetDllInfo(FormatModuleInfo* info) { return FillModuleInfo(info, 1, GetFormatInfo); }
