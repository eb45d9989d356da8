// hls.cpp: conversions between bytes of red, green and blue and hue, lightness and saturation,
// and the adjustment of pages by them.
#include "filters/hls.h"

#include <cmath>

#include "core/cpu_dispatch.h"
#include "core/rect.h"
#include "core/row_walker.h"
#include "filters/channel_tables.h"
#include "core/tone_tables.h"

#if defined(__x86_64__) && defined(__GNUC__)
#  include <immintrin.h>
#endif

Hls RgbToHls(uint8_t r, uint8_t g, uint8_t b) {
    const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    Hls out;
    out.l = double(mx + mn) / 510.0;
    if (mx == mn) return out;
    const double delta = double(mx - mn);
    out.s = out.l < 0.5 ? delta / double(mx + mn) : delta / double(510 - mx - mn);
    const double rr = double(mx - r) / delta, gg = double(mx - g) / delta, bb = double(mx - b) / delta;
    // Later tests override earlier ones: ties go to blue, then green.
    if (r == mx) out.h = 60.0 * (6.0 + bb - gg);
    if (g == mx) out.h = 60.0 * (2.0 + rr - bb);
    if (b == mx) out.h = 60.0 * (4.0 + gg - rr);
    if (out.h > 360.0) out.h -= 360.0;
    return out;
}

namespace {

uint8_t ToByte(double value) {
    const double scaled = value * 255.0;
    if (!(scaled > 0.0)) return 0;  // truncation toward zero of anything below 1 is 0 too
    return scaled >= 255.0 ? 255 : uint8_t(int(scaled));
}

double HueValue(double m1, double m2, double h) {
    if (h > 360.0)
        h -= 360.0;
    else if (h < 0.0)
        h += 360.0;
    if (h < 60.0) return m1 + (m2 - m1) * h / 60.0;
    if (h < 180.0) return m2;
    if (h < 240.0) return m1 + (m2 - m1) * (240.0 - h) / 60.0;
    return m1;
}

}  // namespace

Rgb8 HlsToRgb(double h, double l, double s) {
    Rgb8 out;
    if (s == 0.0) {
        out.r = out.g = out.b = ToByte(l);
        return out;
    }
    const double m2 = l <= 0.5 ? l * (1.0 + s) : l + s - l * s;
    const double m1 = 2.0 * l - m2;
    out.r = ToByte(HueValue(m1, m2, h + 120.0));
    out.g = ToByte(HueValue(m1, m2, h));
    out.b = ToByte(HueValue(m1, m2, h - 120.0));
    return out;
}

namespace {

// The quotients RgbToHls divides for, made once: a table entry is the very double the division
// gives, so that the adjustment's pixels, which look them up, come out as RgbToHls has them.
struct HlsQuotients {
    double lightness[511];    // (max + min) / 510
    double ratio[256][256];   // [delta][n]: n / delta, n up to delta
    HlsQuotients() : lightness(), ratio() {
        for (int sum = 0; sum < 511; ++sum) lightness[sum] = double(sum) / 510.0;
        for (int d = 1; d < 256; ++d)
            for (int n = 0; n <= d; ++n) ratio[d][n] = double(n) / double(d);
    }
};

const HlsQuotients& Quotients() {
    static const HlsQuotients tables;
    return tables;
}

// RgbToHls with the table's quotients.
inline Hls RgbToHlsByTable(const HlsQuotients& t, int r, int g, int b) {
    const int mx = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int mn = r < g ? (r < b ? r : b) : (g < b ? g : b);
    Hls out;
    out.l = t.lightness[mx + mn];
    if (mx == mn) return out;
    const int d = mx - mn;
    out.s = out.l < 0.5 ? double(d) / double(mx + mn) : double(d) / double(510 - mx - mn);
    const double* q = t.ratio[d];
    const double rr = q[mx - r], gg = q[mx - g], bb = q[mx - b];
    if (b == mx)
        out.h = 60.0 * (4.0 + gg - rr);
    else if (g == mx)
        out.h = 60.0 * (2.0 + rr - bb);
    else
        out.h = 60.0 * (6.0 + bb - gg);
    if (out.h > 360.0) out.h -= 360.0;
    return out;
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) && !defined(__clang__)
// 512-bit vectors stay off on Windows (stack alignment) and under clang, as the other wide bodies.
#  define VLM_HLS_AVX512 1
#  define VLM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

VLM_AVX512 inline __m512d Pd(double v) { return _mm512_set1_pd(v); }

// A product that is then added to or subtracted from, kept a rounded product: AVX-512 has fused
// multiply-adds, which the compiler may otherwise form and which round once where the scalar
// steps round twice.
VLM_AVX512 inline __m512d Product(__m512d a, __m512d b) {
    __m512d p = _mm512_mul_pd(a, b);
    __asm__("" : "+v"(p));
    return p;
}
// The masked forms, with zeros where the plain ones leave lanes undefined (which the compiler
// warns of once they are inlined here).
VLM_AVX512 inline __m512d ToPd(__m512i v) { return _mm512_maskz_cvtepi32_pd(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 0)); }
VLM_AVX512 inline __m512i Max(__m512i a, __m512i b) { return _mm512_maskz_max_epi32(0xFFFF, a, b); }
VLM_AVX512 inline __m512i Min(__m512i a, __m512i b) { return _mm512_maskz_min_epi32(0xFFFF, a, b); }

