// octree.h: the octree quantiser that builds a palette for an image and answers the nearest of
// its colours. Its pass over the pixels fills the store of octree_scan.h; its answers by cube
// are kept by a table of palette_search.h.
#ifndef VLM_CONVERT_OCTREE_H
#define VLM_CONVERT_OCTREE_H

#include <cstddef>
#include <cstdint>

#include "convert/octree_scan.h"
#include "convert/palette_search.h"
#include "vlmrt.h"

inline constexpr uint32_t kOctreeBlockNodes = 2048;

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
    [[nodiscard]] IMG_RESULT Init(uint32_t maxColours, uint32_t depth, uint64_t pixelHint);
    [[nodiscard]] IMG_RESULT AddPixel(uint32_t r, uint32_t g, uint32_t b) { return Add(r, g, b, 1, true); }
    [[nodiscard]] IMG_RESULT AddColour(uint32_t r, uint32_t g, uint32_t b, uint64_t n) { return Add(r, g, b, n, false); }
    // AddPixel for count pixels of stride bytes in B, G, R order, in order.
    [[nodiscard]] IMG_RESULT AddPixels(const uint8_t* pixels, uint32_t count, uint32_t stride);
    // Folds until at most maxColours colours are left. progress (may be null) gets one step of
    // colours-minus-maximum units; a stop request gives IMG_E_CANCELLED. sortedPasses false
    // walks the whole tree on every pass, as it also does when memory is short.
    [[nodiscard]] IMG_RESULT Reduce(DCallback* progress, bool sortedPasses = true);
    // Entries (B, G, R, 255) in the tree's order; returns their number.
    uint32_t BuildPalette(RGBQUAD* palette);
    uint32_t Nearest(uint32_t r, uint32_t g, uint32_t b) const;
    // After BuildPalette: prepares the answers by cell (false when the tree is too deep or
    // memory is short; nothing changes but the time).
    [[nodiscard]] bool PrepareCells();
    // Nearest's answer from the colour's cell, or a value above 255 when the cell cannot tell.
    uint32_t CellAnswer(uint32_t r, uint32_t g, uint32_t b) {
        return m_answers.Answer(r, g, b, [this](uint32_t r, uint32_t g, uint32_t b, uint8_t* index) {
            return Candidates(r, g, b, index);
        });
    }
    // The answers known by cube; valid while the cells are, empty without them.
    CubeAnswers Answers() const { return m_answers.View(); }
    bool Pruned() const { return m_pruned; }
    uint32_t Colours() const { return m_colours; }
    uint32_t Depth() const { return m_depth; }
    // A hash of the whole tree in children-first order (levels, weights, pixel counts and sums),
    // once the pixels are settled into it: what tells two trees apart.
    uint64_t Digest();
    uint32_t NodeCount() const { return m_store.Active() ? m_store.Nodes() : m_nodeCount; }
    void Free();

private:
    [[nodiscard]] IMG_RESULT Add(uint32_t r, uint32_t g, uint32_t b, uint64_t n, bool perPixel);
    [[nodiscard]] bool Grow(uint32_t nodes);
    uint32_t NewNode();  // 0 when memory is short
    uint32_t ChildOf(uint32_t node, uint32_t i, uint32_t level);
    void Fold(uint32_t node);
    void FoldLevel(uint32_t node, uint32_t level);
    void ReducePass(uint32_t node, uint32_t threshold, uint32_t& next);
    void Collect(uint32_t node, uint64_t* out, size_t& n, uint32_t& withPixels) const;
    void DigestFrom(uint32_t node, uint64_t& hash) const;
    void Number(uint32_t node, RGBQUAD* palette);
    void Search(uint32_t node, uint32_t r, uint32_t g, uint32_t b, uint32_t& best, uint32_t& index) const;
    // The coloured nodes the search meets for a colour, in its order: the first
    // CubeAnswerTable::kMaxCandidates of them written to index; returns how many it met.
    uint32_t Candidates(uint32_t r, uint32_t g, uint32_t b, uint8_t* index) const;
    void CandidatesFrom(uint32_t node, uint32_t r, uint32_t g, uint32_t b, uint8_t* index, uint32_t& count) const;
    uint32_t Deepest(uint32_t node) const;
    // What the store holds becomes the tree, and the store goes.
    [[nodiscard]] IMG_RESULT Settle();
    [[nodiscard]] IMG_RESULT BuildFromStore();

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

    // While active, the pixels of AddPixels are in the store and the tree is only its root;
    // the depth, colours counter and folding are the store's, copied after every call.
    OctreePixelStore m_store;
    CubeAnswerTable m_answers;
    uint8_t m_entries[256][3] = {};  // the palette as R, G, B
};

#endif
