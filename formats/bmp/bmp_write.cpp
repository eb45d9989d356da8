// bmp_write.cpp: the writing side of the BMP format: the stored layout chosen from the save
// parameters, and a Windows 3.x file with a 40-byte info header written from converted rows.
#include "formats/bmp/bmp_write.h"

#include <cstring>
#include <optional>

#include "convert/format_converter.h"
#include "core/guards.h"
#include "formats/bmp/bmp_encode.h"
#include "formats/bmp/bmp_reader.h"

namespace {

// Saves one page as a BMP in two steps. PrepareSave picks the pixel format, palette and conversion
// options the library is to convert to, and SavePages then writes the headers and the converted
// rows. Both derive the layout through ReadLayout from the target's parameter list, so those
// parameters must not change between the calls. Plain rows are pulled one at a time from a row
// source and packed by EncodeRow where needed, while run-length rows are read from the target's
// frame buffer. The plain file's size is known beforehand; the run-length file's is not, so its
// headers are written twice.
constexpr uint32_t kRequestWhole = 0x203FFFFu;
constexpr uint32_t kRle = 32773;
constexpr uint32_t kComp = IMG_FOURCC('C', 'O', 'M', 'P');
constexpr uint32_t kGray = IMG_FOURCC('G', 'R', 'A', 'Y');
constexpr uint32_t kDith = IMG_FOURCC('D', 'I', 'T', 'H');
constexpr uint32_t kAlfa = IMG_FOURCC('A', 'L', 'F', 'A');

// A missing list, a missing parameter and a stored zero all come back as 0, so callers can't tell
// them apart.
uint32_t LongOr0(const PageParameterList* list, uint32_t id) {
    uint32_t v = 0;
    return list && GetLongParameter(list, id, &v) ? v : 0;
}

// The bits an image type is written with, and whether it may be run-length encoded; a status
// for what the writer does not know.
struct Layout {
    uint32_t type, bits;
    bool rle;
};

IMG_RESULT ReadLayout(const PageParameterList* list, Layout* out) {
    uint32_t type;
    if (!list || !GetLongParameter(list, IMG_PARAM_ITYP, &type)) return IMG_E_BMP_UNAVAILABLE;
    uint32_t bits;
    switch (type) {
        case 1: case 2: bits = 1; break;
        case 5: bits = 4; break;
        case 9: bits = 8; break;
        case 16: bits = 24; break;
        case 19: case 20: bits = 16; break;
        case 21: bits = 32; break;
        default: return IMG_E_BMP_UNAVAILABLE;
    }
    bool rle = false;
    // Only the 4- and 8-bit palette types consult COMP. An absent value reads as 0 and is refused,
    // so the parameter has to be present for them.
    if (type == 5 || type == 9) {
        uint32_t comp = LongOr0(list, kComp);
        if (comp != 1 && comp != kRle) return IMG_E_BMP_UNSUPPORTED_PARAM;
        rle = comp == kRle;
    }
    *out = Layout{type, bits, rle};
    return 0;
}

IMG_RESULT PrepareSave(uint32_t count, FormatRecord** sources, FormatRecord** targets, DecodeOptionList* options,
                       uint32_t* requests) {
    (void)sources;
    if (count == 0) return IMG_E_BMP_INDEX_RANGE;
    // Only the first page is written; the second request slot carries the warning about the rest,
    // and targets[0] is the only target used.
    if (count > 1) requests[1] = uint32_t(IMG_W_PAGES_NOT_SAVED);
    FormatRecord* t = targets[0];
    // The target's list is the page's own with the format's defaults filled in.
    Layout layout;
    if (IMG_RESULT r = ReadLayout(t->params, &layout); r < 0) return r;
    const bool gray = LongOr0(t->params, kGray) != 0, dither = LongOr0(t->params, kDith) != 0,
               alpha = LongOr0(t->params, kAlfa) != 0;
    requests[0] = 0;
    uint32_t format, bpp, colours;
    bool fixedPalette = false;
    switch (layout.type) {
        case 1:
            // Type 1 is fixed black and white: index 0 is black, index 1 white. Type 2 shares the
            // layout but leaves the palette open.
            format = 1, bpp = 1, colours = 2, fixedPalette = true;
            t->palette[0] = RGBQUAD{0, 0, 0, 0};
            t->palette[1] = RGBQUAD{255, 255, 255, 0};
            break;
        case 2: format = 1, bpp = 1, colours = 2; break;
        case 5:
            // Sixteen colours are still converted at one byte per pixel; the packing into half
            // bytes happens when the row is written.
            format = 2, bpp = 8, colours = 16;
            if (gray) {
                // Multiplying by 17 spreads the 16 greys evenly over the byte range: 0, 17, 34 and
                // so on up to 15 * 17 = 255.
                for (uint32_t i = 0; i < 16; ++i) t->palette[i] = RGBQUAD{uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17), 0};
                fixedPalette = true;
            }
            break;
        case 9: format = gray ? 3 : 2, bpp = 8, colours = 256; break;
        case 21:
            // Grey rows are requested in their narrow form, and EncodeRow widens them to four
            // bytes per pixel.
            if (gray) format = alpha ? 4 : 3, bpp = alpha ? 16 : 8, colours = 256;
            else format = 6, bpp = 32, colours = 0;
            break;
        default:  // 16, 19, 20
            if (gray) format = 3, bpp = 8, colours = 256;
            else format = 5, bpp = 24, colours = 0;
            break;
    }
    // Run-length coding needs the frame buffer, and SavePages refuses such a target without one.
    if (layout.rle) requests[0] = kRequestWhole;
    t->format = format;
    t->header.biBitCount = uint16_t(bpp);
    t->header.biClrUsed = colours;
    // Without this option the converter would not be told to keep the palette filled in above, so
    // failing to add it fails the save.
    if (fixedPalette && !VlmAppendDecodeOption(&options[0], VLM_CONVOPT_PALETTE_MODE, VLM_PALETTE_GIVEN))
        return IMG_E_OUT_OF_MEMORY;
    if (layout.bits <= 8 && dither && !VlmAppendDecodeOption(&options[0], VLM_CONVOPT_DITHER, VLM_DITHER_DIFFUSE))
        return IMG_E_OUT_OF_MEMORY;
    return 1;
}

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }

