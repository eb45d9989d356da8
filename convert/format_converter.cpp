// format_converter.cpp: the converter's set-up, its analysis per case, and the row routines:
// one template over a source reader and a destination writer, chosen from a table of the 36
// cases, with the colour-reduction cases going through the index producer.
#include "convert/format_converter.h"

#include <array>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/colour_distance.h"
#include "core/cpu_dispatch.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "core/pixel_rows.h"
#include "core/tone_tables.h"

bool AppendConvertOption(ConvertOptionList* list, uint32_t id, uint64_t value) {
    void* entries = list->entries;
    if (!GrowArray(&entries, list->count, &list->capacity, list->count + 1, sizeof(ConvertOption)))
        return false;
    list->entries = static_cast<ConvertOption*>(entries);
    list->entries[list->count++] = ConvertOption{id, 0, value};
    return true;
}

void FreeConvertOptions(ConvertOptionList* list) {
    MKfree(list->entries);
    *list = ConvertOptionList{};
}

namespace {

// Colour reduction: a target of palette indices from a source of more colours than two, which
// the quantiser or the palette search maps.
constexpr bool IsReductionCase(uint32_t src, uint32_t dst) {
    return src > IMG_PIXFMT_INDEXED1 && dst <= IMG_PIXFMT_INDEXED8;
}

// The most colours an indexed target holds, and the quantiser's tree depth: a level per bit of
// a channel, so that every colour has a leaf of its own until the reduction merges them.
constexpr uint32_t kMaxColours = PixelTraits<IMG_PIXFMT_INDEXED8>::paletteSize;
constexpr uint32_t kQuantizerDepth = 8;

// The cases the analysis treats on their own.
constexpr uint32_t kBilevelToBilevel = ConvertCaseOf(IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED1);
constexpr uint32_t kBilevelToIndexed = ConvertCaseOf(IMG_PIXFMT_INDEXED1, IMG_PIXFMT_INDEXED8);
constexpr uint32_t kBilevelToGray = ConvertCaseOf(IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAY8);
constexpr uint32_t kBilevelToGrayAlpha = ConvertCaseOf(IMG_PIXFMT_INDEXED1, IMG_PIXFMT_GRAYALPHA16);
constexpr uint32_t kIndexedToGray = ConvertCaseOf(IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAY8);
constexpr uint32_t kIndexedToGrayAlpha = ConvertCaseOf(IMG_PIXFMT_INDEXED8, IMG_PIXFMT_GRAYALPHA16);

// Source reader of format F: the colour, alpha and gray value of pixel x of a row. Gray sources
// are taken as gray levels; Y() of the indexed readers is the converter's byte table (levels
// for gray targets, the target's indices for indexed ones).
template <uint32_t F>
struct Reader {
    using T = PixelTraits<F>;
    const uint8_t* s;
    const RGBQUAD* pal;
    const uint8_t* map;
    // Byte Offset of pixel x, indexed in 32 bits as the hand-written readers did, so that each
    // row loop compiles to the code it had; the writers index the same way.
    template <int32_t Offset>
    uint8_t Byte(uint32_t x) const { return s[T::bytes * x + uint32_t(Offset)]; }
    uint32_t Index(uint32_t x) const {
        if constexpr (T::bits == 1)
            return (s[x >> 3] >> (7 - (x & 7))) & 1;
        else
            return s[x];
    }
    uint8_t B(uint32_t x) const { return Channel<&RGBQUAD::rgbBlue, T::blue>(x); }
    uint8_t G(uint32_t x) const { return Channel<&RGBQUAD::rgbGreen, T::green>(x); }
    uint8_t R(uint32_t x) const { return Channel<&RGBQUAD::rgbRed, T::red>(x); }
    uint8_t A(uint32_t x) const {
        if constexpr (T::hasAlpha)
            return Byte<T::alpha>(x);
        else
            return 255;
    }
    uint8_t Y(uint32_t x) const {
        if constexpr (T::hasPalette)
            return map[Index(x)];
        else if constexpr (T::isGray)
            return Byte<T::gray>(x);
        else
            return Luminance(R(x), G(x), B(x));
    }

private:
    // One of B, G, R: from the palette entry, the gray level, or the pixel's own byte.
    template <uint8_t RGBQUAD::*Entry, int32_t Offset>
    uint8_t Channel(uint32_t x) const {
        if constexpr (T::hasPalette)
            return pal[Index(x)].*Entry;
        else if constexpr (T::isGray)
            return Byte<T::gray>(x);
        else
            return Byte<Offset>(x);
    }
};

// Destination writer of format F (whole bytes): gray and indexed pixels take the reader's Y().
template <uint32_t F>
struct Writer {
    using T = PixelTraits<F>;
    static_assert(T::bytes > 0, "1-bit targets are written by their own routines");
    template <class R>
    static void Put(const R& r, uint8_t* d, uint32_t x) {
        const uint32_t at = T::bytes * x;
        if constexpr (T::isGray)
            d[at + T::gray] = r.Y(x);
        else if constexpr (T::hasPalette)
            d[at] = r.Y(x);
        else
            d[at + T::blue] = r.B(x), d[at + T::green] = r.G(x), d[at + T::red] = r.R(x);
        if constexpr (T::hasAlpha) d[at + T::alpha] = r.A(x);
    }
};

struct RowContext {
    const RGBQUAD* srcPalette;
    const uint8_t* map;
    uint32_t width;
    uint32_t rowBytes;
    bool invert;
    bool swapRedBlue;  // the routines of SwapsInRow cases: R and B exchanged
};

using RowRoutine = void (*)(const RowContext&, const uint8_t* s, uint8_t* d);

template <class Reader, class Writer>
void Pixelwise(const RowContext& c, const uint8_t* s, uint8_t* d) {
    const Reader r{s, c.srcPalette, c.map};
    for (uint32_t x = 0; x < c.width; ++x) Writer::Put(r, d, x);
}

void CopyRow(const RowContext& c, const uint8_t* s, uint8_t* d) { std::memcpy(d, s, c.rowBytes); }

// The moves between the colour formats and gray are the ones pages go through most: the shared
// row bodies of core/pixel_rows.h, vector paths by processor tier. Their R/B-exchanged forms
// serve VLM_CONVOPT_RGB_ORDER in the same pass, and a gray source has nothing to exchange.
template <uint32_t S>
void GrayFromColour(const RowContext& c, const uint8_t* s, uint8_t* d) {
    if constexpr (PixelTraits<S>::bytes == 3)
        RowBgr24ToGray(s, d, c.width);
    else
        RowBgra32ToGray(s, d, c.width);
}

template <uint32_t D>
void ColourFromGray(const RowContext& c, const uint8_t* s, uint8_t* d) {
    if constexpr (PixelTraits<D>::bytes == 3)
        RowGrayToBgr24(s, d, c.width);
    else
        RowGrayToBgra32(s, d, c.width);
}

void Bgr24ToBgra32(const RowContext& c, const uint8_t* s, uint8_t* d) { RowBgr24ToBgra32(s, d, c.width, c.swapRedBlue); }

void Bgra32ToBgr24(const RowContext& c, const uint8_t* s, uint8_t* d) { RowBgra32ToBgr24(s, d, c.width, c.swapRedBlue); }

// The cases whose row routine orders R and B itself, so that PostProcess leaves them.
constexpr bool SwapsInRow(uint32_t src, uint32_t dst) {
    const bool colourTarget = dst == IMG_PIXFMT_BGR24 || dst == IMG_PIXFMT_BGRA32;
    return colourTarget && (src == IMG_PIXFMT_GRAY8 || (src != dst && (src == IMG_PIXFMT_BGR24 || src == IMG_PIXFMT_BGRA32)));
}

void BitToBit(const RowContext& c, const uint8_t* s, uint8_t* d) {
    if (!c.invert) {
        std::memcpy(d, s, c.rowBytes);
        return;
    }
    for (uint32_t i = 0; i < c.rowBytes; ++i) d[i] = uint8_t(~s[i]);
}

// The row routine of a case: null for the colour reductions, the tuned rows where they exist,
// and otherwise a reader of the source and a writer of the target pixel by pixel.
template <uint32_t S, uint32_t D>
constexpr RowRoutine RowRoutineFor() {
    using From = PixelTraits<S>;
    if constexpr (IsReductionCase(S, D))  // 8-bit onto 8-bit indexed too: the palettes differ
        return nullptr;
    else if constexpr (S == D)
        return From::bits == 1 ? BitToBit : CopyRow;
    else if constexpr (D == IMG_PIXFMT_GRAY8 && !From::hasPalette && !From::isGray)
        return GrayFromColour<S>;
    else if constexpr (S == IMG_PIXFMT_GRAY8 && (D == IMG_PIXFMT_BGR24 || D == IMG_PIXFMT_BGRA32))
        return ColourFromGray<D>;
    else if constexpr (S == IMG_PIXFMT_BGR24 && D == IMG_PIXFMT_BGRA32)
        return Bgr24ToBgra32;
    else if constexpr (S == IMG_PIXFMT_BGRA32 && D == IMG_PIXFMT_BGR24)
        return Bgra32ToBgr24;
    else
        return Pixelwise<Reader<S>, Writer<D>>;
}

template <size_t... Case>
constexpr std::array<RowRoutine, sizeof...(Case)> MakeRowRoutines(std::index_sequence<Case...>) {
    constexpr uint32_t n = kRasterFormatCount, first = kFirstRasterFormat;
    return {RowRoutineFor<Case / n + first, Case % n + first>()...};
}

// Indexed by ConvertCaseOf(source, target).
constexpr auto kRowRoutines = MakeRowRoutines(std::make_index_sequence<kRasterFormatCount * kRasterFormatCount>());
static_assert(kRowRoutines[ConvertCaseOf(IMG_PIXFMT_BGRA32, IMG_PIXFMT_BGRA32)] == CopyRow, "numbered as the cases");

uint32_t Distance(const RGBQUAD& a, const RGBQUAD& b) {
    return SquaredDistance(a.rgbRed, a.rgbGreen, a.rgbBlue, b.rgbRed, b.rgbGreen, b.rgbBlue);
}

}  // namespace

