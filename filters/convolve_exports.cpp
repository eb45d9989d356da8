// convolve_exports.cpp: IMG_PageFilterMatrix and IMG_PageFilterStdMatrix, the matrix and page
// checks and the format query in front of the convolution workers.
#include <cstddef>

#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_traits.h"
#include "filters/convolve.h"
#include "geometry/geometry_page.h"

// Filters a page by writing into a new frame buffer and swapping it in. The matrix is checked
// before the handle is read, so even a format query needs a valid one. The worker gets the old
// buffer as its source and a second one of the same size and depth as its target. The page takes
// the target only after the worker succeeds, so on a negative status it keeps its old buffer. The
// standard-matrix call builds a record from a table entry and takes the same path.
static_assert(sizeof(IMG_FILTER_MATRIX) == 20, "the matrix record is 20 bytes");
// Natural alignment would move an 8-byte pointer from offset 12 to 16 and grow the record to 24
// bytes, so lost packing stops the build here.
static_assert(offsetof(IMG_FILTER_MATRIX, divisor) == 4 && offsetof(IMG_FILTER_MATRIX, bias) == 8 &&
                  offsetof(IMG_FILTER_MATRIX, coefficients) == 12,
              "the matrix record's fields are packed to 4 bytes");

extern "C" IMG_API IMG_RESULT IMG_PageFilterMatrix(IMG_PAGE handle, const IMG_FILTER_MATRIX* matrix, uint32_t flags) {
    if (!matrix) return IMG_E_INVALID_ARG;
    // The record is packed: its fields are read by value, never through a pointer to them.
    const uint32_t n = matrix->size;
    const int32_t divisor = matrix->divisor, bias = matrix->bias;
    const int32_t* coefficients = matrix->coefficients;
    if (divisor == 0 || n < 1 || n > kMaxKernelSide || !coefficients) return IMG_E_INVALID_ARG;
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) {
        return AnswerFormatQuery({arg}, [](const uint32_t* formats, uint32_t* needed) {
            return SelectMatrixRoutine(formats[0], &needed[0]) != nullptr;
        });
    }
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    DFrameBuffer* fb = page->rec.frameBuffer;
    const MatrixRoutine filter = SelectMatrixRoutine(page->rec.format, nullptr);
    if (!filter || !fb) return IMG_E_INVALID_PAGE_FORMAT;
    ConvolutionKernel kernel;
    if (IMG_RESULT r = BuildConvolutionKernel(n, coefficients, divisor, bias, &kernel); r < 0) return r;
    FrameBufferGuard filtered;
    if (IMG_RESULT r = CreateFrameBuffer(page, fb->GetWidth(), fb->GetHeight(), fb->GetBPP(), 4, filtered.out(),
                                         NewPixels::Overwritten);
        r < 0)
        return r;
    if (IMG_RESULT r = filter(fb, filtered.get(), kernel, flags, &page->callback); r < 0) return r;
    TakeNewPixels(page, filtered.release(), page->rec.PaletteCount());
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageFilterStdMatrix(IMG_PAGE handle, uint32_t index) {
    if (index >= kStandardKernelCount) return IMG_E_INVALID_ARG;
    const StandardKernel& s = kStandardKernels[index];
    // Side 3 with flags 0; the table entry passes through the same checks as a caller's own
    // matrix.
    const IMG_FILTER_MATRIX matrix{3, s.divisor, s.bias, s.coefficients};
    return IMG_PageFilterMatrix(handle, &matrix, 0);
}
