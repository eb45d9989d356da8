// convert_exports.cpp: the exports of conversion and colour reduction: whole-page conversion
// (raster and vector sources), gray conversion in place, the gray test, reduction to a
// palette and palette compaction.
#include <cstring>

#include "convert/format_converter.h"
#include "core/api_frame.h"
#include "core/colour_distance.h"
#include "core/frame_storage.h"
#include "core/format_select.h"
#include "core/guards.h"
#include "core/pixel_format.h"
#include "core/rect.h"
#include "core/row_walker.h"
#include "vlmcore.h"

namespace {

constexpr uint32_t kCascadeRange = 10000;

// Ends a started cascade on every way out.
class CascadeScope {
public:
    CascadeScope(DCallbackCascade& cascade, uint32_t steps) : m_cascade(cascade) {
        m_cascade.InitInternalCallBack(steps, kCascadeRange);
    }
    ~CascadeScope() { m_cascade.FinishInternalCallBack(); }
    CascadeScope(const CascadeScope&) = delete;
    CascadeScope& operator=(const CascadeScope&) = delete;

private:
    // Held by reference, so the cascade must outlive the scope: both users declare the PageCascade
    // first, and locals are destroyed in reverse order.
    DCallbackCascade& m_cascade;
};

// A cascade that forwards into the page's own DCallback, and the callback its steps report to.
struct PageCascade {
    // Must stay declared before step: members are built in declaration order, and step's
    // initialiser asks the cascade for its UserValue().
    DCallbackCascade cascade;
    DCallback step;
    // Only the address of the page's callback is stored, as an integer, so the page has to outlive
    // this object.
    explicit PageCascade(CorePage* page)
        : cascade(DCallbackCascade2DCallback, int64_t(intptr_t(&page->callback))),
          step(DCallbackCascade::Callback, cascade.UserValue()) {}
};

// Describes a raster of the page's size in the target format, with no frame buffer and a zeroed
// palette for the caller or the analysis to fill. target indexes kPixelFormats unchecked, so it
// must already be a known format.
FormatRecord DestinationRecord(const CorePage* page, uint32_t target, uint32_t paletteCount) {
    FormatRecord dst{};
    dst.format = target;
    dst.decodeIndex = -1;
    dst.header.biSize = sizeof(BITMAPINFOHEADER);
    dst.header.biWidth = page->rec.header.biWidth;
    dst.header.biHeight = page->rec.header.biHeight;
    dst.header.biPlanes = 1;
    dst.header.biBitCount = uint16_t(kPixelFormats[target].bpp);
    dst.header.biClrUsed = paletteCount;
    return dst;
}

// Gives 2 for format 1, 256 for the others up to 4 and 0 above that; TakeConversion also reads a
// non-zero answer as the sign that there are palette entries to copy.
uint32_t NominalPaletteCount(uint32_t target) { return target == 1 ? 2 : target <= 4 ? 256 : 0; }

// The row pass: a new frame buffer under the page's storage rules, filled by the analysed
// converter. Its ticks report but cannot cancel. The converter writes every row's bytes, so the
// new pixels are not cleared first; a failed pass drops the buffer unread.
IMG_RESULT RunRows(CorePage* page, FormatConverter& converter, const FormatRecord& dst, DCallback* progress,
                   FrameBufferGuard& out) {
    const uint32_t width = dst.Width(), height = dst.Height();
    if (IMG_RESULT r = CreateFrameBuffer(page, width, height, dst.Bpp(), 4, out.out(), NewPixels::Overwritten); r < 0)
        return r;
    // ConvertRow is not told the walk's row number and counts rows itself, so the walk has to
    // visit every row once, from row 0 up, or pixels would land in the wrong rows.
    return WalkRows(out.get(), nullptr, {.lockFlags = DLOCK_WRITE, .progress = progress},
                    [&](uint8_t* row, uint32_t) { return converter.ConvertRow(row); });
}

// The page takes the converted pixels and the destination's description.
void TakeConversion(CorePage* page, const FormatRecord& dst, DFrameBuffer* fb) {
    FormatRecord& rec = page->rec;
    // For a raster page the old buffer is the converter's source, so this may run only after the
    // last row is converted.
    delete rec.frameBuffer;
    rec.frameBuffer = fb;
    rec.format = dst.format;
    rec.header.biBitCount = dst.header.biBitCount;
    const uint32_t count = dst.PaletteCount() < 256 ? dst.PaletteCount() : 256;
    rec.header.biClrUsed = count;
    if (NominalPaletteCount(dst.format)) std::memcpy(rec.palette, dst.palette, sizeof(RGBQUAD) * count);
    rec.changeFlags |= IMG_CHANGE_REPLACED;
}

// Analysis and rows of a set-up converter. With a cascade the analysis reports as the steps
// from firstStep on and the rows as rowStep; without one everything reports to the page.
IMG_RESULT AnalyseAndConvert(CorePage* page, FormatConverter& converter, FormatRecord& dst, PageCascade* steps,
                             uint32_t firstStep, uint32_t rowStep, FrameBufferGuard& out) {
    DCallback* progress = steps ? &steps->step : &page->callback;
    if (steps) steps->cascade.CheckInternalCallBack(firstStep);
    // Analyse switches to firstStep + 1 itself, between its scan of a colour source and the
    // quantiser's reduction. A three-pass raster conversion thus runs scan 0, reduction 1, rows 2;
    // with two passes the reduction has no step of its own, so analysis is 0 and rows are 1.
    if (IMG_RESULT r = converter.Analyse(progress, steps ? &steps->cascade : nullptr, firstStep + 1); r < 0) return r;
    if (steps) steps->cascade.CheckInternalCallBack(rowStep);
    return RunRows(page, converter, dst, progress, out);
}

// Setup's success code says how many passes the case takes, which sizes the cascade. The page is
// changed only by TakeConversion at the end, so an error on the way leaves its pixels, format and
// palette as they were.
IMG_RESULT ConvertRaster(CorePage* page, FormatRecord& dst, uint32_t paletteMode, uint32_t dither) {
    FormatConverter converter;
    IMG_RESULT r = converter.Setup(&page->rec, &dst, nullptr, paletteMode, dither);
    if (r < 0) return r;
    FrameBufferGuard fb;
    if (r == IMG_S_CONVERT_2PASS || r == IMG_S_CONVERT_3PASS) {
        const uint32_t passes = r == IMG_S_CONVERT_2PASS ? 2 : 3;
        PageCascade steps(page);
        CascadeScope scope(steps.cascade, passes);
        r = AnalyseAndConvert(page, converter, dst, &steps, 0, passes - 1, fb);
    } else {
        // In one-pass cases Analyse reads no source rows, so the row pass alone reports, straight
        // to the page's callback.
        r = AnalyseAndConvert(page, converter, dst, nullptr, 0, 0, fb);
    }
    if (r < 0) return r;
    TakeConversion(page, dst, fb.release());
    return 0;
}

void ReleaseVectorData(CorePage* page) {
    FormatRecord& rec = page->rec;
    // The release hook runs while the operations and data are still in the record; clearing both
    // afterwards keeps a later call from releasing them twice.
    if (rec.vectorOps && rec.vectorOps->ReleaseVector) rec.vectorOps->ReleaseVector(&rec);
    rec.vectorOps = nullptr;
    std::memset(rec.vectorData, 0, sizeof rec.vectorData);
}

// A vector page is rendered into a raster of the target (or 24-bit, for indexed targets,
// which are then reduced from it).
IMG_RESULT ConvertVector(CorePage* page, FormatRecord& dst) {
    const uint32_t target = dst.format;
    const uint32_t middle = target >= IMG_PIXFMT_GRAY8 ? target : IMG_PIXFMT_BGR24;
    const VectorPageOps* ops = page->rec.vectorOps;
    FormatRecord raster = DestinationRecord(page, middle, kPixelFormats[middle].gray ? 256 : 0);
    if (kPixelFormats[middle].gray) MakeGrayRamp(raster.palette);
    raster.bgColour = page->rec.bgColour;
    FrameBufferGuard rasterFb;
    if (IMG_RESULT r = CreateFrameBuffer(page, raster.Width(), raster.Height(), raster.Bpp(), 4, rasterFb.out()); r < 0)
        return r;
    // A borrowed pointer: rasterFb still owns the buffer and frees it if a later step fails.
    raster.frameBuffer = rasterFb.get();
    // render is null when the page has no operations or its table lacks the routine needed, which
    // is answered with IMG_E_UNAVAILABLE before the page's record is changed. GRAY8 and BGR24 have
    // no alpha byte, hence the opaque renderer.
    auto render = !ops ? nullptr
                  : (middle == IMG_PIXFMT_GRAY8 || middle == IMG_PIXFMT_BGR24) ? ops->RenderOpaque
                                                                               : ops->RenderWithAlpha;

    if (target >= IMG_PIXFMT_GRAY8) {
        if (!render) return IMG_E_UNAVAILABLE;
        if (IMG_RESULT r = render(&page->rec, &raster, page->rec.bgColour, &page->callback); r < 0) return r;
        ReleaseVectorData(page);
        FormatRecord& rec = page->rec;
        delete rec.frameBuffer;
        rec.frameBuffer = rasterFb.release();
        rec.format = middle;
        rec.header.biBitCount = raster.header.biBitCount;
        rec.header.biClrUsed = raster.PaletteCount();
        if (kPixelFormats[middle].gray) MakeGrayRamp(rec.palette);
        rec.changeFlags |= IMG_CHANGE_REPLACED;
        return 0;
    }

    FormatConverter converter;
    // The converter keeps pointers to raster and dst, and Setup refuses a source without a frame
    // buffer, so the raster's buffer must exist by now; its pixels are not read until Analyse.
    IMG_RESULT r = converter.Setup(&raster, &dst, nullptr, VLM_PALETTE_BUILT, VLM_DITHER_DIFFUSE);
    if (r < 0) return r;
    PageCascade steps(page);
    // Four steps: rendering is 0, the colour scan 1, the quantiser's reduction 2 and the rows 3.
    CascadeScope scope(steps.cascade, 4);
    steps.cascade.CheckInternalCallBack(0);
    if (!render) return IMG_E_UNAVAILABLE;
    if (r = render(&page->rec, &raster, page->rec.bgColour, &steps.step); r < 0) return r;
    FrameBufferGuard fb;
    if (r = AnalyseAndConvert(page, converter, dst, &steps, 1, 3, fb); r < 0) return r;
    // Released before TakeConversion changes the format, so the release hook still sees a vector
    // record.
    ReleaseVectorData(page);
    TakeConversion(page, dst, fb.release());
    return 0;
}

IMG_RESULT ConvertPageTo(CorePage* page, FormatRecord& dst, uint32_t paletteMode, uint32_t dither) {
    if (page->rec.format == IMG_PIXFMT_VECTOR) return ConvertVector(page, dst);
    return ConvertRaster(page, dst, paletteMode, dither);
}

bool IsGrayEntry(const RGBQUAD& e) { return e.rgbBlue == e.rgbGreen && e.rgbGreen == e.rgbRed; }

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageConvertToFormat(IMG_PAGE handle, uint32_t format) {
    CorePage* page = CheckPage(handle);
    if (!page || !IsRasterFormat(format)) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (format == page->rec.format) return 0;
    FormatRecord dst = DestinationRecord(page, format, NominalPaletteCount(format));
    return ConvertPageTo(page, dst, VLM_PALETTE_BUILT, VLM_DITHER_DIFFUSE);
}

// The result depends on the format: an indexed page becomes GRAY8 as a whole, whatever rect says,
// a gray page is left as it is, and a colour page keeps its format while the pixels inside rect
// get equal B, G and R.
extern "C" IMG_API IMG_RESULT IMG_PageToGrayscale(IMG_PAGE handle, const RECT* rect) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    return WithRasterFormat(page->rec.format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            return IMG_PageConvertToFormat(handle, IMG_PIXFMT_GRAY8);
        } else if constexpr (F::isGray) {
            return 0;
        } else {
            RECT rc;
            // A rectangle wholly outside the page counts as success, with nothing changed and no
            // flag set.
            if (!ClipToPage(rect, page->rec.Width(), page->rec.Height(), &rc)) return 0;
            const size_t left = size_t(rc.left) * F::bytes;
            const uint32_t span = uint32_t(rc.right - rc.left);
            IMG_RESULT r = WalkRows(page->rec.frameBuffer, &rc,
                                    {.lockFlags = DLOCK_READWRITE, .progress = &page->callback}, [&](uint8_t* row, uint32_t) {
                                        uint8_t* p = row + left;
                                        // Luminance takes all three channels before the
                                        // assignments overwrite them; a fourth byte, where the
                                        // format has one, keeps its alpha.
                                        for (uint32_t x = 0; x < span; ++x, p += F::bytes)
                                            p[0] = p[1] = p[2] = Luminance(p[2], p[1], p[0]);
                                    });
            if (r < 0) return r;
            page->rec.changeFlags |= IMG_CHANGE_PIXELS;
            return 0;
        }
    });
}

