// palette_search.cpp: the answers by cube of a quantiser's palette, the search tree over a
// palette given by the caller and the exact colour table.
#include "convert/palette_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/colour_distance.h"

#ifdef VLM_CUBE_ANSWERS_AVX2
#  include <immintrin.h>

// ---------------------------------------------------------------------------------------------
// CubeAnswers: eight pixels a step.

template <uint32_t Stride>
__attribute__((target("avx2"))) uint32_t CubeAnswers::IndicesWhileSettled(const uint8_t* row, uint32_t x,
                                                                         uint32_t width, uint8_t* out) const {
    static_assert(Stride == 3 || Stride == 4, "rows of 24- or 32-bit pixels");
    using T = CubeAnswerTable;
    // A block loads 32 bytes: eight pixels of four bytes, or eight of three and eight bytes more.
    constexpr uint32_t kReach = Stride == 4 ? 8 : 11;
    // Three-byte pixels: bytes 0..15 to the low half and 12..27 to the high one, then each
    // pixel's B, G, R to the low three bytes of its lane; four-byte ones lose their alpha.
    const __m256i halves = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i red = _mm256_set1_epi32(0x3F), green = _mm256_set1_epi32(0xFC0), blue = _mm256_set1_epi32(0x3F000);
    const __m256i low2 = _mm256_set1_epi32(3), green2 = _mm256_set1_epi32(0xC), blue2 = _mm256_set1_epi32(0x30);
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i answer = _mm256_set1_epi32(T::kQuickAnswer), other = _mm256_set1_epi32(T::kQuickOther);
    // The low byte of each lane to the low four bytes of each half, and the halves together.
    const __m256i pack = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
    for (; x + kReach <= width; x += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + size_t(x) * Stride));
        const __m256i d = Stride == 3 ? _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, halves), spread)
                                      : _mm256_and_si256(v, colour);
        // CubeIndex: R >> 2, G >> 2 << 6 and B >> 2 << 12 of B | G << 8 | R << 16.
        const __m256i cube = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(d, 18), red), _mm256_and_si256(_mm256_srli_epi32(d, 4), green)),
            _mm256_and_si256(_mm256_slli_epi32(d, 10), blue));
        // m_quick's entries, read one by one: scalar loads outpace a gather of them (these
        // cache lines are mostly near, and the gather is slow on some processors).
        alignas(32) uint32_t lane[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane), cube);
        const __m256i q = _mm256_setr_epi32(m_quick[lane[0]], m_quick[lane[1]], m_quick[lane[2]], m_quick[lane[3]],
                                            m_quick[lane[4]], m_quick[lane[5]], m_quick[lane[6]], m_quick[lane[7]]);
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(q, other))) break;
        // Cubes of several answers take theirs from the 64 of the cube (CubeOffset: R & 3, G & 3
        // << 2 and B & 3 << 4); the other lanes read the first byte of the table and the blend
        // drops it, so that nothing branches on which lanes they are.
        const __m256i many = _mm256_cmpgt_epi32(answer, q);
        const __m256i offset = _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(d, 16), low2), _mm256_and_si256(_mm256_srli_epi32(d, 6), green2)),
            _mm256_and_si256(_mm256_slli_epi32(d, 4), blue2));
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane),
                           _mm256_and_si256(_mm256_add_epi32(_mm256_slli_epi32(q, 6), offset), many));
        const __m256i kept = _mm256_setr_epi32(m_cubes[lane[0]], m_cubes[lane[1]], m_cubes[lane[2]], m_cubes[lane[3]],
                                               m_cubes[lane[4]], m_cubes[lane[5]], m_cubes[lane[6]], m_cubes[lane[7]]);
        const __m256i indices = _mm256_blendv_epi8(_mm256_and_si256(q, byte), kept, many);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(indices, pack), join);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
    }
    return x;
}

template uint32_t CubeAnswers::IndicesWhileSettled<3>(const uint8_t*, uint32_t, uint32_t, uint8_t*) const;
template uint32_t CubeAnswers::IndicesWhileSettled<4>(const uint8_t*, uint32_t, uint32_t, uint8_t*) const;
#endif

