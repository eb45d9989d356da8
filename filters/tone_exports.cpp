// tone_exports.cpp: the tone-curve exports: page checks and format queries, the tables each one
// builds, and ApplyChannelTables (or the hue, lightness and saturation routine) on the page.
#include <cmath>

#include "core/api_frame.h"
#include "core/rect.h"
#include "filters/channel_tables.h"
#include "filters/histogram.h"
#include "filters/hls.h"
#include "core/tone_tables.h"

namespace {

// Hue, lightness and saturation work on colours: gray pages are pointed at 24 bits, gray+alpha and
// anything else at 32.
struct AcceptHls {
    bool operator()(const uint32_t* formats, uint32_t* needed) const {
        const uint32_t f = formats[0];
        if (f == IMG_PIXFMT_INDEXED1 || f == IMG_PIXFMT_INDEXED8 || f == IMG_PIXFMT_BGR24 || f == IMG_PIXFMT_BGRA32)
            return true;
        needed[0] = f == IMG_PIXFMT_GRAY8 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
        return false;
    }
};

// The checks every export of the family makes, in order; then work(page) on an accepted page.
// Whatever may have changed the pixels or the palette marks the page changed.
template <class Selector, class Work>
IMG_RESULT RunToneExport(IMG_PAGE handle, const Selector& accept, Work&& work) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, accept);
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    const uint32_t format = page->rec.format;
    uint32_t needed = format;
    if (!accept(&format, &needed)) return IMG_E_INVALID_PAGE_FORMAT;
    const bool indexed = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8;
    if (!indexed && !page->rec.frameBuffer) return IMG_E_INVALID_PAGE_FORMAT;
    const IMG_RESULT r = work(page);
    if (r >= 0 || r == IMG_E_CANCELLED) page->rec.changeFlags |= IMG_CHANGE_PIXELS;
    return r;
}

bool IsGrayPixels(uint32_t format) { return format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16; }

// Brightness, contrast and gamma of each channel (red, green, blue), through one correction
// table per channel. A NaN passes every limit of the table and is refused instead.
IMG_RESULT Correct(IMG_PAGE handle, const double (&brightness)[3], const double (&contrast)[3],
                   const double (&gamma)[3], const RECT* rect) {
    return RunToneExport(handle, kAcceptRaster, [&](CorePage* page) -> IMG_RESULT {
        for (int c = 0; c < 3; ++c)
            if (std::isnan(brightness[c]) || std::isnan(contrast[c]) || std::isnan(gamma[c])) return IMG_E_INVALID_ARG;
        uint8_t tables[3][256];  // red, green, blue
        const bool gray = IsGrayPixels(page->rec.format);
        for (int c = gray ? 2 : 0; c < 3; ++c) BuildCorrectionTable(brightness[c], contrast[c], gamma[c], tables[c]);
        if (gray) return ApplyChannelTables(&page->rec, rect, tables[2], tables[2], tables[2], &page->callback);
        return ApplyChannelTables(&page->rec, rect, tables[2], tables[1], tables[0], &page->callback);
    });
}

// A table handed in by the caller: 256 readable bytes (a shorter one that ends where memory does
// is refused rather than read past).
bool ReadableTable(const uint8_t* table) { return !table || ProbeReadable(table, 256); }

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageBrightness(IMG_PAGE page, double red, double green, double blue, const RECT* rect) {
    return Correct(page, {red, green, blue}, {1, 1, 1}, {1, 1, 1}, rect);
}

extern "C" IMG_API IMG_RESULT IMG_PageContrast(IMG_PAGE page, double red, double green, double blue, const RECT* rect) {
    return Correct(page, {0, 0, 0}, {red, green, blue}, {1, 1, 1}, rect);
}

extern "C" IMG_API IMG_RESULT IMG_PageGammaCorrection(IMG_PAGE page, double red, double green, double blue,
                                                      const RECT* rect) {
    return Correct(page, {0, 0, 0}, {1, 1, 1}, {red, green, blue}, rect);
}

extern "C" IMG_API IMG_RESULT IMG_PageCorrection(IMG_PAGE page, double brightnessRed, double brightnessGreen,
                                                 double brightnessBlue, double contrastRed, double contrastGreen,
                                                 double contrastBlue, double gammaRed, double gammaGreen,
                                                 double gammaBlue, const RECT* rect) {
    return Correct(page, {brightnessRed, brightnessGreen, brightnessBlue}, {contrastRed, contrastGreen, contrastBlue},
                   {gammaRed, gammaGreen, gammaBlue}, rect);
}

