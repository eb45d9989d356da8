// bmp_decode.cpp: BMPDecodeEx and BMPDecodeRows, the BMP pixel decoder of the codec helpers: plain rows of 1, 4,
// 8, 16, 24 and 32 bits, RLE8, RLE4 and bit fields, after the published BMP format. The data is
// untrusted: runs, deltas and literals are clipped to the picture, and every row of the target
// is written, zero where the data holds nothing.
#include <cstring>

#include "vlmplugin.h"

namespace {

constexpr size_t kReadBlock = 64 * 1024;

// One locked row of the target that is written whole.
class TargetRow {
public:
    explicit TargetRow(DFrameBuffer* fb) : m_fb(fb) {}
    // Every path that locked a row unlocks it through Unlock(status); this only covers an early
    // return, whose own status is already the answer.
    ~TargetRow() {
        if (m_row) (void)m_fb->UnlockRow(&m_bits);
    }
    TargetRow(const TargetRow&) = delete;
    TargetRow& operator=(const TargetRow&) = delete;
    uint8_t* Lock(uint32_t row, IMG_RESULT* status) {
        Unlock(status);
        if (*status < 0) return nullptr;
        m_row = m_fb->LockRow(row, DLOCK_WRITE, &m_bits, status);
        if (!m_row && *status >= 0) *status = IMG_E_FRAME_ACCESS;
        return m_row;
    }
    // A row that could not be written back (a swap file's) fails the decode.
    void Unlock(IMG_RESULT* status) {
        if (!m_row) return;
        const IMG_RESULT r = m_fb->UnlockRow(&m_bits);
        m_row = nullptr;
        if (r < 0 && *status >= 0) *status = r;
    }

private:
    DFrameBuffer* m_fb;
    DBitsData m_bits{};
    uint8_t* m_row = nullptr;
};

// Run-length data is made of short runs and stretches (a few to a few dozen bytes), for which a
// call to memset or memcpy costs more than the bytes: these write them with a few overlapping
// stores of 4, 8 or 16 bytes, inside [p, p + n), and leave longer ones to the library.
constexpr size_t kShortSpan = 64;

inline void Store8(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void Store4(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

inline void FillSpan(uint8_t* p, uint8_t value, size_t n) {
    if (n > kShortSpan) {
        std::memset(p, value, n);
        return;
    }
    const uint64_t v = 0x0101010101010101ull * value;
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) Store8(p + i, v);
        Store8(p + n - 8, v);
    } else if (n >= 4) {
        Store4(p, uint32_t(v));
        Store4(p + n - 4, uint32_t(v));
    } else {
        for (size_t i = 0; i < n; ++i) p[i] = value;
    }
}

inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint32_t Load4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The spans do not overlap.
inline void CopySpan(uint8_t* out, const uint8_t* in, size_t n) {
    if (n > kShortSpan) {
        std::memcpy(out, in, n);
        return;
    }
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) Store8(out + i, Load8(in + i));
        Store8(out + n - 8, Load8(in + n - 8));
    } else if (n >= 4) {
        const uint32_t head = Load4(in), tail = Load4(in + n - 4);
        Store4(out, head);
        Store4(out + n - 4, tail);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = in[i];
    }
}

// Buffered reading of run-length data, a block at a time.
class ByteReader {
public:
    explicit ByteReader(DSIO* stream) : m_stream(stream), m_block(static_cast<uint8_t*>(MKallocI(kReadBlock, 255))) {}
    ~ByteReader() { MKfree(m_block); }
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;
    bool ok() const { return m_block != nullptr; }
    // False at the end of the data.
    bool Get(uint8_t* byte) {
        if (m_pos == m_len && !Refill()) return false;
        *byte = m_block[m_pos++];
        return true;
    }
    // Copies up to n bytes into out (null: skips them); the number copied.
    size_t Take(uint8_t* out, size_t n) {
        size_t done = 0;
        while (done < n) {
            if (m_pos == m_len && !Refill()) break;
            size_t k = m_len - m_pos < n - done ? m_len - m_pos : n - done;
            if (out) CopySpan(out + done, m_block + m_pos, k);
            m_pos += k;
            done += k;
        }
        return done;
    }

private:
    bool Refill() {
        if (m_end) return false;
        int64_t got = m_stream->Read(m_block, kReadBlock);
        if (got <= 0) {
            m_end = true;
            return false;
        }
        m_pos = 0;
        m_len = size_t(got);
        return true;
    }
    DSIO* m_stream;
    uint8_t* m_block;
    size_t m_pos = 0, m_len = 0;
    bool m_end = false;
};

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0, shift = 0;
    uint64_t max = 0;  // the mask shifted down; 0: the channel is absent
    void Init(uint32_t m) {
        mask = m;
        shift = m ? uint32_t(__builtin_ctz(m)) : 0;
        max = m >> shift;
    }
    uint8_t Level(uint32_t pixel) const {
        if (!max) return 0;
        uint64_t v = (pixel & mask) >> shift;
        return uint8_t((v * 255 + max / 2) / max);
    }
    // A 16-bit pixel's level rounded up instead: the writer keeps floor(max * v / 255), which
    // gives every narrow level back from its ceiling but not always from its nearest value, so
    // a 16-bit file saved again after loading keeps its pixels. Never more than one above Level.
    uint8_t NarrowLevel(uint32_t pixel) const {
        if (!max || max > 255) return Level(pixel);
        uint64_t v = (pixel & mask) >> shift;
        return uint8_t((v * 255 + max - 1) / max);
    }
};

