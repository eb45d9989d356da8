// scale_routines.cpp: the scalers of the three methods, one template over the destination's
// pixel traits (same-format and converting), the 1-bit nearest scaler, and the selector table.
#include <cmath>
#include <cstring>

#include "core/pixel_format.h"
#include "geometry/scale_frame.h"
#include "geometry/scale_kernels.h"
#include "geometry/scale_tables.h"
#include "geometry/scale_vector.h"

namespace {

// A table of n entries from the run-time allocator.
template <class T>
struct Table {
    explicit Table(size_t n) : block(n * sizeof(T)) {}
    T* get() const { return reinterpret_cast<T*>(block.get()); }
    T& operator[](size_t i) const { return get()[i]; }
    explicit operator bool() const { return bool(block); }
    TempBuffer block;
};

uint32_t ClampIndex(int64_t i, uint32_t extent) {
    return i < 0 ? 0 : i >= int64_t(extent) ? extent - 1 : uint32_t(i);
}

// What a scaler of destination D needs before its rows: the checked call, the adapter of a
// converting scaler (chosen by the source's bits and palette) and its palette table.
template <uint32_t D, bool Converting>
IMG_RESULT Begin(DFrameBuffer* src, double l, double t, double r, double b, DFrameBuffer* dst, const RECT* destRect,
                 const RGBQUAD* palette, ScaleCall* call, PixelAdapter* adapter) {
    constexpr uint32_t dbits = PixelTraits<D>::bits;
    IMG_RESULT status = PrepareScaleCall(src, l, t, r, b, dst, destRect, Converting ? 0 : dbits, dbits, call);
    if (status < 0) return status;
    *adapter = nullptr;
    if constexpr (Converting) {
        const uint32_t sbits = src->GetBPP();
        // Palettes only mean something to 1- and 8-bit sources; a 1-bit source needs one.
        const bool indexed = palette && (sbits == 1 || sbits == 8);
        if (sbits == 1 && !palette) return IMG_E_INVALID_ARG;
        *adapter = SelectPixelAdapter(sbits, dbits, indexed);
        if (!*adapter) return IMG_E_INVALID_PAGE_FORMAT;
    }
    return 0;
}

// The palette table of a converting scaler's adapter.
void FillLut(ScaleFeed& feed, PixelAdapter adapter, DFrameBuffer* src, const RGBQUAD* palette, uint32_t dbits) {
    const uint32_t sbits = src->GetBPP();
    if (adapter && palette && (sbits == 1 || sbits == 8)) BuildAdapterLut(palette, sbits == 1 ? 2 : 256, dbits, feed.Lut());
}

// ---- Nearest neighbour ----------------------------------------------------------------------

template <uint32_t D, bool Converting>
IMG_RESULT ScaleNearest(DFrameBuffer* src, double l, double t, double r, double b, DFrameBuffer* dst,
                        const RECT* destRect, DCallback* progress, const RGBQUAD* palette) {
    constexpr uint32_t db = PixelTraits<D>::bytes;
    ScaleCall c;
    PixelAdapter adapter;
    if (IMG_RESULT s = Begin<D, Converting>(src, l, t, r, b, dst, destRect, palette, &c, &adapter); s < 0) return s;
    Table<uint32_t> columns(c.width);
    ScaleFeed feed(c, adapter, db);
    if (!columns || !feed.Ready()) return IMG_E_OUT_OF_MEMORY;
    FillLut(feed, adapter, src, palette, db * 8);
    const double sx = c.StepX(), fx = c.FractionX(), sy = c.StepY(), fy = c.FractionY();
    for (uint32_t i = 0; i < c.width; ++i) columns[i] = ClampIndex(NearestIndex(i, sx, fx), c.extentW) * db;
    // The columns grow from left to right: the pixels whose word lies inside the row come first.
    uint32_t wide = 0;
    while (wide < c.width && columns[wide] + 4 <= c.extentW * db) ++wide;
    const uint8_t* pixels = nullptr;
    uint32_t held = UINT32_MAX;
    const size_t offset = size_t(c.rect.left) * db;
    const auto visit = [&](uint8_t* row, uint32_t j, const uint8_t* above) -> IMG_RESULT {
        const uint32_t sr = ClampIndex(NearestIndex(j, sy, fy), c.extentH);
        if (sr == held && above) {
            // The same source row as the row above: the same pixels.
            std::memcpy(row + offset, above + offset, size_t(c.width) * db);
            return 0;
        }
        if (sr != held) {
            if (IMG_RESULT s = feed.Get(sr, &pixels); s < 0) return s;
            held = sr;
        }
        GatherPixels<db>(row + offset, pixels, columns.get(), c.width, wide);
        return 0;
    };
    const IMG_RESULT status = ForEachDestinationRow(c, DLOCK_WRITE, progress, visit);
    const IMG_RESULT released = feed.Release();
    return status < 0 ? status : released;
}

// 1-bit pages: bits copied most significant first; the bits of the first and last destination
// bytes outside the rectangle keep their values.
IMG_RESULT ScaleNearestBits(DFrameBuffer* src, double l, double t, double r, double b, DFrameBuffer* dst,
                            const RECT* destRect, DCallback* progress, const RGBQUAD*) {
    ScaleCall c;
    if (IMG_RESULT s = PrepareScaleCall(src, l, t, r, b, dst, destRect, 1, 1, &c); s < 0) return s;
    Table<uint32_t> columns(c.width);
    if (!columns) return IMG_E_OUT_OF_MEMORY;
    SourceRows rows(c);
    const double sx = c.StepX(), fx = c.FractionX(), sy = c.StepY(), fy = c.FractionY();
    const uint32_t bit = uint32_t(c.x0) & 7;
    for (uint32_t i = 0; i < c.width; ++i) columns[i] = bit + ClampIndex(NearestIndex(i, sx, fx), c.extentW);
    const uint32_t left = uint32_t(c.rect.left);
    const auto visit = [&](uint8_t* row, uint32_t j, const uint8_t*) -> IMG_RESULT {
        const uint8_t* s;
        if (IMG_RESULT e = rows.Get(ClampIndex(NearestIndex(j, sy, fy), c.extentH), &s); e < 0) return e;
        for (uint32_t i = 0, to = left; i < c.width; ++i, ++to) {
            const uint32_t at = columns[i];
            const uint8_t mask = uint8_t(0x80 >> (to & 7));
            const bool set = s[at >> 3] & (0x80 >> (at & 7));
            row[to >> 3] = set ? uint8_t(row[to >> 3] | mask) : uint8_t(row[to >> 3] & ~mask);
        }
        return 0;
    };
    const IMG_RESULT status = ForEachDestinationRow(c, DLOCK_READWRITE, progress, visit);
    const IMG_RESULT released = rows.Release();
    return status < 0 ? status : released;
}

// ---- Weighted methods ----------------------------------------------------------------------

// Channels weighted: every byte of the destination pixel, but an alpha the source lacks, which
// is written as 255.
template <uint32_t D, bool ConstantAlpha>
constexpr uint32_t kWeighted = PixelTraits<D>::bytes - (ConstantAlpha ? 1 : 0);

template <uint32_t D, bool ConstantAlpha>
void WriteOut(uint8_t* out, const uint32_t* acc, uint32_t width) {
    constexpr uint32_t db = PixelTraits<D>::bytes, ch = kWeighted<D, ConstantAlpha>;
    if constexpr (!ConstantAlpha) {
        TopBytes(out, acc, size_t(width) * ch);  // the sums lie in the pixels' own byte order
    } else {
        for (uint32_t i = 0; i < width; ++i, out += db, acc += ch) {
            for (uint32_t k = 0; k < ch; ++k) out[k] = uint8_t(acc[k] >> kScaleShift);
            out[PixelTraits<D>::alpha] = 255;
        }
    }
}

// The sums are exact in 32 bits whichever axis comes first (at most 255 x 4097 x 4097), so the
// order is a matter of speed alone: horizontal passes first, each made once per source row, when
// the rows are enlarged or kept; the vertical sums first, over the source row, when the rows are
// reduced and each source row would otherwise be passed over for only one destination row.
bool VerticalFirst(const ScaleCall& c, double tapsX, double tapsY) {
    // The vertical sums run over whole vectors, about four times the work of a horizontal tap.
    const double horizontalFirst = double(c.extentH) * c.width * tapsX + double(c.height) * c.width * tapsY / 4;
    const double verticalFirst = double(c.height) * c.extentW * tapsY / 4 + double(c.height) * c.width * tapsX;
    return verticalFirst < horizontalFirst;
}

double AreaTaps(uint32_t extent, uint32_t n) { return double(extent) / n + 1; }

// ---- Area averaging -------------------------------------------------------------------------

// The horizontal pass over vertical sums, by the tiered rows where there are any.
template <uint32_t B, uint32_t C>
void AreaPassOverSums(uint32_t* h, const uint32_t* t, const AreaEntry* table, uint32_t unit, uint32_t width) {
    if constexpr (B >= 3)
        AreaRowWords<B, C>(h, t, table, unit, width);
    else
        AreaRow<B, C>(h, t, table, unit, width);
}

template <uint32_t D, bool Converting, bool ConstantAlpha>
IMG_RESULT AreaBody(const ScaleCall& c, PixelAdapter adapter, DCallback* progress, const RGBQUAD* palette) {
    constexpr uint32_t db = PixelTraits<D>::bytes, ch = kWeighted<D, ConstantAlpha>;
    const bool verticalFirst = VerticalFirst(c, AreaTaps(c.extentW, c.width), AreaTaps(c.extentH, c.height));
    const size_t n = size_t(c.width) * ch, sums = verticalFirst ? size_t(c.extentW) * db : n;
    Table<AreaEntry> hx(c.width), vy(c.height);
    // Every row of a vertical entry lies in the extent, so no entry has more than it.
    // Room for the vector pass's reads and writes of four values past each row's end.
    Table<uint32_t> h(sums + 4), acc(n + 4), weights(verticalFirst ? c.extentH : 1);
    ScaleFeed feed(c, adapter, db);
    if (!hx || !vy || !h || !acc || !weights || !feed.Ready()) return IMG_E_OUT_OF_MEMORY;
    FillLut(feed, adapter, c.src, palette, db * 8);
    const uint32_t uh = BuildAreaTable(c.left, c.right, c.width, c.extentW, hx.get());
    const uint32_t uv = BuildAreaTable(c.top, c.bottom, c.height, c.extentH, vy.get());
    const size_t offset = size_t(c.rect.left) * db;
    uint32_t computed = UINT32_MAX;
    const auto visit = [&](uint8_t* row, uint32_t j, const uint8_t*) -> IMG_RESULT {
        const AreaEntry& e = vy[j];
        if (verticalFirst) {
            // All the rows from one lock in one pass where it holds them; else row by row.
            const uint8_t* first;
            int32_t pitch;
            if (IMG_RESULT s = feed.Span(e.first, e.count + 1, &first, &pitch); s < 0) return s;
            if (first) {
                weights[0] = e.wFirst;
                for (uint32_t k = 1; k < e.count; ++k) weights[k] = uv;
                if (e.count) weights[e.count] = e.wLast;
                WeighRows(h.get(), first, pitch, weights.get(), e.count + 1, sums);
                AreaPassOverSums<db, ch>(acc.get(), h.get(), hx.get(), uh, c.width);
                WriteOut<D, ConstantAlpha>(row + offset, acc.get(), c.width);
                return 0;
            }
        }
        for (uint32_t k = 0; k <= e.count; ++k) {
            const uint32_t sr = e.first + k, w = k == 0 ? e.wFirst : k == e.count ? e.wLast : uv;
            if (verticalFirst || sr != computed) {
                const uint8_t* pixels;
                if (IMG_RESULT s = feed.Get(sr, &pixels); s < 0) return s;
                if (verticalFirst) {
                    WeighBytes(h.get(), pixels, w, sums, k > 0);
                    continue;
                }
                AreaRow<db, ch>(h.get(), pixels, hx.get(), uh, c.width);
                computed = sr;
            }
            WeighWords(acc.get(), h.get(), w, n, k > 0);
        }
        if (verticalFirst) AreaPassOverSums<db, ch>(acc.get(), h.get(), hx.get(), uh, c.width);
        WriteOut<D, ConstantAlpha>(row + offset, acc.get(), c.width);
        return 0;
    };
    const IMG_RESULT status = ForEachDestinationRow(c, DLOCK_WRITE, progress, visit);
    const IMG_RESULT released = feed.Release();
    return status < 0 ? status : released;
}

// ---- Cubic B-spline -------------------------------------------------------------------------

// The horizontal pass over source bytes, by the tiered rows where there are any.
template <uint32_t B, uint32_t C>
void SplinePass(uint32_t* h, const uint8_t* pixels, const SplineEntry* table, uint32_t width, size_t rowBytes) {
    if constexpr (B >= 3)
        SplineRowBytes<B, C>(h, pixels, table, width, rowBytes);
    else
        SplineRow<B, C>(h, pixels, table, width);
}

template <uint32_t D, bool Converting, bool ConstantAlpha>
IMG_RESULT SplineBody(const ScaleCall& c, PixelAdapter adapter, DCallback* progress, const RGBQUAD* palette) {
    constexpr uint32_t db = PixelTraits<D>::bytes, ch = kWeighted<D, ConstantAlpha>;
    const bool verticalFirst = VerticalFirst(c, 4, 4);
    const size_t n = size_t(c.width) * ch, rowBytes = size_t(c.extentW) * db;
    Table<SplineEntry> hx(c.width), vy(c.height);
    // Horizontal first: the passes of the last four source rows, each in the slot of its row
    // number modulo 4. The four taps of a destination row are four neighbouring rows, so they
    // never share a slot, and a row's pass is made once however many destination rows use it.
    // Vertical first: one row of sums over the source row. Either has room for the vector pass's
    // last four values.
    const size_t passSize = verticalFirst ? rowBytes : n + 4;
    Table<uint32_t> passes(verticalFirst ? rowBytes : 4 * passSize), out(n + 4);
    ScaleFeed feed(c, adapter, db);
    if (!hx || !vy || !passes || !out || !feed.Ready()) return IMG_E_OUT_OF_MEMORY;
    FillLut(feed, adapter, c.src, palette, db * 8);
    BuildSplineTable(c.left, c.right, c.width, c.extentW, db, SplineAxis::Horizontal, hx.get());
    BuildSplineTable(c.top, c.bottom, c.height, c.extentH, 1, SplineAxis::Vertical, vy.get());
    uint32_t tags[4] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    const size_t offset = size_t(c.rect.left) * db;
    const auto visit = [&](uint8_t* row, uint32_t j, const uint8_t*) -> IMG_RESULT {
        const SplineEntry& e = vy[j];
        if (verticalFirst) {
            // Four neighbouring rows come from one lock in one pass; rows repeated at an edge,
            // or a lock too small for four, one at a time.
            const uint8_t* first = nullptr;
            int32_t pitch = 0;
            if (e.at[3] == e.at[0] + 3)
                if (IMG_RESULT s = feed.Span(e.at[0], 4, &first, &pitch); s < 0) return s;
            if (first) {
                WeighRows(passes.get(), first, pitch, e.w, 4, rowBytes);
            } else {
                for (uint32_t t = 0; t < 4; ++t) {
                    const uint8_t* pixels;
                    if (IMG_RESULT s = feed.Get(e.at[t], &pixels); s < 0) return s;
                    WeighBytes(passes.get(), pixels, e.w[t], rowBytes, t > 0);
                }
            }
            SplineRow<db, ch>(out.get(), passes.get(), hx.get(), c.width);
        } else {
            const uint32_t* taps[4];
            for (uint32_t t = 0; t < 4; ++t) {
                const uint32_t sr = e.at[t], slot = sr & 3;
                uint32_t* pass = passes.get() + slot * passSize;
                if (tags[slot] != sr) {
                    const uint8_t* pixels;
                    if (IMG_RESULT s = feed.Get(sr, &pixels); s < 0) return s;
                    SplinePass<db, ch>(pass, pixels, hx.get(), c.width, rowBytes);
                    tags[slot] = sr;
                }
                taps[t] = pass;
            }
            CombineTaps(out.get(), taps, e.w, n);
        }
        WriteOut<D, ConstantAlpha>(row + offset, out.get(), c.width);
        return 0;
    };
    const IMG_RESULT status = ForEachDestinationRow(c, DLOCK_WRITE, progress, visit);
    const IMG_RESULT released = feed.Release();
    return status < 0 ? status : released;
}

template <uint32_t D, bool Converting, template <uint32_t, bool, bool> class Body>
IMG_RESULT ScaleWeighted(DFrameBuffer* src, double l, double t, double r, double b, DFrameBuffer* dst,
                         const RECT* destRect, DCallback* progress, const RGBQUAD* palette) {
    ScaleCall c;
    PixelAdapter adapter;
    if (IMG_RESULT s = Begin<D, Converting>(src, l, t, r, b, dst, destRect, palette, &c, &adapter); s < 0) return s;
    if constexpr (Converting && PixelTraits<D>::hasAlpha) {
        const uint32_t sbits = src->GetBPP();
        if (sbits != 16 && sbits != 32) return Body<D, true, true>::Run(c, adapter, progress, palette);
    }
    return Body<D, Converting, false>::Run(c, adapter, progress, palette);
}

template <uint32_t D, bool Converting, bool ConstantAlpha>
struct Area {
    static IMG_RESULT Run(const ScaleCall& c, PixelAdapter a, DCallback* p, const RGBQUAD* pal) {
        return AreaBody<D, Converting, ConstantAlpha>(c, a, p, pal);
    }
};
template <uint32_t D, bool Converting, bool ConstantAlpha>
struct Spline {
    static IMG_RESULT Run(const ScaleCall& c, PixelAdapter a, DCallback* p, const RGBQUAD* pal) {
        return SplineBody<D, Converting, ConstantAlpha>(c, a, p, pal);
    }
};

// ---- The selector ---------------------------------------------------------------------------

struct ScalerEntry {
    PixelScaler scaler;
    uint32_t needSource, needDestination;  // 0: the format given stays
};

template <uint32_t M, uint32_t D, bool Converting>
constexpr PixelScaler kScalerOf = M == kScaleNearest ? ScaleNearest<D, Converting>
                                  : M == kScaleArea  ? ScaleWeighted<D, Converting, Area>
                                                     : ScaleWeighted<D, Converting, Spline>;

// Destinations 3 to 6 take every source: their own format through the same-format scaler, the
// others through the converting one.
template <uint32_t M, uint32_t D>
constexpr ScalerEntry Pick(uint32_t s) {
    return {s == D ? kScalerOf<M, D, false> : kScalerOf<M, D, true>, 0, 0};
}

template <uint32_t M>
constexpr ScalerEntry kMethodTable[4][6] = {
    {Pick<M, 3>(1), Pick<M, 3>(2), Pick<M, 3>(3), Pick<M, 3>(4), Pick<M, 3>(5), Pick<M, 3>(6)},
    {Pick<M, 4>(1), Pick<M, 4>(2), Pick<M, 4>(3), Pick<M, 4>(4), Pick<M, 4>(5), Pick<M, 4>(6)},
    {Pick<M, 5>(1), Pick<M, 5>(2), Pick<M, 5>(3), Pick<M, 5>(4), Pick<M, 5>(5), Pick<M, 5>(6)},
    {Pick<M, 6>(1), Pick<M, 6>(2), Pick<M, 6>(3), Pick<M, 6>(4), Pick<M, 6>(5), Pick<M, 6>(6)},
};

// Indexed destinations. The weighted methods make colours no palette holds, so they need 24-bit
// (32-bit where the source has alpha). Nearest neighbour keeps indices: a 1-bit destination
// needs the source's own format, an 8-bit indexed one an 8-bit indexed source.
ScalerEntry IndexedDestination(uint32_t method, uint32_t s, uint32_t d) {
    const uint32_t colour = s == IMG_PIXFMT_GRAYALPHA16 || s == IMG_PIXFMT_BGRA32 ? IMG_PIXFMT_BGRA32 : IMG_PIXFMT_BGR24;
    if (method != kScaleNearest) return {nullptr, 0, colour};
    if (d == IMG_PIXFMT_INDEXED1) return s == d ? ScalerEntry{ScaleNearestBits, 0, 0} : ScalerEntry{nullptr, 0, s};
    if (s == IMG_PIXFMT_INDEXED8) return {ScaleNearest<IMG_PIXFMT_INDEXED8, false>, 0, 0};
    if (s == IMG_PIXFMT_INDEXED1) return {nullptr, IMG_PIXFMT_INDEXED8, IMG_PIXFMT_INDEXED8};
    return {nullptr, 0, colour};
}

}  // namespace

