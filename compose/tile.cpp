// tile.cpp: the tiling routine for gray and colour destinations, its row converters (placing's
// converters run between the tile's wraps) and its selector.
#include "compose/tile.h"

#include <cstring>

#include "compose/compose_frame.h"
#include "core/guards.h"
#include "core/mix_tables.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"

void TileRowConverter::operator()(uint8_t* dst, const uint8_t* tile, uint32_t start, uint32_t tileWidth, uint32_t count,
                                  uint32_t bit, const RGBQUAD* palette) const {
    uint32_t column = start;
    while (count) {
        const uint32_t n = count < tileWidth - column ? count : tileWidth - column;
        if (srcBits == 1) {
            const uint64_t at = uint64_t(bit) + column;
            convert(dst, tile + at / 8, n, uint32_t(at & 7), palette);
        } else {
            convert(dst, tile + size_t(column) * (srcBits / 8), n, 0, palette);
        }
        dst += size_t(n) * dstBytes;
        count -= n;
        column = 0;
    }
}

TileRowConverter SelectTileRowConverter(uint32_t dstFormat, uint32_t srcFormat, uint32_t flags) {
    TileRowConverter c;
    c.convert = SelectPlaceRowConverter(dstFormat, srcFormat, flags);
    if (!c.convert) return TileRowConverter{};
    c.dstBytes = BytesPerPixel(dstFormat);
    c.srcBits = BitsPerPixel(srcFormat);
    c.mixes = (flags & PLACE_USE_ALPHA) && kPixelFormats[srcFormat].alpha;
    if (c.mixes && dstFormat == IMG_PIXFMT_BGRA32 && srcFormat == IMG_PIXFMT_BGRA32) c.convert = MixStraight32;
    return c;
}

namespace {

// Tiles narrower than this are repeated into a row of at least this many pixels before they
// are mixed, so that the converter is not called once for every pixel or two.
constexpr uint32_t kMixRun = 64;

// Runs copied along a row are at least this long: a narrow tile's run is doubled up to it first.
constexpr size_t kBlockBytes = 512;

bool BufferMatches(const FormatRecord* rec) {
    const PixelFormatInfo* info = RasterFormatInfo(rec->format);
    return info && rec->frameBuffer && rec->frameBuffer->GetBPP() == info->bpp;
}

// The rows of the tile, from its top: the whole tile under one lock when one lock can hold it
// (a page in memory), otherwise one row at a time.
class TileRows {
public:
    TileRows(DFrameBuffer* fb, const RECT& tile) : m_fb(fb), m_top(uint32_t(tile.top)) {
        const uint32_t rows = uint32_t(tile.bottom - tile.top);
        if (fb->GetMaxRows(0) >= rows) {
            const RECT whole{0, tile.top, int32_t(fb->GetWidth()), tile.bottom};
            m_whole = fb->LockRect(&whole, DLOCK_READ, &m_bits);
            m_wholeLocked = m_whole >= 0;
        }
    }
    ~TileRows() { (void)Close(); }  // a caller that needs the status closes first
    TileRows(const TileRows&) = delete;
    TileRows& operator=(const TileRows&) = delete;

    // Row i of the tile from column 0, valid until the next call; null with *status on failure.
    const uint8_t* Row(uint32_t i, IMG_RESULT* status) {
        if (m_whole < 0) {
            *status = m_whole;
            return nullptr;
        }
        if (m_wholeLocked) return m_bits.bits + int64_t(i) * m_bits.pitch;
        if (IMG_RESULT r = UnlockRow(); r < 0) {
            *status = r;
            return nullptr;
        }
        IMG_RESULT r = 0;
        m_row = m_fb->LockRow(m_top + i, DLOCK_READ, &m_bits, &r);
        if (!m_row) *status = r < 0 ? r : IMG_E_FRAME_ACCESS;
        return m_row;
    }

    [[nodiscard]] IMG_RESULT Close() {
        if (m_wholeLocked) {
            m_wholeLocked = false;
            return m_fb->UnlockRect(&m_bits);
        }
        return UnlockRow();
    }

private:
    [[nodiscard]] IMG_RESULT UnlockRow() {
        if (!m_row) return 0;
        m_row = nullptr;
        return m_fb->UnlockRow(&m_bits);
    }

