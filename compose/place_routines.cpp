// place_routines.cpp: the placing routines: the general routine for gray and colour
// destinations with one row converter per (destination, source, alpha) case, the three
// indexed routines, and the selector that chooses among them.
#include <array>
#include <cstring>

#include "compose/over_composite.h"
#include "compose/place.h"
#include "core/row_walker.h"
#include "core/mix_tables.h"
#include "core/pixel_format.h"
#include "core/pixel_rows.h"

namespace {

// ---- Pixels ---------------------------------------------------------------------------------

struct Px {
    uint8_t b, g, r, a;
};

// Reads pixel i of a source row of format S (not 1-bit) as B, G, R, A.
template <uint32_t S>
inline Px Read(const uint8_t* s, const RGBQUAD* palette) {
    using T = PixelTraits<S>;
    static_assert(T::bytes > 0, "1-bit sources are read by their bits");
    if constexpr (T::hasPalette) {
        const RGBQUAD& p = palette[*s];
        return {p.rgbBlue, p.rgbGreen, p.rgbRed, 255};
    } else {
        const uint8_t a = AlphaOf<T>(s);
        if constexpr (T::isGray)
            return {s[T::gray], s[T::gray], s[T::gray], a};
        else
            return {s[T::blue], s[T::green], s[T::red], a};
    }
}

// The destination's gray of a source pixel; gray sources give their level as it is (the
// luminance of a gray triple is that level, without the multiplications).
template <bool GraySource>
inline uint8_t GrayOf(const Px& c) {
    if constexpr (GraySource)
        return c.g;
    else
        return Luminance(c.r, c.g, c.b);
}

// Writes a source pixel over a destination pixel of format D (gray or colour).
template <uint32_t D, bool GraySource>
inline void Put(uint8_t* d, const Px& c) {
    using T = PixelTraits<D>;
    if constexpr (T::isGray) {
        d[T::gray] = GrayOf<GraySource>(c);
    } else {
        d[T::blue] = c.b, d[T::green] = c.g, d[T::red] = c.r;
    }
    if constexpr (T::hasAlpha) d[T::alpha] = c.a;
}

// Mixes a source pixel onto a destination pixel of format D by the source's alpha; an alpha
// byte of the destination mixes the source alpha with itself the same way.
template <uint32_t D, bool GraySource>
inline void Mix(uint8_t* d, const Px& c) {
    using T = PixelTraits<D>;
    const uint32_t a = c.a;
    if constexpr (T::isGray) {
        d[T::gray] = MixValue(GrayOf<GraySource>(c), d[T::gray], a);
    } else {
        d[T::blue] = MixValue(c.b, d[T::blue], a);
        d[T::green] = MixValue(c.g, d[T::green], a);
        d[T::red] = MixValue(c.r, d[T::red], a);
    }
    if constexpr (T::hasAlpha) d[T::alpha] = MixValue(a, d[T::alpha], a);
}

// ---- Row converters -------------------------------------------------------------------------

// Copies and the plain channel moves between 24-bit, 32-bit and gray pixels take the shared row
// bodies (vector paths by processor tier); the rest goes pixel by pixel through Read and Put.

template <uint32_t D, uint32_t S, bool UseAlpha>
void ConvertRow(uint8_t* dst, const uint8_t* src, uint32_t count, uint32_t bit, const RGBQUAD* palette) {
    constexpr uint32_t db = PixelTraits<D>::bytes, sb = PixelTraits<S>::bytes;
    constexpr bool mixing = UseAlpha && PixelTraits<S>::hasAlpha;
    constexpr bool colourTarget = D == IMG_PIXFMT_BGR24 || D == IMG_PIXFMT_BGRA32;
    if constexpr (D == S && !mixing) {
        std::memcpy(dst, src, size_t(count) * db);
    } else if constexpr (D == IMG_PIXFMT_BGRA32 && S == IMG_PIXFMT_BGR24) {
        RowBgr24ToBgra32(src, dst, count);
    } else if constexpr (D == IMG_PIXFMT_BGR24 && S == IMG_PIXFMT_BGRA32 && !mixing) {
        RowBgra32ToBgr24(src, dst, count);
    } else if constexpr (D == IMG_PIXFMT_GRAY8 && S == IMG_PIXFMT_BGR24) {
        RowBgr24ToGray(src, dst, count);
    } else if constexpr (D == IMG_PIXFMT_GRAY8 && S == IMG_PIXFMT_BGRA32 && !mixing) {
        RowBgra32ToGray(src, dst, count);
    } else if constexpr (colourTarget && S == IMG_PIXFMT_GRAY8) {
        if constexpr (D == IMG_PIXFMT_BGR24)
            RowGrayToBgr24(src, dst, count);
        else
            RowGrayToBgra32(src, dst, count);
    } else if constexpr (S == 1) {
        // Both destination pixels are made once; each source bit picks one.
        uint8_t made[2][4] = {};
        for (uint32_t v = 0; v < 2; ++v)
            Put<D, false>(made[v], Px{palette[v].rgbBlue, palette[v].rgbGreen, palette[v].rgbRed, 255});
        for (uint32_t i = 0, at = bit; i < count; ++i, ++at, dst += db) {
            uint32_t v = (src[at >> 3] >> (7 - (at & 7))) & 1;
            std::memcpy(dst, made[v], db);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i, dst += db, src += sb) {
            Px c = Read<S>(src, palette);
            if constexpr (mixing)
                Mix<D, PixelTraits<S>::isGray>(dst, c);
            else
                Put<D, PixelTraits<S>::isGray>(dst, c);
        }
    }
}

// The converter table: [destination 3..6][source 1..6][alpha flag].
template <uint32_t D, uint32_t S>
constexpr PlaceRowConverter Pick(bool alpha) {
    if constexpr (D == 6 && S == 6) {
        if (alpha) return OverComposite;
    }
    // The flag changes nothing for sources without alpha: they share the plain converter.
    return alpha && PixelTraits<S>::hasAlpha ? ConvertRow<D, S, true> : ConvertRow<D, S, false>;
}

template <uint32_t D>
constexpr std::array<std::array<PlaceRowConverter, 2>, 6> ConvertersTo() {
    return {{{Pick<D, 1>(false), Pick<D, 1>(true)},
             {Pick<D, 2>(false), Pick<D, 2>(true)},
             {Pick<D, 3>(false), Pick<D, 3>(true)},
             {Pick<D, 4>(false), Pick<D, 4>(true)},
             {Pick<D, 5>(false), Pick<D, 5>(true)},
             {Pick<D, 6>(false), Pick<D, 6>(true)}}};
}

constexpr std::array<std::array<std::array<PlaceRowConverter, 2>, 6>, 4> kConverters = {
    ConvertersTo<3>(), ConvertersTo<4>(), ConvertersTo<5>(), ConvertersTo<6>()};

// ---- What every routine shares --------------------------------------------------------------

// The two buffers and the clipped areas of one call.
struct Placement {
    DFrameBuffer* dst;
    DFrameBuffer* src;
    RECT rect;    // destination area
    RECT source;  // source area, the same size
    uint32_t Width() const { return uint32_t(rect.right - rect.left); }
    uint32_t Rows() const { return uint32_t(rect.bottom - rect.top); }
};

bool BufferMatches(const FormatRecord* rec) {
    const PixelFormatInfo* info = RasterFormatInfo(rec->format);
    return info && rec->frameBuffer && rec->frameBuffer->GetBPP() == info->bpp;
}

// Checks and clips a call. Returns false with *status set when the call ends here: a negative
// origin or a record without matching pixels (an error), or nothing left after clipping (0).
bool Prepare(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX, uint32_t srcY,
             Placement* p, IMG_RESULT* status) {
    *status = 0;
    if (int32_t(srcX) < 0 || int32_t(srcY) < 0) {
        *status = IMG_E_INVALID_ARG;
        return false;
    }
    if (!BufferMatches(dst) || !BufferMatches(src)) {
        *status = IMG_E_INVALID_PAGE_FORMAT;
        return false;
    }
    p->dst = dst->frameBuffer;
    p->src = src->frameBuffer;
    p->rect = rect ? *rect : RECT{0, 0, int32_t(p->dst->GetWidth()), int32_t(p->dst->GetHeight())};
    p->source = RECT{int32_t(srcX), int32_t(srcY), 0, 0};
    return ClipPlacement(p->dst->GetWidth(), p->dst->GetHeight(), p->src->GetWidth(), p->src->GetHeight(), &p->rect,
                         &p->source);
}

// Walks the rows of a placement: for each one the destination row locked with dstFlags and the
// source row for reading, both from column 0. Two buffers are walked together in bands. When both
// are one buffer (a page placed onto itself) the source row is copied aside before the
// destination row is written, and the rows run bottom-up when the destination lies lower, so that
// no row is read after it was overwritten; that walk locks row by row, as each row is read from
// one lock and written through another.
template <class Body>
IMG_RESULT ForEachRow(const Placement& p, uint32_t dstFlags, DCallback* progress, Body&& body) {
    if (p.dst != p.src) {
        // Placing runs to the end: the answer is not asked for.
        return WalkRowPairs(p.dst, &p.rect, p.src, p.source.top, {.lockFlags = dstFlags, .progress = progress},
                            [&](uint8_t* d, const uint8_t* s, uint32_t) { body(d, s); });
    }
    TempBuffer aside(p.src->GetLineByteWidth());
    if (!aside) return IMG_E_OUT_OF_MEMORY;
    const uint32_t rows = p.Rows();
    ProgressScope scope(progress, rows, p.Width());
    const bool upward = p.rect.top > p.source.top;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t k = upward ? rows - 1 - i : i;
        const uint32_t dy = uint32_t(p.rect.top) + k, sy = uint32_t(p.source.top) + k;
        RowLock s(p.src, sy, DLOCK_READ);
        if (!s.get()) return s.status();
        std::memcpy(aside.get(), s.get(), p.src->GetLineByteWidth());
        if (IMG_RESULT u = s.Unlock(); u < 0) return u;
        RowLock d(p.dst, dy, dstFlags);
        if (!d.get()) return d.status();
        body(d.get(), aside.get());
        if (IMG_RESULT u = d.Unlock(); u < 0) return u;
        scope.Tick(1);
    }
    return 0;
}

