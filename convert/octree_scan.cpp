// octree_scan.cpp: the pixel store of the quantiser's pass over an image: the pixels summed by
// leaf in a layout that suits the depth, handed back in the order of their paths.
#include "convert/octree_scan.h"

#include <cstring>
#include <utility>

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
    uint16_t cellSpread[256];  // bits 1..3 of a channel to bits 0, 3 and 6: its share of a page cell
    uint16_t cellKey[512];     // a page cell to the level-7 bits R | G << 3 | B << 6 below the page's
    CodeTables() {
        for (uint32_t v = 0; v < 256; ++v) {
            spread[v] = 0;
            for (uint32_t i = 0; i < 8; ++i) spread[v] |= (v >> i & 1) << 3 * i;
            cellSpread[v] = uint16_t(spread[v] >> 3 & 0x49);
        }
        for (uint32_t c = 0; c < 512; ++c) cellKey[c] = uint16_t(KeyOfCode(c, 3));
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
// The count's top bit, which it never reaches, marks a level-6 cell with a total, so that the
// sweep over the leaves reads only the totals there are.
constexpr uint64_t kDenseCount = 0x7FFF, kDenseHasTotal = 0x8000;

// Where a colour's level-7 cell is: a page for each cell of level 4, 8 x 8 x 8 cells in each, in
// the order of their paths below the page, so that near colours share cache lines.
inline uint32_t PageOf(uint32_t r, uint32_t g, uint32_t b) { return r >> 4 | (g >> 4) << 4 | (b >> 4) << 8; }
inline uint32_t CellOf(const CodeTables& codes, uint32_t r, uint32_t g, uint32_t b) {
    return codes.cellSpread[r] | codes.cellSpread[g] << 1 | codes.cellSpread[b] << 2;
}
// The level-7 colour bits of a page's cell.
inline void CellBits(uint32_t page, uint32_t cell, uint32_t& r7, uint32_t& g7, uint32_t& b7) {
    const uint32_t key = Codes().cellKey[cell];
    r7 = (page & 15) << 3 | (key & 7), g7 = (page >> 4 & 15) << 3 | (key >> 3 & 7), b7 = (page >> 8) << 3 | key >> 6;
}

}  // namespace

void OctreePixelStore::AddSum(Sum& to, const Sum& s) { to.n += s.n, to.r += s.r, to.g += s.g, to.b += s.b; }

// The sums of a part, from the colour bits of its cell.
OctreePixelStore::Sum OctreePixelStore::PartSum(Part part, uint32_t r7, uint32_t g7, uint32_t b7) {
    const uint64_t n = part & 255;
    return {n, 2 * r7 * n + (part >> 8 & 255), 2 * g7 * n + (part >> 16 & 255), 2 * b7 * n + (part >> 24)};
}

OctreePixelStore::Sum OctreePixelStore::DenseSum(DensePart part, uint32_t key) {
    const uint64_t n = part & kDenseCount;
    return {n, 4 * (key & 63) * n + (part >> 16 & 0xFFFF), 4 * (key >> 6 & 63) * n + (part >> 32 & 0xFFFF),
            4 * (key >> 12) * n + (part >> 48)};
}

OctreePixelStore::Sum OctreePixelStore::LeafSum(const FineLeaf& leaf) {
    const uint32_t c = Codes().Colour(leaf.code);
    return {leaf.n, (c & 255) * leaf.n, (c >> 8 & 255) * leaf.n, (c >> 16) * leaf.n};
}

void OctreePixelStore::FreeLog() {
    MKfree(m_log);
    MKfree(m_leafBlock);
    m_log = m_logSorted = nullptr;
    m_leafBlock = m_leaves = m_leavesMerged = nullptr;
    m_logUsed = m_logCapacity = m_leafCount = m_leafCapacity = 0;
}

void OctreePixelStore::FreePages() {
    m_pagePool.Free();
    m_totalsPool.Free();
    MKfree(m_pages);
    m_pages = nullptr;
}

void OctreePixelStore::Free() {
    FreeLog();
    FreePages();
    MKfree(m_seen);
    MKfree(m_dense);
    MKfree(m_denseTotals);
    m_seen = nullptr;
    m_dense = nullptr;
    m_denseTotals = nullptr;
    m_active = m_folded = m_foldPending = false;
    m_depth = 8;
    m_colours = m_nodes = 0;
    std::memset(m_distinct, 0, sizeof m_distinct);
}

