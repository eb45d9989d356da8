// channel_tables.cpp: lookup tables over whole rows: pixels in blocks of 24 bytes read and
// written as three 64-bit words, one template over the pixel size; palettes entry by entry.
#include "filters/channel_tables.h"

#include <cstring>
#include <utility>

#include "core/format_select.h"
#include "core/rect.h"
#include "core/row_walker.h"
#include "filters/tone_tables.h"

namespace {

// Which table byte k of a pixel of Bytes bytes goes through: 0..2, or -1 where it stays (alpha).
template <uint32_t Bytes>
constexpr int TableOf(uint32_t k) {
    const uint32_t pos = k % Bytes;
    if (Bytes <= 2) return pos == 0 ? 0 : -1;
    return pos < 3 ? int(pos) : -1;
}

// 24 bytes hold a whole number of pixels of every size. Each word is loaded once, its mapped
// bytes looked up and the word stored once: a third of the loads and an eighth of the stores
// of a byte loop, which is what the lookups wait on.
template <uint32_t Bytes, size_t Word, size_t K>
inline uint64_t MappedByte(uint64_t w, const uint8_t* const* t) {
    constexpr int table = TableOf<Bytes>(Word * 8 + K);
    if constexpr (table < 0)
        return w & (uint64_t(0xFF) << (8 * K));
    else
        return uint64_t(t[table][(w >> (8 * K)) & 0xFF]) << (8 * K);
}

template <uint32_t Bytes, size_t Word, size_t... K>
inline uint64_t MapWord(uint64_t w, const uint8_t* const* t, std::index_sequence<K...>) {
    return (MappedByte<Bytes, Word, K>(w, t) | ...);
}

template <uint32_t Bytes>
void MapRowOf(uint8_t* p, uint32_t count, const uint8_t* const* t) {
    constexpr uint32_t perBlock = 24 / Bytes;
    uint32_t x = 0;
    for (; x + perBlock <= count; x += perBlock, p += 24) {
        uint64_t w0, w1, w2;
        std::memcpy(&w0, p, 8);
        std::memcpy(&w1, p + 8, 8);
        std::memcpy(&w2, p + 16, 8);
        w0 = MapWord<Bytes, 0>(w0, t, std::make_index_sequence<8>{});
        w1 = MapWord<Bytes, 1>(w1, t, std::make_index_sequence<8>{});
        w2 = MapWord<Bytes, 2>(w2, t, std::make_index_sequence<8>{});
        std::memcpy(p, &w0, 8);
        std::memcpy(p + 8, &w1, 8);
        std::memcpy(p + 16, &w2, 8);
    }
    for (; x < count; ++x, p += Bytes)
        for (uint32_t k = 0; k < Bytes && k < 3; ++k)
            if (TableOf<Bytes>(k) >= 0) p[k] = t[TableOf<Bytes>(k)][p[k]];
}

struct IdentityTable {
    uint8_t v[256];
    constexpr IdentityTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = uint8_t(i);
    }
};
constexpr IdentityTable kIdentity;

}  // namespace

void MapChannelRow(uint8_t* row, uint32_t count, uint32_t bytes, const uint8_t* table0, const uint8_t* table1,
                   const uint8_t* table2) {
    const uint8_t* const t[3] = {table0, table1, table2};
    switch (bytes) {
        case 1: MapRowOf<1>(row, count, t); break;
        case 2: MapRowOf<2>(row, count, t); break;
        case 3: MapRowOf<3>(row, count, t); break;
        case 4: MapRowOf<4>(row, count, t); break;
        default: break;
    }
}

bool CoversWholePalettePage(const FormatRecord& rec, const RECT* rect) {
    if (!rect) return true;
    return rect->left == 0 && rect->top == 0 && rect->right == int32_t(rec.Width()) &&
           rect->bottom == int32_t(rec.Height());
}

IMG_RESULT ApplyChannelTables(FormatRecord* rec, const RECT* rect, const uint8_t* t0, const uint8_t* t1,
                              const uint8_t* t2, DCallback* progress) {
    const uint8_t* id = kIdentity.v;
    const uint8_t* const t[3] = {t0 ? t0 : id, t1 ? t1 : id, t2 ? t2 : id};
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            if (!CoversWholePalettePage(*rec, rect)) return IMG_E_INVALID_PAGE_FORMAT;
            // Every entry, whatever the count: entries past it come into use when a host raises it.
            for (RGBQUAD& e : rec->palette) {
                e.rgbBlue = t[0][e.rgbBlue];
                e.rgbGreen = t[1][e.rgbGreen];
                e.rgbRed = t[2][e.rgbRed];
            }
            return 0;
        } else {
            DFrameBuffer* fb = rec->frameBuffer;
            if (!fb) return IMG_E_UNAVAILABLE;
            RECT area;
            if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &area)) return 0;
            const uint32_t left = uint32_t(area.left), count = uint32_t(area.right - area.left);
            return WalkRows(fb, &area, {.lockFlags = DLOCK_READWRITE, .progress = progress, .onStop = OnStop::Cancel},
                            [&](uint8_t* row, uint32_t) { MapRowOf<F::bytes>(row + size_t(left) * F::bytes, count, t); });
        }
    });
}

IMG_RESULT ApplyGamma(FormatRecord* rec, double gamma, DCallback* progress) {
    uint8_t table[256];
    BuildCorrectionTable(0.0, 1.0, gamma, table);
    return ApplyChannelTables(rec, table, table, table, progress);
}
