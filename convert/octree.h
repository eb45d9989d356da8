// octree.h: the colour-reduction structures: the octree quantiser that builds a palette, the
// search tree over a palette given by the caller, and the exact lookup of a palette that holds
// every colour of an image.
#ifndef VLM_CONVERT_OCTREE_H
#define VLM_CONVERT_OCTREE_H

#include <cstddef>
#include <cstdint>

#include "vlmrt.h"

// Past this many nodes the quantiser folds its deepest level, so memory stays bounded.
inline constexpr uint32_t kOctreeNodeLimit = 266817;
inline constexpr uint32_t kOctreeBlockNodes = 2048;

// Sorts n keys by their bits from `low` up to `high`, 12 at a time from the least significant,
// moving them between keys and spare; returns the one of the two that ends up sorted.
template <class T>
T* RadixSort12(T* keys, T* spare, size_t n, uint32_t low, uint32_t high) {
    for (uint32_t shift = low; shift < high; shift += 12) {
        uint32_t start[4097] = {};
        for (size_t k = 0; k < n; ++k) ++start[(keys[k] >> shift & 4095) + 1];
        for (uint32_t v = 0; v < 4096; ++v) start[v + 1] += start[v];
        for (size_t k = 0; k < n; ++k) spare[start[keys[k] >> shift & 4095]++] = keys[k];
        T* t = keys;
        keys = spare;
        spare = t;
    }
    return keys;
}

// The octant of a colour against a split centre: red in bit 0, green in bit 1, blue in bit 2.
inline uint32_t Octant(uint32_t r, uint32_t g, uint32_t b, const uint8_t* centre) {
    return uint32_t(r >= centre[0]) | uint32_t(g >= centre[1]) << 1 | uint32_t(b >= centre[2]) << 2;
}

class OctreeQuantizer {
public:
    // What the walk of every pixel touches, one cache line per node.
    struct Hot {
        uint32_t child[8];  // node numbers; 0 is the root, which is nobody's child
        uint32_t weight;
        uint32_t parent;    // the root's is itself; a free node's is the next free one
        uint8_t mask;       // child i present when bit 0x80 >> i is set
        uint8_t level;
        uint8_t indexInParent;
        uint8_t centre[3];  // R, G, B
        uint8_t pad0[2];
        uint64_t pending;   // while the tree is built from the store: the pixels through here
        uint8_t pad[8];
    };
    static_assert(sizeof(Hot) == 64, "one cache line");
    // What only the last node of a walk, the reduction and the palette touch.
    struct Cold {
        uint64_t count;   // pixels that ended here (or were folded into here)
        uint64_t sum[3];  // R, G, B
        uint32_t paletteIndex;
        uint8_t entry[3];  // the palette colour (R, G, B) once the palette is built
    };

    OctreeQuantizer() = default;
    ~OctreeQuantizer() { Free(); }
    OctreeQuantizer(const OctreeQuantizer&) = delete;
    OctreeQuantizer& operator=(const OctreeQuantizer&) = delete;