FormatConverter::FormatConverter() = default;

FormatConverter::~FormatConverter() { Reset(); }

void FormatConverter::Reset() {
    m_quantizer.Free();
    m_tree.Free();
    m_exact.Free();
    MKfree(m_cells);
    m_cells = m_errors = nullptr;
    MKfree(m_indices);
    m_indices = nullptr;
    MKfree(m_memo);
    m_memo = nullptr;
    m_src = nullptr;
    m_dst = nullptr;
    m_row = 0;
    m_tableMapping = false;
    m_analysed = false;
    m_useQuantizer = false;
    m_rgbOrder = false;
    m_swapInRow = false;
    m_gamma = -1.0;
}

IMG_RESULT FormatConverter::Setup(const FormatRecord* source, FormatRecord* destination,
                                  ConvertOptionList* options, uint32_t paletteMode, uint32_t dither) {
    Reset();
    if (!source || !destination) return IMG_E_INVALID_ARG;
    m_src = source;
    m_dst = destination;
    m_paletteMode = paletteMode;
    m_dither = dither;
    const bool colourTarget = destination->format == IMG_PIXFMT_BGR24 || destination->format == IMG_PIXFMT_BGRA32;

    if (options && options->entries) {
        for (uint64_t k = options->count; k-- > 0;) {
            const ConvertOption e = options->entries[k];
            switch (e.id) {
                case VLM_CONVOPT_DITHER:
                    m_dither = uint32_t(e.value);
                    break;
                case VLM_CONVOPT_PALETTE_MODE:
                    m_paletteMode = uint32_t(e.value);
                    break;
                case VLM_CONVOPT_RGB_ORDER:
                    if (colourTarget) m_rgbOrder = true;
                    break;
                case VLM_CONVOPT_GAMMA:
                    if (colourTarget) std::memcpy(&m_gamma, &e.value, sizeof m_gamma);
                    break;
                default:
                    continue;
            }
            std::memmove(options->entries + k, options->entries + k + 1,
                         size_t(options->count - k - 1) * sizeof(ConvertOption));
            --options->count;
        }
    }

    m_srcFormat = source->format;
    m_dstFormat = destination->format;
    m_width = source->Width();
    m_height = source->Height();
    if (!IsRasterFormat(m_srcFormat) || !IsRasterFormat(m_dstFormat)) return IMG_E_INVALID_PAGE_FORMAT;
    // The rows written are as long as the destination's own format makes them, whatever its
    // header says; a header that disagrees would have the caller's rows overrun.
    const uint32_t bpp = kPixelFormats[m_dstFormat].bpp;
    if (destination->Bpp() != bpp || !source->frameBuffer) return IMG_E_INVALID_ARG;
    const uint64_t rowBytes = (uint64_t(bpp) * m_width + 7) >> 3;
    if (rowBytes > 0xFFFFFFFFu) return IMG_E_INVALID_ARG;
    m_rowBytes = uint32_t(rowBytes);
    m_case = ConvertCaseOf(m_srcFormat, m_dstFormat);
    m_swapInRow = m_rgbOrder && SwapsInRow(m_srcFormat, m_dstFormat);

    if (!IsReductionCase(m_srcFormat, m_dstFormat)) return IMG_S_CONVERT_1PASS;
    const bool built = m_paletteMode == VLM_PALETTE_BUILT;
    if (m_srcFormat <= IMG_PIXFMT_GRAYALPHA16) return built ? IMG_S_CONVERT_2PASS : IMG_S_CONVERT_1PASS;
    if (m_dither == VLM_DITHER_DIFFUSE)
        if (IMG_RESULT r = AllocateDiffusion(); r < 0) return r;
    return built ? IMG_S_CONVERT_3PASS : IMG_S_CONVERT_1PASS;
}

