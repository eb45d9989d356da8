// octree.cpp: the octree quantiser (its pass over the pixels is in octree_scan.cpp), the palette
// search tree and the exact colour table.
#include "convert/octree.h"

#include <algorithm>
#include <cstdlib>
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
    m_pixelHint = pixelHint;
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
uint32_t OctreeQuantizer::ChildOf(uint32_t node, uint32_t i, uint32_t level) {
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
    Collect(0, block, n, withPixels);
    const uint64_t* sorted = RadixSort12(block, block + nodes, n, kNodeBits, 64);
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

uint32_t OctreeQuantizer::SolveCube(uint32_t& entry, const Cell& c, uint32_t r, uint32_t g, uint32_t b) {
    // A candidate whose nearest point of the cube is farther than another's farthest corner
    // loses everywhere in it, even a tie, so the cube is settled among the others alone.
    const uint32_t r0 = r & ~3u, g0 = g & ~3u, b0 = b & ~3u;
    uint32_t nearest[sizeof c.index], farthest = 0xFFFFFFFFu;
    // The squares of one channel's nearest and farthest distance over 4 values from `from`.
    auto span = [](int32_t from, uint32_t& lo, uint32_t& hi) {
        const int32_t below = from > 0 ? from : from + 3 < 0 ? -(from + 3) : 0;
        const int32_t above = std::max(std::abs(from), std::abs(from + 3));
        lo += uint32_t(below * below), hi += uint32_t(above * above);
    };
    for (uint32_t k = 0; k < c.count; ++k) {
        const uint8_t* e = m_entries[c.index[k]];
        uint32_t lo = 0, hi = 0;
        span(int32_t(r0) - e[0], lo, hi);
        span(int32_t(g0) - e[1], lo, hi);
        span(int32_t(b0) - e[2], lo, hi);
        nearest[k] = lo;
        farthest = std::min(farthest, hi);
    }
    Cell kept{};
    for (uint32_t k = 0; k < c.count; ++k)
        if (nearest[k] <= farthest) kept.index[kept.count++] = c.index[k];
    entry = kMixed;
    if (const uint32_t k = kept.count == 1 ? kept.index[0] : CubeAnswer(kept, r0, g0, b0); k < 256) {
        // 255 on top would read as a cube of answers; that one answer is marked apart.
        entry = k == 255 ? kSolved255 : PackAnswer(k, m_entries[k][0], m_entries[k][1], m_entries[k][2]);
        return k;
    }
    // Answers of a cube that has several are kept colour by colour, while there is room.
    if (m_cubeCount < kMaxCubes) {
        uint8_t* cube = m_cubes + size_t(m_cubeCount) * 64;
        for (uint32_t k = 0; k < 64; ++k) cube[k] = uint8_t(FirstNearest(kept, r0 | (k & 3), g0 | (k >> 2 & 3), b0 | k >> 4));
        entry = kCubeOfAnswers | m_cubeCount++;
        return cube[CubeOffset(r, g, b)];
    }
    return FirstNearest(kept, r, g, b);
}

void OctreeQuantizer::DropCells() {
    MKfree(m_cells);
    m_cells = nullptr;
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
    m_cells = static_cast<Cell*>(MKcallocI(cells * sizeof(Cell), 255));  // count 0: not yet met
    m_solved = m_cells ? static_cast<uint32_t*>(MKallocI(sizeof(uint32_t) << 18, 255)) : nullptr;
    m_cubes = m_solved ? static_cast<uint8_t*>(MKallocI(size_t(kMaxCubes) * 64, 255)) : nullptr;
    if (!m_cubes) {
        DropCells();
        return false;
    }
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
