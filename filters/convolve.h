// convolve.h: the convolution engine: kernels as lists of their non-zero taps, the nine built-in
// kernels, the per-format workers and the block bodies of the inner area.
#ifndef VLM_FILTERS_CONVOLVE_H
#define VLM_FILTERS_CONVOLVE_H

#include <cstdint>

#include "vlmrt.h"

inline constexpr uint32_t kMaxKernelSide = 15;
inline constexpr uint32_t kMaxKernelTaps = kMaxKernelSide * kMaxKernelSide;

// Quotients of sums of magnitude below 2^15 by a divisor, exact in 16-bit words:
// trunc(s / divisor) = sign * ((|s| * multiplier) >> 16 >> shift), with the sign of s times the
// divisor's. multiplier = ceil(2^(15 + l) / |divisor|) for l = ceil(log2 |divisor|), which lies in
// [2^15, 2^16) and is exact for every |s| < 2^15; 0 for divisors beyond 2^15 - 1, whose quotients
// are all 0. The bias is split into two words whose saturating additions give the clamped result
// of the full one (it is first narrowed to what can still move a result inside 0..255).
struct ShortQuotient {
    uint16_t multiplier = 0;
    uint16_t shift = 0;
    bool divides = false;  // false: the divisor is 1 or -1
    bool negative = false;
    int16_t bias1 = 0, bias2 = 0;
};

// A kernel as the worker walks it: its non-zero taps in row-major order, each one's neighbour
// relative to the pixel, and how far the taps reach on each side (negative: left or up).
struct ConvolutionKernel {
    int32_t coefficient[kMaxKernelTaps];
    int32_t dx[kMaxKernelTaps];
    int32_t dy[kMaxKernelTaps];
    uint32_t taps = 0;
    int32_t minDx = 0, maxDx = 0, minDy = 0, maxDy = 0;
    int32_t divisor = 1, bias = 0;
    // Every coefficient fits 16 signed bits (the vector bodies multiply pairs of 16-bit words).
    bool wordCoefficients = false;
    // Every sum and the divisor are below 2^24 in magnitude: a single-precision quotient then
    // truncates to the integer one.
    bool floatQuotients = false;
    // Every sum fits 16 signed bits (the coefficients' magnitudes add up to at most 128): the
    // vector bodies then sum in 16-bit words, multiply by the divisor's reciprocal exactly and
    // add the bias with saturation.
    bool shortSums = false;
    ShortQuotient quotient;
};

// The nine built-in 3 x 3 kernels: coefficients, divisor, bias.
struct StandardKernel {
    int32_t coefficients[9];
    int32_t divisor;
    int32_t bias;
};
inline constexpr uint32_t kStandardKernelCount = 9;
extern const StandardKernel kStandardKernels[kStandardKernelCount];

// The kernel of an n x n matrix (n 1..15, coefficients row by row, divisor not 0: the caller has
// checked those). IMG_E_INVALID_ARG when every coefficient is 0, or when a weighted sum of bytes
// or the quotient plus the bias could leave 32 signed bits: such a kernel has no defined result.
[[nodiscard]] IMG_RESULT BuildConvolutionKernel(uint32_t n, const int32_t* coefficients, int32_t divisor,
                                                int32_t bias, ConvolutionKernel* kernel);

// Filters every pixel of source into destination (same width, height and bits per pixel).
// flags & IMG_FILTER_ALPHA filters alpha as well; otherwise each pixel keeps its alpha byte.
using MatrixRoutine = IMG_RESULT (*)(DFrameBuffer* source, DFrameBuffer* destination, const ConvolutionKernel& kernel,
                                     uint32_t flags, DCallback* progress);

// Formats 3 to 6 have a worker; otherwise null, and *suggested (when given) names the format to
// convert to: 24-bit colour for indexed pages, 32-bit for anything else.
MatrixRoutine SelectMatrixRoutine(uint32_t format, uint32_t* suggested);

// Rows of the inner area, where every tap lands on the page: width pixels by height rows.
// source points at the block's top-left pixel, offsets[t] is tap t's distance in bytes from a
// pixel to its neighbour. keepAlpha >= 0 is the byte of each pixel copied from the source.
struct ConvolutionBlock {
    const uint8_t* source;
    int32_t sourcePitch;
    uint8_t* destination;
    int32_t destinationPitch;
    uint32_t width, height, bytesPerPixel;
    int32_t keepAlpha;
    const int32_t* offsets;
    const ConvolutionKernel* kernel;
};

// The rows at the active processor tier; every tier gives the portable bytes.
void ConvolveBlock(const ConvolutionBlock& block);

#endif