// HueValue for eight hues, every case computed and the right one kept.
VLM_AVX512 inline __m512d ChannelValues(__m512d m1, __m512d m2, __m512d h) {
    const __mmask8 over = _mm512_cmp_pd_mask(h, Pd(360.0), _CMP_GT_OQ), under = _mm512_cmp_pd_mask(h, Pd(0.0), _CMP_LT_OQ);
    h = _mm512_mask_sub_pd(h, over, h, Pd(360.0));
    h = _mm512_mask_add_pd(h, __mmask8(under & ~over), h, Pd(360.0));
    const __mmask8 below60 = _mm512_cmp_pd_mask(h, Pd(60.0), _CMP_LT_OQ);
    const __mmask8 below180 = _mm512_cmp_pd_mask(h, Pd(180.0), _CMP_LT_OQ);
    const __mmask8 below240 = _mm512_cmp_pd_mask(h, Pd(240.0), _CMP_LT_OQ);
    const __m512d x = _mm512_mask_blend_pd(below60, _mm512_sub_pd(Pd(240.0), h), h);
    const __m512d linear = _mm512_add_pd(m1, _mm512_div_pd(_mm512_mul_pd(_mm512_sub_pd(m2, m1), x), Pd(60.0)));
    __m512d v = _mm512_mask_blend_pd(below240, m1, linear);
    v = _mm512_mask_blend_pd(below180, v, m2);
    return _mm512_mask_blend_pd(below60, v, linear);
}

// The byte of a channel value: v x 255 truncated, limited to 0..255.
VLM_AVX512 inline __m256i Bytes(__m512d v) {
    const __m512d scaled = _mm512_maskz_min_pd(0xFF, _mm512_maskz_max_pd(0xFF, _mm512_mul_pd(v, Pd(255.0)), Pd(0.0)), Pd(255.0));
    return _mm512_maskz_cvttpd_epi32(0xFF, scaled);
}

