// bmp_reader.cpp: reading BMP files of the three header generations (Windows 2.x core header,
// Windows 3.x and later info headers, OS/2 2.x). Files are untrusted: every size is checked
// against what the header allows and what the stream can hold before a page is described.
#include "formats/bmp/bmp_reader.h"

#include <cstring>

#include "formats/bmp/bmp_write.h"

namespace {

constexpr uint32_t kInstanceSize = 128;
constexpr int32_t kTypeUnknown = -2;
constexpr uint32_t kBmpId = 0x424D5020u;
constexpr int32_t kNotBmp = -1;
constexpr int32_t kDamaged = -2;

struct Header {
    uint8_t file[14];
    uint32_t size;  // header size
    int32_t width, height;
    uint16_t planes, bits;
    uint32_t compression, imageSize;
    int32_t xppm, yppm;
    uint32_t coloursUsed, important;
    int32_t type;  // 0 core, 1 Windows 3.x+, 2 OS/2 2.x
};

struct BmpInstance {
    uint32_t magic;
    int32_t headerType;  // kTypeUnknown until a page was described
    DSIO* stream;
    int64_t start;       // stream position where the file starts
    uint32_t bits;       // effective bits per pixel
    uint32_t colours;    // colour table entries in the file
    uint32_t compression;
    uint32_t width, height;
    int32_t fileHeight;  // negative: rows stored top-down
    uint32_t headerSize;
    uint32_t dataOffset;
    uint8_t reserved[128 - 56];
};
static_assert(sizeof(BmpInstance) == kInstanceSize, "the codec instance is 128 bytes");
constexpr uint32_t kInstanceMagic = 0x424D5049u;

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ReadFully(DSIO* s, void* buffer, uint64_t n) { return s->Read(buffer, n) == int64_t(n); }

// Reads and classifies the headers from the stream's position: 0, 1, 2, or kNotBmp / kDamaged.
int32_t Classify(DSIO* s, Header* h) {
    std::memset(h, 0, sizeof *h);
    uint8_t b[36];
    if (!ReadFully(s, h->file, 14) || U16(h->file) != 0x4D42) return kNotBmp;
    if (!ReadFully(s, b, 4)) return kNotBmp;
    h->size = U32(b);
    if (h->size == 12) {
        if (!ReadFully(s, b, 8)) return kDamaged;
        h->width = U16(b);
        h->height = U16(b + 2);
        h->planes = U16(b + 4);
        h->bits = U16(b + 6);
        if (h->planes != 1) return kDamaged;
        if (h->bits == 1 || h->bits == 4 || h->bits == 8 || h->bits == 24) return h->type = 0;
        return kDamaged;
    }
    if (h->size < 40) return kNotBmp;
    if (!ReadFully(s, b, 36)) return kDamaged;
    h->width = int32_t(U32(b));
    h->height = int32_t(U32(b + 4));
    h->planes = U16(b + 8);
    h->bits = U16(b + 10);
    h->compression = U32(b + 12);
    h->imageSize = U32(b + 16);
    h->xppm = int32_t(U32(b + 20));
    h->yppm = int32_t(U32(b + 24));
    h->coloursUsed = U32(b + 28);
    h->important = U32(b + 32);
    if (h->planes != 1) return kDamaged;
    uint32_t c = h->compression;
    bool common = (h->bits == 1 && c == 0) || (h->bits == 4 && (c == 0 || c == 2)) ||
                  (h->bits == 8 && (c == 0 || c == 1));
    if (h->size == 64) return (common || (h->bits == 24 && c == 0)) ? (h->type = 2) : kDamaged;
    bool deep = (h->bits == 16 || h->bits == 24 || h->bits == 32) && (c == 0 || c == 3);
    if (common || deep || (h->bits == 0 && (c == 4 || c == 5))) return h->type = 1;
    return kDamaged;
}

BmpInstance* Checked(void* handle) {
    if (!handle || !ProbeReadable(handle, kInstanceSize)) return nullptr;
    auto* inst = static_cast<BmpInstance*>(handle);
    return inst->magic == kInstanceMagic ? inst : nullptr;
}

uint32_t Detect(DSIO* stream) {
    Header h;
    int32_t t = Classify(stream, &h);
    if (t == kNotBmp) return 4;
    if (t == kDamaged) return 3;
    return 1;
}

IMG_RESULT Open(uint32_t mode, void** handle) {
    if (!handle) return IMG_E_BMP_INVALID_ARG;
    auto* inst = static_cast<BmpInstance*>(MKallocI(kInstanceSize, 255));
    *handle = inst;
    if (!inst) return 0;  // the next entry point refuses the null handle
    std::memset(inst, 0, kInstanceSize);
    inst->magic = kInstanceMagic;
    inst->headerType = kTypeUnknown;
    return 0;
}

IMG_RESULT Close(void* handle) {
    BmpInstance* inst = Checked(handle);
    if (!inst) return IMG_E_BMP_INVALID_ARG;
    inst->magic = 0;
    MKfree(inst);
    return 0;
}

IMG_RESULT ReadHeader(void* handle, DSIO* stream, uint32_t* pageCount) {
    BmpInstance* inst = Checked(handle);
    if (!inst) return IMG_E_BMP_INVALID_ARG;
    inst->stream = stream;
    if (pageCount) *pageCount = 1;
    return 1;
}

uint32_t DpiOf(int32_t ppm) {
    if (ppm == 0) return 72;
    // ppm * 0.0254, halves rounded up.
    int64_t n = int64_t(ppm) * 254 + 5000;
    int64_t q = n >= 0 ? n / 10000 : -((-n + 9999) / 10000);
    return uint32_t(int32_t(q));
}

// The file header's data offset as far as it can be believed: 0 when it is unset or lies past
// the size the file header claims (its low 16 bits are taken when only they fit).
uint32_t DeclaredOffset(const Header& h) {
    uint32_t o = U32(h.file + 10), fileSize = U32(h.file + 2);
    if (o != 0 && o < fileSize) return o;
    if (o != 0 && (o & 0xFFFF) < fileSize) return o & 0xFFFF;
    return 0;
}

// Where the pixel data starts, from the header and the file header's data offset.
uint64_t DataOffset(const Header& h, uint64_t colourBytes) {
    uint64_t d = uint64_t(h.size) + 14 + colourBytes;
    uint32_t o = DeclaredOffset(h);
    return o > d ? o : d;
}

IMG_RESULT GetPageInfo(void* handle, uint32_t index, DSIO* stream, FormatRecord* rec) {
    BmpInstance* inst = Checked(handle);
    if (!inst || !rec) return IMG_E_BMP_INVALID_ARG;
    if (index != 0) return IMG_E_BMP_INDEX_RANGE;
    int64_t p = stream->GetCurPos();
    if (p < 0) return DSIO_STATUS(p);
    Header h;
    int32_t type = Classify(stream, &h);
    if (type < 0) return IMG_E_BMP_BAD_HEADER;
    // Sizes the page can be made with: at least one pixel, and a height whose magnitude exists.
    if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) return IMG_E_BMP_BAD_HEADER;
    uint32_t width = uint32_t(h.width), height = uint32_t(h.height < 0 ? -h.height : h.height);
    uint32_t format = 0, bits = 0, defaultColours = 0;
    switch (h.bits) {
        case 1: format = IMG_PIXFMT_INDEXED1, bits = 1, defaultColours = 2; break;
        case 4: format = IMG_PIXFMT_INDEXED8, bits = 8, defaultColours = 16; break;
        case 8: format = IMG_PIXFMT_INDEXED8, bits = 8, defaultColours = 256; break;
        case 16: case 24: format = IMG_PIXFMT_BGR24, bits = 24; break;
        case 32: format = IMG_PIXFMT_BGRA32, bits = 32; break;
        default: break;  // embedded JPEG or PNG data: described, never decoded
    }
    // A colours-used field counts the file's table; only 256 entries fit the page.
    uint64_t fileColours = 0;
    uint32_t tableEntry = type == 0 ? 3 : 4;
    if (h.bits <= 8 && h.bits != 0) fileColours = h.coloursUsed ? h.coloursUsed : defaultColours;
    if (type == 0) fileColours = h.bits == 24 ? 0 : defaultColours;
    // More than 256 entries cannot be named by any pixel: such a field is taken as a full table,
    // for the palette and for where the pixels start.
    if (fileColours > 256) fileColours = 256;
    uint32_t compression = type == 0 ? 0 : h.compression;
    // A pixel offset that points into the table the header implies ends the table there: core
    // headers always imply 256 entries and colours-used fields are often wrong, but the offset
    // is where writers put the pixels.
    const uint64_t headerEnd = uint64_t(h.size) + 14, declared = DeclaredOffset(h);
    if (compression != 3 && declared >= headerEnd && declared < headerEnd + fileColours * tableEntry)
        fileColours = (declared - headerEnd) / tableEntry;
    uint32_t stored = uint32_t(fileColours);

