// convolve.cpp: kernels and the convolution workers: the border strips, where neighbours are
// clamped to the page, then the inner area in tiles the frame buffers can lock and 32 x 32
// blocks inside them.
#include "filters/convolve.h"

#include <algorithm>

#include "core/format_select.h"
#include "core/guards.h"

const StandardKernel kStandardKernels[kStandardKernelCount] = {
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 0},             // box blur
    {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, 0},            // Gaussian blur
    {{0, -2, 0, -2, 11, -2, 0, -2, 0}, 3, 0},        // sharpen
    {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1, 0},     // sharpen more
    {{-1, 0, -1, 0, 4, 0, -1, 0, -1}, 1, 127},       // diagonal edges
    {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 1, 127},       // edges, 4 neighbours
    {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1, 127},   // edges, 8 neighbours
    {{1, -2, 1, -2, 4, -2, 1, -2, 1}, 1, 127},       // edges, second differences
    {{1, 1, 1, 0, 0, 0, -1, -1, -1}, 1, 127},        // emboss, horizontal
};

IMG_RESULT BuildConvolutionKernel(uint32_t n, const int32_t* coefficients, int32_t divisor, int32_t bias,
                                  ConvolutionKernel* kernel) {
    ConvolutionKernel& k = *kernel;
    const int32_t half = int32_t((n + 1) >> 1) - 1;
    k.taps = 0;
    k.divisor = divisor;
    k.bias = bias;
    k.wordCoefficients = true;
    int64_t weight = 0;  // the sum of the magnitudes: the largest weighted sum is 255 times it
    for (uint32_t row = 0; row < n; ++row)
        for (uint32_t column = 0; column < n; ++column) {
            const int32_t c = coefficients[row * n + column];
            if (c == 0) continue;
            const int32_t dx = int32_t(column) - half, dy = int32_t(row) - half;
            if (k.taps == 0) {
                k.minDx = k.maxDx = dx;
                k.minDy = k.maxDy = dy;
            }
            k.minDx = std::min(k.minDx, dx), k.maxDx = std::max(k.maxDx, dx);
            k.minDy = std::min(k.minDy, dy), k.maxDy = std::max(k.maxDy, dy);
            k.coefficient[k.taps] = c, k.dx[k.taps] = dx, k.dy[k.taps] = dy;
            ++k.taps;
            weight += c < 0 ? -int64_t(c) : int64_t(c);
            if (c < INT16_MIN || c > INT16_MAX) k.wordCoefficients = false;
        }
    if (k.taps == 0) return IMG_E_INVALID_ARG;
    // The sums are signed 32-bit: a kernel whose sum or quotient plus bias could leave them has
    // no result to give, so it is refused rather than wrapped.
    const int64_t largestSum = weight * 255;
    if (largestSum > INT32_MAX) return IMG_E_INVALID_ARG;
    const int64_t largestQuotient = largestSum / (divisor < 0 ? -int64_t(divisor) : int64_t(divisor));
    if (bias + largestQuotient > INT32_MAX || bias - largestQuotient < INT32_MIN) return IMG_E_INVALID_ARG;
    k.floatQuotients = largestSum < (int64_t(1) << 24) && divisor > -(1 << 24) && divisor < (1 << 24);
    k.shortSums = largestSum <= INT16_MAX;
    if (k.shortSums) {
        ShortQuotient& q = k.quotient;
        const int64_t d = divisor < 0 ? -int64_t(divisor) : int64_t(divisor);
        q = ShortQuotient{};
        q.negative = divisor < 0;
        q.divides = d != 1;
        if (d > 1 && d <= INT16_MAX) {
            uint32_t l = 0;
            while ((int64_t(1) << l) < d) ++l;
            q.multiplier = uint16_t(((int64_t(1) << (15 + l)) + d - 1) / d);
            q.shift = uint16_t(l - 1);
        }
        // Quotients lie within +-32767: a bias beyond -32767 or 255 + 32767 gives the same bytes
        // as those ends.
        const int32_t b = std::clamp<int32_t>(bias, -INT16_MAX, 255 + INT16_MAX);
        q.bias1 = int16_t(std::min<int32_t>(b, INT16_MAX));
        q.bias2 = int16_t(b - q.bias1);
    }
    return 0;
}