// The palette of an indexed destination takes the source's colours; map[i] is colour i's index.
IMG_RESULT MergeInto(FormatRecord* dst, uint32_t maxCount, const RGBQUAD* colours, uint32_t count, uint32_t flags,
                     uint8_t* map) {
    uint32_t merge = (flags & PLACE_APPROXIMATE) ? MERGE_APPROXIMATE : 0;
    uint32_t paletteCount = dst->header.biClrUsed;
    if (!MergePaletteColors(dst->palette, &paletteCount, colours, count, maxCount, nullptr, merge | MERGE_CHECK_ONLY))
        return IMG_E_INVALID_COLOR;
    // The check above has shown that every colour finds its place.
    (void)MergePaletteColors(dst->palette, &paletteCount, colours, count, maxCount, map, merge);
    dst->header.biClrUsed = paletteCount;
    return 0;
}

// Pages that share one palette (a copy and its original, a page placed onto itself) keep their
// indices: merging would send an index to the highest entry of the same colour, or append
// colours for indices past the palette's count, and so change the pixels of a plain copy.
bool SamePalette(const FormatRecord* dst, const FormatRecord* src, uint32_t entries) {
    return dst->header.biClrUsed == src->header.biClrUsed &&
           std::memcmp(dst->palette, src->palette, entries * sizeof(RGBQUAD)) == 0;
}

