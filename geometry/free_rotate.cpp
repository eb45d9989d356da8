// free_rotate.cpp: the rotation engine (the destination in blocks that both buffers can lock,
// each in 32 x 32 tiles that are wholly inside the source, wholly outside or in between) and
// IMG_PageFreeRotate in front of it.
#include "geometry/free_rotate.h"

#include <cmath>
#include <cstring>
#include <optional>

#if defined(__x86_64__) && defined(__GNUC__)
#  include <immintrin.h>
#endif

#include "core/api_frame.h"
#include "core/cpu_dispatch.h"
#include "core/format_select.h"
#include "core/guards.h"
#include "geometry/geometry_page.h"
#include "geometry/orthogonal.h"

namespace {

constexpr uint32_t kTileSide = 32;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Corners of a tile are mapped exactly as its pixels are; the pixels between them lie within
// rounding of the corners' hull, far inside this margin.
constexpr double kMargin = 1e-6;

// Where a destination pixel samples the source: its centre turned back, measured from the
// source's corner, plus a half. Written as one expression per axis and evaluated in this order
// everywhere (the per-column tables hold the first product), so every pixel gets the same f64
// value whichever path computes it.
struct Mapping {
    double cosT, sinT, halfW2, halfH2, halfW, halfH;
    double ColX(uint32_t x) const { return (double(x) - halfW2) * cosT; }
    double ColY(uint32_t x) const { return (double(x) - halfW2) * sinT; }
    double RowX(uint32_t y) const { return (double(y) - halfH2) * sinT; }
    double RowY(uint32_t y) const { return (double(y) - halfH2) * cosT; }
    double Px(double colX, double rowX) const { return colX - rowX + halfW + 0.5; }
    double Py(double colY, double rowY) const { return colY + rowY + halfH + 0.5; }
};

// The locked part of the source: pixel (x, y) of the whole source at Row(y) + x * bytes.
struct SourceView {
    const uint8_t* bits = nullptr;
    int32_t pitch = 0;
    int32_t left = 0, top = 0;
    const uint8_t* At(int32_t x, int32_t y, uint32_t bytes) const {
        return bits + int64_t(y - top) * pitch + int64_t(x - left) * bytes;
    }
};

// The range the corners of [x0, x1) x [y0, y1) map to.
struct Hull {
    double minX, maxX, minY, maxY;
};

Hull MapCorners(const Mapping& m, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    Hull h{INFINITY, -INFINITY, INFINITY, -INFINITY};
    for (uint32_t x : {x0, x1 - 1})
        for (uint32_t y : {y0, y1 - 1}) {
            const double px = m.Px(m.ColX(x), m.RowX(y)), py = m.Py(m.ColY(x), m.RowY(y));
            h.minX = std::fmin(h.minX, px), h.maxX = std::fmax(h.maxX, px);
            h.minY = std::fmin(h.minY, py), h.maxY = std::fmax(h.maxY, py);
        }
    return h;
}

enum class TileKind { Inside, Partly, Outside };

// Nearest takes trunc(P + 0.5): the source pixel exists for -1.5 < P < size - 0.5. Bilinear
// takes floor(P) and the pixel after it: all four exist for 0 <= P < size - 1, none for P < -1
// or P >= size.
template <bool Bilinear>
TileKind Classify(const Hull& h, double w, double hgt) {
    const double inLo = Bilinear ? 0.0 : -1.5, inHiX = Bilinear ? w - 1 : w - 0.5, inHiY = Bilinear ? hgt - 1 : hgt - 0.5;
    const double outLo = Bilinear ? -1.0 : -1.5, outHiX = Bilinear ? w : w - 0.5, outHiY = Bilinear ? hgt : hgt - 0.5;
    if (h.minX > inLo + kMargin && h.maxX < inHiX - kMargin && h.minY > inLo + kMargin && h.maxY < inHiY - kMargin)
        return TileKind::Inside;
    if (h.maxX < outLo - kMargin || h.minX > outHiX + kMargin || h.maxY < outLo - kMargin || h.minY > outHiY + kMargin)
        return TileKind::Outside;
    return TileKind::Partly;
}

inline int32_t FloorToInt(double v) {
    const int32_t i = int32_t(v);
    return i > v ? i - 1 : i;
}

// One tile row of nearest samples: x from x0 to x1 of the destination row at out.
template <uint32_t B, bool Tested>
void NearestRow(uint8_t* out, const double* colX, const double* colY, uint32_t n, double rowX, double rowY,
                const Mapping& m, const SourceView& s, int32_t w, int32_t h, const uint8_t* fill) {
    for (uint32_t i = 0; i < n; ++i, out += B) {
        const double tx = m.Px(colX[i], rowX) + 0.5, ty = m.Py(colY[i], rowY) + 0.5;
        if constexpr (Tested) {
            if (!(tx > -1.0 && tx < double(w) && ty > -1.0 && ty < double(h))) {
                std::memcpy(out, fill, B);
                continue;
            }
        }
        std::memcpy(out, s.At(int32_t(tx), int32_t(ty), B), B);
    }
}

// One tile row of bilinear samples in 12-bit weights; outside neighbours read the fill.
template <uint32_t B, bool Tested>
void BilinearRow(uint8_t* out, const double* colX, const double* colY, uint32_t n, double rowX, double rowY,
                 const Mapping& m, const SourceView& s, int32_t w, int32_t h, const uint8_t* fill) {
    for (uint32_t i = 0; i < n; ++i, out += B) {
        const double px = m.Px(colX[i], rowX), py = m.Py(colY[i], rowY);
        const int32_t x0 = FloorToInt(px), y0 = FloorToInt(py);
        const uint32_t fx = uint32_t((px - x0) * 4096 + 0.5), fy = uint32_t((py - y0) * 4096 + 0.5);
        const uint32_t w00 = (4096 - fx) * (4096 - fy), w10 = fx * (4096 - fy), w01 = (4096 - fx) * fy, w11 = fx * fy;
        const uint8_t *p00, *p10, *p01, *p11;
        if constexpr (Tested) {
            const bool x0in = x0 >= 0 && x0 < w, x1in = x0 + 1 >= 0 && x0 + 1 < w;
            const bool y0in = y0 >= 0 && y0 < h, y1in = y0 + 1 >= 0 && y0 + 1 < h;
            p00 = x0in && y0in ? s.At(x0, y0, B) : fill;
            p10 = x1in && y0in ? s.At(x0 + 1, y0, B) : fill;
            p01 = x0in && y1in ? s.At(x0, y0 + 1, B) : fill;
            p11 = x1in && y1in ? s.At(x0 + 1, y0 + 1, B) : fill;
        } else {
            p00 = s.At(x0, y0, B);
            p10 = p00 + B;
            p01 = p00 + s.pitch;
            p11 = p01 + B;
        }
        for (uint32_t c = 0; c < B; ++c)
            out[c] = uint8_t((p00[c] * w00 + p10[c] * w10 + p01[c] * w01 + p11[c] * w11) >> 24);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Rows of tiles wholly inside the source, two pixels' mappings at a time in f64 lanes (the
// same operations in the same order as Mapping, so the same values), then per pixel: nearest
// copies, bilinear pairs each pixel with its right neighbour in 16-bit lanes, weighs both rows
// with one multiply-add each and mixes the rows in 32-bit lanes. Inside a tile P >= 0, so
// truncation is the floor.
struct PairCoords {
    int32_t x[2], y[2], fx[2], fy[2];
};

template <bool Bilinear>
__attribute__((target("sse4.1"), always_inline)) inline PairCoords MapPair(const double* colX, const double* colY,
                                                                           __m128d rX, __m128d rY, __m128d hW, __m128d hH) {
    const __m128d half = _mm_set1_pd(0.5), scale = _mm_set1_pd(4096.0);
    const __m128d px = _mm_add_pd(_mm_add_pd(_mm_sub_pd(_mm_loadu_pd(colX), rX), hW), half);
    const __m128d py = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(colY), rY), hH), half);
    PairCoords c;
    if constexpr (Bilinear) {
        const __m128i x0 = _mm_cvttpd_epi32(px), y0 = _mm_cvttpd_epi32(py);
        const __m128i fx = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(px, _mm_cvtepi32_pd(x0)), scale), half));
        const __m128i fy = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(py, _mm_cvtepi32_pd(y0)), scale), half));
        c.x[0] = _mm_cvtsi128_si32(x0), c.x[1] = _mm_extract_epi32(x0, 1);
        c.y[0] = _mm_cvtsi128_si32(y0), c.y[1] = _mm_extract_epi32(y0, 1);
        c.fx[0] = _mm_cvtsi128_si32(fx), c.fx[1] = _mm_extract_epi32(fx, 1);
        c.fy[0] = _mm_cvtsi128_si32(fy), c.fy[1] = _mm_extract_epi32(fy, 1);
    } else {
        const __m128i sx = _mm_cvttpd_epi32(_mm_add_pd(px, half)), sy = _mm_cvttpd_epi32(_mm_add_pd(py, half));
        c.x[0] = _mm_cvtsi128_si32(sx), c.x[1] = _mm_extract_epi32(sx, 1);
        c.y[0] = _mm_cvtsi128_si32(sy), c.y[1] = _mm_extract_epi32(sy, 1);
    }
    return c;
}