IMG_RESULT OctreePixelStore::StartLog(uint64_t pixelHint) {
    // A small image needs no more room than its pixels; a longer run of pixels only flushes
    // more often.
    m_logCapacity = pixelHint && pixelHint < kLogEntries ? uint32_t(pixelHint) : kLogEntries;
    m_log = static_cast<uint32_t*>(MKallocI(sizeof(uint32_t) * 2 * size_t(m_logCapacity), 255));
    if (!m_log) return IMG_E_OUT_OF_MEMORY;
    m_logSorted = m_log + m_logCapacity;
    return 0;
}

// Room in both lists for the given number of leaves, keeping those there are.
bool OctreePixelStore::GrowLeaves(uint32_t leaves) {
    if (leaves <= m_leafCapacity) return true;
    uint32_t capacity = m_leafCapacity ? m_leafCapacity : 4096;
    while (capacity < leaves) capacity *= 2;
    if (capacity > kMaxFineLeaves) capacity = kMaxFineLeaves;
    if (capacity < leaves) return false;  // more leaves than nodes: never
    FineLeaf* block = static_cast<FineLeaf*>(MKallocI(sizeof(FineLeaf) * 2 * size_t(capacity), 255));
    if (!block) return false;
    if (m_leafCount) std::memcpy(block, m_leaves, sizeof(FineLeaf) * m_leafCount);
    MKfree(m_leafBlock);
    m_leafBlock = m_leaves = block;
    m_leavesMerged = block + capacity;
    m_leafCapacity = capacity;
    return true;
}

IMG_RESULT OctreePixelStore::Start(uint32_t depth, uint64_t pixelHint) {
    Free();
    Codes();
    m_depth = depth;
    m_seen = static_cast<uint64_t*>(MKcallocI(sizeof(uint64_t) * kSeenAt[9], 255));
    IMG_RESULT r = m_seen ? 0 : IMG_E_OUT_OF_MEMORY;
    if (r == 0 && m_depth == 8) {
        r = StartLog(pixelHint);
    } else if (r == 0 && m_depth == 7) {
        m_pages = static_cast<Page**>(MKcallocI(sizeof(Page*) * kPages, 255));
        if (!m_pages) r = IMG_E_OUT_OF_MEMORY;
    } else if (r == 0) {
        r = StartDense();
    }
    if (r < 0) {
        Free();
        return r;
    }
    m_nodes = 1;  // the root
    m_active = true;
    return 0;
}

// The logged colours, sorted by path, join the leaves met so far (kept in path order) as sums.
IMG_RESULT OctreePixelStore::FlushLog() {
    const CodeTables& codes = Codes();
    const uint32_t n = m_logUsed;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t c = m_log[k];
        m_log[k] = codes.Code(c & 255, c >> 8 & 255, c >> 16);
    }
    const uint32_t* a = RadixSort12(m_log, m_logSorted, n, 0, 24);
    // The sorted codes merge, colour by colour, with the leaves so far. Every leaf is a node,
    // so they fit the nodes' bound.
    const uint64_t most = uint64_t(m_leafCount) + n;
    if (!GrowLeaves(uint32_t(most < kMaxFineLeaves ? most : kMaxFineLeaves))) return IMG_E_OUT_OF_MEMORY;
    uint32_t out = 0, old = 0, k = 0;
    while (k < n || old < m_leafCount) {
        if (out == m_leafCapacity) return IMG_E_OUT_OF_MEMORY;  // more leaves than nodes: never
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
        leaf.n += k - first;
        m_leavesMerged[out++] = leaf;
    }
    std::swap(m_leaves, m_leavesMerged);
    m_leafCount = out;
    m_logUsed = 0;
    return 0;
}

OctreePixelStore::Page* OctreePixelStore::PageAt(uint32_t page) {
    if (!m_pages[page]) m_pages[page] = m_pagePool.Take();
    return m_pages[page];
}

// All a level-7 cell holds: its part and its total.
OctreePixelStore::Sum OctreePixelStore::CellSum(const Page& page, uint32_t p, uint32_t cell) {
    uint32_t r7, g7, b7;
    CellBits(p, cell, r7, g7, b7);
    Sum s = PartSum(page.cells[cell], r7, g7, b7);
    if (page.totals) AddSum(s, page.totals->cells[cell]);
    return s;
}