// Turns 16-bit pixels into B, G, R through a table per channel, 32-bit pixels directly.
struct BitFields {
    Channel c[3];  // red, green, blue
    uint8_t* table = nullptr;  // 3 x 65536 levels, for 16-bit pixels
    ~BitFields() { MKfree(table); }
    bool Init(const uint32_t* masks, uint32_t bpp) {
        for (int i = 0; i < 3; ++i) c[i].Init(masks[i]);
        if (bpp != 16) return true;
        table = static_cast<uint8_t*>(MKallocI(3 * 65536, 255));
        if (!table) return false;
        for (uint32_t p = 0; p < 65536; ++p)
            for (int i = 0; i < 3; ++i) table[i * 65536 + p] = c[i].NarrowLevel(p);
        return true;
    }
};

uint64_t SourceRowBytes(uint32_t bpp, uint32_t width) { return (uint64_t(width) * bpp + 7) / 8; }

void ConvertRow(uint32_t bpp, uint32_t compression, const BitFields& bf, const uint8_t* src,
                uint8_t* dst, uint32_t width) {
    switch (bpp) {
        case 4:
            for (uint32_t x = 0; x < width; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 0x0F) : (src[x >> 1] >> 4);
            break;
        case 16: {
            const uint8_t* r = bf.table;
            const uint8_t* g = bf.table + 65536;
            const uint8_t* b = bf.table + 2 * 65536;
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t p = uint32_t(src[2 * x]) | uint32_t(src[2 * x + 1]) << 8;
                dst[3 * x] = b[p];
                dst[3 * x + 1] = g[p];
                dst[3 * x + 2] = r[p];
            }
            break;
        }
        case 32:  // bit fields; plain 32-bit rows are copied
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t p;
                std::memcpy(&p, src + 4 * x, 4);
                dst[4 * x] = bf.c[2].Level(p);
                dst[4 * x + 1] = bf.c[1].Level(p);
                dst[4 * x + 2] = bf.c[0].Level(p);
                dst[4 * x + 3] = 0;
            }
            break;
        default:
            break;
    }
}

