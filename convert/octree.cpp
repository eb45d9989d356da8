// octree.cpp: the octree quantiser, the palette search tree and the exact colour table.
#include "convert/octree.h"

#include <cstring>

#include "core/colour_distance.h"
#include "core/guards.h"

// ---------------------------------------------------------------------------------------------
// OctreeQuantizer.

struct OctreeQuantizer::Block {
    Block* next;
    Node nodes[kOctreeBlockNodes];
};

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
    while (m_blocks) {
        Block* next = m_blocks->next;
        MKfree(m_blocks);
        m_blocks = next;
    }
    m_blockUsed = kOctreeBlockNodes;
    m_freeNodes = nullptr;
    m_root = nullptr;
    m_nodeCount = 0;
    m_colours = 0;
    m_pruned = false;
}

OctreeQuantizer::Node* OctreeQuantizer::NewNode() {
    Node* node;
    if (m_freeNodes) {
        node = m_freeNodes;
        m_freeNodes = node->parent;
    } else {
        if (m_blockUsed == kOctreeBlockNodes) {
            Block* block = static_cast<Block*>(MKallocI(sizeof(Block), 255));
            if (!block) return nullptr;
            block->next = m_blocks;
            m_blocks = block;
            m_blockUsed = 0;
        }
        node = &m_blocks->nodes[m_blockUsed++];
    }
    std::memset(node, 0, sizeof(Node));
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
    m_root = NewNode();
    if (!m_root) return IMG_E_OUT_OF_MEMORY;
    m_root->parent = m_root;
    m_root->centre[0] = m_root->centre[1] = m_root->centre[2] = 128;
    m_root->weight = 0xFFFFFFFFu;
    return 0;
}

IMG_RESULT OctreeQuantizer::Add(uint32_t r, uint32_t g, uint32_t b, uint64_t n, bool perPixel) {
    if (m_nodeCount > kOctreeNodeLimit && m_depth > 1) {
        FoldLevel(m_root, m_depth);
        --m_depth;
    }
    Node* node = m_root;
    for (uint32_t level = 1; level <= m_depth; ++level) {
        uint32_t i = Octant(r, g, b, node->centre);
        Node* child = node->child[i];
        if (!child) {
            child = NewNode();
            if (!child) return IMG_E_OUT_OF_MEMORY;
            child->parent = node;
            child->indexInParent = uint8_t(i);
            child->level = uint8_t(level);
            const int32_t h = level < 8 ? 1 << (7 - level) : 0;
            for (uint32_t c = 0; c < 3; ++c)
                child->centre[c] = uint8_t(node->centre[c] + ((i >> c) & 1 ? h : -h));
            node->child[i] = child;
            node->mask |= uint8_t(0x80u >> i);
            if (level == m_depth) ++m_colours;
        }
        node = child;
        node->weight = AddWeight(node->weight, 1u << m_shift[level]);
    }
    if (perPixel) {
        node->count += 1;
        node->sum[0] += r, node->sum[1] += g, node->sum[2] += b;
    } else {
        node->count += n < 0xFFFFFFFFu ? n : 0xFFFFFFFFu;
        node->sum[0] += r * n, node->sum[1] += g * n, node->sum[2] += b * n;
    }
    return 0;
}

void OctreeQuantizer::Fold(Node* node) {
    Node* parent = node->parent;
    parent->mask &= uint8_t(~(0x80u >> node->indexInParent));
    parent->child[node->indexInParent] = nullptr;
    parent->count += node->count;
    for (uint32_t c = 0; c < 3; ++c) parent->sum[c] += node->sum[c];
    --m_nodeCount;
    m_pruned = true;
    node->parent = m_freeNodes;  // the free list runs through the parent links
    m_freeNodes = node;
}

void OctreeQuantizer::FoldLevel(Node* node, uint32_t level) {
    for (uint32_t i = 0; i < 8; ++i)
        if (node->mask & (0x80u >> i)) FoldLevel(node->child[i], level);
    if (node != m_root && node->level == level) Fold(node);
}

// Counting and the minimum come before the fold decision, so that a pass that folds is
// followed by one that folds nothing and counts exactly.
void OctreeQuantizer::ReducePass(Node* node, uint32_t threshold, uint32_t& next) {
    for (uint32_t i = 0; i < 8; ++i)
        if (node->mask & (0x80u >> i)) ReducePass(node->child[i], threshold, next);
    if (node->count > 0) ++m_colours;
    if (node->weight < next) next = node->weight;
    if (node != m_root && node->weight <= threshold) Fold(node);
}

IMG_RESULT OctreeQuantizer::Reduce(DCallback* progress) {
    uint32_t next = 1;
    const uint32_t c0 = m_colours;
    if (c0 <= m_maxColours) {
        ProgressScope scope(progress, 1, 1);
        return scope.Tick(1) ? 0 : IMG_E_CANCELLED;
    }
    ProgressScope scope(progress, c0 - m_maxColours, 1);
    uint32_t reported = 0;
    while (m_colours > m_maxColours) {
        const uint32_t threshold = next;
        m_colours = 0;
        next = m_root->weight - 1;
        ReducePass(m_root, threshold, next);
        uint32_t left = m_colours > m_maxColours ? m_colours : m_maxColours;
        uint32_t now = c0 > left ? c0 - left : 0;
        if (now > reported) {
            if (!scope.Tick(now - reported)) return IMG_E_CANCELLED;
            reported = now;
        }
    }
    return 0;
}

void OctreeQuantizer::Number(Node* node, RGBQUAD* palette) {
    for (uint32_t i = 0; i < 8; ++i)
        if (node->mask & (0x80u >> i)) Number(node->child[i], palette);
    if (node->count == 0) return;
    // Reduction leaves at most maxColours (<= 256) coloured nodes; the guard keeps the
    // palette in bounds whatever the tree holds.
    uint32_t k = m_colours < 256 ? m_colours++ : 255;
    const uint64_t c = node->count, half = c / 2;
    uint8_t rgb[3];
    for (uint32_t ch = 0; ch < 3; ++ch) rgb[ch] = uint8_t((node->sum[ch] + half) / c);
    node->paletteIndex = k;
    std::memcpy(node->entry, rgb, 3);
    palette[k] = RGBQUAD{rgb[2], rgb[1], rgb[0], 255};
}

uint32_t OctreeQuantizer::BuildPalette(RGBQUAD* palette) {
    m_colours = 0;
    if (m_root) Number(m_root, palette);
    return m_colours;
}

void OctreeQuantizer::Search(const Node* node, uint32_t r, uint32_t g, uint32_t b, uint32_t& best,
                             uint32_t& index) const {
    if (node->mask) {
        uint32_t i = Octant(r, g, b, node->centre);
        if (node->mask & (0x80u >> i)) {
            Search(node->child[i], r, g, b, best, index);
        } else {
            for (uint32_t k = 0; k < 8; ++k)
                if (node->mask & (0x80u >> k)) Search(node->child[k], r, g, b, best, index);
        }
    }
    if (node->count > 0) {
        uint32_t d = SquaredDistance(int32_t(r), int32_t(g), int32_t(b), node->entry[0], node->entry[1],
                                     node->entry[2]);
        if (d < best) best = d, index = node->paletteIndex;
    }
}

uint32_t OctreeQuantizer::Nearest(uint32_t r, uint32_t g, uint32_t b) const {
    uint32_t best = 0xFFFFFFFFu, index = 0;
    if (m_root) Search(m_root, r, g, b, best, index);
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
