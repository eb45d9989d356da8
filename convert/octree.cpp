// octree.cpp: the octree quantiser, the palette search tree and the exact colour table.
#include "convert/octree.h"

#include <algorithm>
#include <cstring>

#include "core/colour_distance.h"
#include "core/guards.h"

// ---------------------------------------------------------------------------------------------
// OctreeQuantizer.

namespace {

uint32_t BitLength(uint64_t n) {
    uint32_t bits = 0;
    for (; n; n >>= 1) ++bits;
    return bits;
}

// Weights only ever approach 2^32 for images of more than 4 gigapixels; they stop there.
inline uint32_t AddWeight(uint32_t weight, uint32_t add) {
    uint32_t sum = weight + add;
    return sum < weight ? 0xFFFFFFFFu : sum;
}

}  // namespace

void OctreeQuantizer::Free() {
    DropCells();
    FreeStore();
    MKfree(m_hotBlock);
    MKfree(m_cold);
    m_hotBlock = nullptr;
    m_hot = nullptr;
    m_cold = nullptr;
    m_capacity = m_used = 0;
    m_freeNodes = 0;
    m_nodeCount = 0;
    m_colours = 0;
    m_pruned = false;
}

// Room for at least `nodes` nodes, grown by half (at least a block) and keeping node numbers.
bool OctreeQuantizer::Grow(uint32_t nodes) {
    uint64_t grown = m_capacity + (m_capacity / 2 > kOctreeBlockNodes ? m_capacity / 2 : kOctreeBlockNodes);
    if (grown < nodes) grown = nodes;
    grown = (grown + kOctreeBlockNodes - 1) / kOctreeBlockNodes * kOctreeBlockNodes;
    if (grown > 0x7FFFFFFFu) return false;  // 2^31 nodes never come
    void* block = MKallocI(size_t(grown) * sizeof(Hot) + 64, 255);
    void* cold = block ? MKallocI(size_t(grown) * sizeof(Cold), 255) : nullptr;
    if (!cold) {
        MKfree(block);
        return false;
    }
    Hot* hot = reinterpret_cast<Hot*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
    if (m_used) {
        std::memcpy(hot, m_hot, size_t(m_used) * sizeof(Hot));
        std::memcpy(cold, m_cold, size_t(m_used) * sizeof(Cold));
    }
    MKfree(m_hotBlock);
    MKfree(m_cold);
    m_hotBlock = block;
    m_hot = hot;
    m_cold = static_cast<Cold*>(cold);
    m_capacity = uint32_t(grown);
    return true;
}

uint32_t OctreeQuantizer::NewNode() {
    uint32_t node;
    if (m_freeNodes) {
        node = m_freeNodes;
        m_freeNodes = m_hot[node].parent;
    } else {
        if (m_used == m_capacity && !Grow(m_used + 1)) return 0;
        node = m_used++;
    }
    std::memset(&m_hot[node], 0, sizeof(Hot));
    std::memset(&m_cold[node], 0, sizeof(Cold));
    ++m_nodeCount;
    return node;
}

IMG_RESULT OctreeQuantizer::Init(uint32_t maxColours, uint32_t depth, uint64_t pixelHint) {
    Free();
    m_maxColours = maxColours;
    m_depth = depth <= 1 ? 8 : depth < 8 ? depth : 8;
    int32_t s = 32 - int32_t(BitLength(pixelHint));
    for (uint32_t level = 0; level <= m_depth; ++level) {
        int32_t v = s - int32_t(level);
        m_shift[level] = v > 0 ? uint32_t(v) : 0;
    }
    NewNode();  // the root, node 0
    if (m_nodeCount == 0) return IMG_E_OUT_OF_MEMORY;
    Hot& root = m_hot[0];
    root.parent = 0;
    root.centre[0] = root.centre[1] = root.centre[2] = 128;
    root.weight = 0xFFFFFFFFu;
    return 0;
}

// Child i of node at the given level, made when missing; 0 when memory is short.
inline uint32_t OctreeQuantizer::ChildOf(uint32_t node, uint32_t i, uint32_t level) {
    uint32_t child = m_hot[node].child[i];
    if (child) return child;
    child = NewNode();  // may move the arrays
    if (!child) return 0;
    Hot& c = m_hot[child];
    Hot& p = m_hot[node];
    c.parent = node;
    c.indexInParent = uint8_t(i);
    c.level = uint8_t(level);
    const int32_t h = level < 8 ? 1 << (7 - level) : 0;
    for (uint32_t k = 0; k < 3; ++k) c.centre[k] = uint8_t(p.centre[k] + ((i >> k) & 1 ? h : -h));
    p.child[i] = child;
    p.mask |= uint8_t(0x80u >> i);
    if (level == m_depth) ++m_colours;
    return child;
}

IMG_RESULT OctreeQuantizer::Add(uint32_t r, uint32_t g, uint32_t b, uint64_t n, bool perPixel) {
    if (m_cells) DropCells();  // answers of an earlier tree or palette
    if (m_storing)
        if (IMG_RESULT r = Settle(); r < 0) return r;
    if (m_nodeCount > kOctreeNodeLimit && m_depth > 1) {
        FoldLevel(0, m_depth);
        --m_depth;
    }
    uint32_t node = 0;
    for (uint32_t level = 1; level <= m_depth; ++level) {
        node = ChildOf(node, Octant(r, g, b, m_hot[node].centre), level);
        if (!node) return IMG_E_OUT_OF_MEMORY;
        m_hot[node].weight = AddWeight(m_hot[node].weight, 1u << m_shift[level]);
    }
    Cold& c = m_cold[node];
    if (perPixel) {
        c.count += 1;
        c.sum[0] += r, c.sum[1] += g, c.sum[2] += b;
    } else {
        c.count += n < 0xFFFFFFFFu ? n : 0xFFFFFFFFu;
        c.sum[0] += r * n, c.sum[1] += g * n, c.sum[2] += b * n;
    }
    return 0;
}