// Byte c of a pixel and of its right neighbour as two 16-bit lanes, for c below B.
template <uint32_t B>
struct PairMask {
    uint8_t m[16];
    constexpr PairMask() : m() {
        for (uint32_t c = 0; c < 4; ++c) {
            m[4 * c] = c < B ? uint8_t(c) : 0x80;
            m[4 * c + 2] = c < B ? uint8_t(B + c) : 0x80;
            m[4 * c + 1] = m[4 * c + 3] = 0x80;
        }
    }
};

// The bytes of a pixel and its right neighbour (the loads read at most two bytes more, which a
// vector tile leaves inside the row).
template <uint32_t B>
__attribute__((target("sse4.1"), always_inline)) inline __m128i LoadPair(const uint8_t* p) {
    if constexpr (B <= 2) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int32_t(v));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

// Wide: a 3-byte pixel stored as a word, its fourth byte where the next pixel goes.
template <uint32_t B, bool Wide>
__attribute__((target("sse4.1"), always_inline)) inline void BlendPixel(uint8_t* out, const uint8_t* p00, int32_t pitch, int32_t fx,
                                                                        int32_t fy, __m128i pairs) {
    const __m128i wx = _mm_set1_epi32(int32_t(uint32_t(fx) << 16 | uint32_t(4096 - fx)));
    const __m128i top = _mm_madd_epi16(_mm_shuffle_epi8(LoadPair<B>(p00), pairs), wx);
    const __m128i bottom = _mm_madd_epi16(_mm_shuffle_epi8(LoadPair<B>(p00 + pitch), pairs), wx);
    // top (4096 - fy) + bottom fy as top 4096 + (bottom - top) fy: one multiply. The sum lies in
    // [0, 2^32), so 32-bit wrapping arithmetic gives it exactly.
    const __m128i sum = _mm_add_epi32(_mm_slli_epi32(top, 12), _mm_mullo_epi32(_mm_sub_epi32(bottom, top), _mm_set1_epi32(fy)));
    const __m128i bytes = _mm_shuffle_epi8(_mm_srli_epi32(sum, 24), _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const uint32_t v = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(out, &v, B == 3 && Wide ? 4 : B);
}

template <uint32_t B, bool Bilinear>
__attribute__((target("sse4.1"))) void InsideRowSse41(uint8_t* out, const double* colX, const double* colY, uint32_t n,
                                                       double rowX, double rowY, const Mapping& m, const SourceView& s) {
    static constexpr PairMask<B> kPairs;
    const __m128i pairs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPairs.m));
    const __m128d rX = _mm_set1_pd(rowX), rY = _mm_set1_pd(rowY), hW = _mm_set1_pd(m.halfW), hH = _mm_set1_pd(m.halfH);
    // 3-byte pixels move as words (inside tiles leave the byte after every source pixel in its
    // row), all but the last of the run, whose fourth byte would land outside it.
    constexpr uint32_t wide = B == 3 ? 4 : B;
    uint32_t i = 0;
    for (; i + 2 <= n; i += 2, out += 2 * B) {
        const PairCoords c = MapPair<Bilinear>(colX + i, colY + i, rX, rY, hW, hH);
        const uint8_t* p0 = s.At(c.x[0], c.y[0], B);
        const uint8_t* p1 = s.At(c.x[1], c.y[1], B);
        if constexpr (Bilinear) {
            BlendPixel<B, true>(out, p0, s.pitch, c.fx[0], c.fy[0], pairs);
            if (i + 2 == n) BlendPixel<B, false>(out + B, p1, s.pitch, c.fx[1], c.fy[1], pairs);
            else BlendPixel<B, true>(out + B, p1, s.pitch, c.fx[1], c.fy[1], pairs);
        } else {
            std::memcpy(out, p0, wide);
            if (i + 2 == n) std::memcpy(out + B, p1, B);
            else std::memcpy(out + B, p1, wide);
        }
    }
    if (i < n) {
        if constexpr (Bilinear) BilinearRow<B, false>(out, colX + i, colY + i, n - i, rowX, rowY, m, s, 0, 0, nullptr);
        else NearestRow<B, false>(out, colX + i, colY + i, n - i, rowX, rowY, m, s, 0, 0, nullptr);
    }
}

// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as in placing.
#if !defined(_WIN32) && !defined(__clang__)
#  define VLM_ROTATE_AVX2 1
#  define VLM_AVX2 __attribute__((target("avx2")))

// Four mappings per f64 vector; the bilinear blend of two pixels per 256-bit vector, one in each
// half, their weights taken from the lanes of the four.
template <uint32_t B, bool Bilinear>
VLM_AVX2 void InsideRowAvx2(uint8_t* out, const double* colX, const double* colY, uint32_t n, double rowX, double rowY,
                            const Mapping& m, const SourceView& s) {
    static constexpr PairMask<B> kPairs;
    const __m256i pairs = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kPairs.m)));
    const __m256i gather = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256d rX = _mm256_set1_pd(rowX), rY = _mm256_set1_pd(rowY), hW = _mm256_set1_pd(m.halfW), hH = _mm256_set1_pd(m.halfH);
    const __m256d half = _mm256_set1_pd(0.5), scale = _mm256_set1_pd(4096.0);
    const __m256i lowPair = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), highPair = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    constexpr uint32_t wide = B == 3 ? 4 : B;  // as in the SSE4.1 rows
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4, out += 4 * B) {
        // The run's last pixel is stored as its own bytes only.
        const uint32_t lastWide = i + 4 == n ? B : wide;
        const __m256d px = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_loadu_pd(colX + i), rX), hW), half);
        const __m256d py = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(colY + i), rY), hH), half);
        alignas(16) int32_t x[4], y[4];
        if constexpr (Bilinear) {
            const __m128i x0 = _mm256_cvttpd_epi32(px), y0 = _mm256_cvttpd_epi32(py);
            const __m128i fx = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(px, _mm256_cvtepi32_pd(x0)), scale), half));
            const __m128i fy = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(py, _mm256_cvtepi32_pd(y0)), scale), half));
            _mm_store_si128(reinterpret_cast<__m128i*>(x), x0);
            _mm_store_si128(reinterpret_cast<__m128i*>(y), y0);
            // (4096 - fx, fx) as the two 16-bit halves of each lane; fy as it is.
            const __m256i wx4 = _mm256_castsi128_si256(_mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(_mm_set1_epi32(4096), fx)));
            const __m256i fy4 = _mm256_castsi128_si256(fy);
            for (int k = 0; k < 4; k += 2) {
                const __m256i sel = k ? highPair : lowPair;
                const __m256i wx = _mm256_permutevar8x32_epi32(wx4, sel), wy = _mm256_permutevar8x32_epi32(fy4, sel);
                const uint8_t* a = s.At(x[k], y[k], B);
                const uint8_t* b = s.At(x[k + 1], y[k + 1], B);
                const __m256i topBytes = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadPair<B>(a)), LoadPair<B>(b), 1);
                const __m256i bottomBytes =
                    _mm256_inserti128_si256(_mm256_castsi128_si256(LoadPair<B>(a + s.pitch)), LoadPair<B>(b + s.pitch), 1);
                const __m256i top = _mm256_madd_epi16(_mm256_shuffle_epi8(topBytes, pairs), wx);
                const __m256i bottom = _mm256_madd_epi16(_mm256_shuffle_epi8(bottomBytes, pairs), wx);
                const __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(top, 12), _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), wy));
                const __m256i bytes = _mm256_shuffle_epi8(_mm256_srli_epi32(sum, 24), gather);
                const uint32_t va = uint32_t(_mm256_cvtsi256_si32(bytes));
                const uint32_t vb = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
                std::memcpy(out + k * B, &va, wide);
                if (k == 2 && lastWide != wide) std::memcpy(out + (k + 1) * B, &vb, B);
                else std::memcpy(out + (k + 1) * B, &vb, wide);
            }
        } else {
            _mm_store_si128(reinterpret_cast<__m128i*>(x), _mm256_cvttpd_epi32(_mm256_add_pd(px, half)));
            _mm_store_si128(reinterpret_cast<__m128i*>(y), _mm256_cvttpd_epi32(_mm256_add_pd(py, half)));
            for (int k = 0; k < 3; ++k) std::memcpy(out + k * B, s.At(x[k], y[k], B), wide);
            if (lastWide != wide) std::memcpy(out + 3 * B, s.At(x[3], y[3], B), B);
            else std::memcpy(out + 3 * B, s.At(x[3], y[3], B), wide);
        }
    }
    if (i < n) {
        if constexpr (Bilinear) BilinearRow<B, false>(out, colX + i, colY + i, n - i, rowX, rowY, m, s, 0, 0, nullptr);
        else NearestRow<B, false>(out, colX + i, colY + i, n - i, rowX, rowY, m, s, 0, 0, nullptr);
    }
}
#endif
#endif

