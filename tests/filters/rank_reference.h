// rank_reference.h: the rank filters worked out the slow way for the tests: every window's
// values gathered with the borders repeated and sorted, one pixel and channel at a time.
#ifndef VLM_TESTS_FILTERS_RANK_REFERENCE_H
#define VLM_TESTS_FILTERS_RANK_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <vector>

// Pixels of `bpp` bytes, rows of width * bpp bytes without padding.
struct RankImage {
    uint32_t width = 0, height = 0, bpp = 0;
    std::vector<uint8_t> bytes;
    uint8_t& At(uint32_t x, uint32_t y, uint32_t c) { return bytes[(size_t(y) * width + x) * bpp + c]; }
    uint8_t At(uint32_t x, uint32_t y, uint32_t c) const { return bytes[(size_t(y) * width + x) * bpp + c]; }
    bool operator==(const RankImage& o) const { return bytes == o.bytes; }
};

// The k-th smallest (k = 2r(r + 1), counting from 1) of each window, written where the value
// differs from it by more than threshold; the last byte of even-sized pixels only with alpha.
inline RankImage RankReference(const RankImage& in, uint32_t radius, uint32_t threshold, bool alpha) {
    RankImage out = in;
    const int r = int(radius);
    const size_t k = 2 * size_t(radius) * (radius + 1);
    const uint32_t filtered = in.bpp % 2 == 0 && !alpha ? in.bpp - 1 : in.bpp;
    std::vector<uint8_t> window;
    for (uint32_t y = 0; y < in.height; ++y)
        for (uint32_t x = 0; x < in.width; ++x)
            for (uint32_t c = 0; c < filtered; ++c) {
                window.clear();
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int sx = std::clamp(int(x) + dx, 0, int(in.width) - 1);
                        const int sy = std::clamp(int(y) + dy, 0, int(in.height) - 1);
                        window.push_back(in.At(uint32_t(sx), uint32_t(sy), c));
                    }
                std::nth_element(window.begin(), window.begin() + ptrdiff_t(k - 1), window.end());
                const int m = window[k - 1], v = in.At(x, y, c);
                if (v > m + int(threshold) || v < m - int(threshold)) out.At(x, y, c) = uint8_t(m);
            }
    return out;
}

#endif
