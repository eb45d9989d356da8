// octree_scan.h: the pixel store the quantiser's pass over an image fills: the pixels summed by
// the leaf they would reach, and a count of the nodes their walks would make.
#ifndef VLM_CONVERT_OCTREE_SCAN_H
#define VLM_CONVERT_OCTREE_SCAN_H

#include <cstddef>
#include <cstdint>

#include "vlmrt.h"

// Past this many nodes the quantiser folds its deepest level, so memory stays bounded.
inline constexpr uint32_t kOctreeNodeLimit = 266817;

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

// The pixels of a scan do not walk the tree. They are summed by the colour bits of their leaf
// (the node of level L on a colour's path is fixed by the top L bits of each channel), and the
// nodes the walks would have made are counted with a set of the colour bits met at each level;
// the quantiser then builds its tree from the sums in one ordered sweep. What the order of the
// pixels decides, when the node limit folds a level and how far the colours counter gets, is
// kept pixel by pixel, so the tree comes out as the walks make it.
class OctreePixelStore {
public:
    struct Sum {
        uint64_t n, r, g, b;
    };
    // One leaf as Leaves hands it over: the octants of its path, level 1 the most significant.
    using Place = bool (*)(void* context, uint32_t code, const Sum& sum);

    OctreePixelStore() = default;
    ~OctreePixelStore() { Free(); }
    OctreePixelStore(const OctreePixelStore&) = delete;
    OctreePixelStore& operator=(const OctreePixelStore&) = delete;

    // Starts the store for a tree of only its root, `depth` levels deep (1..8), over an image of
    // about pixelHint pixels (0: unknown). Without room nothing is kept and it stays inactive.
    [[nodiscard]] IMG_RESULT Start(uint32_t depth, uint64_t pixelHint);
    bool Active() const { return m_active; }
    // count pixels of stride bytes in B, G, R order, in order. A failure leaves the store
    // to be freed.
    [[nodiscard]] IMG_RESULT Add(const uint8_t* pixels, uint32_t count, uint32_t stride);
    // The depth the node limit has left, whether it has folded at all, the walks' colours
    // counter (leaves made at the deepest level, counted when made), and the nodes the tree
    // would hold, the root included.
    uint32_t Depth() const { return m_depth; }
    bool Folded() const { return m_folded; }
    uint32_t Colours() const { return m_colours; }
    uint32_t Nodes() const { return m_nodes; }
    // place(context, code, sum) for every leaf that holds pixels, in the order of the paths of
    // Depth() levels; a code may come several times in a row, each with a share of its sums.
    // Stops with IMG_E_OUT_OF_MEMORY when place returns false or memory is short.
    [[nodiscard]] IMG_RESULT Leaves(Place place, void* context);
    template <class Body>
    [[nodiscard]] IMG_RESULT Leaves(Body& body) {
        return Leaves([](void* b, uint32_t code, const Sum& s) { return (*static_cast<Body*>(b))(code, s); }, &body);
    }
    void Free();

private:
    struct FineLeaf {
        uint64_t n;     // its pixels, all of the one colour its path code spells
        uint32_t code;  // the leaf's path code
    };
    // A level-7 cell's pixels since they last went to its total: how many, and how many have
    // the low bit of R, G and B set, 8 bits each from the low end, added to as one word. The
    // sums follow from the cell's own colour bits.
    using Part = uint32_t;
    // The same for a level-6 cell, 16 bits each: how many (the top bit set once the cell has a
    // total), and the sums of the low two bits.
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
    [[nodiscard]] IMG_RESULT StartLog(uint64_t pixelHint);
    [[nodiscard]] IMG_RESULT AddToLog(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    [[nodiscard]] IMG_RESULT AddToPages(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    template <uint32_t Stride>
    [[nodiscard]] IMG_RESULT AddToPagesFrom(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    void AddToDense(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    template <uint32_t Stride>
    void AddToDenseFrom(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride);
    Page* PageAt(uint32_t page);  // made when missing; null when memory is short
    [[nodiscard]] IMG_RESULT AddToTotal(Page& page, uint32_t cell, const Sum& s);
    [[nodiscard]] IMG_RESULT StartDense();
    static void AddSum(Sum& to, const Sum& s);
    static Sum PartSum(Part part, uint32_t r7, uint32_t g7, uint32_t b7);
    static Sum CellSum(const Page& page, uint32_t p, uint32_t cell);  // page p's cell
    static Sum DenseSum(DensePart part, uint32_t key);
    static Sum LeafSum(const FineLeaf& leaf);
    void MarkPath(uint32_t r, uint32_t g, uint32_t b, uint32_t from);
    [[nodiscard]] IMG_RESULT Fold();
    [[nodiscard]] IMG_RESULT FlushLog();
    [[nodiscard]] bool GrowLeaves(uint32_t leaves);
    void FreeLog();
    void FreePages();

    bool m_active = false;
    bool m_folded = false;
    bool m_foldPending = false;  // the node limit folds before the next pixel
    uint32_t m_depth = 8;
    uint32_t m_colours = 0;
    uint32_t m_nodes = 0;
    uint64_t* m_seen = nullptr;  // by level 1..8: a bit for each colour bits met
    uint32_t m_distinct[9] = {};  // colour bits met at each level: the nodes of that level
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
};

#endif