// The body for rows of tiles wholly inside the source at the tier in force; null: the plain one.
using InsideRowBody = void (*)(uint8_t*, const double*, const double*, uint32_t, double, double, const Mapping&,
                               const SourceView&);

template <uint32_t B, bool Bilinear>
InsideRowBody SelectInsideRow() {
#if defined(__x86_64__) && defined(__GNUC__)
#  ifdef VLM_ROTATE_AVX2
    // Nearest rows gained nothing from the wider vectors (measured slower): they stay SSE4.1.
    if (Bilinear && CpuTierAtLeast(CpuTier::Avx2)) return InsideRowAvx2<B, Bilinear>;
#  endif
    if (CpuTierAtLeast(CpuTier::Sse41)) return InsideRowSse41<B, Bilinear>;
#endif
    return nullptr;
}

template <uint32_t B, bool Bilinear, bool Tested>
void SampleRow(uint8_t* out, const double* colX, const double* colY, uint32_t n, double rowX, double rowY,
               const Mapping& m, const SourceView& s, int32_t w, int32_t h, const uint8_t* fill) {
    if constexpr (Bilinear) BilinearRow<B, Tested>(out, colX, colY, n, rowX, rowY, m, s, w, h, fill);
    else NearestRow<B, Tested>(out, colX, colY, n, rowX, rowY, m, s, w, h, fill);
}