// A 1-bit source's colours: the entry of the one value its area holds, or both. bitMap[v] is the
// destination index of bit value v.
IMG_RESULT MergeBilevelSource(FormatRecord* dst, const FormatRecord* src, const Placement& p, uint32_t maxCount,
                              uint32_t flags, uint8_t bitMap[2]) {
    if (maxCount == 2 && SamePalette(dst, src, 2)) {
        bitMap[0] = 0, bitMap[1] = 1;
        return 0;
    }
    IMG_RESULT status = 0;
    bool allZero = false;
    int kind = ScanBilevelArea(p.src, p.source, &status, &allZero);
    if (kind == 0) return status;
    RGBQUAD colours[2];
    uint8_t map[2] = {};
    uint32_t count;
    if (kind == 1) {
        colours[0] = src->palette[allZero ? 0 : 1];
        count = 1;
    } else {
        colours[0] = src->palette[0];
        colours[1] = src->palette[1];
        count = 2;
    }
    if (IMG_RESULT r = MergeInto(dst, maxCount, colours, count, flags, map); r < 0) return r;
    if (kind == 1) {
        bitMap[0] = bitMap[1] = map[0];  // the other value does not occur
    } else {
        bitMap[0] = map[0], bitMap[1] = map[1];
    }
    return 0;
}

// ---- The routines ---------------------------------------------------------------------------