    // maxColours 1..256; depth 0 or 1 means 8; pixelHint sizes the weights.
    IMG_RESULT Init(uint32_t maxColours, uint32_t depth, uint64_t pixelHint);
    IMG_RESULT AddPixel(uint32_t r, uint32_t g, uint32_t b) { return Add(r, g, b, 1, true); }
    IMG_RESULT AddColour(uint32_t r, uint32_t g, uint32_t b, uint64_t n) { return Add(r, g, b, n, false); }
    // AddPixel for count pixels of stride bytes in B, G, R order, in order.
    IMG_RESULT AddPixels(const uint8_t* pixels, uint32_t count, uint32_t stride);
    // Folds until at most maxColours colours are left. progress (may be null) gets one step of
    // colours-minus-maximum units; a stop request gives IMG_E_CANCELLED. sortedPasses false
    // walks the whole tree on every pass, as it also does when memory is short.
    IMG_RESULT Reduce(DCallback* progress, bool sortedPasses = true);
    // Entries (B, G, R, 255) in the tree's order; returns their number.
    uint32_t BuildPalette(RGBQUAD* palette);
    uint32_t Nearest(uint32_t r, uint32_t g, uint32_t b) const;
    // After BuildPalette: prepares the answers by cell (false when the tree is too deep or
    // memory is short; nothing changes but the time).
    bool PrepareCells();
    // Nearest's answer from the colour's cell, or a value above 255 when the cell cannot tell.
    uint32_t CellAnswer(uint32_t r, uint32_t g, uint32_t b) {
        if (!m_cells) return kNoCellAnswer;
        // Most small cubes of 4 x 4 x 4 colours have one answer throughout.
        uint32_t& entry = m_solved[CubeIndex(r, g, b)];
        if (IsAnswer(entry)) return AnswerIndex(entry);
        if (const uint32_t n = entry - kCubeOfAnswers; n < kMaxCubes) return m_cubes[size_t(n) * 64 + CubeOffset(r, g, b)];
        if (entry == kSolved255) return 255;
        const uint32_t cell = (r >> m_cellShift) | (g >> m_cellShift) << m_cellBits | (b >> m_cellShift) << 2 * m_cellBits;
        Cell& c = m_cells[cell];
        if (c.count == 0) FillCell(c, r, g, b);
        if (c.count == kManyCandidates) return kNoCellAnswer;
        if (entry == kUnsolved) return SolveCube(entry, c, r, g, b);
        return FirstNearest(c, r, g, b);
    }
    static constexpr uint32_t kNoCellAnswer = 0x100;
    // An answer with its entry's colour, as the diffusion takes it: B << 24 | index << 16 |
    // G << 8 | R, every channel one instruction away.
    static uint32_t PackAnswer(uint32_t index, uint32_t r, uint32_t g, uint32_t b) {
        return b << 24 | index << 16 | g << 8 | r;
    }
    static uint32_t AnswerIndex(uint32_t packed) { return packed >> 16 & 255; }
    // The answers known by cube, to be held by value in a loop over pixels. Valid while the
    // cells are; empty without them.
    class CubeAnswers {
    public:
        bool Empty() const { return !m_solved; }
        // The packed answer for a colour: from its cube when that is settled, else the entry
        // fallback(r, g, b) names. Forced inline, as the callers' lambdas are: it is the whole
        // of the common case per pixel, and the fallback inside makes it look large.
        template <class Fallback>
        __attribute__((always_inline)) uint32_t Packed(uint32_t r, uint32_t g, uint32_t b, const Fallback& fallback) const {
            const uint32_t entry = m_solved[CubeIndex(r, g, b)];
            if (IsAnswer(entry)) [[likely]]
                return entry;
            const uint32_t n = entry - kCubeOfAnswers;
            const uint32_t k = n < kMaxCubes ? m_cubes[size_t(n) * 64 + CubeOffset(r, g, b)] : fallback(r, g, b);
            return PackAnswer(k, m_entries[k][0], m_entries[k][1], m_entries[k][2]);
        }

