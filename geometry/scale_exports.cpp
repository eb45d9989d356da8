// scale_exports.cpp: the scaling exports: a whole page to a new size (raster and vector pages),
// and a rectangle of one page into a rectangle of another, in integer or fractional coordinates.
#include <cmath>
#include <utility>

#include "core/api_frame.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "geometry/scale.h"
#include "vlmcore.h"

namespace {

bool ValidMethod(uint32_t method) { return method < kScaleMethods; }

// The format a query of IMG_PageScale names: the page scales into its own format.
struct SameFormatQuery {
    uint32_t method;
    bool operator()(const uint32_t* formats, uint32_t* needed) const {
        if (formats[0] == IMG_PIXFMT_VECTOR) return true;
        uint32_t needSource, needDestination;
        if (SelectScaler(formats[0], formats[0], method, &needSource, &needDestination)) return true;
        needed[0] = needDestination != formats[0] ? needDestination : needSource;
        return false;
    }
};

// The queries of the rectangle exports: [0] destination, [1] source.
struct PairQuery {
    uint32_t method;
    bool operator()(const uint32_t* formats, uint32_t* needed) const {
        return SelectScaler(formats[1], formats[0], method, &needed[1], &needed[0]) != nullptr;
    }
};

IMG_RESULT ScaleVector(CorePage* page, uint32_t width, uint32_t height) {
    const VectorPageOps* ops = page->rec.vectorOps;
    if (!ops) return IMG_E_UNAVAILABLE;
    if (!ops->SetVectorSize) return IMG_E_NO_HANDLER;
    return ops->SetVectorSize(&page->rec, width, height);
}

// A coordinate a rounding step outside the page is taken back in: by epsilon, which is far below
// anything a caller means, so only such steps move.
void Nudge(double& lo, double& hi, double epsilon, uint32_t size) {
    if (std::floor(lo) < 0) lo += epsilon;
    if (std::ceil(hi) > double(size)) hi -= epsilon;
}

bool Intersect(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

RECT Normalised(RECT r) {
    if (r.left > r.right) std::swap(r.left, r.right);
    if (r.top > r.bottom) std::swap(r.top, r.bottom);
    return r;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageScale(IMG_PAGE handle, uint32_t width, uint32_t height, uint32_t method) {
    if (!ValidMethod(method) || !width || !height) return IMG_E_INVALID_ARG;
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, SameFormatQuery{method});
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    FormatRecord& rec = page->rec;
    if (rec.Width() == width && rec.Height() == height) return 0;
    if (rec.format == IMG_PIXFMT_VECTOR) return ScaleVector(page, width, height);
    const PixelScaler scale = SelectScaler(rec.format, rec.format, method, nullptr, nullptr);
    if (!scale || !rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    // A size no rectangle can describe has no frame buffer either.
    if (width > uint32_t(INT32_MAX) || height > uint32_t(INT32_MAX)) return IMG_E_OUT_OF_MEMORY;
    FrameBufferGuard fb;
    // The scaler writes every pixel; 1-bit rows keep the bits past their last pixel, so those
    // start cleared.
    const NewPixels pixels = rec.Bpp() == 1 ? NewPixels::Cleared : NewPixels::Overwritten;
    if (IMG_RESULT r = CreateFrameBuffer(page, width, height, rec.Bpp(), 4, fb.out(), pixels); r < 0) return r;
    const RECT whole{0, 0, int32_t(width), int32_t(height)};
    if (IMG_RESULT r = scale(rec.frameBuffer, 0, 0, rec.Width(), rec.Height(), fb.get(), &whole, &page->callback,
                             nullptr);
        r < 0)
        return r;
    delete rec.frameBuffer;
    rec.frameBuffer = fb.release();
    rec.header.biWidth = int32_t(width);
    rec.header.biHeight = int32_t(height);
    rec.changeFlags |= IMG_CHANGE_REPLACED;
    return 0;
}

extern "C" IMG_API IMG_RESULT IMG_PageScaleFromF(IMG_PAGE destination, const RECT* destRect, IMG_PAGE source, double left,
                                                 double top, double right, double bottom, uint32_t method) {
    PageArgument args[2];
    if (IMG_RESULT r = ReadPageArgument(destination, args[0]); r < 0) return r;
    if (IMG_RESULT r = ReadPageArgument(source, args[1]); r < 0) return r;
    if (AnyQuery(args)) return ValidMethod(method) ? AnswerFormatQuery(args, PairQuery{method}) : IMG_E_INVALID_ARG;
    CorePage *dst = args[0].page, *src = args[1].page;
    if (IMG_RESULT r = CheckPixelAccess(src); r < 0) return r;
    if (IMG_RESULT r = CheckPixelAccess(dst); r < 0) return r;
    if (!ValidMethod(method)) return IMG_E_INVALID_ARG;
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom))
        return IMG_E_INVALID_ARG;
    const uint32_t sw = src->rec.Width(), sh = src->rec.Height(), dw = dst->rec.Width(), dh = dst->rec.Height();
    Nudge(left, right, (double(dw) + double(sw)) * 1e-15, sw);
    Nudge(top, bottom, (double(dh) + double(sh)) * 1e-15, sh);
    const double x0 = std::floor(left), x1 = std::ceil(right), y0 = std::floor(top), y1 = std::ceil(bottom);
    const RECT rect = Normalised(destRect ? *destRect : RECT{0, 0, int32_t(dw), int32_t(dh)});
    // Compared in f64 before any conversion, so that no huge coordinate wraps.
    if (!(right > left) || !(bottom > top) || x0 < 0 || y0 < 0 || x1 > double(sw) || y1 > double(sh))
        return IMG_E_INVALID_ARG;
    if (rect.left == rect.right || rect.top == rect.bottom || rect.left < 0 || rect.top < 0 ||
        uint32_t(rect.right) > dw || uint32_t(rect.bottom) > dh)
        return IMG_E_INVALID_ARG;
    const RECT extent{int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
    if (src == dst && Intersect(extent, rect)) return IMG_E_INVALID_ARG;
    const PixelScaler scale = SelectScaler(src->rec.format, dst->rec.format, method, nullptr, nullptr);
    if (!scale || !src->rec.frameBuffer || !dst->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    const RGBQUAD* palette = kPixelFormats[src->rec.format].indexed ? src->rec.palette : nullptr;
    const IMG_RESULT r = scale(src->rec.frameBuffer, left, top, right, bottom, dst->rec.frameBuffer, &rect,
                               &dst->callback, palette);
    if (r >= 0) dst->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}

extern "C" IMG_API IMG_RESULT IMG_PageScaleFrom(IMG_PAGE destination, const RECT* destRect, IMG_PAGE source,
                                                const RECT* sourceRect, uint32_t method) {
    // The source's size is only known once it is checked to be a page; a query needs none.
    double l = 0, t = 0, r = 0, b = 0;
    if (sourceRect) {
        l = sourceRect->left, t = sourceRect->top, r = sourceRect->right, b = sourceRect->bottom;
    } else if (CorePage* src = CheckPage(source)) {
        r = src->rec.Width(), b = src->rec.Height();
    } else {
        r = b = 1;
    }
    return IMG_PageScaleFromF(destination, destRect, source, l, t, r, b, method);
}