namespace {

// The colour bits of the node of level L on a colour's path: the top L bits of each channel
// (every split centre lies halfway along the cell above it).
inline uint32_t LevelKey(uint32_t r, uint32_t g, uint32_t b, uint32_t level) {
    const uint32_t drop = 8 - level;
    return (r >> drop) | (g >> drop) << level | (b >> drop) << 2 * level;
}

// The key of level L (as LevelKey lays it out) of a path code, the octants of levels 1..L
// with level 1 the most significant: counting codes up visits the nodes children-first.
uint32_t KeyOfCode(uint32_t code, uint32_t level) {
    uint32_t r = 0, g = 0, b = 0;
    for (uint32_t bit = 0; bit < level; ++bit, code >>= 3) {
        r |= (code & 1) << bit;
        g |= (code >> 1 & 1) << bit;
        b |= (code >> 2 & 1) << bit;
    }
    return r | g << level | b << 2 * level;
}

// Path codes of whole colours and back, a byte at a time.
struct CodeTables {
    uint32_t spread[256];     // bit i of a channel to bit 3i
    uint32_t colour[3][256];  // byte k of a code to its R | G << 8 | B << 16 bits
    CodeTables() {
        for (uint32_t v = 0; v < 256; ++v) {
            spread[v] = 0;
            for (uint32_t i = 0; i < 8; ++i) spread[v] |= (v >> i & 1) << 3 * i;
        }
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t c = 0;
                for (uint32_t i = 0; i < 8; ++i) {
                    const uint32_t bit = 8 * k + i;  // code bit: channel bit % 3 of level bit / 3
                    if (v >> i & 1) c |= 1u << (8 * (bit % 3) + bit / 3);
                }
                colour[k][v] = c;
            }
    }
    uint32_t Code(uint32_t r, uint32_t g, uint32_t b) const { return spread[r] | spread[g] << 1 | spread[b] << 2; }
    uint32_t Colour(uint32_t code) const { return colour[0][code & 255] | colour[1][code >> 8 & 255] | colour[2][code >> 16]; }
};
const CodeTables& Codes() {
    static const CodeTables tables;
    return tables;
}

// Where each level's set of colour bits begins in m_seen, in 64-bit words; level L has 2^3L.
constexpr uint32_t kSeenAt[10] = {0, 0, 1, 2, 10, 74, 586, 4682, 37450, 299594};
constexpr uint32_t kDenseLevel = 6;
constexpr uint32_t kDenseCells = 1u << 3 * kDenseLevel;
constexpr uint32_t kLogEntries = 1u << 21;
// Leaves of level 8 that can be at once: no more than the nodes.
constexpr uint32_t kMaxFineLeaves = kOctreeNodeLimit + 64;
constexpr uint32_t kPartMax = 255;         // pixels a level-7 part holds
constexpr uint32_t kDensePartMax = 21845;  // pixels a level-6 part holds: 3 of them fit 16 bits


// Where a colour's level-7 cell is: a page for each cell of level 4, 8 x 8 x 8 cells in each.
inline uint32_t PageOf(uint32_t r, uint32_t g, uint32_t b) { return r >> 4 | (g >> 4) << 4 | (b >> 4) << 8; }
inline uint32_t CellOf(uint32_t r, uint32_t g, uint32_t b) { return (r >> 1 & 7) | (g >> 1 & 7) << 3 | (b >> 1 & 7) << 6; }

}  // namespace

void OctreeQuantizer::AddSum(Sum& to, const Sum& s) { to.n += s.n, to.r += s.r, to.g += s.g, to.b += s.b; }

// The sums of a part, from the colour bits of its cell.
OctreeQuantizer::Sum OctreeQuantizer::PartSum(Part part, uint32_t r7, uint32_t g7, uint32_t b7) {
    const uint64_t n = part & 255;
    return {n, 2 * r7 * n + (part >> 8 & 255), 2 * g7 * n + (part >> 16 & 255), 2 * b7 * n + (part >> 24)};
}

OctreeQuantizer::Sum OctreeQuantizer::DenseSum(DensePart part, uint32_t key) {
    const uint64_t n = part & 0xFFFF;
    return {n, 4 * (key & 63) * n + (part >> 16 & 0xFFFF), 4 * (key >> 6 & 63) * n + (part >> 32 & 0xFFFF),
            4 * (key >> 12) * n + (part >> 48)};
}

void OctreeQuantizer::FreeLog() {
    MKfree(m_log);
    MKfree(m_leafBlock);
    m_log = m_logSorted = nullptr;
    m_leafBlock = m_leaves = m_leavesMerged = nullptr;
    m_logUsed = m_leafCount = 0;
}

void OctreeQuantizer::FreePages() {
    m_pagePool.Free();
    m_totalsPool.Free();
    MKfree(m_pages);
    m_pages = nullptr;
}

void OctreeQuantizer::FreeStore() {
    FreeLog();
    FreePages();
    MKfree(m_seen);
    MKfree(m_dense);
    MKfree(m_denseTotals);
    m_seen = nullptr;
    m_dense = nullptr;
    m_denseTotals = nullptr;
    m_storing = m_foldPending = false;
}

IMG_RESULT OctreeQuantizer::StartLog() {
    m_log = static_cast<uint32_t*>(MKallocI(sizeof(uint32_t) * 2 * size_t(kLogEntries), 255));
    m_leafBlock = m_log ? static_cast<FineLeaf*>(MKallocI(sizeof(FineLeaf) * 2 * size_t(kMaxFineLeaves), 255)) : nullptr;
    if (!m_leafBlock) return IMG_E_OUT_OF_MEMORY;
    m_logSorted = m_log + kLogEntries;
    m_leaves = m_leafBlock;
    m_leavesMerged = m_leafBlock + kMaxFineLeaves;
    return 0;
}