extern "C" IMG_API IMG_RESULT IMG_PageFilterTable(IMG_PAGE handle, const RECT* rect, const uint8_t* table0,
                                                  const uint8_t* table1, const uint8_t* table2) {
    return RunToneExport(handle, kAcceptRaster, [&](CorePage* page) -> IMG_RESULT {
        if (!ReadableTable(table0) || !ReadableTable(table1) || !ReadableTable(table2)) return IMG_E_INVALID_ARG;
        if (!CoversWholePalettePage(page->rec, rect) && page->rec.format <= IMG_PIXFMT_INDEXED8)
            return IMG_E_INVALID_PAGE_FORMAT;
        // Nothing to do: no table at all, or none for the one byte a gray page has.
        if ((!table0 && !table1 && !table2) || (IsGrayPixels(page->rec.format) && !table0)) return 0;
        return ApplyChannelTables(&page->rec, rect, table0, table1, table2, &page->callback);
    });
}

extern "C" IMG_API IMG_RESULT IMG_PageColorBalance(IMG_PAGE handle, const RECT* rect, int32_t red, int32_t green,
                                                   int32_t blue) {
    return RunToneExport(handle, kAcceptRaster, [&](CorePage* page) -> IMG_RESULT {
        FormatRecord& rec = page->rec;
        const bool indexed = rec.format <= IMG_PIXFMT_INDEXED8;
        if (indexed && !CoversWholePalettePage(rec, rect)) return IMG_E_INVALID_PAGE_FORMAT;
        if (indexed && red == 0 && green == 0 && blue == 0) return 0;
        uint8_t r[256], g[256], b[256];
        BuildShiftTable(blue, b);
        if (IsGrayPixels(rec.format)) return ApplyChannelTables(&rec, rect, b, b, b, &page->callback);
        BuildShiftTable(green, g);
        BuildShiftTable(red, r);
        return ApplyChannelTables(&rec, rect, b, g, r, &page->callback);
    });
}

extern "C" IMG_API IMG_RESULT IMG_PageAutoContrast(IMG_PAGE handle, const RECT* rect) {
    return RunToneExport(handle, kAcceptRaster, [&](CorePage* page) -> IMG_RESULT {
        FormatRecord& rec = page->rec;
        if (rec.format <= IMG_PIXFMT_INDEXED8 && !CoversWholePalettePage(rec, rect)) return IMG_E_INVALID_PAGE_FORMAT;
        // Two steps under the page's callback: the histograms, then the tables.
        DCallbackCascade cascade(DCallbackCascade2DCallback, int64_t(intptr_t(&page->callback)));
        DCallback step(DCallbackCascade::Callback, cascade.UserValue());
        cascade.InitInternalCallBack(2, 10000);
        struct Finish {
            DCallbackCascade& c;
            ~Finish() { c.FinishInternalCallBack(); }
        } finish{cascade};
        uint32_t hist[4][256] = {};
        RECT area;
        if (rec.frameBuffer && ClipToPage(rect, rec.Width(), rec.Height(), &area)) {
            (void)cascade.CheckInternalCallBack(0);  // a stop request reaches the scan's own ticks
            if (IMG_RESULT r = GatherHistograms(rec, area, false, hist, &step); r < 0) return r;
        }
        uint32_t lo[3], hi[3];  // red, green, blue
        bool allFromZero = true, someToTop = false;
        for (uint32_t c = 0; c < 3; ++c) {
            lo[c] = hi[c] = 0;
            int32_t first = -1, last = -1;
            for (int32_t v = 0; v < 256; ++v)
                if (hist[c][v]) {
                    if (first < 0) first = v;
                    last = v;
                }
            if (first >= 0) lo[c] = uint32_t(first), hi[c] = uint32_t(last);
            allFromZero = allFromZero && lo[c] == 0;
            someToTop = someToTop || hi[c] == 255;
        }
        if (allFromZero && someToTop) return 0;
        uint8_t tables[3][256];
        for (uint32_t c = 0; c < 3; ++c) BuildStretchTable(lo[c], hi[c], tables[c]);
        (void)cascade.CheckInternalCallBack(1);
        return ApplyChannelTables(&rec, rect, tables[kHistBlue], tables[kHistGreen], tables[kHistRed], &step);
    });
}

extern "C" IMG_API IMG_RESULT IMG_PageAdjustHLS(IMG_PAGE handle, const RECT* rect, double hue, double lightness,
                                                double saturation) {
    return RunToneExport(handle, AcceptHls{}, [&](CorePage* page) -> IMG_RESULT {
        // The adjustment works on single-precision values; one that does not fit one is refused.
        double a = double(float(hue));
        const double b = double(float(lightness)), c = double(float(saturation));
        if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return IMG_E_INVALID_ARG;
        // Each channel's hue comes back into range by one turn at most, which covers shifts up to
        // 240 degrees either way; a larger one is the same turn reduced into -180..180.
        if (a > 240.0 || a < -240.0) a = std::remainder(a, 360.0);
        return AdjustHlsRecord(&page->rec, rect, a, b, c, &page->callback);
    });
}