    // What the pixel data needs against what the stream holds.
    uint64_t tableBytes = fileColours * tableEntry;
    if (compression == 3) tableBytes = h.size >= 52 ? 0 : 12;  // masks follow a 40-byte header only
    uint64_t dataStart = DataOffset(h, tableBytes);
    if (bits) {
        uint64_t rowBits = uint64_t(width) * h.bits;
        uint64_t fileStride = ((rowBits + 31) / 32) * 4;
        uint64_t pageStride = ((uint64_t(width) * bits + 31) / 32) * 4;
        if (fileStride > INT32_MAX || pageStride > UINT32_MAX) return IMG_E_BMP_BAD_HEADER;
        // What the page may claim beyond the data that is there: a truncated file still loads,
        // but a few bytes cannot make the library build a frame buffer of gigabytes.
        int64_t avail = stream->GetDataSize();
        if (avail >= 0)
            avail = uint64_t(avail) > uint64_t(p) + dataStart ? int64_t(uint64_t(avail) - uint64_t(p) - dataStart) : 0;
        const bool rle = compression == 1 || compression == 2;
        if (IMG_RESULT r = VlmCheckPageAllowance(width, height, bits, avail, rle ? VLM_DATA_COMPRESSED : VLM_DATA_PLAIN);
            r < 0)
            return r;
    }