IMG_RESULT OctreeQuantizer::StartStore() {
    Codes();
    m_seen = static_cast<uint64_t*>(MKcallocI(sizeof(uint64_t) * kSeenAt[9], 255));
    IMG_RESULT r = m_seen ? 0 : IMG_E_OUT_OF_MEMORY;
    if (r == 0 && m_depth == 8) {
        r = StartLog();
    } else if (r == 0 && m_depth == 7) {
        m_pages = static_cast<Page**>(MKcallocI(sizeof(Page*) * kPages, 255));
        if (!m_pages) r = IMG_E_OUT_OF_MEMORY;
    } else if (r == 0) {
        r = StartDense();
    }
    if (r < 0) {
        FreeStore();
        return r;
    }
    std::memset(m_distinct, 0, sizeof m_distinct);
    m_storeNodes = m_nodeCount;
    m_storing = true;
    return 0;
}

// The logged colours, sorted by path, join the leaves met so far (kept in path order) as sums.
IMG_RESULT OctreeQuantizer::FlushLog() {
    const CodeTables& codes = Codes();
    const uint32_t n = m_logUsed;
    uint32_t* a = m_log;
    uint32_t* b = m_logSorted;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = a[k];
        a[k] = codes.Code(c & 255, c >> 8 & 255, c >> 16);
    }
    for (uint32_t shift = 0; shift < 24; shift += 12) {  // two passes of 12 bits, the low first
        uint32_t start[4097] = {};
        for (uint32_t k = 0; k < n; ++k) ++start[(a[k] >> shift & 4095) + 1];
        for (uint32_t v = 0; v < 4096; ++v) start[v + 1] += start[v];
        for (uint32_t k = 0; k < n; ++k) b[start[a[k] >> shift & 4095]++] = a[k];
        std::swap(a, b);
    }
    // a holds the sorted codes; they merge, colour by colour, with the leaves so far.
    uint32_t out = 0, old = 0, k = 0;
    while (k < n || old < m_leafCount) {
        if (out == kMaxFineLeaves) return IMG_E_OUT_OF_MEMORY;  // more leaves than nodes: never
        FineLeaf leaf{};
        if (k < n) leaf.code = a[k];
        if (old < m_leafCount && (k == n || m_leaves[old].code <= leaf.code)) {
            leaf = m_leaves[old++];
            if (k == n || a[k] != leaf.code) {
                m_leavesMerged[out++] = leaf;
                continue;
            }
        }
        const uint32_t first = k;
        while (k < n && a[k] == leaf.code) ++k;
        const uint32_t c = codes.Colour(leaf.code), m = k - first;
        leaf.sum.n += m, leaf.sum.r += uint64_t(c & 255) * m, leaf.sum.g += uint64_t(c >> 8 & 255) * m;
        leaf.sum.b += uint64_t(c >> 16) * m;
        m_leavesMerged[out++] = leaf;
    }
    std::swap(m_leaves, m_leavesMerged);
    m_leafCount = out;
    m_logUsed = 0;
    return 0;
}

OctreeQuantizer::Page* OctreeQuantizer::PageAt(uint32_t page) {
    if (!m_pages[page]) m_pages[page] = m_pagePool.Take();
    return m_pages[page];
}

// Sums of a level-7 cell that its part cannot hold.
IMG_RESULT OctreeQuantizer::AddToTotal(Page& page, uint32_t cell, const Sum& s) {
    if (!page.totals && !(page.totals = m_totalsPool.Take())) return IMG_E_OUT_OF_MEMORY;
    AddSum(page.totals->cells[cell], s);
    return 0;
}

IMG_RESULT OctreeQuantizer::StartDense() {
    m_dense = static_cast<DensePart*>(MKcallocI(sizeof(DensePart) * kDenseCells, 255));
    m_denseTotals = m_dense ? static_cast<Sum*>(MKcallocI(sizeof(Sum) * kDenseCells, 255)) : nullptr;
    return m_denseTotals ? 0 : IMG_E_OUT_OF_MEMORY;
}

// A colour whose bits at level `from` are new: they and those of every coarser level met for
// the first time become nodes, when the tree reaches that deep.
void OctreeQuantizer::MarkPath(uint32_t r, uint32_t g, uint32_t b, uint32_t from) {
    for (uint32_t level = from; level >= 1; --level) {
        const uint32_t key = LevelKey(r, g, b, level);
        uint64_t& word = m_seen[kSeenAt[level] + (key >> 6)];
        const uint64_t bit = uint64_t(1) << (key & 63);
        if (word & bit) break;
        word |= bit;
        if (level <= m_depth) {
            ++m_distinct[level];
            ++m_storeNodes;
            if (level == m_depth) ++m_colours;
        }
    }
    m_foldPending = m_storeNodes > kOctreeNodeLimit && m_depth > 1;
}

