// octree.cpp: the octree quantiser: its tree, the tree built from the pixel store of a scan,
// the reduction passes, the palette and the nearest-colour search.
#include "convert/octree.h"

#include <algorithm>
#include <cstring>

#include "core/colour_distance.h"
#include "core/guards.h"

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
    m_answers.Drop();
    m_store.Free();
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
    if (m_answers.Ready()) m_answers.Drop();  // answers of an earlier tree or palette
    if (m_store.Active())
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

IMG_RESULT OctreeQuantizer::AddPixels(const uint8_t* pixels, uint32_t count, uint32_t stride) {
    if (m_answers.Ready()) m_answers.Drop();  // answers of an earlier tree or palette
    // The store starts on a fresh tree, only its root; without room for it, or after pixels
    // that walked the tree by themselves, every pixel walks: the same tree, only slower, so a
    // store that could not start is no failure.
    if (!m_store.Active() && m_used == 1 && m_cold[0].count == 0) (void)m_store.Start(m_depth, m_pixelHint);
    if (!m_store.Active()) {
        for (uint32_t p = 0; p < count; ++p) {
            const uint8_t* px = pixels + size_t(p) * stride;
            if (IMG_RESULT r = AddPixel(px[2], px[1], px[0]); r < 0) return r;
        }
        return 0;
    }
    const IMG_RESULT r = m_store.Add(pixels, count, stride);
    m_depth = m_store.Depth();
    m_colours = m_store.Colours();
    m_pruned = m_pruned || m_store.Folded();
    return r;
}

// The tree the walks would have made: the leaves in the order of their paths, each making the
// nodes it does not share with the one before; a node's weight comes from the pixels that
// passed it, since n saturating additions of 2^shift end at the saturated product.
IMG_RESULT OctreeQuantizer::BuildFromStore() {
    const uint32_t colours = m_store.Colours();  // the walks' count, kept by the store
    const uint32_t depth = m_store.Depth();
    if (m_store.Nodes() > m_capacity && !Grow(m_store.Nodes())) return IMG_E_OUT_OF_MEMORY;
    uint32_t path[9] = {};
    uint32_t previous = 0;
    bool first = true;
    auto place = [&](uint32_t code, const OctreePixelStore::Sum& s) {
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
    const IMG_RESULT built = m_store.Leaves(place);
    // Every node but the root is new, its weight 0 until now.
    for (uint32_t node = 1; node < m_used; ++node) {
        Hot& h = m_hot[node];
        const uint32_t shift = m_shift[h.level];
        if (h.pending) h.weight = h.pending > (0xFFFFFFFFull >> shift) ? 0xFFFFFFFFu : uint32_t(h.pending << shift);
        h.pending = 0;
    }
    m_colours = colours;
    return built;
}

IMG_RESULT OctreeQuantizer::Settle() {
    if (!m_store.Active()) return 0;
    const IMG_RESULT r = BuildFromStore();
    m_store.Free();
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
    if (m_answers.Ready()) m_answers.Drop();  // answers of an earlier tree or palette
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
    if (m_answers.Ready()) m_answers.Drop();  // answers of an earlier tree or palette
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

void OctreeQuantizer::CandidatesFrom(uint32_t node, uint32_t r, uint32_t g, uint32_t b, uint8_t* index,
                                     uint32_t& count) const {
    const Hot& h = m_hot[node];
    if (h.mask) {
        const uint32_t i = Octant(r, g, b, h.centre);
        if (h.mask & (0x80u >> i)) {
            CandidatesFrom(h.child[i], r, g, b, index, count);
        } else {
            for (uint32_t k = 0; k < 8; ++k)
                if (h.mask & (0x80u >> k)) CandidatesFrom(h.child[k], r, g, b, index, count);
        }
    }
    if (m_cold[node].count > 0) {
        if (count < CubeAnswerTable::kMaxCandidates) index[count] = uint8_t(m_cold[node].paletteIndex);
        ++count;
    }
}

uint32_t OctreeQuantizer::Candidates(uint32_t r, uint32_t g, uint32_t b, uint8_t* index) const {
    uint32_t count = 0;
    CandidatesFrom(0, r, g, b, index, count);
    return count;
}

uint32_t OctreeQuantizer::Deepest(uint32_t node) const {
    uint32_t deepest = m_hot[node].level;
    for (uint32_t i = 0; i < 8; ++i)
        if (m_hot[node].mask & (0x80u >> i)) deepest = std::max(deepest, Deepest(m_hot[node].child[i]));
    return deepest;
}

bool OctreeQuantizer::PrepareCells() {
    m_answers.Drop();
    if (!m_capacity) return false;
    const uint32_t deepest = Deepest(0);
    if (deepest > 6) return false;  // 2^18 cells at most
    return m_answers.Prepare(m_entries, deepest);
}

uint32_t OctreeQuantizer::Nearest(uint32_t r, uint32_t g, uint32_t b) const {
    uint32_t best = 0xFFFFFFFFu, index = 0;
    if (m_capacity) Search(0, r, g, b, best, index);
    return index;
}