// ---------------------------------------------------------------------------------------------
// CubeAnswerTable.

void CubeAnswerTable::Drop() {
    MKfree(m_cells);
    m_cells = nullptr;
    MKfree(m_solved);
    m_solved = nullptr;
    m_quick = nullptr;
    MKfree(m_cubes);
    m_cubes = nullptr;
    m_cubeCount = 0;
}

bool CubeAnswerTable::Prepare(const uint8_t (*entries)[3], uint32_t cellBits) {
    Drop();
    if (cellBits > 6) return false;  // 2^18 cells at most
    const size_t cells = size_t(1) << 3 * cellBits;
    m_cells = static_cast<Cell*>(MKcallocI(cells * sizeof(Cell), 255));  // count 0: not yet met
    // m_quick after m_solved, and two bytes more for the vector loop's reads of four.
    constexpr size_t kSolvedBytes = (sizeof(uint32_t) + sizeof(uint16_t)) << 18;
    m_solved = m_cells ? static_cast<uint32_t*>(MKallocI(kSolvedBytes + 3, 255)) : nullptr;
    m_cubes = m_solved ? static_cast<uint8_t*>(MKallocI(size_t(kMaxCubes) * 64, 255)) : nullptr;
    if (!m_cubes) {
        Drop();
        return false;
    }
    std::memset(m_solved, 0xFF, kSolvedBytes + 3);  // kUnsolved, kQuickOther
    std::memset(m_cubes, 0, 64);  // read, and dropped, for the cubes of one answer
    m_quick = reinterpret_cast<uint16_t*>(m_solved + (1u << 18));
    std::memcpy(m_entries, entries, sizeof m_entries);
    m_cellBits = cellBits;
    m_cellShift = 8 - cellBits;
    return true;
}

// The colours that the k-th candidate wins are cut out by one linear inequality against each
// other candidate (the squares cancel in a difference of squared distances), so they form a
// convex set: when all eight corners of a cube go to one candidate, every colour inside does.
uint32_t CubeAnswerTable::CubeAnswer(const Cell& c, uint32_t r, uint32_t g, uint32_t b) const {
    const uint32_t first = FirstNearest(c, r, g, b);
    for (uint32_t corner = 1; corner < 8; ++corner)
        if (FirstNearest(c, r + (corner & 1) * 3, g + (corner >> 1 & 1) * 3, b + (corner >> 2) * 3) != first)
            return kNoAnswer;
    return first;
}

uint32_t CubeAnswerTable::SolveCube(uint32_t& entry, const Cell& c, uint32_t r, uint32_t g, uint32_t b) {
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
        // FirstNearest of each of the 64 colours, candidate by candidate: a distance is the sum
        // of three squares that take only four values each in the cube, and a later candidate
        // takes a colour only when strictly nearer, as in the search.
        uint8_t* cube = m_cubes + size_t(m_cubeCount) * 64;
        uint32_t best[64];
        for (uint32_t k = 0; k < 64; ++k) best[k] = 0xFFFFFFFFu, cube[k] = 0;
        for (uint32_t n = 0; n < kept.count; ++n) {
            const uint8_t* e = m_entries[kept.index[n]];
            uint32_t sr[4], sg[4], sb[4];
            for (uint32_t i = 0; i < 4; ++i) {
                const int32_t dr = int32_t(r0 + i) - e[0], dg = int32_t(g0 + i) - e[1], db = int32_t(b0 + i) - e[2];
                sr[i] = uint32_t(dr * dr), sg[i] = uint32_t(dg * dg), sb[i] = uint32_t(db * db);
            }
            for (uint32_t k = 0; k < 64; ++k) {
                const uint32_t d = sr[k & 3] + sg[k >> 2 & 3] + sb[k >> 4];
                if (d < best[k]) best[k] = d, cube[k] = kept.index[n];
            }
        }
        entry = kCubeOfAnswers | m_cubeCount++;
        return cube[CubeOffset(r, g, b)];
    }
    return FirstNearest(kept, r, g, b);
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