    private:
        friend class OctreeQuantizer;
        const uint32_t* m_solved = nullptr;
        const uint8_t* m_cubes = nullptr;
        const uint8_t (*m_entries)[3] = nullptr;
    };
    CubeAnswers Answers() const {
        CubeAnswers a;
        if (m_cells) a.m_solved = m_solved, a.m_cubes = m_cubes, a.m_entries = m_entries;
        return a;
    }
    bool Pruned() const { return m_pruned; }
    uint32_t Colours() const { return m_colours; }
    uint32_t Depth() const { return m_depth; }
    // A hash of the whole tree in children-first order (levels, weights, pixel counts and sums),
    // once the pixels are settled into it: what tells two trees apart.
    uint64_t Digest();
    uint32_t NodeCount() const { return m_storing ? m_storeNodes : m_nodeCount; }
    void Free();

private:
    struct Cell {
        uint8_t count;  // 0: not yet met; kManyCandidates: the search itself answers
        uint8_t index[15];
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
    IMG_RESULT Add(uint32_t r, uint32_t g, uint32_t b, uint64_t n, bool perPixel);
    bool Grow(uint32_t nodes);
    uint32_t NewNode();  // 0 when memory is short
    uint32_t ChildOf(uint32_t node, uint32_t i, uint32_t level);
    void Fold(uint32_t node);
    void FoldLevel(uint32_t node, uint32_t level);
    void ReducePass(uint32_t node, uint32_t threshold, uint32_t& next);
    void Collect(uint32_t node, uint64_t* out, size_t& n, uint32_t& withPixels) const;
    void DigestFrom(uint32_t node, uint64_t& hash) const;
    void Number(uint32_t node, RGBQUAD* palette);
    void Search(uint32_t node, uint32_t r, uint32_t g, uint32_t b, uint32_t& best, uint32_t& index) const;
    void Candidates(uint32_t node, uint32_t r, uint32_t g, uint32_t b, Cell& cell, uint32_t& count) const;
    uint32_t Deepest(uint32_t node) const;
    void FillCell(Cell& cell, uint32_t r, uint32_t g, uint32_t b) const;
    void DropCells();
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

    // Nodes live in two parallel arrays grown by whole blocks of kOctreeBlockNodes, so that a
    // node number stays valid as they grow; folded nodes are reused first.
    Hot* m_hot = nullptr;  // inside m_hotBlock, on a cache-line boundary
    void* m_hotBlock = nullptr;
    Cold* m_cold = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_used = 0;
    uint32_t m_freeNodes = 0;  // 0: none (the root is never freed)
    uint32_t m_maxColours = 0;
    uint32_t m_depth = 8;
    uint32_t m_nodeCount = 0;
    uint32_t m_colours = 0;
    uint32_t m_shift[9] = {};
    uint64_t m_pixelHint = 0;
    bool m_pruned = false;

    // The pixels of AddPixels do not walk the tree. They are summed by the colour bits of
    // their leaf (the node of level L on a colour's path is fixed by the top L bits of each
    // channel), and the nodes the walks would have made are counted with a set of the colour
    // bits met at each level; Settle then builds the tree from the sums in one ordered sweep.
    // What the order of the pixels decides, when the node limit folds a level and how far the
    // colours counter gets, is kept pixel by pixel, so the tree comes out as the walks make it.
    struct Sum {
        uint64_t n, r, g, b;
    };
    struct FineLeaf {
        uint64_t n;     // its pixels, all of the one colour its path code spells
        uint32_t code;  // the leaf's path code
    };
    // A level-7 cell's pixels since they last went to its total: how many, and how many have
    // the low bit of R, G and B set, 8 bits each from the low end, added to as one word. The
    // sums follow from the cell's own colour bits.
    using Part = uint32_t;
    // The same for a level-6 cell, 16 bits each: how many, and the sums of the low two bits.
    using DensePart = uint64_t;
    struct Totals {
        Sum cells[512];
    };
    struct Page {
        Part cells[512];
        Totals* totals;  // taken when a cell's part first overflows
    };
    static constexpr uint32_t kPages = 4096;
    // Zeroed blocks of one kind handed out from chunks, so that a few allocations serve
    // thousands; all go together.
    template <class T>
    class Pool {
    public:
        T* Take() {
            if (m_used % kPerChunk == 0) {
                if (m_used == kMaxChunks * kPerChunk) return nullptr;
                T* chunk = static_cast<T*>(MKcallocI(sizeof(T) * kPerChunk, 255));
                if (!chunk) return nullptr;
                m_chunks[m_used / kPerChunk] = chunk;
            }
            T* block = m_chunks[m_used / kPerChunk] + m_used % kPerChunk;
            ++m_used;
            return block;
        }
        void Free() {
            for (uint32_t c = 0; c * kPerChunk < m_used; ++c) MKfree(m_chunks[c]);
            m_used = 0;
        }