IMG_RESULT FormatConverter::AllocateDiffusion() {
    if (m_cells) return 0;
    // The cells of a row, then its errors with a zero pixel before and after and room for the
    // last vector of NextCells.
    const uint64_t values = uint64_t(m_width) * 3;
    const uint64_t bytes = (2 * values + kErrorsBefore + 3 + 8) * sizeof(int16_t);
    m_cells = static_cast<int16_t*>(MKallocI(size_t(bytes), 255));
    if (!m_cells) return IMG_E_OUT_OF_MEMORY;
    std::memset(m_cells, 0, size_t(bytes));
    for (uint64_t i = 0; i < values; ++i) m_cells[i] = kCellRounding;  // the first row has no errors yet
    m_errors = m_cells + values + kErrorsBefore;
    return 0;
}

inline uint32_t MemoSlot(uint32_t colour, uint32_t bits) { return (colour * 0x9E3779B1u) >> (32 - bits); }

void FormatConverter::AllocateMemo() {
    // About one slot for every 16 pixels, from 2^10 to 2^20 slots.
    uint32_t bits = 0;
    for (uint64_t n = uint64_t(m_width) * m_height; n; n >>= 1) ++bits;
    m_memoBits = bits < 14 ? 10 : bits > 24 ? 20 : bits - 4;
    m_memo = static_cast<uint32_t*>(MKallocI(sizeof(uint32_t) << m_memoBits, 255));
    if (!m_memo) return;
    std::memset(m_memo, 0, sizeof(uint32_t) << m_memoBits);  // black, which hashes to slot 0
    m_memo[MemoSlot(0, m_memoBits)] = 1u << 8;                // (1, 0, 0), which does not
}