    DFrameBuffer* m_fb;
    uint32_t m_top;
    DBitsData m_bits{};
    IMG_RESULT m_whole = 0;
    bool m_wholeLocked = false;
    uint8_t* m_row = nullptr;
};

// A copy of n bytes in 32-byte moves, between areas that do not overlap. The runs copied along a
// row are a few hundred to a few thousand bytes; the C library's memcpy takes its string-move
// path from about 2 KiB, which measured two to three times slower here than the plain moves.
inline void CopyRun(uint8_t* __restrict d, const uint8_t* __restrict s, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) std::memcpy(d + i, s + i, 32);
    std::memcpy(d + i, s + i, n - i);
}

// Copies the bytes of [0, period) of a row, which hold whole periods of the tile, along it up
// to `total`: narrow runs are first doubled into a block of at least kBlockBytes, then the block
// is copied; it stays in the first-level cache, so the copies only write.
inline void Replicate(uint8_t* row, size_t period, size_t total) {
    size_t block = period;
    while (block < kBlockBytes && block < total) {
        const size_t n = block < total - block ? block : total - block;
        CopyRun(row + block, row, n);
        block += n;
    }
    for (size_t at = block; at < total; at += block) CopyRun(row + at, row, block < total - at ? block : total - at);
}

[[nodiscard]] IMG_RESULT TileGeneral(FormatRecord* dst, const FormatRecord* src, const TileRequest& request,
                                     const SwapParams& swap, DCallback* progress);

// A tile from the destination's own buffer is copied into a buffer of its own first: the rows
// the call writes must not change the tile it reads later.
[[nodiscard]] IMG_RESULT TileFromCopy(FormatRecord* dst, const FormatRecord* src, const RECT& tile,
                                      const TileRequest& request, const SwapParams& swap, DCallback* progress) {
    const uint32_t tw = uint32_t(tile.right - tile.left), th = uint32_t(tile.bottom - tile.top);
    FormatRecord copy = *src;
    FrameBufferGuard copied;
    if (IMG_RESULT r = CreateFrameBuffer(swap, tw, th, src->frameBuffer->GetBPP(), 4, copied.out(), NewPixels::Overwritten);
        r < 0)
        return r;
    copy.frameBuffer = copied.get();
    copy.header.biWidth = int32_t(tw);
    copy.header.biHeight = int32_t(th);
    uint32_t needDst, needSrc;
    const PlaceRoutine place = SelectPlaceRoutine(src->format, &needDst, src->format, &needSrc);
    if (!place) return IMG_E_INVALID_PAGE_FORMAT;
    // Same format, same palette: placing copies the pixels as they are.
    const RECT whole{0, 0, int32_t(tw), int32_t(th)};
    if (IMG_RESULT r = place(&copy, src, &whole, uint32_t(tile.left), uint32_t(tile.top), 0, nullptr); r < 0) return r;
    TileRequest fromCopy = request;
    fromCopy.tileRect = nullptr;
    return TileGeneral(dst, &copy, fromCopy, swap, progress);
}

