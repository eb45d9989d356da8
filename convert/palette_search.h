// palette_search.h: the nearest-colour searches of colour reduction and diffusion: the answers
// by cube of a quantiser's palette, the search tree over a palette given by the caller, and the
// exact lookup of a palette that holds every colour of an image.
#ifndef VLM_CONVERT_PALETTE_SEARCH_H
#define VLM_CONVERT_PALETTE_SEARCH_H

#include <cstddef>
#include <cstdint>

#include "vlmrt.h"

// The octant of a colour against a split centre: red in bit 0, green in bit 1, blue in bit 2.
inline uint32_t Octant(uint32_t r, uint32_t g, uint32_t b, const uint8_t* centre) {
    return uint32_t(r >= centre[0]) | uint32_t(g >= centre[1]) << 1 | uint32_t(b >= centre[2]) << 2;
}

// An answer with its entry's colour, as the diffusion takes it: B << 24 | index << 16 |
// G << 8 | R, every channel one instruction away.
inline uint32_t PackAnswer(uint32_t index, uint32_t r, uint32_t g, uint32_t b) {
    return b << 24 | index << 16 | g << 8 | r;
}
inline uint32_t AnswerIndex(uint32_t packed) { return packed >> 16 & 255; }

// The answers known by cube, to be held by value in a loop over pixels. Valid while the table
// it comes from keeps its answers; empty without them.
//
// 256-bit vectors stay off on Windows, where the compiler cannot keep their stack slots aligned,
// and under clang (the fuzzing build), as for the other AVX2 bodies.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32) && !defined(__clang__)
#  define VLM_CUBE_ANSWERS_AVX2 1
#endif
class CubeAnswers {
public:
    bool Empty() const { return !m_solved; }
    // The packed answer for a colour: from its cube when that is settled, else the entry
    // fallback(r, g, b) names. Forced inline, as the callers' lambdas are: it is the whole
    // of the common case per pixel, and the fallback inside makes it look large.
    template <class Fallback>
    __attribute__((always_inline)) uint32_t Packed(uint32_t r, uint32_t g, uint32_t b, const Fallback& fallback) const;
    // The index for a colour whose cube is settled (one answer, or 64 kept), from the 16-bit
    // table; anything else, CubeAnswerTable::kNoAnswer (Packed then knows what to do).
    __attribute__((always_inline)) uint32_t SettledIndex(uint32_t r, uint32_t g, uint32_t b) const;
#ifdef VLM_CUBE_ANSWERS_AVX2
    // The AVX2 body of the pixel loop without diffusion, for rows of B, G, R (Stride 3) or B, G,
    // R, A (Stride 4): from pixel x on, eight pixels at a time, the indices of colours whose
    // cubes have one answer each, as Packed gives them. Returns where it stopped: at the first
    // eight with a pixel of another kind, which the caller maps one by one (they may settle a
    // cube for the ones after), or where fewer than a block are left. Only for the Avx2 tier.
    template <uint32_t Stride>
    uint32_t IndicesWhileSettled(const uint8_t* row, uint32_t x, uint32_t width, uint8_t* out) const;
#endif

private:
    friend class CubeAnswerTable;
    const uint32_t* m_solved = nullptr;
    const uint16_t* m_quick = nullptr;
    const uint8_t* m_cubes = nullptr;
    const uint8_t (*m_entries)[3] = nullptr;
};

// Nearest-colour answers for a quantiser's palette, kept as they are found. Its search decides
// its way only by the colour bits above the tree's deepest level, so every colour of a cell of
// those bits meets the same coloured nodes in the same order: a cell keeps that list (asked of
// the quantiser when first met), and a colour takes the first nearest of it. Most small cubes
// of 4 x 4 x 4 colours have one answer throughout, which is kept by cube.
class CubeAnswerTable {
public:
    static constexpr uint32_t kNoAnswer = 0x100;
    static constexpr uint32_t kMaxCandidates = 15;

    CubeAnswerTable() = default;
    ~CubeAnswerTable() { Drop(); }
    CubeAnswerTable(const CubeAnswerTable&) = delete;
    CubeAnswerTable& operator=(const CubeAnswerTable&) = delete;