PixelScaler SelectScaler(uint32_t sourceFormat, uint32_t destinationFormat, uint32_t method, uint32_t* needSource,
                         uint32_t* needDestination) {
    if (needSource) *needSource = sourceFormat;
    if (needDestination) *needDestination = destinationFormat;
    if (method >= kScaleMethods) return nullptr;
    if (!IsRasterFormat(destinationFormat)) {
        if (needDestination) *needDestination = IMG_PIXFMT_BGRA32;
        return nullptr;
    }
    if (!IsRasterFormat(sourceFormat)) {
        if (needSource) *needSource = IMG_PIXFMT_BGRA32;
        return nullptr;
    }
    const uint32_t d = destinationFormat - IMG_PIXFMT_GRAY8, s = sourceFormat - 1;
    const ScalerEntry e = destinationFormat < IMG_PIXFMT_GRAY8 ? IndexedDestination(method, sourceFormat, destinationFormat)
                          : method == kScaleNearest           ? kMethodTable<kScaleNearest>[d][s]
                          : method == kScaleArea              ? kMethodTable<kScaleArea>[d][s]
                                                              : kMethodTable<kScaleSpline>[d][s];
    if (!e.scaler) {
        if (e.needSource && needSource) *needSource = e.needSource;
        if (e.needDestination && needDestination) *needDestination = e.needDestination;
    }
    return e.scaler;
}
