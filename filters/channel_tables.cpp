// channel_tables.cpp: lookup tables over whole rows: pixels in blocks of 24 bytes read and
// written as three 64-bit words, one template over the pixel size, or 64 bytes a step through
// byte permutes (AVX-512 VBMI); palettes entry by entry.
#include "filters/channel_tables.h"

#include <cstring>
#include <utility>

#include "core/cpu_dispatch.h"
#include "core/format_select.h"
#include "core/rect.h"
#include "core/row_walker.h"
#include "core/tone_tables.h"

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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) && !defined(__clang__)
// 512-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as the 256-bit bodies elsewhere.
#  define VLM_TABLES_VBMI 1
#  include <immintrin.h>
#  define VLM_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// A table as four vectors of 64 entries: a two-source permute looks up the low seven bits of 64
// bytes in one half of the table, the top bit picks the half.
struct VectorTable {
    __m512i q[4];
};

VLM_VBMI inline VectorTable LoadTable(const uint8_t* t) {
    VectorTable v;
    for (int i = 0; i < 4; ++i) v.q[i] = _mm512_loadu_si512(t + 64 * i);
    return v;
}

VLM_VBMI inline __m512i Lookup(__m512i bytes, const VectorTable& t) {
    const __m512i low = _mm512_permutex2var_epi8(t.q[0], bytes, t.q[1]);
    const __m512i high = _mm512_permutex2var_epi8(t.q[2], bytes, t.q[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
}

// Bit i of the mask of vector j in a run of `Period` vectors: byte 64 j + i of the row goes
// through table k (or, for k = -1, stays).
template <uint32_t Bytes>
constexpr uint64_t PositionMask(uint32_t j, int k) {
    uint64_t m = 0;
    for (uint32_t i = 0; i < 64; ++i)
        if (TableOf<Bytes>(64 * j + i) == k) m |= uint64_t(1) << i;
    return m;
}

// Whole runs of 64 x Period bytes (Period 3 for 3-byte pixels, so that each run starts on a pixel
// again); answers how many pixels it did, the rest is the portable loop's. With one table for
// every byte the other two lookups are not made.
template <uint32_t Bytes>
VLM_VBMI uint32_t MapRowVbmi(uint8_t* p, uint32_t count, const uint8_t* const* t, bool oneTable) {
    constexpr uint32_t period = Bytes == 3 ? 3 : 1, runBytes = 64 * period, perRun = runBytes / Bytes;
    constexpr bool colour = Bytes >= 3, keeps = Bytes == 2 || Bytes == 4;
    constexpr uint64_t to1[3] = {PositionMask<Bytes>(0, 1), PositionMask<Bytes>(1, 1), PositionMask<Bytes>(2, 1)};
    constexpr uint64_t to2[3] = {PositionMask<Bytes>(0, 2), PositionMask<Bytes>(1, 2), PositionMask<Bytes>(2, 2)};
    constexpr uint64_t kept = PositionMask<Bytes>(0, -1);
    const VectorTable t0 = LoadTable(t[0]);
    const VectorTable t1 = colour && !oneTable ? LoadTable(t[1]) : t0;
    const VectorTable t2 = colour && !oneTable ? LoadTable(t[2]) : t0;
    uint32_t x = 0;
    for (; x + perRun <= count; x += perRun, p += runBytes)
        for (uint32_t j = 0; j < period; ++j) {
            const __m512i v = _mm512_loadu_si512(p + 64 * j);
            __m512i out = Lookup(v, t0);
            if (colour && !oneTable) {
                out = _mm512_mask_blend_epi8(to1[j], out, Lookup(v, t1));
                out = _mm512_mask_blend_epi8(to2[j], out, Lookup(v, t2));
            }
            if (keeps) out = _mm512_mask_blend_epi8(kept, out, v);
            _mm512_storeu_si512(p + 64 * j, out);
        }
    return x;
}
#endif

// One row of pixels through the tables: the widest path the processor allows, then the portable
// loop for what is left.
template <uint32_t Bytes>
void MapPixels(uint8_t* p, uint32_t count, const uint8_t* const* t, [[maybe_unused]] bool oneTable) {
    uint32_t done = 0;
#ifdef VLM_TABLES_VBMI
    if (ActiveCpuTier() >= CpuTier::Avx512) done = MapRowVbmi<Bytes>(p, count, t, oneTable);
#endif
    MapRowOf<Bytes>(p + size_t(done) * Bytes, count - done, t);
}

struct IdentityTable {
    uint8_t v[256];
    constexpr IdentityTable() : v() {
        for (int i = 0; i < 256; ++i) v[i] = uint8_t(i);
    }
};
constexpr IdentityTable kIdentity;

bool SameTables(const uint8_t* const* t) {
    return (t[1] == t[0] || std::memcmp(t[1], t[0], 256) == 0) && (t[2] == t[0] || std::memcmp(t[2], t[0], 256) == 0);
}

}  // namespace

void MapChannelRow(uint8_t* row, uint32_t count, uint32_t bytes, const uint8_t* table0, const uint8_t* table1,
                   const uint8_t* table2) {
    const uint8_t* const t[3] = {table0, table1, table2};
    const bool one = SameTables(t);
    switch (bytes) {
        case 1: MapPixels<1>(row, count, t, one); break;
        case 2: MapPixels<2>(row, count, t, one); break;
        case 3: MapPixels<3>(row, count, t, one); break;
        case 4: MapPixels<4>(row, count, t, one); break;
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
            const bool one = SameTables(t);
            return WalkRows(fb, &area, {.lockFlags = DLOCK_READWRITE, .progress = progress, .onStop = OnStop::Cancel},
                            [&](uint8_t* row, uint32_t) { MapPixels<F::bytes>(row + size_t(left) * F::bytes, count, t, one); });
        }
    });
}

IMG_RESULT ApplyGamma(FormatRecord* rec, double gamma, DCallback* progress) {
    uint8_t table[256];
    BuildCorrectionTable(0.0, 1.0, gamma, table);
    return ApplyChannelTables(rec, table, table, table, progress);
}