    // entries: the 256 entries of the palette as R, G, B (those past its end are never
    // named); cellBits 0..6, the bits of each channel that tell cells apart. False when memory
    // is short (nothing is kept then).
    [[nodiscard]] bool Prepare(const uint8_t (*entries)[3], uint32_t cellBits);
    bool Ready() const { return m_cells != nullptr; }
    void Drop();
    // The answer for a colour, or kNoAnswer when its cell cannot tell (or nothing is
    // prepared). A cell met for the first time is filled by fill(r, g, b, index): the
    // candidates of the colour's cell in the search's order, the first kMaxCandidates of them
    // written to index, their number returned.
    template <class Fill>
    uint32_t Answer(uint32_t r, uint32_t g, uint32_t b, const Fill& fill);
    CubeAnswers View() const {
        CubeAnswers a;
        if (m_cells) a.m_solved = m_solved, a.m_quick = m_quick, a.m_cubes = m_cubes, a.m_entries = m_entries;
        return a;
    }

private:
    friend class CubeAnswers;
    struct Cell {
        uint8_t count;  // 0: not yet met; kManyCandidates: the search itself answers
        uint8_t index[kMaxCandidates];
    };
    static constexpr uint8_t kManyCandidates = 0xFF;
    // The cube of 4 x 4 x 4 colours holding a colour: the top 6 bits of R, G and B, R lowest.
    static uint32_t CubeIndex(uint32_t r, uint32_t g, uint32_t b) {
        return (r >> 2) | (g >> 2) << 6 | (b >> 2) << 12;
    }
    // m_solved, by CubeIndex, says what is known of each cube:
    // - IsAnswer: its one answer, packed (an index below 255);
    // - kCubeOfAnswers | n, n below kMaxCubes: its 64 answers are number n in m_cubes;
    // - kSolved255: its one answer is 255; kMixed: it has several, kept nowhere; kUnsolved:
    //   nothing yet.
    // All but the answers have 255 where the index goes.
    static bool IsAnswer(uint32_t entry) { return (entry & 0x00FF0000u) != 0x00FF0000u; }
    static constexpr uint32_t kCubeOfAnswers = 0x00FF0000u, kMaxCubes = 0xFF00;
    static constexpr uint32_t kSolved255 = 0x00FFFFFDu, kMixed = 0x00FFFFFEu, kUnsolved = 0xFFFFFFFFu;
    // A colour's place among the 64 answers of its cube.
    static uint32_t CubeOffset(uint32_t r, uint32_t g, uint32_t b) { return (r & 3) | (g & 3) << 2 | (b & 3) << 4; }
    // The search's own order and rule: the first of equal distances wins.
    uint32_t FirstNearest(const Cell& c, uint32_t r, uint32_t g, uint32_t b) const {
        uint32_t best = 0xFFFFFFFFu, index = 0;
        for (uint32_t k = 0; k < c.count; ++k) {
            const uint8_t* e = m_entries[c.index[k]];
            const int32_t dr = int32_t(r) - e[0], dg = int32_t(g) - e[1], db = int32_t(b) - e[2];
            const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
            if (d < best) best = d, index = c.index[k];
        }
        return index;
    }
    uint32_t CubeAnswer(const Cell& c, uint32_t r, uint32_t g, uint32_t b) const;
    // Settles entry, the cube's place in m_solved, from cell c; returns the answer for the colour.
    uint32_t SolveCube(uint32_t& entry, const Cell& c, uint32_t r, uint32_t g, uint32_t b);

    Cell* m_cells = nullptr;
    uint32_t* m_solved = nullptr;
    // By CubeIndex as well, in the block of m_solved, what the vector loop needs of m_solved in
    // half its size, so that its lookups mostly stay in the nearer cache: kQuickAnswer | the
    // index of a cube's one answer, the number n of its 64 answers, or kQuickOther for all else
    // (an answer of 255 included).
    uint16_t* m_quick = nullptr;
    static constexpr uint16_t kQuickAnswer = 0xFF00, kQuickOther = 0xFFFF;
    static_assert(kMaxCubes <= kQuickAnswer, "cube numbers below the answers");
    uint8_t* m_cubes = nullptr;  // 64 answers for each cube of several
    uint32_t m_cubeCount = 0;
    uint8_t m_entries[256][3] = {};  // the palette as R, G, B
    uint32_t m_cellShift = 0;
    uint32_t m_cellBits = 0;
};

template <class Fill>
uint32_t CubeAnswerTable::Answer(uint32_t r, uint32_t g, uint32_t b, const Fill& fill) {
    if (!m_cells) return kNoAnswer;
    uint32_t& entry = m_solved[CubeIndex(r, g, b)];
    if (IsAnswer(entry)) return AnswerIndex(entry);
    if (const uint32_t n = entry - kCubeOfAnswers; n < kMaxCubes) return m_cubes[size_t(n) * 64 + CubeOffset(r, g, b)];
    if (entry == kSolved255) return 255;
    const uint32_t cell = (r >> m_cellShift) | (g >> m_cellShift) << m_cellBits | (b >> m_cellShift) << 2 * m_cellBits;
    Cell& c = m_cells[cell];
    if (c.count == 0) {
        const uint32_t met = fill(r, g, b, c.index);
        c.count = met >= 1 && met <= kMaxCandidates ? uint8_t(met) : kManyCandidates;
    }
    if (c.count == kManyCandidates) return kNoAnswer;
    if (entry == kUnsolved) {
        const uint32_t answer = SolveCube(entry, c, r, g, b);
        const uint32_t n = entry - kCubeOfAnswers;
        m_quick[CubeIndex(r, g, b)] = uint16_t(IsAnswer(entry) ? kQuickAnswer | answer : n < kMaxCubes ? n : kQuickOther);
        return answer;
    }
    return FirstNearest(c, r, g, b);
}