IMG_RESULT FormatConverter::Analyse(DCallback* progress, DCallbackCascade* steps, uint32_t reductionStep) {
    IMG_RESULT r = m_src ? AnalyseCase(progress, steps, reductionStep) : IMG_E_INVALID_ARG;
    // Rows searched pixel by pixel remember their answers; the search is a function of the
    // colour alone, so this changes nothing but the time.
    if (r >= 0 && IsReductionCase(m_srcFormat, m_dstFormat) && !m_tableMapping && !m_exact.Exists()) AllocateMemo();
    m_analysed = r >= 0;
    if (m_gamma > 0) BuildCorrectionTable(0.0, 1.0, m_gamma, m_gammaTable);
    return r;
}

IMG_RESULT FormatConverter::AnalyseCase(DCallback* progress, DCallbackCascade* steps, uint32_t reductionStep) {
    const RGBQUAD* sp = m_src->palette;
    RGBQUAD* dp = m_dst->palette;
    auto grayRamp = [&] {
        MakeGrayRamp(dp);
        m_dst->header.biClrUsed = 256;
    };
    if (IsReductionCase(m_srcFormat, m_dstFormat)) {
        if (m_dstFormat == IMG_PIXFMT_INDEXED1) {
            m_indices = static_cast<uint8_t*>(MKallocI(m_width ? m_width : 1, 255));
            if (!m_indices) return IMG_E_OUT_OF_MEMORY;
        }
        return m_srcFormat <= IMG_PIXFMT_GRAYALPHA16 ? AnalyseIndexedSource(progress)
                                                      : AnalyseColourSource(progress, steps, reductionStep);
    }
    switch (m_case) {
        case kBilevelToBilevel:
            if (m_paletteMode == VLM_PALETTE_BUILT) {
                dp[0] = sp[0], dp[1] = sp[1];
                m_dst->header.biClrUsed = 2;
            } else if (m_dst->PaletteCount() == 2) {
                uint32_t straight = Distance(dp[0], sp[0]) + Distance(dp[1], sp[1]);
                uint32_t cross = Distance(dp[0], sp[1]) + Distance(dp[1], sp[0]);
                m_tableMapping = cross < straight;
            }
            return 0;
        case kBilevelToIndexed:
            if (m_paletteMode == VLM_PALETTE_BUILT) {
                dp[0] = sp[0], dp[1] = sp[1];
                m_dst->header.biClrUsed = 2;
                m_map[0] = 0, m_map[1] = 1;
            } else {
                const uint32_t n = m_dst->PaletteCount() < kMaxColours ? m_dst->PaletteCount() : kMaxColours;
                for (uint32_t k = 0; k < 2; ++k) {
                    uint32_t best = 0xFFFFFFFFu, index = 0;
                    if (n >= 2)
                        for (uint32_t e = 0; e < n; ++e)
                            if (uint32_t d = Distance(sp[k], dp[e]); d < best) best = d, index = e;
                    m_map[k] = uint8_t(index);
                }
            }
            return 0;
        case kBilevelToGray:
        case kBilevelToGrayAlpha:
            grayRamp();
            for (uint32_t k = 0; k < 2; ++k) m_map[k] = Luminance(sp[k].rgbRed, sp[k].rgbGreen, sp[k].rgbBlue);
            return 0;
        case kIndexedToGray:
        case kIndexedToGrayAlpha:
            for (uint32_t i = 0; i < 256; ++i) m_map[i] = Luminance(sp[i].rgbRed, sp[i].rgbGreen, sp[i].rgbBlue);
            grayRamp();
            return 0;
        default:
            if (m_dstFormat == IMG_PIXFMT_GRAY8 || m_dstFormat == IMG_PIXFMT_GRAYALPHA16) grayRamp();
            return 0;
    }
}