// Sums of a level-7 cell that its part cannot hold.
IMG_RESULT OctreePixelStore::AddToTotal(Page& page, uint32_t cell, const Sum& s) {
    if (!page.totals && !(page.totals = m_totalsPool.Take())) return IMG_E_OUT_OF_MEMORY;
    AddSum(page.totals->cells[cell], s);
    return 0;
}

IMG_RESULT OctreePixelStore::StartDense() {
    m_dense = static_cast<DensePart*>(MKcallocI(sizeof(DensePart) * kDenseCells, 255));
    m_denseTotals = m_dense ? static_cast<Sum*>(MKcallocI(sizeof(Sum) * kDenseCells, 255)) : nullptr;
    return m_denseTotals ? 0 : IMG_E_OUT_OF_MEMORY;
}

// A colour whose bits at level `from` are new: they and those of every coarser level met for
// the first time become nodes, when the tree reaches that deep.
void OctreePixelStore::MarkPath(uint32_t r, uint32_t g, uint32_t b, uint32_t from) {
    for (uint32_t level = from; level >= 1; --level) {
        const uint32_t key = LevelKey(r, g, b, level);
        uint64_t& word = m_seen[kSeenAt[level] + (key >> 6)];
        const uint64_t bit = uint64_t(1) << (key & 63);
        if (word & bit) break;
        word |= bit;
        if (level <= m_depth) {
            ++m_distinct[level];
            ++m_nodes;
            if (level == m_depth) ++m_colours;
        }
    }
    m_foldPending = m_nodes > kOctreeNodeLimit && m_depth > 1;
}

// The node limit folds the deepest level: its nodes go, and their sums are those of the level
// above.
IMG_RESULT OctreePixelStore::Fold() {
    const uint32_t depth = m_depth;
    if (depth == 8) {
        // The colours so far go to their cells of level 7: the leaves summed so far, and the
        // colours still in the log as they are, since sums do not need them sorted.
        m_pages = static_cast<Page**>(MKcallocI(sizeof(Page*) * kPages, 255));
        if (!m_pages) return IMG_E_OUT_OF_MEMORY;
        const CodeTables& codes = Codes();
        // n pixels of colour c, R | G << 8 | B << 16.
        auto add = [&](uint32_t c, uint64_t n) -> IMG_RESULT {
            const uint32_t r = c & 255, g = c >> 8 & 255, b = c >> 16;
            Page* page = PageAt(PageOf(r, g, b));
            if (!page) return IMG_E_OUT_OF_MEMORY;
            const uint32_t cell = CellOf(codes, r, g, b);
            Part& part = page->cells[cell];
            if ((part & 255) + n < kPartMax) {
                const uint32_t m = uint32_t(n);
                part += m | ((r & 1) * m) << 8 | ((g & 1) * m) << 16 | ((b & 1) * m) << 24;
                return 0;
            }
            return AddToTotal(*page, cell, {n, r * n, g * n, b * n});
        };
        for (uint32_t k = 0; k < m_leafCount; ++k)
            if (IMG_RESULT r = add(codes.Colour(m_leaves[k].code), m_leaves[k].n); r < 0) return r;
        for (uint32_t k = 0; k < m_logUsed; ++k)
            if (IMG_RESULT r = add(m_log[k], 1); r < 0) return r;
        FreeLog();
    } else if (depth == 7) {
        // Every cell of level 7 to its cell of level 6.
        if (IMG_RESULT r = StartDense(); r < 0) return r;
        for (uint32_t p = 0; p < kPages; ++p) {
            const Page* page = m_pages[p];
            if (!page) continue;
            for (uint32_t c = 0; c < 512; ++c) {
                const Sum s = CellSum(*page, p, c);
                if (!s.n) continue;
                uint32_t r7, g7, b7;
                CellBits(p, c, r7, g7, b7);
                const uint32_t r6 = r7 >> 1, g6 = g7 >> 1, b6 = b7 >> 1, key = r6 | g6 << 6 | b6 << 12;
                // Into the cell's part while it holds them (the low two bits of each pixel are
                // its sums less 4 x the cell's own bits for each), else into its total.
                DensePart& part = m_dense[key];
                if ((part & kDenseCount) + s.n < kDensePartMax) {
                    part += s.n | (s.r - 4 * r6 * s.n) << 16 | (s.g - 4 * g6 * s.n) << 32 | (s.b - 4 * b6 * s.n) << 48;
                } else {
                    AddSum(m_denseTotals[key], s);
                    part |= kDenseHasTotal;
                }
            }
        }
        FreePages();
    }
    m_nodes -= m_distinct[depth];
    m_distinct[depth] = 0;
    m_folded = true;
    m_depth = depth - 1;
    m_foldPending = m_nodes > kOctreeNodeLimit && m_depth > 1;
    return 0;
}