// The node limit folds the deepest level: its nodes go, and their sums are those of the level
// above.
IMG_RESULT OctreeQuantizer::FoldStore() {
    const uint32_t depth = m_depth;
    if (depth == 8) {
        // The colours so far, summed, go to their cells of level 7.
        if (IMG_RESULT r = FlushLog(); r < 0) return r;
        m_pages = static_cast<Page**>(MKcallocI(sizeof(Page*) * kPages, 255));
        if (!m_pages) return IMG_E_OUT_OF_MEMORY;
        const CodeTables& codes = Codes();
        for (uint32_t k = 0; k < m_leafCount; ++k) {
            const uint32_t c = codes.Colour(m_leaves[k].code);
            const uint32_t r = c & 255, g = c >> 8 & 255, b = c >> 16;
            Page* page = PageAt(PageOf(r, g, b));
            if (!page) return IMG_E_OUT_OF_MEMORY;
            const Sum& s = m_leaves[k].sum;
            if (IMG_RESULT t = AddToTotal(*page, CellOf(r, g, b), s); t < 0) return t;
        }
        FreeLog();
    } else if (depth == 7) {
        // Every cell of level 7 to its cell of level 6.
        if (IMG_RESULT r = StartDense(); r < 0) return r;
        for (uint32_t p = 0; p < kPages; ++p) {
            const Page* page = m_pages[p];
            if (!page) continue;
            const uint32_t r4 = p & 15, g4 = p >> 4 & 15, b4 = p >> 8;
            for (uint32_t c = 0; c < 512; ++c) {
                const uint32_t r7 = r4 << 3 | (c & 7), g7 = g4 << 3 | (c >> 3 & 7), b7 = b4 << 3 | c >> 6;
                Sum& to = m_denseTotals[r7 >> 1 | (g7 >> 1) << 6 | (b7 >> 1) << 12];
                AddSum(to, PartSum(page->cells[c], r7, g7, b7));
                if (page->totals) AddSum(to, page->totals->cells[c]);
            }
        }
        FreePages();
    }
    m_storeNodes -= m_distinct[depth];
    m_distinct[depth] = 0;
    m_pruned = true;
    m_depth = depth - 1;
    m_foldPending = m_storeNodes > kOctreeNodeLimit && m_depth > 1;
    return 0;
}

// Pixels from position on while the depth is 8, until the last or until the node limit folds: the
// colours are logged, and the set of level 8 tells whether anything new is met.
IMG_RESULT OctreeQuantizer::AddToLog(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    const uint64_t* seen = m_seen + kSeenAt[8];
    uint32_t p = position;  // a local, which stores through the pixels' type cannot touch
    IMG_RESULT status = 0;
    while (p < count) {
        const uint8_t* px = pixels + size_t(p++) * stride;
        const uint32_t r = px[2], g = px[1], b = px[0];
        m_log[m_logUsed] = r | g << 8 | b << 16;
        if (++m_logUsed == kLogEntries)
            if ((status = FlushLog()) < 0) break;
        const uint32_t key = r | g << 8 | b << 16;
        if (!(seen[key >> 6] >> (key & 63) & 1)) {
            MarkPath(r, g, b, 8);
            if (m_foldPending) break;
        }
    }
    position = p;
    return status;
}

// Pixels from position on while the depth is 7: sums by cell of level 7 in pages, 16 bits at a time.
IMG_RESULT OctreeQuantizer::AddToPages(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    uint32_t p = position;
    IMG_RESULT status = 0;
    while (p < count) {
        const uint8_t* px = pixels + size_t(p++) * stride;
        const uint32_t r = px[2], g = px[1], b = px[0];
        Page* page = m_pages[PageOf(r, g, b)];
        if (!page && !(page = PageAt(PageOf(r, g, b)))) {
            status = IMG_E_OUT_OF_MEMORY;
            break;
        }
        const uint32_t cell = CellOf(r, g, b);
        Part& part = page->cells[cell];
        const bool isNew = part == 0 && !(page->totals && page->totals->cells[cell].n);
        part += 1 | (r & 1) << 8 | (g & 1) << 16 | (b & 1) << 24;
        if ((part & 255) == kPartMax) {
            if ((status = AddToTotal(*page, cell, PartSum(part, r >> 1, g >> 1, b >> 1))) < 0) break;
            part = 0;
        }
        if (isNew) {
            MarkPath(r, g, b, 7);
            if (m_foldPending) break;
        }
    }
    position = p;
    return status;
}

// Pixels from position on once the depth is 6 or less: the sums stay by the top 6 bits, and the set
// of level 6 tells whether anything new is met.
void OctreeQuantizer::AddToDense(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    const uint64_t* seen = m_seen + kSeenAt[kDenseLevel];
    DensePart* dense = m_dense;
    uint32_t p = position;
    while (p < count) {
        const uint8_t* px = pixels + size_t(p++) * stride;
        const uint32_t r = px[2], g = px[1], b = px[0];
        const uint32_t key = r >> 2 | (g >> 2) << 6 | (b >> 2) << 12;
        DensePart& part = dense[key];
        part += 1 | uint64_t(r & 3) << 16 | uint64_t(g & 3) << 32 | uint64_t(b & 3) << 48;
        if ((part & 0xFFFF) == kDensePartMax) [[unlikely]] {
            AddSum(m_denseTotals[key], DenseSum(part, key));
            part = 0;
        }
        if (!(seen[key >> 6] >> (key & 63) & 1)) {
            MarkPath(r, g, b, kDenseLevel);
            if (m_foldPending) break;
        }
    }
    position = p;
}

IMG_RESULT OctreeQuantizer::AddPixels(const uint8_t* pixels, uint32_t count, uint32_t stride) {
    if (m_cells) DropCells();  // answers of an earlier tree or palette
    // The store starts on a tree that is only its root; without room for it, or after pixels
    // that walked the tree by themselves, every pixel walks.
    if (!m_storing && m_nodeCount == 1 && m_capacity) StartStore();
    if (!m_storing) {
        for (uint32_t p = 0; p < count; ++p) {
            const uint8_t* px = pixels + size_t(p) * stride;
            if (IMG_RESULT r = AddPixel(px[2], px[1], px[0]); r < 0) return r;
        }
        return 0;
    }
    uint32_t p = 0;
    while (p < count) {
        if (m_foldPending)
            if (IMG_RESULT r = FoldStore(); r < 0) return r;
        IMG_RESULT r = 0;
        if (m_depth == 8)
            r = AddToLog(pixels, p, count, stride);
        else if (m_depth == 7)
            r = AddToPages(pixels, p, count, stride);
        else
            AddToDense(pixels, p, count, stride);
        if (r < 0) return r;
    }
    return 0;
}

