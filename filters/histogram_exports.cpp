// histogram_exports.cpp: IMG_PageGetHistogramm and IMG_PageCountColors, the page checks and
// format queries in front of the scans.
#include <cstring>

#include "core/api_frame.h"
#include "core/pixel_format.h"
#include "core/rect.h"
#include "filters/histogram.h"

namespace {

// A page whose pixels can be scanned, or the status that refuses it.
IMG_RESULT ScannablePage(IMG_PAGE handle, PageArgument& arg) {
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    if (IMG_RESULT r = CheckPixelAccess(arg.page); r < 0) return r;
    if (!IsRasterFormat(arg.page->rec.format) || !arg.page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    return 0;
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageGetHistogramm(IMG_PAGE handle, const RECT* rect, uint32_t* red, uint32_t* green,
                                                    uint32_t* blue, uint32_t* luminance) {
    PageArgument arg;
    if (IMG_RESULT r = ScannablePage(handle, arg); r < 0 || arg.IsQuery()) return r;
    uint32_t* const out[4] = {red, green, blue, luminance};  // in the order of HistogramChannel
    if (!red && !green && !blue && !luminance) return IMG_E_INVALID_ARG;
    for (uint32_t* bins : out)
        if (bins && !ProbeWritable(bins, 256 * sizeof(uint32_t))) return IMG_E_INVALID_ARG;
    const FormatRecord& rec = arg.page->rec;
    uint32_t hist[4][256] = {};
    IMG_RESULT r = 0;
    RECT area;
    if (ClipToPage(rect, rec.Width(), rec.Height(), &area))
        r = GatherHistograms(rec, area, luminance != nullptr, hist, &arg.page->callback);
    // What was gathered is the caller's whatever the scan's outcome.
    for (uint32_t c = 0; c < 4; ++c)
        if (out[c]) std::memcpy(out[c], hist[c], sizeof hist[c]);
    return r;
}

extern "C" IMG_API IMG_RESULT IMG_PageCountColors(IMG_PAGE handle, const RECT* rect, uint32_t* count) {
    PageArgument arg;
    if (IMG_RESULT r = ScannablePage(handle, arg); r < 0 || arg.IsQuery()) return r;
    if (!count) return IMG_E_INVALID_ARG;
    const FormatRecord& rec = arg.page->rec;
    RECT area;
    const bool any = ClipToPage(rect, rec.Width(), rec.Height(), &area);
    if (!rect) {
        // The whole page: a failed scan leaves count as it was.
        uint32_t n = 0;
        if (!any) return *count = 0, 0;
        if (IMG_RESULT r = CountColours(rec, area, &n); r < 0) return r;
        *count = n;
        return 0;
    }
    // A rectangle: count is written in every case, 0 when the scan failed or nothing is left.
    *count = 0;
    if (!any) return 0;
    uint32_t n = 0;
    const IMG_RESULT r = CountColours(rec, area, &n);
    if (r >= 0) *count = n;
    return r;
}