// Pixels from position on while the depth is 8, until the last or until the node limit folds:
// the colours are logged, and the set of level 8 tells whether anything new is met.
IMG_RESULT OctreePixelStore::AddToLog(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    const uint64_t* seen = m_seen + kSeenAt[8];
    uint32_t p = position;  // a local, which stores through the pixels' type cannot touch
    IMG_RESULT status = 0;
    while (p < count) {
        const uint8_t* px = pixels + size_t(p++) * stride;
        const uint32_t r = px[2], g = px[1], b = px[0];
        m_log[m_logUsed] = r | g << 8 | b << 16;
        if (++m_logUsed == m_logCapacity)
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

namespace {

// A level-6 cell and what a pixel adds to its part, by channel value: looked up and added
// rather than shifted and masked out of each pixel.
struct DenseTables {
    uint32_t key[3][256];  // R, G, B: the top 6 bits at their place in the cell's key
    uint64_t add[3][256];  // the low 2 bits at their place in a part; B's carries the count of 1
    DenseTables() {
        for (uint32_t v = 0; v < 256; ++v)
            for (uint32_t c = 0; c < 3; ++c) {
                key[c][v] = (v >> 2) << 6 * c;
                add[c][v] = uint64_t(v & 3) << 16 * (c + 1) | (c == 2 ? 1 : 0);
            }
    }
};
const DenseTables& Dense() {
    static const DenseTables tables;
    return tables;
}

// The same for the pages of depth 7: PageOf, CellOf and a part's increment, by channel value.
struct PageTables {
    uint16_t page[3][256];
    uint16_t cell[3][256];
    uint32_t add[3][256];  // the low bit at its place in a part; R's carries the count of 1
    PageTables() {
        const CodeTables& codes = Codes();
        for (uint32_t v = 0; v < 256; ++v)
            for (uint32_t c = 0; c < 3; ++c) {
                page[c][v] = uint16_t((v >> 4) << 4 * c);
                cell[c][v] = uint16_t(codes.cellSpread[v] << c);
                add[c][v] = (v & 1) << 8 * (c + 1) | (c == 0 ? 1 : 0);
            }
    }
};
const PageTables& PageCells() {
    static const PageTables tables;
    return tables;
}

}  // namespace

// Pixels from position on while the depth is 7: counts by cell of level 7 in pages, 8 bits at a
// time; a cell whose part is empty and that has no total is new.
IMG_RESULT OctreePixelStore::AddToPages(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    // The pixel sizes of the colour formats spelt out, so that the step is a constant.
    if (stride == 3) return AddToPagesFrom<3>(pixels, position, count, stride);
    if (stride == 4) return AddToPagesFrom<4>(pixels, position, count, stride);
    return AddToPagesFrom<0>(pixels, position, count, stride);
}

// Stride 0: the step is the stride given.
template <uint32_t Stride>
IMG_RESULT OctreePixelStore::AddToPagesFrom(const uint8_t* pixels, uint32_t& position, uint32_t count,
                                            uint32_t stride) {
    const size_t step = Stride ? Stride : stride;
    const PageTables& t = PageCells();
    uint32_t p = position;
    IMG_RESULT status = 0;
    while (p < count) {
        const uint8_t* px = pixels + size_t(p++) * step;
        const uint32_t r = px[2], g = px[1], b = px[0];
        const uint32_t pageKey = t.page[0][r] | t.page[1][g] | t.page[2][b];
        Page* page = m_pages[pageKey];
        if (!page && !(page = PageAt(pageKey))) {
            status = IMG_E_OUT_OF_MEMORY;
            break;
        }
        const uint32_t cell = t.cell[0][r] | t.cell[1][g] | t.cell[2][b];
        Part& part = page->cells[cell];
        const bool isNew = part == 0 && !(page->totals && page->totals->cells[cell].n);
        part += t.add[0][r] + t.add[1][g] + t.add[2][b];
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


void OctreePixelStore::AddToDense(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    // The pixel sizes of the colour formats spelt out, so that the step is a constant.
    if (stride == 3) AddToDenseFrom<3>(pixels, position, count, stride);
    else if (stride == 4) AddToDenseFrom<4>(pixels, position, count, stride);
    else AddToDenseFrom<0>(pixels, position, count, stride);
}

// Stride 0: the step is the stride given.
template <uint32_t Stride>
void OctreePixelStore::AddToDenseFrom(const uint8_t* pixels, uint32_t& position, uint32_t count, uint32_t stride) {
    const size_t step = Stride ? Stride : stride;
    const uint64_t* seen = m_seen + kSeenAt[kDenseLevel];
    DensePart* dense = m_dense;
    const DenseTables& t = Dense();
    uint32_t p = position;
    while (p < count) {
        const uint8_t* px = pixels + size_t(p++) * step;
        const uint32_t r = px[2], g = px[1], b = px[0];
        const uint32_t key = t.key[0][r] | t.key[1][g] | t.key[2][b];
        DensePart& part = dense[key];
        part += t.add[0][r] + t.add[1][g] + t.add[2][b];
        if ((part & kDenseCount) == kDensePartMax) [[unlikely]] {
            AddSum(m_denseTotals[key], DenseSum(part, key));
            part = kDenseHasTotal;
        }
        if (!(seen[key >> 6] >> (key & 63) & 1)) {
            MarkPath(r, g, b, kDenseLevel);
            if (m_foldPending) break;
        }
    }
    position = p;
}

IMG_RESULT OctreePixelStore::Add(const uint8_t* pixels, uint32_t count, uint32_t stride) {
    uint32_t p = 0;
    while (p < count) {
        if (m_foldPending)
            if (IMG_RESULT r = Fold(); r < 0) return r;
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

// The leaves in the order of their paths: the list of depth 8 as it is kept, the pages in the
// order of their level-4 paths and each page's cells in theirs, the level-6 sums taken apart
// into paths (several of them share a shallower leaf, one after the other).
IMG_RESULT OctreePixelStore::Leaves(Place place, void* context) {
    const uint32_t depth = m_depth;
    if (m_log && m_logUsed)
        if (IMG_RESULT r = FlushLog(); r < 0) return r;
    bool placed = true;
    if (m_log) {
        for (uint32_t k = 0; k < m_leafCount && placed; ++k) placed = place(context, m_leaves[k].code, LeafSum(m_leaves[k]));
    } else if (m_pages) {
        for (uint32_t code = 0; code < kPages && placed; ++code) {
            const uint32_t p = KeyOfCode(code, 4);
            const Page* page = m_pages[p];
            if (!page) continue;
            for (uint32_t sub = 0; sub < 512 && placed; ++sub) {
                const Sum s = CellSum(*page, p, sub);
                if (s.n) placed = place(context, code << 9 | sub, s);
            }
        }
    } else if (m_dense) {
        // A path code of level 6 taken apart two levels at a time into the sums' index.
        uint32_t spread[64];
        for (uint32_t c = 0; c < 64; ++c) {
            const uint32_t key = KeyOfCode(c, 2);  // two bits of R, G and B
            spread[c] = (key & 3) | (key >> 2 & 3) << 6 | (key >> 4) << 12;
        }
        for (uint32_t code = 0; code < kDenseCells && placed; ++code) {
            const uint32_t key = spread[code & 63] | spread[code >> 6 & 63] << 2 | spread[code >> 12] << 4;
            const DensePart part = m_dense[key];
            Sum s = DenseSum(part, key);
            if (part & kDenseHasTotal) AddSum(s, m_denseTotals[key]);
            if (s.n) placed = place(context, code >> 3 * (kDenseLevel - depth), s);
        }
    }
    return placed ? 0 : IMG_E_OUT_OF_MEMORY;
}