// What one lock of fb may hold, as the side of a square: unbounded for a buffer that locks
// whole (memory), else its rows.
uint64_t LockSide(DFrameBuffer* fb) {
    const uint32_t rows = fb->GetMaxRows(0);
    return rows >= fb->GetHeight() ? UINT64_MAX : rows;
}

// The side of the destination blocks: the source rectangle a block maps onto (its diagonal, and
// the neighbours on both sides) must fit one source lock, the block one destination lock.
uint32_t BlockSide(DFrameBuffer* src, DFrameBuffer* dst) {
    const uint64_t s = LockSide(src), d = LockSide(dst);
    uint64_t b = s == UINT64_MAX ? UINT64_MAX : uint64_t(double(s > 3 ? s - 3 : 0) / std::sqrt(2.0));
    if (b > d) b = d;
    // Buffers that lock whole are one block (a side in whole tiles, so none is cut short).
    const uint64_t most = uint64_t(dst->GetWidth() > dst->GetHeight() ? dst->GetWidth() : dst->GetHeight());
    if (b > most) b = (most + kTileSide - 1) / kTileSide * kTileSide;
    if (b < 1) b = 1;
    if (b > kTileSide) b -= b % kTileSide;
    return uint32_t(b);
}

template <uint32_t B, bool Bilinear>
IMG_RESULT RotateBlocks(DFrameBuffer* src, DFrameBuffer* dst, const Mapping& m, const uint8_t* fill, DCallback* progress) {
    const uint32_t w = src->GetWidth(), h = src->GetHeight(), w2 = dst->GetWidth(), h2 = dst->GetHeight();
    TempBuffer tables(sizeof(double) * 2 * w2);
    TempBuffer fillRow(size_t{B} * kTileSide);
    if (!tables || !fillRow) return IMG_E_OUT_OF_MEMORY;
    double* colX = reinterpret_cast<double*>(tables.get());
    double* colY = colX + w2;
    for (uint32_t x = 0; x < w2; ++x) colX[x] = m.ColX(x), colY[x] = m.ColY(x);
    for (uint32_t i = 0; i < kTileSide; ++i) std::memcpy(fillRow.get() + i * B, fill, B);

    const uint32_t b = BlockSide(src, dst), tile = b < kTileSide ? b : kTileSide;
    const InsideRowBody vectorRow = SelectInsideRow<B, Bilinear>();
    const uint64_t tiles = uint64_t((w2 + tile - 1) / tile) * ((h2 + tile - 1) / tile);
    ProgressScope scope(progress, uint32_t(tiles < UINT32_MAX ? tiles : UINT32_MAX), w2);
    // Block ends are taken as the buffer's end when a whole block would pass it (no sum to wrap).
    for (uint32_t by = 0, by1; by < h2; by = by1) {
        by1 = h2 - by < b ? h2 : by + b;
        for (uint32_t bx = 0, bx1; bx < w2; bx = bx1) {
            bx1 = w2 - bx < b ? w2 : bx + b;
            // The source under the block, a pixel wider on each side for the neighbours.
            const Hull hull = MapCorners(m, bx, bx1, by, by1);
            const double sl = std::fmax(std::floor(hull.minX) - 1, 0.0), st = std::fmax(std::floor(hull.minY) - 1, 0.0);
            const double sr = std::fmin(std::ceil(hull.maxX) + 2, double(w)), sb = std::fmin(std::ceil(hull.maxY) + 2, double(h));
            SourceView view;
            std::optional<RectLock> s;  // none when the block sees no source at all
            if (sl < sr && st < sb) {
                const RECT rect{int32_t(sl), int32_t(st), int32_t(sr), int32_t(sb)};
                s.emplace(src, rect, DLOCK_READ);
                if (s->status() < 0) return s->status();
                if (!s->bits()) return IMG_E_FRAME_ACCESS;
                view = SourceView{s->bits(), s->pitch(), rect.left, rect.top};
            }
            RectLock d(dst, RECT{int32_t(bx), int32_t(by), int32_t(bx1), int32_t(by1)}, DLOCK_WRITE);
            if (d.status() < 0) return d.status();
            if (!d.bits()) return IMG_E_FRAME_ACCESS;
            for (uint32_t ty = by; ty < by1; ty += tile) {
                const uint32_t ty1 = by1 - ty < tile ? by1 : ty + tile;
                for (uint32_t tx = bx; tx < bx1; tx += tile) {
                    const uint32_t tx1 = bx1 - tx < tile ? bx1 : tx + tile, n = tx1 - tx;
                    const Hull th = MapCorners(m, tx, tx1, ty, ty1);
                    TileKind kind = Classify<Bilinear>(th, w, h);
                    if (kind == TileKind::Inside && !view.bits) kind = TileKind::Partly;
                    // The vector rows read a few bytes past a pixel's right neighbour.
                    const bool vector = vectorRow && kind == TileKind::Inside && th.maxX < double(w) - 3 - kMargin;
                    for (uint32_t y = ty; y < ty1; ++y) {
                        uint8_t* out = d.bits() + int64_t(y - by) * d.pitch() + size_t(tx - bx) * B;
                        if (kind == TileKind::Outside) {
                            std::memcpy(out, fillRow.get(), size_t(n) * B);
                            continue;
                        }
                        const double rowX = m.RowX(y), rowY = m.RowY(y);
                        if (vector)
                            vectorRow(out, colX + tx, colY + tx, n, rowX, rowY, m, view);
                        else if (kind == TileKind::Inside)
                            SampleRow<B, Bilinear, false>(out, colX + tx, colY + tx, n, rowX, rowY, m, view, int32_t(w), int32_t(h), fill);
                        else
                            SampleRow<B, Bilinear, true>(out, colX + tx, colY + tx, n, rowX, rowY, m, view, int32_t(w), int32_t(h), fill);
                    }
                    scope.Tick();
                }
            }
            const IMG_RESULT ud = d.Unlock(), us = s ? s->Unlock() : 0;
            if (ud < 0) return ud;
            if (us < 0) return us;
        }
    }
    return 0;
}