extern "C" IMG_API IMG_RESULT IMG_PageIsGrayscale(IMG_PAGE handle, uint32_t* isGray) {
    if (isGray) *isGray = 0;
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    const FormatRecord& rec = page->rec;
    // Vector pages are not gray.
    IMG_RESULT status = 0;
    const uint32_t result = WithRasterFormat(rec.format, 0u, [&](auto format) -> uint32_t {
        using F = decltype(format);
        if constexpr (F::isGray) {
            return 1;
        } else if constexpr (F::hasPalette) {
            // Entries are judged whether or not pixels use them. n starts at the format's own
            // palette size and can only grow, so one coloured entry past a short declared palette
            // still makes an 8-bit page not gray.
            uint32_t n = PaletteSizeOf(rec.format);
            if (rec.PaletteCount() > n) n = rec.PaletteCount() < 256 ? rec.PaletteCount() : 256;
            for (uint32_t i = 0; i < n; ++i)
                if (!IsGrayEntry(rec.palette[i])) return 0;
            return 1;
        } else {
            const uint32_t width = rec.Width();
            // The walk ends (kWalkEnded) at the first pixel that is not gray.
            status = WalkRows(rec.frameBuffer, nullptr, {.lockFlags = DLOCK_READ}, [&](const uint8_t* p, uint32_t) {
                for (uint32_t x = 0; x < width; ++x, p += F::bytes)
                    if (p[0] != p[1] || p[1] != p[2]) return false;
                return true;
            });
            // 0 means the walk reached its end, a positive status that a coloured pixel stopped
            // it, and a negative one that it failed. The early stop is an answer, so the caller
            // gets 0 for it; a failure is passed on with gray at 0.
            const bool gray = status == 0;
            if (status > 0) status = 0;
            return gray ? 1 : 0;
        }
    });
    if (isGray) *isGray = result;
    return status;
}