// Destinations 3 to 6, from any raster source.
IMG_RESULT PlaceGeneral(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX, uint32_t srcY,
                        uint32_t flags, DCallback* progress) {
    Placement p;
    IMG_RESULT status;
    if (!Prepare(dst, src, rect, srcX, srcY, &p, &status)) return status;
    const bool alpha = (flags & PLACE_USE_ALPHA) != 0;
    const PlaceRowConverter convert = kConverters[dst->format - 3][src->format - 1][alpha];
    const bool mixes = alpha && kPixelFormats[src->format].alpha;
    const uint32_t db = dst->Bpp() / 8, sbits = src->Bpp();
    const uint32_t width = p.Width();
    // A 1-bit source row starts at the byte holding the origin, and the converter at its bit.
    const size_t dstOffset = size_t(p.rect.left) * db;
    const size_t srcOffset = size_t(uint32_t(p.source.left)) * sbits / 8;
    const uint32_t bit = sbits == 1 ? uint32_t(p.source.left) & 7 : 0;
    const RGBQUAD* palette = src->palette;
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return ForEachRow(p, mixes ? DLOCK_READWRITE : DLOCK_WRITE, progress,
                      [&](uint8_t* d, const uint8_t* s) { convert(d + dstOffset, s + srcOffset, width, bit, palette); });
}

// 1-bit source onto an 8-bit indexed destination.
IMG_RESULT PlaceBilevelToIndexed(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX,
                                 uint32_t srcY, uint32_t flags, DCallback* progress) {
    Placement p;
    IMG_RESULT status;
    if (!Prepare(dst, src, rect, srcX, srcY, &p, &status)) return status;
    uint8_t bitMap[2];
    if (IMG_RESULT r = MergeBilevelSource(dst, src, p, 256, flags, bitMap); r < 0) return r;
    const uint32_t width = p.Width(), left = uint32_t(p.rect.left), sx = uint32_t(p.source.left);
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return ForEachRow(p, DLOCK_WRITE, progress, [&](uint8_t* d, const uint8_t* s) {
        d += left;
        for (uint32_t i = 0, at = sx; i < width; ++i, ++at) d[i] = bitMap[(s[at >> 3] >> (7 - (at & 7))) & 1];
    });
}

IMG_RESULT MergeUsedColours(FormatRecord* dst, const FormatRecord* src, const Placement& p, uint32_t flags,
                            uint8_t remap[256]);

// 8-bit indexed source onto an 8-bit indexed destination.
IMG_RESULT PlaceIndexedToIndexed(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX,
                                 uint32_t srcY, uint32_t flags, DCallback* progress) {
    Placement p;
    IMG_RESULT status;
    if (!Prepare(dst, src, rect, srcX, srcY, &p, &status)) return status;
    const uint32_t width = p.Width(), left = uint32_t(p.rect.left), sx = uint32_t(p.source.left);
    uint8_t remap[256];
    if (SamePalette(dst, src, 256)) {
        for (uint32_t i = 0; i < 256; ++i) remap[i] = uint8_t(i);
    } else if (IMG_RESULT r = MergeUsedColours(dst, src, p, flags, remap); r < 0) {
        return r;
    }
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return ForEachRow(p, DLOCK_WRITE, progress, [&](uint8_t* d, const uint8_t* s) {
        d += left, s += sx;
        for (uint32_t i = 0; i < width; ++i) d[i] = remap[s[i]];
    });
}

// The colours of the indices an 8-bit area uses, merged; remap[index] is the destination's.
IMG_RESULT MergeUsedColours(FormatRecord* dst, const FormatRecord* src, const Placement& p, uint32_t flags,
                            uint8_t remap[256]) {
    const uint32_t width = p.Width();
    // First pass: which indices the area uses.
    bool used[256] = {};
    const uint32_t left = uint32_t(p.source.left);
    if (IMG_RESULT r = WalkRows(p.src, &p.source, {.lockFlags = DLOCK_READ}, [&](const uint8_t* row, uint32_t) {
            const uint8_t* s = row + left;
            for (uint32_t i = 0; i < width; ++i) used[s[i]] = true;
        });
        r < 0)
        return r;
    RGBQUAD colours[256];
    uint8_t index[256], map[256];
    uint32_t count = 0;
    for (uint32_t i = 0; i < 256; ++i)
        if (used[i]) index[count] = uint8_t(i), colours[count++] = src->palette[i];
    if (IMG_RESULT r = MergeInto(dst, 256, colours, count, flags, map); r < 0) return r;
    std::memset(remap, 0, 256);
    for (uint32_t i = 0; i < count; ++i) remap[index[i]] = map[i];
    return 0;
}