    private:
        static constexpr uint32_t kPerChunk = 64, kMaxChunks = kPages / kPerChunk;
        T* m_chunks[kMaxChunks] = {};
        uint32_t m_used = 0;
    };
    IMG_RESULT StartStore();
    IMG_RESULT StartLog();
    IMG_RESULT AddToLog(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    IMG_RESULT AddToPages(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    void AddToDense(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    Page* PageAt(uint32_t page);  // made when missing; null when memory is short
    IMG_RESULT AddToTotal(Page& page, uint32_t cell, const Sum& s);
    IMG_RESULT StartDense();
    static void AddSum(Sum& to, const Sum& s);
    static Sum PartSum(Part part, uint32_t r7, uint32_t g7, uint32_t b7);
    static Sum CellSum(const Page& page, uint32_t p, uint32_t cell);  // page p's cell
    static Sum DenseSum(DensePart part, uint32_t key);
    static Sum LeafSum(const FineLeaf& leaf);
    void MarkPath(uint32_t r, uint32_t g, uint32_t b, uint32_t from);
    IMG_RESULT FoldStore();
    IMG_RESULT FlushLog();
    bool GrowLeaves(uint32_t leaves);
    IMG_RESULT Settle();
    IMG_RESULT BuildFromStore();
    void FreeLog();
    void FreePages();
    void FreeStore();
    bool m_storing = false;      // the tree is only the root; the pixels are in the store
    bool m_foldPending = false;  // the node limit folds before the next pixel
    uint64_t* m_seen = nullptr;  // by level 1..8: a bit for each colour bits met
    // Depth 8: the colours met are logged, and from time to time sorted by path and summed
    // into the list of leaves met so far, which stays in path order and no longer than the
    // nodes.
    uint32_t* m_log = nullptr;        // R | G << 8 | B << 16; the first half of its block
    uint32_t* m_logSorted = nullptr;  // the second half, room for the sort
    uint32_t m_logUsed = 0;
    uint32_t m_logCapacity = 0;       // no more than the image's pixels
    FineLeaf* m_leafBlock = nullptr;  // two lists, which take turns at being merged into
    FineLeaf* m_leaves = nullptr;
    FineLeaf* m_leavesMerged = nullptr;
    uint32_t m_leafCount = 0;
    uint32_t m_leafCapacity = 0;  // grown as more leaves are met, up to what the nodes allow
    // Depth 7: sums by cell of level 7, in a page for each cell of level 4 met.
    Page** m_pages = nullptr;
    Pool<Page> m_pagePool;
    Pool<Totals> m_totalsPool;
    // Depth 6 or less: by the top 6 bits of each channel, R lowest.
    DensePart* m_dense = nullptr;
    Sum* m_denseTotals = nullptr;
    uint32_t m_distinct[9] = {};  // colour bits met at each level: the nodes of that level
    uint32_t m_storeNodes = 0;    // the nodes the tree would hold, the root included

    // The search decides its way only by the colour bits above the tree's deepest level, so
    // every colour of a cell of those bits meets the same coloured nodes in the same order:
    // a cell keeps that list (filled when first met), and a colour takes the first nearest.
    Cell* m_cells = nullptr;
    uint32_t* m_solved = nullptr;
    uint8_t* m_cubes = nullptr;  // 64 answers for each cube of several
    uint32_t m_cubeCount = 0;
    uint8_t m_entries[256][3] = {};  // the palette as R, G, B
    uint32_t m_cellShift = 0;
    uint32_t m_cellBits = 0;
};

// A greedy nearest-colour search over a palette of at most 256 entries given by the caller.
class PaletteSearchTree {
public:
    PaletteSearchTree() = default;
    ~PaletteSearchTree() { Free(); }
    PaletteSearchTree(const PaletteSearchTree&) = delete;
    PaletteSearchTree& operator=(const PaletteSearchTree&) = delete;

    // count 1..256; more is IMG_E_UNAVAILABLE.
    IMG_RESULT Build(const RGBQUAD* palette, uint32_t count);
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
    bool Build(const RGBQUAD* palette, uint32_t count);
    bool Exists() const { return m_block != nullptr; }
    // False when the colour is not in the palette.
    bool Find(uint32_t b, uint32_t g, uint32_t r, uint32_t* index) const {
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