using BlockRoutine = IMG_RESULT (*)(DFrameBuffer*, DFrameBuffer*, const Mapping&, const uint8_t*, DCallback*);

template <uint32_t B>
constexpr BlockRoutine kRoutines[2] = {RotateBlocks<B, false>, RotateBlocks<B, true>};

}  // namespace

bool RotatedSize(uint32_t w, uint32_t h, double degrees, uint32_t* rotatedW, uint32_t* rotatedH) {
    const double t = degrees * kRadiansPerDegree, s = std::fabs(std::sin(t)), c = std::fabs(std::cos(t));
    const double nw = std::trunc(h * s + w * c + 0.5), nh = std::trunc(h * c + w * s + 0.5);
    if (!(nw >= 1 && nh >= 1 && nw <= double(INT32_MAX) && nh <= double(INT32_MAX))) return false;
    *rotatedW = uint32_t(nw), *rotatedH = uint32_t(nh);
    return true;
}

namespace {

BlockRoutine SelectBlockRoutine(uint32_t format, bool bilinear) {
    return WithRasterFormat(format, BlockRoutine(nullptr), [&](auto f) -> BlockRoutine {
        using F = decltype(f);
        if constexpr (F::bytes == 0) return nullptr;
        else return kRoutines<F::bytes>[bilinear];
    });
}

}  // namespace