template <class Body>
IMG_RESULT FormatConverter::ScanSource(DCallback* progress, Body&& body) {
    ProgressScope scan(progress, m_height, m_width);
    for (uint32_t y = 0; y < m_height; ++y) {
        RowLock lock(m_src->frameBuffer, y, DLOCK_READ);
        if (lock.status() < 0) return lock.status();
        if (IMG_RESULT r = body(static_cast<const uint8_t*>(lock.get())); r < 0) return r;
        if (IMG_RESULT u = lock.Unlock(); u < 0) return u;
        if (!scan.Tick(1)) return IMG_E_CANCELLED;
    }
    return 0;
}

IMG_RESULT FormatConverter::AnalyseIndexedSource(DCallback* progress) {
    const RGBQUAD* sp = m_src->palette;
    RGBQUAD* dp = m_dst->palette;
    const uint32_t stride = BytesPerPixel(m_srcFormat);
    const uint32_t count = m_dst->PaletteCount();
    if (m_paletteMode != VLM_PALETTE_BUILT) {
        if (IMG_RESULT r = m_tree.Build(dp, count); r < 0) return r;
        std::memcpy(m_palette, dp, sizeof(RGBQUAD) * count);
        if (m_dither == VLM_DITHER_DIFFUSE) return AllocateDiffusion();
        for (uint32_t v = 0; v < 256; ++v) m_map[v] = uint8_t(m_tree.Nearest(sp[v].rgbRed, sp[v].rgbGreen, sp[v].rgbBlue));
        m_tableMapping = true;
        return 0;
    }
    // The quantiser's palette holds at most 256 colours, and at least one is needed.
    if (count == 0 || count > kMaxColours) return IMG_E_INVALID_ARG;

    uint64_t histogram[256] = {};
    auto tally = [&](const uint8_t* s) -> IMG_RESULT {
        for (uint32_t x = 0; x < m_width; ++x) ++histogram[s[x * stride]];
        return 0;
    };
    if (IMG_RESULT r = ScanSource(progress, tally); r < 0) return r;
    uint32_t distinct = 0;
    for (uint64_t h : histogram) distinct += h > 0;
    if (distinct <= count) {
        uint32_t k = 0;
        for (uint32_t v = 0; v < 256; ++v)
            if (histogram[v]) dp[k] = sp[v], m_map[v] = uint8_t(k++);
        m_dst->header.biClrUsed = k;
        m_tableMapping = true;
        m_dither = VLM_DITHER_NONE;
        return 0;
    }
    // The quantiser is fed the histogram: at most one weighted colour per source value.
    if (IMG_RESULT r = m_quantizer.Init(count, kQuantizerDepth, 256); r < 0) return r;
    for (uint32_t v = 0; v < 256; ++v)
        if (histogram[v])
            if (IMG_RESULT r = m_quantizer.AddColour(sp[v].rgbRed, sp[v].rgbGreen, sp[v].rgbBlue, histogram[v]); r < 0)
                return r;
    if (IMG_RESULT r = m_quantizer.Reduce(nullptr); r < 0) return r;
    const uint32_t n = m_quantizer.BuildPalette(dp);
    m_dst->header.biClrUsed = n;
    std::memcpy(m_palette, dp, sizeof(RGBQUAD) * n);
    m_useQuantizer = true;
    if (m_dither == VLM_DITHER_DIFFUSE) return AllocateDiffusion();
    for (uint32_t v = 0; v < 256; ++v) m_map[v] = uint8_t(m_quantizer.Nearest(sp[v].rgbRed, sp[v].rgbGreen, sp[v].rgbBlue));
    m_tableMapping = true;
    return 0;
}