// The tree the walks would have made: the leaves in the order of their paths, each making the
// nodes it does not share with the one before; a node's weight comes from the pixels that
// passed it, since n saturating additions of 2^shift end at the saturated product.
IMG_RESULT OctreeQuantizer::BuildFromStore() {
    const uint32_t colours = m_colours;  // the walks' count, kept by the store
    const uint32_t depth = m_depth;
    if (m_log && m_logUsed)
        if (IMG_RESULT r = FlushLog(); r < 0) return r;
    if (m_storeNodes > m_capacity && !Grow(m_storeNodes)) return IMG_E_OUT_OF_MEMORY;
    uint32_t path[9] = {};
    uint32_t previous = 0;
    bool first = true;
    auto place = [&](uint32_t code, const Sum& s) {
        uint32_t from = 1;
        if (!first) from = code == previous ? depth + 1 : depth - (31 - __builtin_clz(code ^ previous)) / 3;
        for (uint32_t level = from; level <= depth; ++level) {
            path[level] = ChildOf(path[level - 1], code >> 3 * (depth - level) & 7, level);
            if (!path[level]) return false;
        }
        for (uint32_t level = 1; level <= depth; ++level) m_hot[path[level]].pending += s.n;
        Cold& c = m_cold[path[depth]];
        c.count += s.n;
        c.sum[0] += s.r, c.sum[1] += s.g, c.sum[2] += s.b;
        previous = code;
        first = false;
        return true;
    };
    bool built = true;
    if (m_log) {
        for (uint32_t k = 0; k < m_leafCount && built; ++k) built = place(m_leaves[k].code, m_leaves[k].sum);
    } else if (m_pages) {
        for (uint32_t code = 0; code < kPages && built; ++code) {
            const Page* page = m_pages[KeyOfCode(code, 4)];
            if (!page) continue;
            for (uint32_t sub = 0; sub < 512 && built; ++sub) {
                const uint32_t cell = KeyOfCode(sub, 3);
                const uint32_t p = KeyOfCode(code, 4);
                Sum s = PartSum(page->cells[cell], (p & 15) << 3 | (cell & 7), (p >> 4 & 15) << 3 | (cell >> 3 & 7),
                                (p >> 8) << 3 | cell >> 6);
                if (page->totals) AddSum(s, page->totals->cells[cell]);
                if (s.n) built = place(code << 9 | sub, s);
            }
        }
    } else if (m_dense) {
        // A path code of level 6 taken apart two levels at a time into the sums' index.
        uint32_t spread[64];
        for (uint32_t c = 0; c < 64; ++c) {
            const uint32_t key = KeyOfCode(c, 2);  // two bits of R, G and B
            spread[c] = (key & 3) | (key >> 2 & 3) << 6 | (key >> 4) << 12;
        }
        for (uint32_t code = 0; code < kDenseCells && built; ++code) {
            const uint32_t key = spread[code & 63] | spread[code >> 6 & 63] << 2 | spread[code >> 12] << 4;
            Sum s = DenseSum(m_dense[key], key);
            AddSum(s, m_denseTotals[key]);
            if (s.n) built = place(code >> 3 * (kDenseLevel - depth), s);
        }
    }
    for (uint32_t node = 1; node < m_used; ++node) {
        Hot& h = m_hot[node];
        const uint32_t shift = m_shift[h.level];
        if (h.pending)
            h.weight = h.pending > (0xFFFFFFFFull >> shift) ? 0xFFFFFFFFu : AddWeight(h.weight, uint32_t(h.pending << shift));
        h.pending = 0;
    }
    m_colours = colours;
    return built ? 0 : IMG_E_OUT_OF_MEMORY;
}

IMG_RESULT OctreeQuantizer::Settle() {
    if (!m_storing) return 0;
    const IMG_RESULT r = BuildFromStore();
    FreeStore();
    return r;
}

void OctreeQuantizer::Fold(uint32_t node) {
    Hot& h = m_hot[node];
    const uint32_t parent = h.parent;
    Hot& p = m_hot[parent];
    p.mask &= uint8_t(~(0x80u >> h.indexInParent));
    p.child[h.indexInParent] = 0;
    Cold& pc = m_cold[parent];
    const Cold& nc = m_cold[node];
    pc.count += nc.count;
    for (uint32_t c = 0; c < 3; ++c) pc.sum[c] += nc.sum[c];
    --m_nodeCount;
    m_pruned = true;
    h.parent = m_freeNodes;  // the free list runs through the parent links
    m_freeNodes = node;
}

void OctreeQuantizer::FoldLevel(uint32_t node, uint32_t level) {
    for (uint32_t i = 0; i < 8; ++i)
        if (m_hot[node].mask & (0x80u >> i)) FoldLevel(m_hot[node].child[i], level);
    if (node != 0 && m_hot[node].level == level) Fold(node);
}

// Counting and the minimum come before the fold decision, so that a pass that folds is
// followed by one that folds nothing and counts exactly.
void OctreeQuantizer::ReducePass(uint32_t node, uint32_t threshold, uint32_t& next) {
    for (uint32_t i = 0; i < 8; ++i)
        if (m_hot[node].mask & (0x80u >> i)) ReducePass(m_hot[node].child[i], threshold, next);
    if (m_cold[node].count > 0) ++m_colours;
    const uint32_t weight = m_hot[node].weight;
    if (weight < next) next = weight;
    if (node != 0 && weight <= threshold) Fold(node);
}

void OctreeQuantizer::Collect(uint32_t node, uint64_t* out, size_t& n, uint32_t& withPixels) const {
    const Hot& h = m_hot[node];
    for (uint32_t i = 0; i < 8; ++i)
        if (h.mask & (0x80u >> i)) Collect(h.child[i], out, n, withPixels);
    if (m_cold[node].count > 0) ++withPixels;
    if (node != 0) out[n++] = uint64_t(h.weight) << 32 | uint64_t(8 - h.level) << 28 | node;
}