extern "C" IMG_API IMG_RESULT IMG_PageReduceColors(IMG_PAGE handle, uint32_t colors, const RGBQUAD* palette,
                                                   uint32_t dither) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, AcceptFormats{1, 6, IMG_PIXFMT_BGR24});
    CorePage* page = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    if (!IsRasterFormat(page->rec.format)) return IMG_E_INVALID_PAGE_FORMAT;
    if (colors < 2) return IMG_E_INVALID_ARG;
    if (colors > 256) colors = 256;
    // Only exactly two colours select the 1-bit format; 16 gives 8-bit pixels and a palette of at
    // most 16 entries.
    const uint32_t target = colors == 2 ? IMG_PIXFMT_INDEXED1 : IMG_PIXFMT_INDEXED8;
    FormatRecord dst = DestinationRecord(page, target, colors);
    // The caller's palette must hold colors entries, counted after the clamp: 256 are read when
    // 1000 are asked for.
    if (palette) std::memcpy(dst.palette, palette, sizeof(RGBQUAD) * colors);
    return ConvertRaster(page, dst, palette ? VLM_PALETTE_GIVEN : VLM_PALETTE_BUILT, dither);
}

extern "C" IMG_API IMG_RESULT IMG_PageOptimizePalette(IMG_PAGE handle) {
    CorePage* page = CheckPage(handle);
    if (!page) return IMG_E_INVALID_ARG;
    if (IMG_RESULT r = CheckPixelAccess(page); r < 0) return r;
    FormatRecord& rec = page->rec;
    if (rec.format != IMG_PIXFMT_INDEXED8) return IMG_E_INVALID_PAGE_FORMAT;
    const uint32_t width = rec.Width(), height = rec.Height();

    bool used[256] = {};
    if (IMG_RESULT r = WalkRows(rec.frameBuffer, nullptr, {.lockFlags = DLOCK_READ},
                                [&](const uint8_t* p, uint32_t) {
                                    for (uint32_t x = 0; x < width; ++x) used[p[x]] = true;
                                });
        r < 0)
        return r;

    RGBQUAD entries[256];
    // Indices not in use keep 0, which no pixel looks up. With 0, 2 and 5 in use and 5 the same
    // colour as 0, the map gives 0, 1 and 0, count ends at 2, and identity turns false at index 2,
    // so the pixels must be rewritten.
    uint8_t map[256] = {};
    uint32_t count = 0;
    bool identity = true;
    for (uint32_t i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        const RGBQUAD& e = rec.palette[i];
        uint32_t k = 0;
        // The reserved byte is not compared, so entries differing in that alone merge, and the
        // first one's is kept.
        while (k < count && !(entries[k].rgbBlue == e.rgbBlue && entries[k].rgbGreen == e.rgbGreen &&
                              entries[k].rgbRed == e.rgbRed))
            ++k;
        if (k == count) entries[count++] = e;
        map[i] = uint8_t(k);
        identity = identity && k == i;
    }
    // 256 distinct colours can come only from 256 used indices each keeping its place, so neither
    // pixels nor palette need changing.
    if (count == 256) {
        rec.header.biClrUsed = 256;
        return 0;
    }

    // The rewritten pixels go into a new frame buffer, so that a failing lock leaves the page
    // (pixels and palette together) as it was.
    if (!identity) {
        FrameBufferGuard fb;
        // Every pixel is written from the old buffer's before the new one is read.
        if (IMG_RESULT r = CreateFrameBuffer(page, width, height, 8, 4, fb.out(), NewPixels::Overwritten); r < 0)
            return r;
        if (IMG_RESULT r = WalkRowPairs(fb.get(), nullptr, rec.frameBuffer, 0, {.lockFlags = DLOCK_WRITE},
                                        [&](uint8_t* d, const uint8_t* s, uint32_t) {
                                            for (uint32_t x = 0; x < width; ++x) d[x] = map[s[x]];
                                        });
            r < 0)
            return r;
        delete rec.frameBuffer;
        rec.frameBuffer = fb.release();
        rec.changeFlags |= IMG_CHANGE_REPLACED;
    }
    std::memcpy(rec.palette, entries, sizeof(RGBQUAD) * count);
    std::memset(rec.palette + count, 0, sizeof(RGBQUAD) * (256 - count));
    rec.header.biClrUsed = count;
    return 0;
}