// The lightness table for 64 bytes: two-source byte permutes over its halves, the top bit picking.
VLM_AVX512 inline __m512i LookupLightness(__m512i v, const __m512i (&t)[4]) {
    const __m512i low = _mm512_permutex2var_epi8(t[0], v, t[1]), high = _mm512_permutex2var_epi8(t[2], v, t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

// The integer steps of 16 pixels (their channels in 32-bit lanes), made once for both halves of
// eight that the double steps take.
struct IntegerSteps {
    __m512i sum, d, den, plusN, minusN, d1;
    __mmask16 isB, isG, gray, lowHalf;
};

// Lanes 8 h .. 8 h + 7 of v as doubles.
VLM_AVX512 inline __m512d HalfPd(__m512i v, int h) {
    return _mm512_maskz_cvtepi32_pd(0xFF, h ? _mm512_maskz_extracti64x4_epi64(0xF, v, 1) : _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
}

// Eight pixels' bytes (blue, green, red as 32-bit lanes of 0..255) from the integer steps' half h.
struct EightBytes {
    __m256i b, g, r;
};

VLM_AVX512 inline EightBytes DoubleSteps(const IntegerSteps& n, int h, const HlsAdjustment& adj) {
    const uint32_t shift = h ? 8 : 0;
    const __mmask8 isB = __mmask8(n.isB >> shift), isG = __mmask8(n.isG >> shift), gray = __mmask8(n.gray >> shift),
                   lowHalf = __mmask8(n.lowHalf >> shift);
    const __m512d l = _mm512_div_pd(HalfPd(n.sum, h), Pd(510.0));
    const __m512d s = _mm512_div_pd(HalfPd(n.d, h), HalfPd(n.den, h));
    const __m512d base = _mm512_mask_blend_pd(isB, _mm512_mask_blend_pd(isG, Pd(6.0), Pd(2.0)), Pd(4.0));
    const __m512d d1 = HalfPd(n.d1, h);
    const __m512d plus = _mm512_div_pd(HalfPd(n.plusN, h), d1), minus = _mm512_div_pd(HalfPd(n.minusN, h), d1);
    __m512d hue = _mm512_mul_pd(Pd(60.0), _mm512_sub_pd(_mm512_add_pd(base, plus), minus));
    hue = _mm512_mask_blend_pd(gray, hue, Pd(0.0));
    hue = _mm512_mask_sub_pd(hue, _mm512_cmp_pd_mask(hue, Pd(360.0), _CMP_GT_OQ), hue, Pd(360.0));
    const double c = adj.saturation;
    const __m512d s2 = c >= 0 ? _mm512_add_pd(Product(s, Pd(1.0 - c)), Pd(c)) : _mm512_mul_pd(s, Pd(1.0 + c));
    const __m512d m2 = _mm512_mask_blend_pd(lowHalf, _mm512_sub_pd(_mm512_add_pd(l, s2), Product(l, s2)),
                                            _mm512_mul_pd(l, _mm512_add_pd(Pd(1.0), s2)));
    const __m512d m1 = _mm512_sub_pd(Product(Pd(2.0), l), m2);
    const __m512d hh = _mm512_add_pd(hue, Pd(adj.hue));
    const __mmask8 noSaturation = _mm512_cmp_pd_mask(s2, Pd(0.0), _CMP_EQ_OQ);
    return EightBytes{Bytes(_mm512_mask_blend_pd(noSaturation, ChannelValues(m1, m2, _mm512_sub_pd(hh, Pd(120.0))), l)),
                      Bytes(_mm512_mask_blend_pd(noSaturation, ChannelValues(m1, m2, hh), l)),
                      Bytes(_mm512_mask_blend_pd(noSaturation, ChannelValues(m1, m2, _mm512_add_pd(hh, Pd(120.0))), l))};
}

// Sixteen pixels a step, the scalar steps in lanes: the integer ones for all sixteen, the double
// ones eight at a time; quotients divided (the table's values are those divisions), choices made
// by masks. Answers the pixels done; the rest are the scalar loop's.
VLM_AVX512 uint32_t AdjustRowAvx512(uint8_t* p, uint32_t count, uint32_t bytes, const HlsAdjustment& adj) {
    // Byte k of pixel i into the low byte of 32-bit lane i.
    alignas(64) uint8_t order[3][64] = {};
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < 16; ++i) order[k][4 * i] = uint8_t(bytes * i + k);
    const __m512i ib = _mm512_load_si512(order[0]), ig = _mm512_load_si512(order[1]), ir = _mm512_load_si512(order[2]);
    const __mmask64 lowBytes = 0x1111111111111111ull, loaded = bytes == 3 ? 0xFFFFFFFFFFFFull : ~__mmask64(0);
    // Byte j of 8 pixels comes from lane j / bytes of blue (j % bytes = 0), green (1, the upper half
    // of the first source) or red (2, the second source); alpha bytes are put back.
    alignas(64) uint8_t backOrder[64] = {};
    __mmask64 written = 0;
    for (uint32_t j = 0; j < 8 * bytes; ++j) {
        const uint32_t i = j / bytes, k = j % bytes;
        if (k == 3) continue;
        backOrder[j] = uint8_t(32 * k + 4 * i);
        written |= __mmask64(1) << j;
    }
    const __m512i back = _mm512_load_si512(backOrder);
    __m512i light[4];
    for (int i = 0; i < 4; ++i) light[i] = _mm512_loadu_si512(adj.lightness + 64 * i);
    const __m512i one = _mm512_set1_epi32(1), k255 = _mm512_set1_epi32(255), k510 = _mm512_set1_epi32(510);
    uint32_t x = 0;
    for (; x + 16 <= count; x += 16, p += 16 * bytes) {
        const __m512i v = _mm512_maskz_loadu_epi8(loaded, p);
        const __m512i b = _mm512_maskz_permutexvar_epi8(lowBytes, ib, v);
        const __m512i g = _mm512_maskz_permutexvar_epi8(lowBytes, ig, v);
        const __m512i r = _mm512_maskz_permutexvar_epi8(lowBytes, ir, v);
        IntegerSteps n;
        const __m512i mx = Max(Max(r, g), b), mn = Min(Min(r, g), b);
        n.sum = _mm512_add_epi32(mx, mn), n.d = _mm512_sub_epi32(mx, mn);
        n.den = Max(Min(n.sum, _mm512_sub_epi32(k510, n.sum)), one);
        // The two quotients the hue's rule takes: blue the max (ties included), then green, then red.
        n.isB = _mm512_cmpeq_epi32_mask(b, mx), n.isG = _mm512_cmpeq_epi32_mask(g, mx);
        const __m512i nr = _mm512_sub_epi32(mx, r), ng = _mm512_sub_epi32(mx, g), nb = _mm512_sub_epi32(mx, b);
        n.plusN = _mm512_mask_blend_epi32(n.isB, _mm512_mask_blend_epi32(n.isG, nb, nr), ng);
        n.minusN = _mm512_mask_blend_epi32(n.isB, _mm512_mask_blend_epi32(n.isG, ng, nb), nr);
        n.d1 = Max(n.d, one);
        n.gray = _mm512_cmpeq_epi32_mask(n.d, _mm512_setzero_si512());
        n.lowHalf = _mm512_cmple_epi32_mask(n.sum, k255);
        for (int h = 0; h < 2; ++h) {
            const EightBytes e = DoubleSteps(n, h, adj);
            uint8_t* q = p + 8 * bytes * uint32_t(h);
            // The low byte of each lane back into the pixels' order, through the lightness table.
            const __m512i blueGreen = _mm512_mask_broadcast_i64x4(_mm512_maskz_broadcast_i64x4(0x0F, e.b), 0xF0, e.g);
            const __m512i red = _mm512_maskz_broadcast_i64x4(0x0F, e.r);
            __m512i out = LookupLightness(_mm512_permutex2var_epi8(blueGreen, back, red), light);
            // Plain stores of the pixels' bytes (masked stores are slow on some processors), the
            // alpha bytes of 32-bit pixels put back first.
            if (bytes == 4) {
                const __m512i original = h ? _mm512_maskz_shuffle_i64x2(0xFF, v, v, 0xEE) : v;
                out = _mm512_mask_blend_epi8(written, original, out);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm512_maskz_extracti64x4_epi64(0x0F, out, 0));
            } else {
                const __m256i low = _mm512_maskz_extracti64x4_epi64(0x0F, out, 0);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm256_castsi256_si128(low));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 16), _mm256_extracti128_si256(low, 1));
            }
        }
    }
    return x;
}
#endif

}  // namespace

