// colour_split.cpp: IMG_PageSplit3, a page split into three new gray pages holding the planes
// of a colour model: colour pixels converted row by row, palette pages through their converted
// entries, gray pages by the fixed gray planes.
#include <optional>

#include "core/api_frame.h"
#include "core/image.h"
#include "core/pixel_format.h"
#include "core/row_walker.h"
#include "filters/colour_planes.h"

namespace {

// A new free page with the source's description (name, parameters, resolution), as a copy
// gets it, made an 8-bit gray page of the source's size.
IMG_RESULT MakePlanePage(const CorePage* source, CorePage** out) {
    PageGuard page(NewPage());
    if (!page) return IMG_E_OUT_OF_MEMORY;
    DCallback fresh;
    if (IMG_RESULT r = CopyPageInto(page.get(), source, &fresh, false); r < 0) return r;
    FormatRecord& rec = page->rec;
    rec.format = IMG_PIXFMT_GRAY8;
    rec.header.biBitCount = 8;
    rec.header.biClrUsed = 256;
    MakeGrayRamp(rec.palette);
    // The split writes every pixel.
    if (IMG_RESULT r = CreateFrameBuffer(page.get(), source->rec.Width(), source->rec.Height(), 8, 4, &rec.frameBuffer,
                                         NewPixels::Overwritten);
        r < 0)
        return r;
    rec.changeFlags = IMG_CHANGE_REPLACED;
    page->callback.SetExtCallBack(source->callback.m_func, source->callback.m_user);
    *out = page.release();
    return 0;
}

// Rows of the source with the three plane rows locked for writing; a plane nobody asked for is
// written into a scratch row.
template <class Body>
IMG_RESULT ForEachPlaneRow(CorePage* source, CorePage* const planes[3], Body&& body) {
    DFrameBuffer* fb = source->rec.frameBuffer;
    const uint32_t width = fb->GetWidth();
    TempBuffer scratch(width);
    if (!scratch) return IMG_E_OUT_OF_MEMORY;
    return WalkRows(fb, nullptr, {.lockFlags = DLOCK_READ, .progress = &source->callback},
                    [&](const uint8_t* row, uint32_t y) -> IMG_RESULT {
                        uint8_t* out[3];
                        std::optional<RowLock> locks[3];
                        IMG_RESULT status = 0;
                        for (int k = 0; k < 3; ++k) {
                            out[k] = scratch.get();
                            if (!planes[k] || status < 0) continue;
                            locks[k].emplace(planes[k]->rec.frameBuffer, y, DLOCK_WRITE);
                            if (!locks[k]->get()) status = locks[k]->status();
                            out[k] = locks[k]->get();
                        }
                        if (status >= 0) body(row, width, out);
                        for (std::optional<RowLock>& lock : locks) {
                            if (!lock) continue;
                            const IMG_RESULT u = lock->Unlock();
                            if (status >= 0 && u < 0) status = u;
                        }
                        return status;
                    });
}

IMG_RESULT SplitPixels(CorePage* source, CorePage* const planes[3], uint32_t model) {
    const FormatRecord& rec = source->rec;
    const uint32_t format = rec.format;
    if (format == IMG_PIXFMT_BGR24 || format == IMG_PIXFMT_BGRA32) {
        const uint32_t stride = BytesPerPixel(format);
        return ForEachPlaneRow(source, planes, [&](const uint8_t* row, uint32_t width, uint8_t* const out[3]) {
            SplitPlanesRow(model, row, stride, width, out[0], out[1], out[2]);
        });
    }
    // Palette and gray pages: the planes of each of the 256 entries or levels, made once.
    uint8_t table[256][3];
    const bool gray = format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16;
    for (uint32_t i = 0; i < 256; ++i) {
        if (gray) {
            GrayPlanes(model, uint8_t(i), table[i]);
        } else {
            const RGBQUAD& e = rec.palette[i];
            ColourPlanes(model, e.rgbBlue, e.rgbGreen, e.rgbRed, table[i]);
        }
    }
    if (format == IMG_PIXFMT_INDEXED1) {
        return ForEachPlaneRow(source, planes, [&](const uint8_t* row, uint32_t width, uint8_t* const out[3]) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* t = table[(row[x >> 3] >> (7 - (x & 7))) & 1];
                out[0][x] = t[0], out[1][x] = t[1], out[2][x] = t[2];
            }
        });
    }
    const uint32_t stride = BytesPerPixel(format);
    return ForEachPlaneRow(source, planes, [&](const uint8_t* row, uint32_t width, uint8_t* const out[3]) {
        for (uint32_t x = 0; x < width; ++x, row += stride) {
            const uint8_t* t = table[*row];
            out[0][x] = t[0], out[1][x] = t[1], out[2][x] = t[2];
        }
    });
}

}  // namespace

extern "C" IMG_API IMG_RESULT IMG_PageSplit3(IMG_PAGE handle, IMG_PAGE* plane1, IMG_PAGE* plane2, IMG_PAGE* plane3,
                                             uint32_t mode) {
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) return AnswerFormatQuery({arg}, kAcceptRaster);
    CorePage* source = arg.page;
    if (IMG_RESULT r = CheckPixelAccess(source); r < 0) return r;
    const PixelFormatInfo* info = RasterFormatInfo(source->rec.format);
    DFrameBuffer* fb = source->rec.frameBuffer;
    if (!info || !fb || fb->GetBPP() != info->bpp) return IMG_E_INVALID_PAGE_FORMAT;
    IMG_PAGE* outputs[3] = {plane1, plane2, plane3};
    for (IMG_PAGE* out : outputs)
        if (out) *out = nullptr;
    // Both are settled before any page is made.
    if (!plane1 && !plane2 && !plane3) return IMG_E_INVALID_ARG;
    if (mode > kLastPlaneModel) return IMG_E_INVALID_ARG;
    // Until the split has succeeded the new pages are the guards' and go with them.
    PageGuard made[3];
    CorePage* planes[3] = {};
    for (int k = 0; k < 3; ++k) {
        if (!outputs[k]) continue;
        if (IMG_RESULT r = MakePlanePage(source, made[k].out()); r < 0) return r;
        planes[k] = made[k].get();
    }
    if (IMG_RESULT r = SplitPixels(source, planes, mode); r < 0) return r;
    for (int k = 0; k < 3; ++k)
        if (outputs[k]) *outputs[k] = AsHandle(made[k].release());
    return 0;
}
