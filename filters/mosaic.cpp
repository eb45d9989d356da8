// mosaic.cpp: the mosaic of every raster format. A band of block rows gets its first row
// written block by block (the sample pixel repeated, or the rounded average of each byte
// position), which is then copied to the band's other rows.
#include "filters/mosaic.h"

#include <cstring>

#include "core/format_select.h"
#include "core/guards.h"

namespace {

// Where a block of side `side` is sampled: past its middle (ceil(side / 2)), never past its
// last pixel; the page's edge limits it again for blocks the edge cuts.
constexpr uint32_t SampleOffset(uint32_t side) {
    const uint32_t middle = side / 2 + (side & 1);
    return middle < side - 1 ? middle : side - 1;
}

// 1-bit rows, bits counted from the lock's first byte: bits [left, right) set to bit.
void SetBits(uint8_t* row, uint32_t left, uint32_t right, uint32_t bit) {
    const uint8_t fill = bit ? 0xFF : 0x00;
    const uint32_t first = left / 8, last = (right - 1) / 8;
    const uint8_t head = uint8_t(0xFF >> (left % 8)), tail = uint8_t(0xFF << (7 - (right - 1) % 8));
    auto put = [&](uint32_t i, uint8_t mask) { row[i] = uint8_t((row[i] & ~mask) | (fill & mask)); };
    if (first == last) return put(first, head & tail);
    put(first, head);
    if (last > first + 1) std::memset(row + first + 1, fill, last - first - 1);
    put(last, tail);
}

// Bits [left, right) of src into dst, the bits around them kept: the neighbouring chunk's
// pixels share the edge bytes.
void CopyBits(uint8_t* dst, const uint8_t* src, uint32_t left, uint32_t right) {
    const uint32_t first = left / 8, last = (right - 1) / 8;
    const uint8_t head = uint8_t(0xFF >> (left % 8)), tail = uint8_t(0xFF << (7 - (right - 1) % 8));
    auto put = [&](uint32_t i, uint8_t mask) { dst[i] = uint8_t((dst[i] & ~mask) | (src[i] & mask)); };
    if (first == last) return put(first, head & tail);
    put(first, head);
    if (last > first + 1) std::memcpy(dst + first + 1, src + first + 1, last - first - 1);
    put(last, tail);
}

uint32_t BitAt(const uint8_t* row, uint32_t x) { return (row[x / 8] >> (7 - x % 8)) & 1; }

// Calls visit(x0, x1) for the blocks [x0, x1) of columns [left, right), every bw columns from
// left; blocks wider than what is left (or than 2^32) end at right.
template <class Visit>
void ForEachBlock(uint32_t left, uint32_t right, uint32_t bw, Visit&& visit) {
    for (uint32_t x0 = left;;) {
        const uint32_t x1 = right - x0 <= bw ? right : x0 + bw;
        visit(x0, x1);
        if (x1 == right) return;
        x0 = x1;
    }
}

// One chunk: columns [left, right) of a band of `rows` rows whose sample row is sampleRow, as
// locked (band.bits at the byte holding column left). Blocks start at left, every bw columns.
struct Chunk {
    uint8_t* bits;
    int32_t pitch;
    uint32_t rows, sampleRow, left, right;
    uint8_t* Row(uint32_t i) const { return bits + int64_t(i) * pitch; }
};

template <class F>
void SampleChunk(const Chunk& c, uint32_t bw, uint32_t ox, uint32_t width) {
    uint8_t* first = c.Row(0);
    const uint8_t* sample = c.Row(c.sampleRow);
    if constexpr (F::bits == 1) {
        const uint32_t base = c.left & ~7u;  // the lock starts at this column's byte
        ForEachBlock(c.left, c.right, bw, [&](uint32_t x0, uint32_t x1) {
            const uint32_t sx = x0 + ox < width ? x0 + ox : width - 1;
            SetBits(first, x0 - base, x1 - base, BitAt(sample, sx - base));
        });
        for (uint32_t r = 1; r < c.rows; ++r) CopyBits(c.Row(r), first, c.left - base, c.right - base);
    } else {
        constexpr uint32_t N = F::bytes;
        ForEachBlock(c.left, c.right, bw, [&](uint32_t x0, uint32_t x1) {
            const uint32_t sx = x0 + ox < width ? x0 + ox : width - 1;
            // The sample is read before its block is written: in a band of one row they are
            // the same row.
            uint8_t pixel[N];
            std::memcpy(pixel, sample + size_t(sx - c.left) * N, N);
            uint8_t* p = first + size_t(x0 - c.left) * N;
            for (uint32_t x = x0; x < x1; ++x, p += N) std::memcpy(p, pixel, N);
        });
        const size_t bytes = size_t(c.right - c.left) * N;
        for (uint32_t r = 1; r < c.rows; ++r) std::memcpy(c.Row(r), first, bytes);
    }
}

// sums: room for a u64 per byte position of every block of the chunk.
template <class F>
void AverageChunk(const Chunk& c, uint32_t bw, uint64_t* sums) {
    constexpr uint32_t N = F::bytes;
    const uint64_t blocks = (uint64_t(c.right - c.left) + bw - 1) / bw;
    std::memset(sums, 0, size_t(blocks) * N * sizeof(uint64_t));
    for (uint32_t r = 0; r < c.rows; ++r) {
        const uint8_t* p = c.Row(r);
        uint64_t* s = sums;
        ForEachBlock(c.left, c.right, bw, [&](uint32_t x0, uint32_t x1) {
            // A row's part of a block is at most 2^31 pixels of 255: 64 bits.
            uint64_t part[N] = {};
            for (uint32_t x = x0; x < x1; ++x, p += N)
                for (uint32_t k = 0; k < N; ++k) part[k] += p[k];
            for (uint32_t k = 0; k < N; ++k) s[k] += part[k];
            s += N;
        });
    }
    uint8_t* first = c.Row(0);
    const uint64_t* s = sums;
    ForEachBlock(c.left, c.right, bw, [&](uint32_t x0, uint32_t x1) {
        const uint64_t count = uint64_t(x1 - x0) * c.rows;
        uint8_t pixel[N];
        for (uint32_t k = 0; k < N; ++k) pixel[k] = uint8_t((s[k] + count / 2) / count);
        uint8_t* p = first + size_t(x0 - c.left) * N;
        for (uint32_t x = x0; x < x1; ++x, p += N) std::memcpy(p, pixel, N);
        s += N;
    });
    const size_t bytes = size_t(c.right - c.left) * N;
    for (uint32_t r = 1; r < c.rows; ++r) std::memcpy(c.Row(r), first, bytes);
}

}  // namespace