IMG_RESULT FormatConverter::AnalyseColourSource(DCallback* progress, DCallbackCascade* steps, uint32_t reductionStep) {
    RGBQUAD* dp = m_dst->palette;
    const uint32_t count = m_dst->PaletteCount();
    if (m_paletteMode != VLM_PALETTE_BUILT) {
        if (IMG_RESULT r = m_tree.Build(dp, count); r < 0) return r;
        std::memcpy(m_palette, dp, sizeof(RGBQUAD) * count);
        return 0;
    }
    if (count == 0 || count > kMaxColours) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = m_quantizer.Init(count, kQuantizerDepth, uint64_t(m_width) * m_height); r < 0) return r;
    const uint32_t n = BytesPerPixel(m_srcFormat);
    if (IMG_RESULT r = ScanSource(progress, [&](const uint8_t* s) { return m_quantizer.AddPixels(s, m_width, n); }); r < 0)
        return r;
    if (steps) steps->CheckInternalCallBack(reductionStep);
    if (IMG_RESULT r = m_quantizer.Reduce(progress); r < 0) return r;
    const uint32_t colours = m_quantizer.BuildPalette(dp);
    m_dst->header.biClrUsed = colours;
    std::memcpy(m_palette, dp, sizeof(RGBQUAD) * colours);
    m_useQuantizer = true;
    // Both are shortcuts to the same answers: without the table the search serves, and without
    // the cells each colour is searched for in the tree.
    if (!m_quantizer.Pruned()) (void)m_exact.Build(dp, colours);
    if (!m_exact.Exists()) (void)m_quantizer.PrepareCells();
    return 0;
}

namespace {

// The colour of pixel x: its own (B, G, R) for 24/32-bit sources, the source palette entry of
// its first byte for 8/16-bit ones.
template <uint32_t Stride, bool Paletted>
struct ColourAt {
    const uint8_t* s;
    const RGBQUAD* pal;
    void operator()(uint32_t x, int32_t& r, int32_t& g, int32_t& b) const {
        if constexpr (Paletted) {
            const RGBQUAD& e = pal[s[x * Stride]];
            r = e.rgbRed, g = e.rgbGreen, b = e.rgbBlue;
        } else {
            const uint8_t* p = s + x * Stride;
            r = p[2], g = p[1], b = p[0];
        }
    }
};

// 0..255 as it is, others to the nearer end. Colours past the ends are rare, so a branch
// keeps the clamp out of the chain from one pixel to the next.
inline int32_t Clamp255(int32_t v) {
    if (uint32_t(v) > 255) [[unlikely]]
        v = v < 0 ? 0 : 255;
    return v;
}

// An entry as the finders give it, packed as the quantiser's cube answers are.
inline uint32_t Packed(const RGBQUAD* palette, uint32_t index) {
    const RGBQUAD& e = palette[index];
    return PackAnswer(index, e.rgbRed, e.rgbGreen, e.rgbBlue);
}

// Serpentine Floyd-Steinberg, weights 7, 3, 5 and 1 in sixteenths. cells[3x + c] holds, with
// the rounding 8, what the row above left for column x; the row's own errors go to errors, from
// which NextCells makes the cells of the next row. Each pixel waits for the error of the one
// before, so that chain is kept short: the channels are spelt out one by one, and the finder
// hands back the entry's colour with its index.
template <bool RightToLeft, class Colour, class Finder>
void DiffuseRow(const Colour& colour, const Finder& find, const int16_t* cells, int16_t* errors, uint32_t width,
                uint8_t* out) {
    int32_t errorR = 0, errorG = 0, errorB = 0;
    for (uint32_t n = 0; n < width; ++n) {
        const uint32_t x = RightToLeft ? width - 1 - n : n;
        int32_t r, g, b;
        colour(x, r, g, b);
        const int16_t* cell = cells + size_t(x) * 3;
        const int32_t ar = Clamp255(r + (cell[0] + 8 * errorR - errorR) / 16);
        const int32_t ag = Clamp255(g + (cell[1] + 8 * errorG - errorG) / 16);
        const int32_t ab = Clamp255(b + (cell[2] + 8 * errorB - errorB) / 16);
        const uint32_t entry = find(uint32_t(ar), uint32_t(ag), uint32_t(ab));
        errorR = ar - int32_t(entry & 255), errorG = ag - int32_t(entry >> 8 & 255), errorB = ab - int32_t(entry >> 24);
        int16_t* e = errors + size_t(x) * 3;
        e[0] = int16_t(errorR), e[1] = int16_t(errorG), e[2] = int16_t(errorB);
        out[x] = uint8_t(AnswerIndex(entry));
    }
}

// The cells of the next row from a row's errors: column x gets 5 sixteenths of the error above
// it, 3 of the one that came after and 1 of the one that came before (errors of at most 255, so
// 16 bits hold them), with the rounding 8. errors[-3..-1] and errors[3 x width..] are zero.
void NextCells(const int16_t* errors, int16_t* cells, uint32_t width, bool rightToLeft) {
    const size_t n = size_t(width) * 3;
    const int16_t* before = rightToLeft ? errors + 3 : errors - 3;  // the one that came before
    const int16_t* after = rightToLeft ? errors - 3 : errors + 3;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i rounding = _mm_set1_epi16(FormatConverter::kCellRounding);
    const bool vector = CpuTierAtLeast(CpuTier::Sse2);
    for (; vector && i + 8 <= n; i += 8) {
        const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i));
        const __m128i one = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before + i));
        const __m128i three = _mm_loadu_si128(reinterpret_cast<const __m128i*>(after + i));
        const __m128i five = _mm_add_epi16(_mm_slli_epi16(e, 2), e);
        const __m128i sum = _mm_add_epi16(_mm_add_epi16(five, one), _mm_add_epi16(_mm_slli_epi16(three, 1), three));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + i), _mm_add_epi16(sum, rounding));
    }