IMG_RESULT DecodePlain(uint32_t bpp, uint32_t width, uint32_t height, DSIO* stream,
                       int32_t stride, DFrameBuffer* target, uint32_t compression,
                       const uint32_t* masks, DCallback& progress, uint32_t* missing) {
    *missing = height;
    uint64_t rowBytes = SourceRowBytes(bpp, width);
    uint64_t absStride = stride < 0 ? uint64_t(-int64_t(stride)) : uint64_t(stride);
    if (absStride < rowBytes) return IMG_E_INVALID_ARG;
    uint32_t pitch = target->GetLineByteWidth();
    uint64_t outBytes = SourceRowBytes(target->GetBPP(), width);
    // Rows that keep their layout are read straight into the target.
    bool direct = bpp == 1 || bpp == 8 || bpp == 24 || (bpp == 32 && compression != 3);
    BitFields bf;
    static const uint32_t k555[3] = {0x7C00, 0x03E0, 0x001F};
    if (bpp == 16 || (bpp == 32 && compression == 3)) {
        if (!bf.Init(bpp == 16 && compression != 3 ? k555 : masks, bpp)) return IMG_E_OUT_OF_MEMORY;
    }
    uint8_t* temp = nullptr;
    if (!direct) {
        temp = static_cast<uint8_t*>(MKallocI(size_t(absStride), 255));
        if (!temp) return IMG_E_OUT_OF_MEMORY;
    }
    TargetRow lock(target);
    IMG_RESULT status = 0;
    bool shortData = false;
    uint32_t whole = 0;  // rows read in full
    for (uint32_t i = 0; i < height; ++i) {
        uint32_t y = stride > 0 ? height - 1 - i : i;
        uint8_t* row = lock.Lock(y, &status);
        if (!row) break;
        if (shortData) {
            std::memset(row, 0, pitch);
        } else if (direct) {
            // The whole stride when the row has room for it saves a seek per row.
            uint64_t want = absStride <= pitch ? absStride : rowBytes;
            int64_t got = stream->Read(row, want);
            if (got < int64_t(rowBytes)) {
                shortData = true;
                size_t have = got > 0 ? size_t(got) : 0;
                std::memset(row + have, 0, pitch - have);
            } else if (want < absStride && stream->Seek(DSIO_SEEK_CUR, int64_t(absStride - want)) < 0) {
                shortData = true;
                ++whole;  // this row is whole; the ones after it are not
            }
            if (outBytes < pitch) std::memset(row + outBytes, 0, pitch - outBytes);
            if (bpp == 1 && (width & 7)) row[outBytes - 1] &= uint8_t(0xFF00 >> (width & 7));
        } else {
            int64_t got = stream->Read(temp, absStride);
            if (got < int64_t(rowBytes)) {
                shortData = true;
                size_t have = got > 0 ? size_t(got) : 0;
                std::memset(temp + have, 0, size_t(absStride) - have);
            }
            std::memset(row, 0, pitch);
            ConvertRow(bpp, compression, bf, temp, row, width);
        }
        lock.Unlock(&status);
        if (status < 0) break;
        if (!shortData) ++whole;
        if (!progress.Tick(1)) {
            status = IMG_E_CANCELLED;
            break;
        }
    }
    *missing = height - whole;
    MKfree(temp);
    if (status < 0) return status;
    return shortData ? IMG_E_BAD_FILE_DATA : 0;
}

// Run-length data: rows bottom-up, the codes of the published format. Rows are visited in
// order and x only grows within a row, so each row is zeroed only where the codes leave gaps:
// what the data skips or never reaches stays 0.
// A decode's status and the rows it could not fill, returned together: a pointer to write the
// count through would be one more value the run loop keeps live.
struct RleOutcome {
    IMG_RESULT status;
    uint32_t missing;
};