bool SelectMosaic(uint32_t format, uint32_t mode, uint32_t* needed) {
    const bool ok = mode == kMosaicAverage ? format >= IMG_PIXFMT_GRAY8 && format <= IMG_PIXFMT_BGRA32 : IsRasterFormat(format);
    if (!ok && needed) *needed = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    return ok;
}

IMG_RESULT MosaicFrameBuffer(DFrameBuffer* fb, uint32_t format, uint32_t bw, uint32_t bh, uint32_t mode, DCallback* progress) {
    if (!SelectMosaic(format, mode, nullptr)) return IMG_E_INVALID_PAGE_FORMAT;
    if (bw == 0 || bh == 0 || (bw == 1 && bh == 1)) return 0;
    const uint32_t width = fb->GetWidth(), height = fb->GetHeight();
    if (width == 0 || height == 0) return 0;
    const bool average = mode == kMosaicAverage;
    const uint32_t ox = SampleOffset(bw), oy = SampleOffset(bh);
    const uint32_t blockWidth = bw < width ? bw : width;

    // The sums of one chunk's blocks, for the widest chunk there can be.
    const uint64_t blocksAcross = (uint64_t(width) + bw - 1) / bw;
    const uint64_t sumBytes = average ? blocksAcross * 4 * sizeof(uint64_t) : 0;
    if (sumBytes > SIZE_MAX / 2) return IMG_E_OUT_OF_MEMORY;
    TempBuffer sums{size_t(sumBytes)};
    if (average && !sums) return IMG_E_OUT_OF_MEMORY;

    // A buffer that can lock nothing has no store: it is as short of memory as a lock would say.
    const uint64_t most = fb->GetMaxSquare();
    if (most == 0) return IMG_E_OUT_OF_MEMORY;
    ProgressScope ticks(progress, height, width);
    for (uint64_t top = 0; top < height; top += bh) {
        const uint32_t y0 = uint32_t(top), rows = height - y0 < bh ? height - y0 : bh;
        // Whole blocks side by side, as many as one lock may hold (the whole width if it fits).
        const uint64_t across = most / rows;
        uint32_t columns = across >= width ? width : uint32_t(across / blockWidth) * blockWidth;
        if (columns == 0) return IMG_E_INVALID_ARG;
        const uint32_t sy = (y0 + oy < height ? y0 + oy : height - 1) - y0;
        for (uint32_t left = 0; left < width; left += columns) {
            const uint32_t right = width - left < columns ? width : left + columns;
            const RECT area{int32_t(left), int32_t(y0), int32_t(right), int32_t(y0 + rows)};
            RectLock lock(fb, area, DLOCK_READWRITE);
            if (lock.status() < 0) return lock.status();
            if (!lock.bits()) return IMG_E_FRAME_ACCESS;
            const Chunk chunk{lock.bits(), lock.pitch(), rows, sy, left, right};
            WithRasterFormat(format, 0, [&](auto f) {
                using F = decltype(f);
                if constexpr (F::bits >= 8) {
                    if (average) {
                        AverageChunk<F>(chunk, bw, reinterpret_cast<uint64_t*>(sums.get()));
                        return 0;
                    }
                }
                SampleChunk<F>(chunk, bw, ox, width);
                return 0;
            });
            if (IMG_RESULT r = lock.Unlock(); r < 0) return r;
        }
        if (!ticks.Tick(bh)) return IMG_E_CANCELLED;
    }
    return 0;
}