    if (stream->Seek(DSIO_SEEK_SET, p) < 0) return IMG_E_BMP_BAD_HEADER;
    uint8_t skip[14 + 40];
    uint32_t headerRead = type == 0 ? 14 + 12 : 14 + 40;
    if (!ReadFully(stream, skip, headerRead)) return IMG_E_BMP_BAD_HEADER;
    // A parameter that cannot be stored fails the page: without it a later save would guess.
    IMG_RESULT status = 0;
    auto set = [&, params = rec->params](uint32_t id, uint32_t value) {
        if (status >= 0) status = SetLongParameter(params, id, value);
    };
    set(IMG_PARAM_FMT, kBmpId);
    set(IMG_FOURCC('T', 'Y', 'P', 'E'), uint32_t(type));
    rec->format = format;
    rec->header.biWidth = int32_t(width);
    rec->header.biHeight = int32_t(height);
    rec->header.biPlanes = 1;
    rec->header.biBitCount = uint16_t(bits);
    rec->header.biCompression = 0;
    rec->header.biSizeImage = 0;
    rec->header.biXPelsPerMeter = rec->header.biYPelsPerMeter = 0;
    std::memset(rec->palette, 0, sizeof rec->palette);
    uint32_t paletteCount = 0;
    if (stored) {
        if (type != 0 && h.size > 40 && stream->Seek(DSIO_SEEK_CUR, int64_t(h.size) - 40) < 0) stored = 0;
        if (type != 0) {
            // OS/2 2.x tables hold 4-byte entries as Windows ones do; only the core header's
            // entries are 3 bytes.
            int64_t got = stream->Read(rec->palette, uint64_t(stored) * 4);
            paletteCount = got > 0 ? uint32_t(got / 4) : 0;
            for (uint32_t i = 0; i < paletteCount; ++i) rec->palette[i].rgbReserved = 0;
        } else {
            for (; paletteCount < stored; ++paletteCount) {
                uint8_t bgr[3];
                if (!ReadFully(stream, bgr, 3)) break;
                rec->palette[paletteCount] = RGBQUAD{bgr[0], bgr[1], bgr[2], 0};
            }
        }
        // The page keeps as many entries as its pixels can name.
        uint32_t nameable = h.bits <= 8 ? (1u << h.bits) : 256;
        if (paletteCount > nameable) paletteCount = nameable;
    }
    rec->header.biClrUsed = paletteCount;
    set(IMG_FOURCC('B', 'P', 'P', ' '), h.bits);
    if (type == 0) {
        set(IMG_PARAM_DPIX, 72);
        set(IMG_PARAM_DPIY, 72);
    } else {
        set(IMG_PARAM_DPIX, DpiOf(h.xppm));
        set(IMG_PARAM_DPIY, DpiOf(h.yppm));
        set(IMG_FOURCC('C', 'O', 'M', 'P'), (h.compression == 1 || h.compression == 2) ? 32773u : 1u);
    }
    uint32_t itype = 0;
    switch (h.bits) {
        case 1: itype = 2; break;
        case 4: itype = 5; break;
        case 8: itype = 9; break;
        case 16: itype = 20; break;
        case 24: itype = 16; break;
        case 32: itype = 21; break;
    }
    set(IMG_PARAM_ITYP, itype);
    if (status < 0) return status;