IMG_RESULT TileGeneral(FormatRecord* dst, const FormatRecord* src, const TileRequest& request, const SwapParams& swap,
                       DCallback* progress) {
    if (!BufferMatches(dst) || !BufferMatches(src)) return IMG_E_INVALID_PAGE_FORMAT;
    const TileRowConverter convert = SelectTileRowConverter(dst->format, src->format, request.flags);
    if (!convert) return IMG_E_INVALID_PAGE_FORMAT;
    DFrameBuffer* to = dst->frameBuffer;
    DFrameBuffer* from = src->frameBuffer;
    RECT rect, tile;
    if (!ClipToBuffer(to->GetWidth(), to->GetHeight(), request.dstRect, &rect) ||
        !ClipToBuffer(from->GetWidth(), from->GetHeight(), request.tileRect, &tile))
        return 0;
    if (to == from) return TileFromCopy(dst, src, tile, request, swap, progress);

    const uint32_t tw = uint32_t(tile.right - tile.left), th = uint32_t(tile.bottom - tile.top);
    const uint32_t width = uint32_t(rect.right - rect.left);
    const uint32_t ox = request.offsetX > 0 ? uint32_t(request.offsetX) % tw : 0;
    const uint32_t oy = request.offsetY > 0 ? uint32_t(request.offsetY) % th : 0;
    const uint32_t db = convert.dstBytes, sbits = convert.srcBits, sb = sbits / 8;
    const bool indexed = kPixelFormats[src->format].indexed;
    const bool scaled = request.opacity < 255;

    // Opacity: v' = (v * opacity + 63) / 255, for every byte of the tile, alpha included; for an
    // indexed tile, for the colours of its palette.
    RGBQUAD palette[256];
    std::memcpy(palette, src->palette, sizeof palette);
    if (scaled && indexed) {
        const uint16_t* products = MulTable + (request.opacity << 8);
        for (RGBQUAD& e : palette) {
            e.rgbBlue = Div255Table[products[e.rgbBlue]];
            e.rgbGreen = Div255Table[products[e.rgbGreen]];
            e.rgbRed = Div255Table[products[e.rgbRed]];
        }
    }
    // A row of the tile's own, for its scaled values and for a narrow tile repeated to be mixed.
    const bool widened = convert.mixes && tw < kMixRun;
    const uint32_t runWidth = widened ? (kMixRun + tw - 1) / tw * tw : tw;
    const bool ownRow = (scaled && !indexed) || widened;
    TempBuffer row(ownRow ? (size_t(runWidth) * sb + 3) / 4 * 4 : 0);
    if (ownRow && !row) return IMG_E_OUT_OF_MEMORY;

    const size_t tileOffset = sbits == 1 ? uint32_t(tile.left) / 8 : size_t(uint32_t(tile.left)) * sb;
    const uint32_t tileBit = sbits == 1 ? uint32_t(tile.left) & 7 : 0;
    const size_t dstOffset = size_t(uint32_t(rect.left)) * db;
    const uint32_t top = uint32_t(rect.top);
    TileRows tiles(from, tile);
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    const IMG_RESULT walked = WalkRows(
        to, &rect, {.lockFlags = convert.mixes ? DLOCK_READWRITE : DLOCK_WRITE, .progress = progress},
        [&](uint8_t* d, uint32_t y) -> IMG_RESULT {
            IMG_RESULT status = 0;
            const uint8_t* t = tiles.Row(uint32_t((uint64_t(oy) + (y - top)) % th), &status);
            if (!t) return status;
            t += tileOffset;
            if (ownRow) {
                uint8_t* own = row.get();
                const size_t bytes = size_t(tw) * sb;
                if (scaled && !indexed) {
                    ScaleTileBytes(own, t, bytes, request.opacity);
                } else {
                    std::memcpy(own, t, bytes);
                }
                if (widened) Replicate(own, bytes, size_t(runWidth) * sb);
                t = own;
            }
            d += dstOffset;
            if (convert.mixes) {
                convert(d, t, ox, runWidth, width, tileBit, palette);
            } else {
                // One period converted, then copied along the row.
                const uint32_t first = width < tw ? width : tw;
                convert(d, t, ox, tw, first, tileBit, palette);
                Replicate(d, size_t(first) * db, size_t(width) * db);
            }
            return 0;
        });
    const IMG_RESULT closed = tiles.Close();
    return walked < 0 ? walked : closed;
}

}  // namespace

TileRoutine SelectTileRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat, uint32_t* suggestedSrc) {
    if (suggestedDst) *suggestedDst = dstFormat;
    if (suggestedSrc) *suggestedSrc = srcFormat;
    if (dstFormat == IMG_PIXFMT_INDEXED1 || dstFormat == IMG_PIXFMT_INDEXED8) {
        if (suggestedDst) *suggestedDst = IMG_PIXFMT_BGR24;
        return nullptr;
    }
    if (!IsRasterFormat(dstFormat)) {
        if (suggestedDst) *suggestedDst = IMG_PIXFMT_BGRA32;
        return nullptr;
    }
    if (!IsRasterFormat(srcFormat)) {
        if (suggestedSrc) *suggestedSrc = IMG_PIXFMT_BGRA32;
        return nullptr;
    }
    return TileGeneral;
}