// 1-bit source onto a 1-bit destination.
IMG_RESULT PlaceBilevelToBilevel(FormatRecord* dst, const FormatRecord* src, const RECT* rect, uint32_t srcX,
                                 uint32_t srcY, uint32_t flags, DCallback* progress) {
    Placement p;
    IMG_RESULT status;
    if (!Prepare(dst, src, rect, srcX, srcY, &p, &status)) return status;
    uint8_t bitMap[2];
    if (IMG_RESULT r = MergeBilevelSource(dst, src, p, 2, flags, bitMap); r < 0) return r;
    const uint32_t width = p.Width(), left = uint32_t(p.rect.left), sx = uint32_t(p.source.left);
    // A read-modify-write of whole bytes: the bits beside the rectangle must survive the lock.
    dst->changeFlags |= IMG_CHANGE_PIXELS;
    return ForEachRow(p, DLOCK_READWRITE, progress, [&](uint8_t* d, const uint8_t* s) {
        for (uint32_t i = 0, at = sx, to = left; i < width; ++i, ++at, ++to) {
            uint8_t mask = uint8_t(0x80 >> (to & 7));
            uint32_t v = bitMap[(s[at >> 3] >> (7 - (at & 7))) & 1] & 1;
            d[to >> 3] = uint8_t(v ? d[to >> 3] | mask : d[to >> 3] & ~mask);
        }
    });
}

// ---- The selector ---------------------------------------------------------------------------

struct PlaceEntry {
    PlaceRoutine routine;
    uint32_t needDst, needSrc;  // 0: the format given stays
};

constexpr PlaceEntry kGeneral{PlaceGeneral, 0, 0};
constexpr PlaceEntry kNeedDst5{nullptr, IMG_PIXFMT_BGR24, 0};
constexpr PlaceEntry kNeedDst6{nullptr, IMG_PIXFMT_BGRA32, 0};

// [destination 1..6][source 1..6].
constexpr PlaceEntry kPlaceTable[6][6] = {
    {{PlaceBilevelToBilevel, 0, 0}, kNeedDst5, kNeedDst5, kNeedDst5, kNeedDst5, kNeedDst5},
    {{PlaceBilevelToIndexed, 0, 0}, {PlaceIndexedToIndexed, 0, 0}, kNeedDst5, kNeedDst6, kNeedDst5, kNeedDst6},
    {kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral},
    {kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral},
    {kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral},
    {kGeneral, kGeneral, kGeneral, kGeneral, kGeneral, kGeneral},
};

}  // namespace

PlaceRowConverter SelectPlaceRowConverter(uint32_t dstFormat, uint32_t srcFormat, uint32_t flags) {
    if (dstFormat < IMG_PIXFMT_GRAY8 || dstFormat > IMG_PIXFMT_BGRA32 || !IsRasterFormat(srcFormat)) return nullptr;
    return kConverters[dstFormat - 3][srcFormat - 1][(flags & PLACE_USE_ALPHA) != 0];
}

PlaceRoutine SelectPlaceRoutine(uint32_t dstFormat, uint32_t* suggestedDst, uint32_t srcFormat,
                                uint32_t* suggestedSrc) {
    if (suggestedDst) *suggestedDst = dstFormat;
    if (suggestedSrc) *suggestedSrc = srcFormat;
    if (!IsRasterFormat(dstFormat)) {
        if (suggestedDst) *suggestedDst = IMG_PIXFMT_BGRA32;
        return nullptr;
    }
    if (!IsRasterFormat(srcFormat)) {
        // A 1-bit destination asks for another destination whatever the source.
        if (dstFormat == IMG_PIXFMT_INDEXED1) {
            if (suggestedDst) *suggestedDst = IMG_PIXFMT_BGR24;
        } else if (suggestedSrc) {
            *suggestedSrc = IMG_PIXFMT_BGRA32;
        }
        return nullptr;
    }
    const PlaceEntry& e = kPlaceTable[dstFormat - 1][srcFormat - 1];
    if (!e.routine) {
        if (e.needDst && suggestedDst) *suggestedDst = e.needDst;
        if (e.needSrc && suggestedSrc) *suggestedSrc = e.needSrc;
    }
    return e.routine;
}