namespace {

inline uint8_t Saturate(int32_t sum, int32_t divisor, int32_t bias) {
    const int32_t v = sum / divisor + bias;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Locked pixels: the address of pixel (left, top) of a frame buffer and the pitch.
struct Locked {
    uint8_t* bits;
    int32_t pitch, left, top;
    uint8_t* At(int32_t x, int32_t y, uint32_t bytes) const {
        return bits + ptrdiff_t(y - top) * pitch + ptrdiff_t(x - left) * bytes;
    }
};

// Pixels [x0, x1) x [y0, y1) of a border strip, every neighbour clamped to the page; the source
// lock holds all the clamped neighbours, the destination lock the pixels.
template <uint32_t B>
void ClampedPixels(const ConvolutionKernel& k, int32_t keepAlpha, int32_t w, int32_t h, const Locked& in,
                   const Locked& out, int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* d = out.At(x0, y, B);
        for (int32_t x = x0; x < x1; ++x, d += B) {
            int32_t sum[B] = {};
            for (uint32_t t = 0; t < k.taps; ++t) {
                const uint8_t* p = in.At(Clamp(x + k.dx[t], 0, w - 1), Clamp(y + k.dy[t], 0, h - 1), B);
                for (uint32_t c = 0; c < B; ++c) sum[c] += k.coefficient[t] * p[c];
            }
            for (uint32_t c = 0; c < B; ++c) d[c] = Saturate(sum[c], k.divisor, k.bias);
            if (keepAlpha >= 0) d[keepAlpha] = in.At(x, y, B)[keepAlpha];
        }
    }
}

// A border strip on its own: in bands of rows whose source rows (the band grown by the kernel's
// reach, clipped) one lock may hold, or a single row when it holds fewer.
template <uint32_t B>
IMG_RESULT FilterStrip(DFrameBuffer* src, DFrameBuffer* dst, const ConvolutionKernel& k, int32_t keepAlpha, int32_t x0,
                       int32_t x1, int32_t y0, int32_t y1) {
    if (x0 >= x1 || y0 >= y1) return 0;
    const int32_t w = int32_t(src->GetWidth()), h = int32_t(src->GetHeight());
    const int32_t reachY = k.maxDy - k.minDy;
    const int64_t fits = std::min<int64_t>(int64_t(src->GetMaxRows(0)) - reachY, dst->GetMaxRows(uint32_t(x1 - x0)));
    const int32_t band = int32_t(std::max<int64_t>(1, fits));
    const int32_t sx0 = Clamp(x0 + k.minDx, 0, w - 1), sx1 = Clamp(x1 - 1 + k.maxDx, 0, w - 1) + 1;
    for (int32_t top = y0; top < y1; top += band) {
        const int32_t bottom = std::min(y1, top + band);
        const int32_t sy0 = Clamp(top + k.minDy, 0, h - 1), sy1 = Clamp(bottom - 1 + k.maxDy, 0, h - 1) + 1;
        RectLock in(src, RECT{sx0, sy0, sx1, sy1}, DLOCK_READ);
        if (in.status() < 0) return in.status();
        RectLock out(dst, RECT{x0, top, x1, bottom}, DLOCK_WRITE);
        if (out.status() < 0) return out.status();
        ClampedPixels<B>(k, keepAlpha, w, h, Locked{in.bits(), in.pitch(), sx0, sy0}, Locked{out.bits(), out.pitch(), x0, top},
                         x0, x1, top, bottom);
        if (IMG_RESULT r = out.Unlock(); r < 0) return r;
        if (IMG_RESULT r = in.Unlock(); r < 0) return r;
    }
    return 0;
}

// A tile side from what the locks allow: rounded down to a multiple of the block side above it.
int64_t TileSide(int64_t side, int64_t area) {
    side = std::min(side, area);
    return side > 32 ? side & ~int64_t(31) : side;
}

template <class F>
IMG_RESULT Convolve(DFrameBuffer* src, DFrameBuffer* dst, const ConvolutionKernel& k, uint32_t flags,
                    DCallback* progress) {
    constexpr uint32_t B = F::bytes;
    int32_t keepAlpha = -1;
    if constexpr (F::hasAlpha) keepAlpha = (flags & IMG_FILTER_ALPHA) ? -1 : F::alpha;
    const int32_t w = int32_t(src->GetWidth()), h = int32_t(src->GetHeight());
    if (dst->GetWidth() != src->GetWidth() || dst->GetHeight() != src->GetHeight() || dst->GetBPP() != src->GetBPP())
        return IMG_E_INVALID_ARG;

    // The inner area: every pixel whose neighbours all lie on the page. A kernel reaching only
    // one way (all taps right of the pixel, say) has no strip on the other side.
    const int32_t top = Clamp(-k.minDy, 0, h), bottom = std::max(top, Clamp(h - k.maxDy, 0, h));
    const int32_t left = Clamp(-k.minDx, 0, w), right = std::max(left, Clamp(w - k.maxDx, 0, w));
    const int64_t innerW = right - left, innerH = bottom - top;
    const int32_t reachX = k.maxDx - k.minDx, reachY = k.maxDy - k.minDy;

    int64_t tileW = 0, tileH = 0, blocks = 0;
    if (innerW > 0 && innerH > 0) {
        tileH = TileSide(std::min<int64_t>(dst->GetMaxRows(uint32_t(innerW)),
                                           int64_t(src->GetMaxRows(uint32_t(innerW + reachX))) - reachY),
                         innerH);
        tileW = TileSide(std::min<int64_t>(int64_t(src->GetMaxColumns(uint32_t(std::max<int64_t>(tileH, 0) + reachY))) - reachX,
                                           dst->GetMaxColumns(uint32_t(std::max<int64_t>(tileH, 0)))),
                         innerW);
        // Buffers that cannot lock one row and column beyond the kernel's reach leave nothing to
        // filter the inner area with.
        if (tileH < 1 || tileW < 1) return IMG_E_FRAME_ACCESS;
        const int64_t blockH = std::min<int64_t>(tileH, 32), blockW = std::min<int64_t>(tileW, 32);
        blocks = ((innerH + blockH - 1) / blockH) * ((innerW + blockW - 1) / blockW);
    }
    // Ticks of the progress do not stop the filter: it has no partial result to leave. Each
    // strip and each block ticks once; the left and right strips are filtered with the tiles
    // beside them, from the same locks, and tick after the last.
    ProgressScope scope(progress, uint32_t(std::min<int64_t>(4 + blocks, UINT32_MAX)), 1);
    if (IMG_RESULT r = FilterStrip<B>(src, dst, k, keepAlpha, 0, w, 0, top); r < 0) return r;
    (void)scope.Tick();
    if (blocks == 0) {
        if (IMG_RESULT r = FilterStrip<B>(src, dst, k, keepAlpha, 0, left, top, bottom); r < 0) return r;
        if (IMG_RESULT r = FilterStrip<B>(src, dst, k, keepAlpha, right, w, top, bottom); r < 0) return r;
    }

    int32_t offsets[kMaxKernelTaps];
    int32_t offsetsPitch = 0;
    for (int64_t ty = top; blocks && ty < bottom; ty += tileH) {
        const int32_t y0 = int32_t(ty), y1 = int32_t(std::min<int64_t>(bottom, ty + tileH));
        for (int64_t tx = left; tx < right; tx += tileW) {
            const int32_t x0 = int32_t(tx), x1 = int32_t(std::min<int64_t>(right, tx + tileW));
            // The first and last tiles of a row of tiles take the strips beside them too: the
            // source rows are locked once for all three, which a page in a swap file reads once.
            const bool first = x0 == left, last = x1 == right;
            const int32_t outLeft = first ? 0 : x0, outRight = last ? w : x1;
            const RECT area{first ? 0 : x0 + k.minDx, y0 + k.minDy, last ? w : x1 + k.maxDx, y1 + k.maxDy};
            RectLock in(src, area, DLOCK_READ);
            if (in.status() < 0) return in.status();
            RectLock out(dst, RECT{outLeft, y0, outRight, y1}, DLOCK_WRITE);
            if (out.status() < 0) return out.status();
            const Locked source{in.bits(), in.pitch(), area.left, area.top};
            const Locked target{out.bits(), out.pitch(), outLeft, y0};
            if (first) ClampedPixels<B>(k, keepAlpha, w, h, source, target, 0, left, y0, y1);
            if (last) ClampedPixels<B>(k, keepAlpha, w, h, source, target, right, w, y0, y1);
            if (in.pitch() != offsetsPitch || offsetsPitch == 0) {
                offsetsPitch = in.pitch();
                for (uint32_t t = 0; t < k.taps; ++t) offsets[t] = k.dx[t] * int32_t(B) + k.dy[t] * offsetsPitch;
            }
            // The blocks of a band of 32 rows go side by side, row by row across the tile: a
            // block on its own would read each row a 32-pixel piece at a time, an order the
            // processor's prefetchers do not follow, at less than half the speed.
            for (int32_t by = y0; by < y1; by += 32) {
                const ConvolutionBlock band{source.At(x0, by, B), in.pitch(), target.At(x0, by, B), out.pitch(),
                                            uint32_t(x1 - x0), uint32_t(std::min(32, y1 - by)), B, keepAlpha, offsets, &k};
                ConvolveBlock(band);
                for (int32_t bx = x0; bx < x1; bx += 32) (void)scope.Tick();
            }
            if (IMG_RESULT r = out.Unlock(); r < 0) return r;
            if (IMG_RESULT r = in.Unlock(); r < 0) return r;
        }
    }
    (void)scope.Tick();
    (void)scope.Tick();
    if (IMG_RESULT r = FilterStrip<B>(src, dst, k, keepAlpha, 0, w, bottom, h); r < 0) return r;
    (void)scope.Tick();
    return 0;
}

}  // namespace

MatrixRoutine SelectMatrixRoutine(uint32_t format, uint32_t* suggested) {
    const MatrixRoutine routine =
        WithRasterFormat(format, MatrixRoutine(nullptr), [](auto f) -> MatrixRoutine {
            using F = decltype(f);
            if constexpr (F::hasPalette) return nullptr;
            else return Convolve<F>;
        });
    if (!routine && suggested) *suggested = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    return routine;
}