template <class Fallback>
__attribute__((always_inline)) inline uint32_t CubeAnswers::Packed(uint32_t r, uint32_t g, uint32_t b,
                                                                   const Fallback& fallback) const {
    const uint32_t entry = m_solved[CubeAnswerTable::CubeIndex(r, g, b)];
    if (CubeAnswerTable::IsAnswer(entry)) [[likely]]
        return entry;
    const uint32_t n = entry - CubeAnswerTable::kCubeOfAnswers;
    const uint32_t k = n < CubeAnswerTable::kMaxCubes ? m_cubes[size_t(n) * 64 + CubeAnswerTable::CubeOffset(r, g, b)]
                                                      : fallback(r, g, b);
    return PackAnswer(k, m_entries[k][0], m_entries[k][1], m_entries[k][2]);
}

// Which of the two kinds of settled cube a colour meets changes from pixel to pixel, so that
// is not branched on: every colour reads a byte of m_cubes (cubes of one answer the first) and
// masks pick the answer.
__attribute__((always_inline)) inline uint32_t CubeAnswers::SettledIndex(uint32_t r, uint32_t g, uint32_t b) const {
    const uint32_t q = m_quick[CubeAnswerTable::CubeIndex(r, g, b)];
    if (q == CubeAnswerTable::kQuickOther) [[unlikely]]
        return CubeAnswerTable::kNoAnswer;
    const uint32_t many = 0u - uint32_t(q < CubeAnswerTable::kQuickAnswer);
    const uint32_t kept = m_cubes[(q * 64 + CubeAnswerTable::CubeOffset(r, g, b)) & many];
    return (kept & many) | (q & 255 & ~many);
}

// A greedy nearest-colour search over a palette of at most 256 entries given by the caller.
class PaletteSearchTree {
public:
    PaletteSearchTree() = default;
    ~PaletteSearchTree() { Free(); }
    PaletteSearchTree(const PaletteSearchTree&) = delete;
    PaletteSearchTree& operator=(const PaletteSearchTree&) = delete;

    // count 1..256; more is IMG_E_UNAVAILABLE.
    [[nodiscard]] IMG_RESULT Build(const RGBQUAD* palette, uint32_t count);
    uint32_t Nearest(uint32_t r, uint32_t g, uint32_t b) const;
    void Free();

private:
    struct Node {
        uint16_t child[8];  // node numbers; 0 is the root, which is nobody's child
        uint32_t index;     // palette index, 0xFFFFFFFF for an inner node
        uint8_t mask;
        uint8_t centre[3];
        uint8_t colour[3];
    };
    uint16_t NewNode(uint32_t index, const uint8_t* colour, const uint8_t* centre);
    void Search(uint16_t node, uint32_t r, uint32_t g, uint32_t b, uint32_t& best, uint32_t& index) const;

    Node* m_nodes = nullptr;
    uint32_t m_used = 0;
    uint32_t m_capacity = 0;
};

// Palette index by (B, G, R) for a palette holding every colour of an image exactly.
class ExactColorTable {
public:
    ExactColorTable() = default;
    ~ExactColorTable() { Free(); }
    ExactColorTable(const ExactColorTable&) = delete;
    ExactColorTable& operator=(const ExactColorTable&) = delete;

    // False when memory is short; the caller searches instead.
    [[nodiscard]] bool Build(const RGBQUAD* palette, uint32_t count);
    bool Exists() const { return m_block != nullptr; }
    // False when the colour is not in the palette.
    [[nodiscard]] bool Find(uint32_t b, uint32_t g, uint32_t r, uint32_t* index) const {
        uint32_t t2 = m_level1[b];
        if (!t2) return false;
        uint32_t t3 = m_level2[(t2 - 1) * 256 + g];
        if (!t3) return false;
        uint32_t v = m_level3[(t3 - 1) * 256 + r];
        if (v == 255 && !(m_count == 256 && m_colours[255].rgbBlue == b && m_colours[255].rgbGreen == g &&
                          m_colours[255].rgbRed == r))
            return false;
        *index = v;
        return true;
    }
    void Free();

private:
    uint8_t* m_block = nullptr;
    uint16_t* m_level1 = nullptr;  // by B: level-2 table number + 1
    uint16_t* m_level2 = nullptr;  // by G: level-3 table number + 1
    uint8_t* m_level3 = nullptr;   // by R: the index, 255 when empty
    RGBQUAD m_colours[256] = {};
    uint32_t m_count = 0;
};

#endif