IMG_RESULT OctreeQuantizer::Reduce(DCallback* progress, bool sortedPasses) {
    if (m_cells) DropCells();  // answers of an earlier tree or palette
    if (IMG_RESULT r = Settle(); r < 0) return r;
    const uint32_t c0 = m_colours;
    if (c0 <= m_maxColours) {
        ProgressScope scope(progress, 1, 1);
        return scope.Tick(1) ? 0 : IMG_E_CANCELLED;
    }
    ProgressScope scope(progress, c0 - m_maxColours, 1);
    uint32_t reported = 0;
    auto report = [&]() {
        uint32_t left = m_colours > m_maxColours ? m_colours : m_maxColours;
        uint32_t now = c0 > left ? c0 - left : 0;
        if (now <= reported) return true;
        bool go = scope.Tick(now - reported);
        reported = now;
        return go;
    };
    const uint32_t top = m_hot[0].weight - 1;

    // Weights never change while folding, so the passes can be played from one sorted list:
    // a pass with threshold t folds exactly the nodes of weight <= t, all of them the
    // lightest; a pass that finds none only counts. The colours each pass counts, and so the
    // passes and the progress, are those of visiting the whole tree every time.
    // The list holds weight << 32 | (8 - level) << 28 | node, so that sorting it puts the
    // lightest first and, among equal weights, the deeper first: a node folds after every
    // descendant that folds with it, as in a children-first visit.
    constexpr uint32_t kNodeBits = 28;
    const size_t nodes = m_nodeCount ? m_nodeCount : 1;
    uint64_t* block = sortedPasses && m_used < 1u << kNodeBits
                          ? static_cast<uint64_t*>(MKallocI(sizeof(uint64_t) * 2 * nodes, 255))
                          : nullptr;
    if (!block) {
        // Without room for the list the tree itself is walked on every pass.
        uint32_t next = 1;
        while (m_colours > m_maxColours) {
            const uint32_t threshold = next;
            m_colours = 0;
            next = top;
            ReducePass(0, threshold, next);
            if (!report()) return IMG_E_CANCELLED;
            if (next == threshold && next == top) break;  // only saturated weights left
        }
        return 0;
    }
    size_t n = 0;
    uint32_t withPixels = 0;
    uint64_t* sorted = block;
    uint64_t* spare = block + nodes;
    Collect(0, sorted, n, withPixels);
    for (uint32_t shift = kNodeBits; shift < 64; shift += 12) {  // least significant digit first
        uint32_t start[4097] = {};
        for (size_t k = 0; k < n; ++k) ++start[(sorted[k] >> shift & 4095) + 1];
        for (uint32_t v = 0; v < 4096; ++v) start[v + 1] += start[v];
        for (size_t k = 0; k < n; ++k) spare[start[sorted[k] >> shift & 4095]++] = sorted[k];
        std::swap(sorted, spare);
    }
    auto weight = [](uint64_t e) { return uint32_t(e >> 32); };
    uint32_t next = 1;
    size_t pos = 0;
    IMG_RESULT status = 0;
    while (m_colours > m_maxColours) {
        const uint32_t threshold = next;
        const uint32_t lightest = pos < n && weight(sorted[pos]) < top ? weight(sorted[pos]) : top;
        if (pos < n && weight(sorted[pos]) <= threshold) {
            uint32_t gained = 0;
            const uint32_t before = withPixels;
            while (pos < n && weight(sorted[pos]) <= threshold) {
                const uint32_t node = uint32_t(sorted[pos++] & ((1u << kNodeBits) - 1));
                if (m_cold[node].count > 0) {
                    --withPixels;
                    if (m_cold[m_hot[node].parent].count == 0) ++withPixels, ++gained;
                }
                Fold(node);
            }
            m_colours = before + gained;
        } else {
            m_colours = withPixels;
            if (lightest == threshold && lightest == top) break;  // only saturated weights left
        }
        next = lightest;
        if (!report()) {
            status = IMG_E_CANCELLED;
            break;
        }
    }
    MKfree(block);
    return status;
}

void OctreeQuantizer::DigestFrom(uint32_t node, uint64_t& hash) const {
    const Hot& h = m_hot[node];
    for (uint32_t i = 0; i < 8; ++i)
        if (h.mask & (0x80u >> i)) DigestFrom(h.child[i], hash);
    const Cold& c = m_cold[node];
    for (uint64_t v : {uint64_t(h.level) << 8 | h.mask, uint64_t(h.weight), c.count, c.sum[0], c.sum[1], c.sum[2]})
        hash = (hash ^ v) * 0x100000001B3ull;
}

uint64_t OctreeQuantizer::Digest() {
    uint64_t hash = 0xCBF29CE484222325ull;
    if (Settle() == 0 && m_capacity) DigestFrom(0, hash);
    return hash;
}

void OctreeQuantizer::Number(uint32_t node, RGBQUAD* palette) {
    for (uint32_t i = 0; i < 8; ++i)
        if (m_hot[node].mask & (0x80u >> i)) Number(m_hot[node].child[i], palette);
    Cold& c = m_cold[node];
    if (c.count == 0) return;
    // Reduction leaves at most maxColours (<= 256) coloured nodes; the guard keeps the
    // palette in bounds whatever the tree holds.
    uint32_t k = m_colours < 256 ? m_colours++ : 255;
    const uint64_t half = c.count / 2;
    for (uint32_t ch = 0; ch < 3; ++ch) c.entry[ch] = uint8_t((c.sum[ch] + half) / c.count);
    c.paletteIndex = k;
    std::memcpy(m_entries[k], c.entry, 3);
    palette[k] = RGBQUAD{c.entry[2], c.entry[1], c.entry[0], 255};
}