#endif
    for (; i < n; ++i) cells[i] = int16_t(5 * errors[i] + before[i] + 3 * after[i] + FormatConverter::kCellRounding);
}

template <class Colour, class Finder>
void Diffuse(const Colour& colour, const Finder& find, int16_t* cells, int16_t* errors, uint32_t width, bool rightToLeft,
             uint8_t* out) {
    if (rightToLeft)
        DiffuseRow<true>(colour, find, cells, errors, width, out);
    else
        DiffuseRow<false>(colour, find, cells, errors, width, out);
    NextCells(errors, cells, width, rightToLeft);
}

}  // namespace

template <uint32_t Stride, bool Paletted>
void FormatConverter::ReduceRowFrom(const uint8_t* source, uint8_t* indices) {
    const ColourAt<Stride, Paletted> colour{source, m_src->palette};
    const RGBQUAD* palette = m_palette;
    auto memo = [this](uint32_t r, uint32_t g, uint32_t b, auto search) -> uint32_t {
        if (!m_memo) return search(r, g, b);
        const uint32_t colour = r | g << 8 | b << 16;
        uint32_t& slot = m_memo[MemoSlot(colour, m_memoBits)];
        if (slot >> 8 == colour) return slot & 255;
        const uint32_t index = search(r, g, b);
        slot = colour << 8 | index;
        return index;
    };
    auto byQuantizer = [this, &memo](uint32_t r, uint32_t g, uint32_t b) {
        if (const uint32_t index = m_quantizer.CellAnswer(r, g, b); index < 256) return index;
        return memo(r, g, b, [this](uint32_t r, uint32_t g, uint32_t b) { return m_quantizer.Nearest(r, g, b); });
    };
    auto byTree = [this, &memo](uint32_t r, uint32_t g, uint32_t b) {
        return memo(r, g, b, [this](uint32_t r, uint32_t g, uint32_t b) { return m_tree.Nearest(r, g, b); });
    };
    // Most colours fall in a cube of 4 x 4 x 4 whose answer is already known.
    const CubeAnswers answers = m_useQuantizer ? m_quantizer.Answers() : CubeAnswers();
    auto packedByCube = [answers, &byQuantizer](uint32_t r, uint32_t g, uint32_t b) __attribute__((always_inline)) {
        return answers.Packed(r, g, b, byQuantizer);
    };
    auto packedByQuantizer = [palette, &byQuantizer](uint32_t r, uint32_t g, uint32_t b) {
        return Packed(palette, byQuantizer(r, g, b));
    };
    auto packedByTree = [palette, &byTree](uint32_t r, uint32_t g, uint32_t b) { return Packed(palette, byTree(r, g, b)); };
    if (m_exact.Exists()) {
        for (uint32_t x = 0; x < m_width; ++x) {
            int32_t r, g, b;
            colour(x, r, g, b);
            uint32_t index;
            if (!m_exact.Find(uint32_t(b), uint32_t(g), uint32_t(r), &index)) index = m_quantizer.Nearest(r, g, b);
            indices[x] = uint8_t(index);
        }
        return;
    }
    if (m_dither == VLM_DITHER_DIFFUSE && m_cells) {
        const bool rightToLeft = (m_row & 1) != 0;
        if (!answers.Empty())
            Diffuse(colour, packedByCube, m_cells, m_errors, m_width, rightToLeft, indices);
        else if (m_useQuantizer)
            Diffuse(colour, packedByQuantizer, m_cells, m_errors, m_width, rightToLeft, indices);
        else
            Diffuse(colour, packedByTree, m_cells, m_errors, m_width, rightToLeft, indices);
        return;
    }
    if (!answers.Empty()) {
        // The plain loop's step: the 16-bit table for settled cubes, the full entry for others.
        auto step = [&](uint32_t x) __attribute__((always_inline)) {
            int32_t r, g, b;
            colour(x, r, g, b);
            uint32_t index = answers.SettledIndex(r, g, b);
            if (index == CubeAnswerTable::kNoAnswer) [[unlikely]]
                index = AnswerIndex(packedByCube(r, g, b));
            indices[x] = uint8_t(index);
        };
#ifdef VLM_CUBE_ANSWERS_AVX2
        // Eight pixels a step while their cubes are settled; the block that stops it goes one
        // pixel at a time, as in the plain loop, and the blocks after it are tried again.
        if constexpr (!Paletted)
            if (CpuTierAtLeast(CpuTier::Avx2)) {
                for (uint32_t x = 0; x < m_width;) {
                    x = answers.IndicesWhileSettled<Stride>(source, x, m_width, indices);
                    for (const uint32_t end = x + 8 < m_width ? x + 8 : m_width; x < end; ++x) step(x);
                }
                return;
            }
#endif
        for (uint32_t x = 0; x < m_width; ++x) step(x);
        return;
    }
    for (uint32_t x = 0; x < m_width; ++x) {
        int32_t r, g, b;
        colour(x, r, g, b);
        indices[x] = uint8_t(m_useQuantizer ? byQuantizer(r, g, b) : byTree(r, g, b));
    }
}