RleOutcome DecodeRle(bool rle4, uint32_t width, uint32_t height, DSIO* stream, DFrameBuffer* target,
                     DCallback& progress) {
    ByteReader in(stream);
    if (!in.ok()) return {IMG_E_OUT_OF_MEMORY, height};
    const uint32_t pitch = target->GetLineByteWidth();
    TargetRow lock(target);
    IMG_RESULT status = 0;
    uint32_t i = 0;        // rows from the bottom
    uint8_t* row = nullptr;
    uint32_t filled = 0;   // bytes of the row written or zeroed so far
    bool cancelled = false;
    auto openRow = [&](uint32_t index) -> bool {
        row = lock.Lock(height - 1 - index, &status);
        filled = 0;
        return row != nullptr;
    };
    auto zeroTo = [&](uint64_t x) {
        uint32_t to = x < pitch ? uint32_t(x) : pitch;
        if (to > filled) {
            FillSpan(row + filled, 0, to - filled);
            filled = to;
        }
    };
    // Moves to row `to` (above the current one), zeroing what is left of the rows passed.
    auto advance = [&](uint64_t to) -> bool {
        if (to > height) to = height;
        while (i < to) {
            zeroTo(pitch);
            lock.Unlock(&status);
            row = nullptr;
            if (status < 0) return false;
            if (!cancelled && !progress.Tick(1)) cancelled = true;
            ++i;
            if (i < height && !openRow(i)) return false;
        }
        return true;
    };
    if (height == 0 || !openRow(0)) return {status, height};
    uint64_t x = 0;
    bool complete = false;
    uint8_t lit[256];
    while (i < height && !cancelled) {
        uint8_t n, v;
        if (!in.Get(&n) || !in.Get(&v)) break;
        if (n > 0) {  // an encoded run
            if (x < width) {
                zeroTo(x);
                uint32_t k = uint32_t(width - x < n ? width - x : n);
                if (!rle4) {
                    FillSpan(row + x, v, k);
                } else {
                    uint8_t hi = v >> 4, lo = v & 0x0F;
                    for (uint32_t j = 0; j < k; ++j) row[x + j] = (j & 1) ? lo : hi;
                }
                filled = uint32_t(x + k);
            }
            x += n;
            continue;
        }
        if (v == 0) {  // end of line
            if (!advance(uint64_t(i) + 1)) break;
            x = 0;
        } else if (v == 1) {  // end of bitmap
            complete = true;
            break;
        } else if (v == 2) {  // delta
            uint8_t dx, dy;
            if (!in.Get(&dx) || !in.Get(&dy)) break;
            if (dy && !advance(uint64_t(i) + dy)) break;
            x += dx;
        } else {  // an absolute stretch of v pixels, padded to 16 bits
            size_t bytes = rle4 ? (v + 1u) / 2 : v;
            size_t stored = bytes + (bytes & 1);
            size_t got;
            if (!rle4 && x + v <= width) {
                zeroTo(x);
                got = in.Take(row + x, bytes);
                if (got < bytes) std::memset(row + x + got, 0, bytes - got);
                filled = uint32_t(x + v);
                if (got == bytes && stored > bytes) got += in.Take(nullptr, stored - bytes);
            } else {
                got = in.Take(lit, stored);
                if (got < bytes) std::memset(lit + got, 0, bytes - got);
                if (x < width) {
                    zeroTo(x);
                    uint32_t k = uint32_t(width - x < v ? width - x : v);
                    if (!rle4) {
                        std::memcpy(row + x, lit, k);
                    } else {
                        for (uint32_t j = 0; j < k; ++j) row[x + j] = (j & 1) ? (lit[j >> 1] & 0x0F) : (lit[j >> 1] >> 4);
                    }
                    filled = uint32_t(x + k);
                }
            }
            x += v;
            if (got < stored) break;
        }
    }
    // Rows the data never reached stay zero. A row counts as there once its end-of-line code is
    // read, so the row the data ends in is among the missing; an end-of-bitmap code says the
    // rest is meant to be empty.
    const uint32_t missing = !complete && i < height ? height - i : 0;
    if (status >= 0 && i < height) {
        advance(height);
        if (status >= 0 && !complete && !cancelled) status = IMG_E_BAD_FILE_DATA;
    }
    lock.Unlock(&status);
    if (status < 0) return {status, missing};
    return {cancelled ? IMG_E_CANCELLED : 0, missing};
}

IMG_RESULT Counted(RleOutcome outcome, uint32_t* missing) {
    *missing = outcome.missing;
    return outcome.status;
}

}  // namespace

IMG_RESULT BMPDecodeEx(uint32_t bpp, uint32_t width, uint32_t height, DSIO* stream, int32_t stride,
                       DFrameBuffer* target, uint32_t compression, const uint32_t* masks,
                       DCallback& progress, uint32_t, RGBQUAD*) {
    uint32_t missing = 0;
    return BMPDecodeRows(bpp, width, height, stream, stride, target, compression, masks, progress, &missing);
}

IMG_RESULT BMPDecodeRows(uint32_t bpp, uint32_t width, uint32_t height, DSIO* stream, int32_t stride,
                         DFrameBuffer* target, uint32_t compression, const uint32_t* masks,
                         DCallback& progress, uint32_t* rowsMissing) {
    uint32_t unused = 0;
    uint32_t* missing = rowsMissing ? rowsMissing : &unused;
    *missing = 0;
    if (!stream || !target) return IMG_E_INVALID_ARG;
    if (target->GetWidth() != width || target->GetHeight() != height) return IMG_E_INVALID_ARG;
    uint32_t needBpp;
    switch (bpp) {
        case 1: needBpp = 1; break;
        case 4: case 8: needBpp = 8; break;
        case 16: case 24: needBpp = 24; break;
        case 32: needBpp = 32; break;
        default: return IMG_E_NOT_SUPPORTED;
    }
    if (target->GetBPP() != needBpp) return IMG_E_INVALID_ARG;
    switch (compression) {
        case 0:
            break;
        case 1:
            if (bpp != 8) return IMG_E_NOT_SUPPORTED;
            return Counted(DecodeRle(false, width, height, stream, target, progress), missing);
        case 2:
            if (bpp != 4) return IMG_E_NOT_SUPPORTED;
            return Counted(DecodeRle(true, width, height, stream, target, progress), missing);
        case 3:
            if ((bpp != 16 && bpp != 32) || !masks) return IMG_E_NOT_SUPPORTED;
            break;
        default:
            return IMG_E_NOT_SUPPORTED;
    }
    return DecodePlain(bpp, width, height, stream, stride, target, compression, masks, progress, missing);
}