uint32_t OctreeQuantizer::BuildPalette(RGBQUAD* palette) {
    if (m_cells) DropCells();  // answers of an earlier tree or palette
    if (Settle() < 0) return 0;  // Reduce, which comes first, has said so
    m_colours = 0;
    if (m_capacity) Number(0, palette);
    return m_colours;
}

void OctreeQuantizer::Search(uint32_t node, uint32_t r, uint32_t g, uint32_t b, uint32_t& best,
                             uint32_t& index) const {
    const Hot& h = m_hot[node];
    if (h.mask) {
        const uint32_t i = Octant(r, g, b, h.centre);
        if (h.mask & (0x80u >> i)) {
            Search(h.child[i], r, g, b, best, index);
        } else {
            for (uint32_t k = 0; k < 8; ++k)
                if (h.mask & (0x80u >> k)) Search(h.child[k], r, g, b, best, index);
        }
    }
    const Cold& c = m_cold[node];
    if (c.count > 0) {
        uint32_t d = SquaredDistance(int32_t(r), int32_t(g), int32_t(b), c.entry[0], c.entry[1], c.entry[2]);
        if (d < best) best = d, index = c.paletteIndex;
    }
}

void OctreeQuantizer::Candidates(uint32_t node, uint32_t r, uint32_t g, uint32_t b, Cell& cell,
                                 uint32_t& count) const {
    const Hot& h = m_hot[node];
    if (h.mask) {
        const uint32_t i = Octant(r, g, b, h.centre);
        if (h.mask & (0x80u >> i)) {
            Candidates(h.child[i], r, g, b, cell, count);
        } else {
            for (uint32_t k = 0; k < 8; ++k)
                if (h.mask & (0x80u >> k)) Candidates(h.child[k], r, g, b, cell, count);
        }
    }
    if (m_cold[node].count > 0) {
        if (count < sizeof cell.index) cell.index[count] = uint8_t(m_cold[node].paletteIndex);
        ++count;
    }
}

uint32_t OctreeQuantizer::Deepest(uint32_t node) const {
    uint32_t deepest = m_hot[node].level;
    for (uint32_t i = 0; i < 8; ++i)
        if (m_hot[node].mask & (0x80u >> i)) deepest = std::max(deepest, Deepest(m_hot[node].child[i]));
    return deepest;
}

void OctreeQuantizer::FillCell(Cell& cell, uint32_t r, uint32_t g, uint32_t b) const {
    uint32_t count = 0;
    Candidates(0, r, g, b, cell, count);
    cell.count = count >= 1 && count <= sizeof cell.index ? uint8_t(count) : kManyCandidates;
}

// The colours that the k-th candidate wins are cut out by one linear inequality against each
// other candidate (the squares cancel in a difference of squared distances), so they form a
// convex set: when all eight corners of a cube go to one candidate, every colour inside does.
uint32_t OctreeQuantizer::CubeAnswer(const Cell& c, uint32_t r, uint32_t g, uint32_t b) const {
    const uint32_t first = FirstNearest(c, r, g, b);
    for (uint32_t corner = 1; corner < 8; ++corner)
        if (FirstNearest(c, r + (corner & 1) * 3, g + (corner >> 1 & 1) * 3, b + (corner >> 2) * 3) != first)
            return kNoCellAnswer;
    return first;
}

void OctreeQuantizer::DropCells() {
    MKfree(m_cells);
    m_cells = nullptr;
    MKfree(m_fine);
    m_fine = nullptr;
    MKfree(m_solved);
    m_solved = nullptr;
    MKfree(m_cubes);
    m_cubes = nullptr;
    m_cubeCount = 0;
}

bool OctreeQuantizer::PrepareCells() {
    DropCells();
    if (!m_capacity) return false;
    const uint32_t deepest = Deepest(0);
    if (deepest > 6) return false;  // 2^18 cells at most
    const size_t cells = size_t(1) << 3 * deepest;
    m_cells = static_cast<Cell*>(MKallocI(cells * sizeof(Cell), 255));
    m_fine = m_cells ? static_cast<uint16_t*>(MKallocI(sizeof(uint16_t) << 18, 255)) : nullptr;
    m_solved = m_fine ? static_cast<uint32_t*>(MKallocI(sizeof(uint32_t) << 18, 255)) : nullptr;
    m_cubes = m_solved ? static_cast<uint8_t*>(MKallocI(size_t(kMaxCubes) * 64, 255)) : nullptr;
    if (!m_cubes) {
        DropCells();
        return false;
    }
    std::memset(m_cells, 0, cells * sizeof(Cell));
    std::memset(m_fine, 0xFF, sizeof(uint16_t) << 18);
    std::memset(m_solved, 0xFF, sizeof(uint32_t) << 18);
    m_cellBits = deepest;
    m_cellShift = 8 - deepest;
    return true;
}

uint32_t OctreeQuantizer::Nearest(uint32_t r, uint32_t g, uint32_t b) const {
    uint32_t best = 0xFFFFFFFFu, index = 0;
    if (m_capacity) Search(0, r, g, b, best, index);
    return index;
}

// ---------------------------------------------------------------------------------------------
// PaletteSearchTree.

void PaletteSearchTree::Free() {
    MKfree(m_nodes);
    m_nodes = nullptr;
    m_used = m_capacity = 0;
}

uint16_t PaletteSearchTree::NewNode(uint32_t index, const uint8_t* colour, const uint8_t* centre) {
    Node& n = m_nodes[m_used];
    std::memset(&n, 0, sizeof n);
    n.index = index;
    std::memcpy(n.colour, colour, 3);
    std::memcpy(n.centre, centre, 3);
    return uint16_t(m_used++);
}