void FormatConverter::ReduceRow(const uint8_t* source, uint8_t* row) {
    const bool bilevel = m_dstFormat == IMG_PIXFMT_INDEXED1;
    const uint32_t stride = BytesPerPixel(m_srcFormat);
    if (bilevel) std::memset(row, 0, m_rowBytes);
    if (m_tableMapping) {
        for (uint32_t x = 0; x < m_width; ++x) {
            const uint8_t v = m_map[source[x * stride]];
            if (!bilevel)
                row[x] = v;
            else if (v)
                row[x >> 3] |= uint8_t(0x80u >> (x & 7));
        }
        return;
    }
    uint8_t* indices = bilevel ? m_indices : row;
    switch (m_srcFormat) {
        case IMG_PIXFMT_INDEXED8:
        case IMG_PIXFMT_GRAY8:
            ReduceRowFrom<1, true>(source, indices);
            break;
        case IMG_PIXFMT_GRAYALPHA16:
            ReduceRowFrom<2, true>(source, indices);
            break;
        case IMG_PIXFMT_BGR24:
            ReduceRowFrom<3, false>(source, indices);
            break;
        default:
            ReduceRowFrom<4, false>(source, indices);
            break;
    }
    if (bilevel)
        for (uint32_t x = 0; x < m_width; ++x)
            if (indices[x]) row[x >> 3] |= uint8_t(0x80u >> (x & 7));
}

void FormatConverter::PostProcess(uint8_t* row) const {
    if (m_dstFormat != IMG_PIXFMT_BGR24 && m_dstFormat != IMG_PIXFMT_BGRA32) return;
    const uint32_t n = BytesPerPixel(m_dstFormat);
    if (m_rgbOrder && !m_swapInRow)
        for (uint32_t x = 0; x < m_width; ++x) {
            uint8_t* p = row + size_t(x) * n;
            uint8_t t = p[0];
            p[0] = p[2], p[2] = t;
        }
    if (m_gamma > 0)
        for (uint32_t x = 0; x < m_width; ++x) {
            uint8_t* p = row + size_t(x) * n;
            p[0] = m_gammaTable[p[0]], p[1] = m_gammaTable[p[1]], p[2] = m_gammaTable[p[2]];
        }
}

IMG_RESULT FormatConverter::ConvertRow(uint8_t* row) {
    if (!m_analysed || !row || m_row >= m_height) return IMG_E_INVALID_ARG;
    RowLock lock(m_src->frameBuffer, m_row, DLOCK_READ);
    if (lock.status() < 0) return lock.status();
    if (RowRoutine routine = kRowRoutines[m_case]) {
        const RowContext context{m_src->palette, m_map, m_width, m_rowBytes, m_tableMapping, m_swapInRow};
        routine(context, lock.get(), row);
    } else {
        ReduceRow(lock.get(), row);
    }
    if (IMG_RESULT u = lock.Unlock(); u < 0) return u;
    PostProcess(row);
    ++m_row;
    return 0;
}