    inst->stream = stream;
    inst->start = p;
    inst->headerType = type;
    inst->bits = h.bits;
    inst->colours = uint32_t(fileColours > UINT32_MAX ? UINT32_MAX : fileColours);
    inst->compression = compression;
    inst->width = width;
    inst->height = height;
    inst->fileHeight = h.height;
    inst->headerSize = h.size;
    inst->dataOffset = uint32_t(dataStart > UINT32_MAX ? UINT32_MAX : dataStart);
    stream->Seek(DSIO_SEEK_SET, p);
    return 0;
}

IMG_RESULT ForceOpaque(DFrameBuffer* fb) {
    for (uint32_t y = fb->GetHeight(); y-- > 0;) {
        DBitsData bits{};
        IMG_RESULT st = 0;
        uint8_t* row = fb->LockRow(y, DLOCK_READWRITE, &bits, &st);
        if (!row) return st < 0 ? st : IMG_E_FRAME_ACCESS;
        for (uint32_t x = 0; x < fb->GetWidth(); ++x) row[4 * x + 3] = 0xFF;
        if (IMG_RESULT u = fb->UnlockRow(&bits); u < 0) return u;
    }
    return 0;
}

IMG_RESULT DecodePage(void* handle, uint32_t index, DSIO* stream, FormatRecord* rec,
                      DecodeOptionList* options, DCallback* progress) {
    BmpInstance* inst = Checked(handle);
    if (!inst || !rec) return IMG_E_BMP_INVALID_ARG;
    if (index != 0) return IMG_E_BMP_INDEX_RANGE;
    if (inst->headerType == kTypeUnknown) return IMG_E_BMP_BAD_HEADER;
    DCallback local;
    DCallback& cb = progress ? *progress : local;
    cb.Start(inst->height, inst->width, inst->height);
    DFrameBuffer* fb = rec->frameBuffer;
    bool embedded = inst->compression == 4 || inst->compression == 5;
    IMG_RESULT result = 0;
    uint32_t missing = 0;
    if (!embedded && fb && inst->bits) {
        uint32_t masks[3] = {0, 0, 0};
        bool ok = true;
        if (inst->compression == 3) {
            // A 40-byte header is followed by the masks; later headers hold them at byte 40.
            int64_t at = inst->start + 14 + (inst->headerSize >= 52 ? 40 : inst->headerSize);
            uint8_t m[12];
            ok = stream->RandomRead(m, 12, DSIO_SEEK_SET, at) == 12;
            for (int i = 0; ok && i < 3; ++i) masks[i] = U32(m + 4 * i);
        }
        uint64_t stride = ((uint64_t(inst->width) * inst->bits + 31) / 32) * 4;
        if (ok && stream->Seek(DSIO_SEEK_SET, inst->start + int64_t(inst->dataOffset)) >= 0) {
            IMG_RESULT r = BMPDecodeRows(inst->bits, inst->width, inst->height, stream, int32_t(stride), fb,
                                         inst->compression, masks, cb, &missing);
            // Short data, or a stop request, still gives a page, said to be incomplete; memory
            // running out or rows that cannot be stored fail it.
            if (r < 0 && r != IMG_E_BAD_FILE_DATA && IMG_STATUS_CODE(r) != IMG_CODE_CANCELLED) result = r;
            // The alpha bytes of a 32-bit file are not read, whether or not all rows were there.
            if (result >= 0 && inst->bits == 32) {
                if (IMG_RESULT opaque = ForceOpaque(fb); opaque < 0) result = opaque;
            }
        } else {
            missing = inst->height;  // not even the masks or the pixel data's start are there
        }
    }
    cb.Finish();
    if (result < 0) return result;
    if (missing) {
        if (IMG_RESULT r = SetLongParameter(rec->params, IMG_PARAM_MISSING_ROWS, missing); r < 0) return r;
    }
    // Without the flip, top-down rows would stand upside down: a lost option fails the page.
    if (inst->fileHeight < 0 && options && !VlmAppendDecodeOption(options, IMG_DECODE_FLIP, 0))
        return IMG_E_OUT_OF_MEMORY;
    return missing ? IMG_W_INCOMPLETE_DATA : 0;
}

}  // namespace

bool BmpCheckedInstance(void* handle) { return Checked(handle) != nullptr; }

void BmpFillEntryPoints(FormatEntryPoints* e) {
    e->Detect = Detect;
    e->Open = Open;
    e->Close = Close;
    e->ReadHeader = ReadHeader;
    e->GetPageInfo = GetPageInfo;
    e->DecodePage = DecodePage;
    BmpFillWriteEntryPoints(e);
}