IMG_RESULT PaletteSearchTree::Build(const RGBQUAD* palette, uint32_t count) {
    Free();
    if (count > 256) return IMG_E_UNAVAILABLE;
    if (count == 0) return IMG_E_INVALID_ARG;
    // An insertion creates one node per level it walks down and two at the last: at most
    // nine, since two distinct colours part by the eighth level.
    m_capacity = 1 + 9 * count;
    m_nodes = static_cast<Node*>(MKallocI(sizeof(Node) * m_capacity, 255));
    if (!m_nodes) {
        m_capacity = 0;
        return IMG_E_OUT_OF_MEMORY;
    }
    auto rgb = [&](uint32_t k, uint8_t* out) {
        out[0] = palette[k].rgbRed, out[1] = palette[k].rgbGreen, out[2] = palette[k].rgbBlue;
    };
    const uint8_t mid[3] = {128, 128, 128};
    uint8_t colour[3];
    rgb(0, colour);
    NewNode(0, colour, mid);
    for (uint32_t k = 1; k < count; ++k) {
        rgb(k, colour);
        uint32_t node = 0, depth = 0;
        // Distinct colours part by the eighth level; the bounds only guard the pool.
        while (depth < 9 && m_used + 2 <= m_capacity) {
            ++depth;
            Node& n = m_nodes[node];
            uint32_t i = Octant(colour[0], colour[1], colour[2], n.centre);
            const int32_t step = 128 >> depth;
            auto centreOf = [&](uint32_t octant, uint8_t* out) {
                for (uint32_t c = 0; c < 3; ++c)
                    out[c] = uint8_t(m_nodes[node].centre[c] + ((octant >> c) & 1 ? step : -step));
            };
            if (n.index == 0xFFFFFFFFu) {
                if (n.mask & (0x80u >> i)) {
                    node = n.child[i];
                    continue;
                }
                uint8_t centre[3];
                centreOf(i, centre);
                uint16_t c = NewNode(k, colour, centre);
                m_nodes[node].child[i] = c;
                m_nodes[node].mask |= uint8_t(0x80u >> i);
                break;
            }
            if (std::memcmp(n.colour, colour, 3) == 0) break;  // the lower index keeps it
            // The leaf becomes an inner node; its entry moves one level down.
            const uint32_t j = n.index;
            uint8_t old[3];
            std::memcpy(old, n.colour, 3);
            uint32_t oi = Octant(old[0], old[1], old[2], n.centre);
            uint8_t centre[3];
            centreOf(oi, centre);
            uint16_t moved = NewNode(j, old, centre);
            Node& inner = m_nodes[node];
            inner.index = 0xFFFFFFFFu;
            inner.child[oi] = moved;
            inner.mask |= uint8_t(0x80u >> oi);
            if (oi == i) {
                node = moved;
                continue;
            }
            centreOf(i, centre);
            uint16_t added = NewNode(k, colour, centre);
            m_nodes[node].child[i] = added;
            m_nodes[node].mask |= uint8_t(0x80u >> i);
            break;
        }
    }
    return 0;
}

void PaletteSearchTree::Search(uint16_t node, uint32_t r, uint32_t g, uint32_t b, uint32_t& best,
                               uint32_t& index) const {
    const Node& n = m_nodes[node];
    if (n.mask) {
        uint32_t i = Octant(r, g, b, n.centre);
        if (n.mask & (0x80u >> i)) {
            Search(n.child[i], r, g, b, best, index);
        } else {
            for (uint32_t k = 0; k < 8; ++k)
                if (n.mask & (0x80u >> k)) Search(n.child[k], r, g, b, best, index);
        }
    }
    if (n.index != 0xFFFFFFFFu) {
        uint32_t d = SquaredDistance(int32_t(r), int32_t(g), int32_t(b), n.colour[0], n.colour[1], n.colour[2]);
        if (d < best) best = d, index = n.index;
    }
}

uint32_t PaletteSearchTree::Nearest(uint32_t r, uint32_t g, uint32_t b) const {
    uint32_t best = 0xFFFFFFFFu, index = 0;
    if (m_used) Search(0, r, g, b, best, index);
    return index;
}

// ---------------------------------------------------------------------------------------------
// ExactColorTable.

void ExactColorTable::Free() {
    MKfree(m_block);
    m_block = nullptr;
    m_level1 = m_level2 = nullptr;
    m_level3 = nullptr;
    m_count = 0;
}

bool ExactColorTable::Build(const RGBQUAD* palette, uint32_t count) {
    Free();
    if (count > 256) return false;
    // Room for the worst case: every entry with its own blue and green.
    const size_t l1 = 256 * sizeof(uint16_t), l2 = size_t(count) * 256 * sizeof(uint16_t), l3 = size_t(count) * 256;
    m_block = static_cast<uint8_t*>(MKallocI(l1 + l2 + l3, 255));
    if (!m_block) return false;
    m_level1 = reinterpret_cast<uint16_t*>(m_block);
    m_level2 = reinterpret_cast<uint16_t*>(m_block + l1);
    m_level3 = m_block + l1 + l2;
    std::memset(m_block, 0, l1 + l2);
    std::memset(m_level3, 255, l3);
    uint32_t tables2 = 0, tables3 = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const RGBQUAD& e = palette[k];
        m_colours[k] = e;
        uint16_t& t2 = m_level1[e.rgbBlue];
        if (!t2) t2 = uint16_t(++tables2);
        uint16_t& t3 = m_level2[(t2 - 1) * 256 + e.rgbGreen];
        if (!t3) t3 = uint16_t(++tables3);
        uint8_t& slot = m_level3[(t3 - 1) * 256 + e.rgbRed];
        if (slot == 255) slot = uint8_t(k);  // a repeated colour keeps its first index
    }
    m_count = count;
    return true;
}