IMG_RESULT RotateInto(DFrameBuffer* src, DFrameBuffer* dst, uint32_t format, double degrees, const uint8_t* fill,
                      bool bilinear, DCallback* progress) {
    const uint32_t w = src->GetWidth(), h = src->GetHeight();
    uint32_t w2, h2;
    if (!std::isfinite(degrees) || !RotatedSize(w, h, degrees, &w2, &h2)) return IMG_E_INVALID_ARG;
    if (dst->GetWidth() != w2 || dst->GetHeight() != h2) return IMG_E_INVALID_ARG;
    const BlockRoutine routine = SelectBlockRoutine(format, bilinear);
    if (!routine || src->GetBPP() != BitsPerPixel(format) || dst->GetBPP() != src->GetBPP()) return IMG_E_INVALID_PAGE_FORMAT;
    const double t = degrees * kRadiansPerDegree;
    const Mapping m{std::cos(t), std::sin(t), w2 / 2.0, h2 / 2.0, w / 2.0, h / 2.0};
    return routine(src, dst, m, fill, progress);
}

IMG_RESULT RotateFrameBuffer(DFrameBuffer* src, uint32_t format, double degrees, const uint8_t* fill, bool bilinear,
                             const SwapParams& swap, DCallback* progress, DFrameBuffer** out) {
    *out = nullptr;
    uint32_t w2, h2;
    if (!std::isfinite(degrees) || !RotatedSize(src->GetWidth(), src->GetHeight(), degrees, &w2, &h2)) return IMG_E_INVALID_ARG;
    if (!SelectBlockRoutine(format, bilinear) || src->GetBPP() != BitsPerPixel(format)) return IMG_E_INVALID_PAGE_FORMAT;
    FrameBufferGuard turned;
    if (IMG_RESULT r = CreateFrameBuffer(swap, w2, h2, src->GetBPP(), 4, turned.out(), NewPixels::Overwritten); r < 0)
        return r;
    if (IMG_RESULT r = RotateInto(src, turned.get(), format, degrees, fill, bilinear, progress); r < 0) return r;
    *out = turned.release();
    return 0;
}

namespace {

// Beyond 2^52 doubles are whole numbers more than a degree apart: such an angle names no turn.
constexpr double kLargestAngle = 4503599627370496.0;

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageFreeRotate(IMG_PAGE handle, double angle, uint32_t colour, uint32_t interpolation,
                                                 uint32_t flags) {
    const bool interpolating = interpolation != 0;
    CorePage* page = nullptr;
    if (IMG_RESULT r = CheckSamplingPage(handle, interpolating, &page); r < 0 || !page) return r;
    if (interpolation > 1 || !std::isfinite(angle) || std::fabs(angle) > kLargestAngle) return IMG_E_INVALID_ARG;
    // The remainder keeps the sign of the angle; fmod is exact, so 450 and -630 land on 90.
    const double a = std::fmod(angle, 360.0);
    if (a == 0) return 0;
    if (a == 90 || a == -270) return IMG_PageRotate(handle, kTurnQuarterCcw);
    if (a == 180 || a == -180) return IMG_PageRotate(handle, kTurnHalf);
    if (a == 270 || a == -90) return IMG_PageRotate(handle, kTurnQuarterCw);
    Background bg;
    if (IMG_RESULT r = ResolveBackground(&page->rec, colour, flags, false, &bg); r < 0) return r;
    DFrameBuffer* turned = nullptr;
    if (IMG_RESULT r = RotateFrameBuffer(page->rec.frameBuffer, page->rec.format, a, bg.pixel, interpolating, page->swap,
                                         &page->callback, &turned);
        r < 0)
        return r;
    TakeNewPixels(page, turned, bg.paletteCount);
    return 0;
}