// Divides by 0.0254 in integers, with 127, half the divisor, added to round to nearest. 72 dpi
// gives (720000 + 127) / 254 = 2835, which DpiOf turns back into 72. The 64-bit product can't
// overflow.
int32_t PelsPerMetre(uint32_t dpi) { return int32_t((uint64_t(dpi) * 10000 + 127) / 254); }

// A short write counts as a failure, so a status of 0 means all n bytes were accepted.
IMG_RESULT WriteAll(DSIO* s, const void* data, uint64_t n) {
    int64_t w = s->Write(data, n);
    if (w < 0) return DSIO_STATUS(w);
    return uint64_t(w) == n ? 0 : IMG_E_BUFFER_TOO_SMALL;
}

IMG_RESULT SeekTo(DSIO* s, int64_t at) {
    int64_t r = s->Seek(DSIO_SEEK_SET, at);
    return r < 0 ? DSIO_STATUS(r) : 0;
}

// Both headers: 54 bytes.
void Headers(uint8_t* h, uint64_t fileSize, uint32_t dataOffset, uint32_t w, uint32_t height, uint32_t bits,
             uint32_t compression, uint32_t imageSize, int32_t xppm, int32_t yppm) {
    std::memset(h, 0, 54);
    h[0] = 'B', h[1] = 'M';
    // A size that doesn't fit 32 bits is stored as 0. DeclaredOffset then rejects the data offset,
    // and the reader works it out from the header and table sizes instead.
    Put32(h + 2, fileSize <= UINT32_MAX ? uint32_t(fileSize) : 0);
    Put32(h + 10, dataOffset);
    Put32(h + 14, 40);
    Put32(h + 18, w);
    // The height is written positive, which marks the rows as stored bottom-up.
    Put32(h + 22, height);
    Put16(h + 26, 1);
    Put16(h + 28, bits);
    Put32(h + 30, compression);
    Put32(h + 34, imageSize);
    Put32(h + 38, uint32_t(xppm));
    Put32(h + 42, uint32_t(yppm));
    // The table is always declared full, matching the 4 << bits bytes SavePages writes after the
    // headers.
    Put32(h + 46, bits <= 8 ? 1u << bits : 0);
}

