// format_converter.h: the row-by-row converter between the six raster pixel formats, with its
// conversion option list; the save pipeline drives it as a row provider.
#ifndef VLM_CONVERT_FORMAT_CONVERTER_H
#define VLM_CONVERT_FORMAT_CONVERTER_H

#include <cstddef>

#include "convert/octree.h"
#include "convert/palette_search.h"
#include "core/pixel_traits.h"
#include "vlmplugin.h"

// Conversion options: {id, value}, 16 bytes, in a growable list.
struct ConvertOption {
    uint32_t id;
    uint32_t reserved;
    uint64_t value;
};
static_assert(sizeof(ConvertOption) == 16 && offsetof(ConvertOption, value) == 8, "option entry");

struct ConvertOptionList {
    ConvertOption* entries;
    uint64_t count;
    uint64_t capacity;
};

#define VLM_CONVOPT_RGB_ORDER 2u    // 24/32-bit targets: R and B exchanged
#define VLM_CONVOPT_GAMMA 12u       // f64 bits; a gamma table is applied when > 0
#define VLM_CONVOPT_PALETTE_MODE 13u
#define VLM_CONVOPT_DITHER 14u

// Palette modes of a colour reduction: the target's own palette is searched, or the quantiser
// builds one from the source's colours. Any mode but VLM_PALETTE_BUILT keeps the target's.
#define VLM_PALETTE_GIVEN 0u
#define VLM_PALETTE_BUILT 1u
// Dither values: nearest colour, or Floyd-Steinberg error diffusion. Any value but
// VLM_DITHER_DIFFUSE takes the nearest colour.
#define VLM_DITHER_NONE 0u
#define VLM_DITHER_DIFFUSE 1u

// Each (source, target) pair of raster formats is one case of the converter, numbered source
// by source.
constexpr uint32_t ConvertCaseOf(uint32_t source, uint32_t target) {
    return (source - kFirstRasterFormat) * kRasterFormatCount + (target - kFirstRasterFormat);
}

// false when memory is short (the list is then unchanged).
[[nodiscard]] bool AppendConvertOption(ConvertOptionList* list, uint32_t id, uint64_t value);
void FreeConvertOptions(ConvertOptionList* list);

class FormatConverter {
public:
    FormatConverter();
    ~FormatConverter();
    FormatConverter(const FormatConverter&) = delete;
    FormatConverter& operator=(const FormatConverter&) = delete;
    static void* operator new(size_t size) noexcept { return MKallocI(size, 255); }
    static void operator delete(void* block) noexcept { MKfree(block); }

    // Returns IMG_S_CONVERT_1PASS, _2PASS (an analysis scan follows) or _3PASS (a scan and a
    // reduction step), or an error. The option list's own entries are taken out of it.
    [[nodiscard]] IMG_RESULT Setup(const FormatRecord* source, FormatRecord* destination, ConvertOptionList* options,
                                   uint32_t paletteMode, uint32_t dither);
    // Builds the destination palette, tables and buffers. When the caller reports the passes
    // through a cascade, steps is announced at reductionStep before the reduction starts.
    [[nodiscard]] IMG_RESULT Analyse(DCallback* progress, DCallbackCascade* steps = nullptr, uint32_t reductionStep = 1);
    // Converts the next source row into row (the destination's row byte count).
    [[nodiscard]] IMG_RESULT ConvertRow(uint8_t* row);

    uint32_t RowBytes() const { return m_rowBytes; }
    uint32_t CaseIndex() const { return m_case; }

    static constexpr int16_t kCellRounding = 8;

private:
    static constexpr uint32_t kErrorsBefore = 3;  // the zero pixel before a row's errors
    void Reset();
    [[nodiscard]] IMG_RESULT AnalyseCase(DCallback* progress, DCallbackCascade* steps, uint32_t reductionStep);
    [[nodiscard]] IMG_RESULT AnalyseIndexedSource(DCallback* progress);
    [[nodiscard]] IMG_RESULT AnalyseColourSource(DCallback* progress, DCallbackCascade* steps, uint32_t reductionStep);
    // body(row) on every source row in order, locked for reading, a progress step each; stops
    // at the first failure, its own or the body's.
    template <class Body>
    [[nodiscard]] IMG_RESULT ScanSource(DCallback* progress, Body&& body);
    [[nodiscard]] IMG_RESULT AllocateDiffusion();
    void AllocateMemo();
    void ReduceRow(const uint8_t* source, uint8_t* row);
    template <uint32_t Stride, bool Paletted>
    void ReduceRowFrom(const uint8_t* source, uint8_t* indices);
    void PostProcess(uint8_t* row) const;

    const FormatRecord* m_src = nullptr;
    FormatRecord* m_dst = nullptr;
    uint32_t m_srcFormat = 0, m_dstFormat = 0;
    uint32_t m_width = 0, m_height = 0;
    uint32_t m_paletteMode = VLM_PALETTE_BUILT;
    uint32_t m_dither = VLM_DITHER_DIFFUSE;
    bool m_rgbOrder = false;
    bool m_swapInRow = false;  // the row routine exchanges R and B itself
    double m_gamma = -1.0;
    uint8_t m_gammaTable[256] = {};
    uint32_t m_case = 0;
    uint32_t m_rowBytes = 0;
    uint32_t m_row = 0;
    uint8_t m_map[256] = {};
    bool m_tableMapping = false;
    bool m_analysed = false;  // rows are served only after a successful analysis

    // Colour reduction.
    OctreeQuantizer m_quantizer;
    bool m_useQuantizer = false;  // a built palette: nearest colour from the quantiser
    PaletteSearchTree m_tree;
    ExactColorTable m_exact;
    // Diffusion: by column, R, G and B of what the row above leaves (with the rounding 8), and
    // the errors of the row being made; one block.
    int16_t* m_cells = nullptr;
    int16_t* m_errors = nullptr;
    // Answers of the nearest-colour search by colour, direct-mapped: colour << 8 | index. A
    // slot starts with a colour that hashes elsewhere, so it never answers falsely. Null
    // (memory short) simply searches every time.
    uint32_t* m_memo = nullptr;
    uint32_t m_memoBits = 10;
    uint8_t* m_indices = nullptr; // one row of indices for 1-bit targets
    RGBQUAD m_palette[256] = {};  // the destination palette as the search sees it
};

#endif