void AdjustHlsPixel(uint8_t* p, const HlsAdjustment& adj) {
    const Hls in = RgbToHlsByTable(Quotients(), p[2], p[1], p[0]);
    const double c = adj.saturation;
    const double s = c >= 0 ? in.s * (1.0 - c) + c : in.s * (1.0 + c);
    const Rgb8 out = HlsToRgb(in.h + adj.hue, in.l, s);
    p[0] = adj.lightness[out.b];
    p[1] = adj.lightness[out.g];
    p[2] = adj.lightness[out.r];
}

void AdjustHlsRow(uint8_t* p, uint32_t count, uint32_t bytes, const HlsAdjustment& adj) {
    uint32_t done = 0;
#ifdef VLM_HLS_AVX512
    if (ActiveCpuTier() >= CpuTier::Avx512) done = AdjustRowAvx512(p, count, bytes, adj);
#endif
    for (p += size_t(done) * bytes; done < count; ++done, p += bytes) AdjustHlsPixel(p, adj);
}

namespace {

inline void AdjustBgr(uint8_t* p, double hue, double saturation, const uint8_t* lightness) {
    AdjustHlsPixel(p, HlsAdjustment{hue, saturation, lightness});
}

}  // namespace

IMG_RESULT AdjustHlsRecord(FormatRecord* rec, const RECT* rect, double hue, double lightness, double saturation,
                           DCallback* progress) {
    const uint32_t format = rec->format;
    const bool palette = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8;
    if (!palette && format != IMG_PIXFMT_BGR24 && format != IMG_PIXFMT_BGRA32) return IMG_E_INVALID_PAGE_FORMAT;
    if (palette && !CoversWholePalettePage(*rec, rect)) return IMG_E_INVALID_PAGE_FORMAT;
    uint8_t table[256];
    BuildLightnessTable(lightness, table);
    const bool lightnessOnly = hue == 0.0 && saturation == 0.0;
    if (palette) {
        if (lightnessOnly && lightness == 0.0) return 0;
        for (RGBQUAD& e : rec->palette) {
            uint8_t bgr[3] = {e.rgbBlue, e.rgbGreen, e.rgbRed};
            if (lightnessOnly)
                MapChannelRow(bgr, 1, 3, table, table, table);
            else
                AdjustBgr(bgr, hue, saturation, table);
            e.rgbBlue = bgr[0], e.rgbGreen = bgr[1], e.rgbRed = bgr[2];
        }
        return 0;
    }
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    RECT area;
    if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &area)) return 0;
    const uint32_t bytes = format == IMG_PIXFMT_BGR24 ? 3 : 4;
    const uint32_t left = uint32_t(area.left), count = uint32_t(area.right - area.left);
    return WalkRows(fb, &area, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* row, uint32_t) {
        uint8_t* p = row + size_t(left) * bytes;
        if (lightnessOnly) {
            MapChannelRow(p, count, bytes, table, table, table);
            return;
        }
        AdjustHlsRow(p, count, bytes, HlsAdjustment{hue, saturation, table});
    });
}