// One converted row (in the target's layout) as the file stores it, without run-length coding.
void EncodeRow(const uint8_t* in, uint8_t* out, uint32_t w, uint32_t bits, uint32_t format, const Bmp16Tables* t16) {
    switch (bits) {
        case 4:
            // The left pixel of a pair takes the high half byte. With w = 5 the loop fills bytes 0
            // and 1, and the odd last pixel goes into the high half of byte 2.
            for (uint32_t x = 0; x + 1 < w; x += 2) out[x / 2] = uint8_t(in[x] << 4 | (in[x + 1] & 0x0F));
            if (w & 1) out[w / 2] = uint8_t(in[w - 1] << 4);
            return;
        case 16:
            for (uint32_t x = 0; x < w; ++x) {
                uint16_t v = format == IMG_PIXFMT_GRAY8 ? t16->Pixel(in[x], in[x], in[x])
                                                        : t16->Pixel(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
                Put16(out + 2 * x, v);
            }
            return;
        case 24:
            // BGR rows never get here, since StoredAsIs sends them directly to the output block.
            if (format == IMG_PIXFMT_GRAY8)
                for (uint32_t x = 0; x < w; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
            return;
        case 32:
            if (format == IMG_PIXFMT_GRAY8)
                for (uint32_t x = 0; x < w; ++x) out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[x], out[4 * x + 3] = 0;
            else if (format == IMG_PIXFMT_GRAYALPHA16)
                for (uint32_t x = 0; x < w; ++x)
                    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = in[2 * x], out[4 * x + 3] = in[2 * x + 1];
            return;
        default:
            return;
    }
}

// Whether the converted row is already the file's row.
bool StoredAsIs(uint32_t bits, uint32_t format) {
    return bits == 1 || bits == 8 || (bits == 24 && format == IMG_PIXFMT_BGR24) ||
           (bits == 32 && format == IMG_PIXFMT_BGRA32);
}

IMG_RESULT SavePages(void* instance, DSIO* stream, FormatRecord** targets, SaveRowSource* sources, void** contexts,
                     uint32_t count, DCallback* progress) {
    if (!BmpCheckedInstance(instance)) return IMG_E_BMP_INVALID_ARG;
    if (!stream || !targets || count == 0 || !targets[0]) return IMG_E_BMP_INDEX_RANGE;
    FormatRecord* t = targets[0];
    Layout layout;
    if (IMG_RESULT r = ReadLayout(t->params, &layout); r < 0) return IMG_E_BMP_UNAVAILABLE;
    const uint32_t w = t->Width(), h = t->Height(), b = layout.bits;
    const bool rle = layout.rle;
    if (rle ? !t->frameBuffer : (!sources || !sources[0])) return IMG_E_BMP_UNAVAILABLE;
    // Rows are padded to a multiple of four bytes: w = 5 at 24 bits is 120 bits, (120 + 31) / 32 =
    // 4 words, so 16 bytes for 15 bytes of pixels.
    const uint64_t s = (uint64_t(w) * b + 31) / 32 * 4;
    // What follows the 54 header bytes: a colour table of 8, 64 or 1024 bytes for 1, 4 or 8 bits,
    // or three 4-byte masks for type 20.
    const uint64_t extra = b <= 8 ? 4ull << b : layout.type == 20 ? 12 : 0;
    const uint64_t dataOffset = 54 + extra;
    const uint64_t n = uint64_t(h) * s + dataOffset;
    // The size fields are read back as signed, so a larger height would turn into a top-down one.
    // Refusing zero width also keeps the stride nonzero for the division by s below.
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || s > UINT32_MAX) return IMG_E_BMP_UNAVAILABLE;

    int64_t p = stream->GetCurPos();
    if (p < 0) return DSIO_STATUS(p);
    // The file may start inside the stream: every size and position below is taken from p.
    if (int64_t r = stream->SetNewSize(p + int64_t(n)); r < 0) return DSIO_STATUS(r);
    if (IMG_RESULT r = SeekTo(stream, p); r < 0) return r;

    uint32_t dpix = LongOr0(t->params, IMG_PARAM_DPIX), dpiy = LongOr0(t->params, IMG_PARAM_DPIY);
    // If only one resolution is known it serves both axes; if neither is, both stay 0.
    if (!dpix) dpix = dpiy;
    if (!dpiy) dpiy = dpix;
    const uint32_t compression = layout.type == 20 ? 3 : rle ? (b == 4 ? 2 : 1) : 0;
    const int32_t xppm = PelsPerMetre(dpix), yppm = PelsPerMetre(dpiy);
    uint8_t head[54 + 1024];
    // For run-length files the size given here is only the uncompressed one and the image size is
    // 0; both are replaced once the rows are out.
    Headers(head, n, uint32_t(dataOffset), w, h, b, compression, 0, xppm, yppm);
    if (b <= 8) {
        std::memcpy(head + 54, t->palette, 4u << b);
    } else if (layout.type == 20) {
        // Red, green and blue masks for 5, 6 and 5 bits. The pixel tables below depend on the same
        // type 20 test, and the two have to agree.
        Put32(head + 54, 0xF800), Put32(head + 58, 0x07E0), Put32(head + 62, 0x001F);
    }
    if (IMG_RESULT r = WriteAll(stream, head, dataOffset); r < 0) return r;

    // Rows go out in blocks of about kBlockBytes: few stream calls, and a block that stays in
    // the cache while it is filled.
    constexpr uint64_t kBlockBytes = 256 * 1024;
    const uint32_t rowBytes = uint32_t((uint64_t(w) * t->Bpp() + 7) / 8);
    const uint64_t bound = RleRowBound(w);
    // At least one row per block, however wide: a stride of 3000 gives 87 rows, one above 256 KiB
    // gives 1.
    uint32_t blockRows = uint32_t(kBlockBytes / s > 0 ? kBlockBytes / s : 1);
    if (blockRows > h) blockRows = h;
    // Room for two worst-case rows at least, so after a flush the next row always fits.
    const uint64_t outSize = rle ? (bound * 2 > kBlockBytes ? bound * 2 : kBlockBytes) : uint64_t(blockRows) * s;
    TempBuffer inBlock{size_t(rowBytes) + 4}, outBlock{size_t(outSize)};
    if (!inBlock || !outBlock) return IMG_E_BMP_OUT_OF_MEMORY;
    uint8_t* in = inBlock.get();
    uint8_t* out = outBlock.get();
    std::memset(out, 0, size_t(outSize));  // the rows' padding stays zero
    std::optional<Bmp16Tables> tables;
    if (b == 16) tables.emplace(layout.type == 20);
    const Bmp16Tables* t16 = tables ? &*tables : nullptr;
    const bool asIs = StoredAsIs(b, t->format);

    IMG_RESULT status = 0;
    ProgressScope scope(progress, h, w);
    if (!rle) {
        // Source rows come top first; the file holds them bottom first, so a block of them is
        // filled from its end and written where its lowest row belongs.
        for (uint32_t r0 = 0; r0 < h && status >= 0; r0 += blockRows) {
            const uint32_t n = blockRows < h - r0 ? blockRows : h - r0;
            for (uint32_t j = 0; j < n && status >= 0; ++j) {
                // With h = 10 and blocks of 4, the first block puts row 0 in slot 3 and row 3 in
                // slot 0, and is written at 6 * s. The last block has two rows and lands at 0.
                // This n counts the block's rows and hides the file size of the same name.
                uint8_t* slot = out + uint64_t(n - 1 - j) * s;
                // A row the converter cannot serve must not be written as if it were the picture.
                if (status = sources[0](asIs ? slot : in, contexts[0]); status < 0) break;
                if (!asIs) EncodeRow(in, slot, w, b, t->format, t16);
                if (!scope.Tick(1)) status = IMG_E_BMP_CANCELLED;
            }
            if (status < 0) break;
            if (status = SeekTo(stream, p + int64_t(dataOffset + uint64_t(h - r0 - n) * s)); status < 0) break;
            status = WriteAll(stream, out, uint64_t(n) * s);
        }
    } else {
        uint64_t used = 0;
        for (uint32_t r = 0; r < h && status >= 0; ++r) {
            // Flushes before encoding, because a row's coded length is known only afterwards.
            if (used + bound > outSize) {
                if (status = WriteAll(stream, out, used); status < 0) break;
                used = 0;
            }
            // Coded rows vary in length and can't be placed by seeking, so they are taken bottom
            // row first and appended in file order.
            const RowLock lock(t->frameBuffer, h - 1 - r, DLOCK_READ);
            if ((status = lock.status()) < 0) break;
            used += b == 4 ? EncodeRle4Row(lock.get(), w, out + used) : EncodeRle8Row(lock.get(), w, out + used);
            if (!scope.Tick(1)) status = IMG_E_BMP_CANCELLED;
        }
        if (status >= 0 && used) status = WriteAll(stream, out, used);
    }
    if (rle && status >= 0) {
        // The run-length end-of-bitmap marker.
        const uint8_t end[2] = {0, 1};
        status = WriteAll(stream, end, 2);
        int64_t e = status >= 0 ? stream->GetCurPos() : 0;
        if (e < 0) status = DSIO_STATUS(e);
        if (status >= 0)
            if (int64_t c = stream->SetNewSize(e); c < 0) status = DSIO_STATUS(c);
        if (status >= 0) status = SeekTo(stream, p);
        if (status >= 0) {
            const uint64_t size = uint64_t(e - p);
            Headers(head, size, uint32_t(dataOffset), w, h, b, compression, uint32_t(size - dataOffset), xppm, yppm);
            // Only the 54 header bytes are rewritten; the colour table behind them stays as first
            // written.
            status = WriteAll(stream, head, 54);
        }
    }
    return status;
}

}  // namespace

void BmpFillWriteEntryPoints(FormatEntryPoints* e) {
    e->PrepareSave = PrepareSave;
    e->SavePages = SavePages;
}
