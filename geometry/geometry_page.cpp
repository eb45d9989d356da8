// geometry_page.cpp: routine selection and first checks, background pixels and the hand-over of
// new pixels for the geometry exports.
#include "geometry/geometry_page.h"

#include "core/api_frame.h"
#include "core/colour_arg.h"
#include "core/format_select.h"

// Prepares a page for operations that sample its pixels, and stores their result.
// CheckSamplingPage either answers a format query through SelectSamplingFormat or hands back a
// page that passed the same test, so a query and a real call agree. ResolveBackground then gives
// the fill pixel and a palette count, which reaches the page header only when TakeNewPixels stores
// it.
bool SelectSamplingFormat(uint32_t format, bool interpolating, uint32_t* needed) {
    const bool ok = format == IMG_PIXFMT_INDEXED8 ? !interpolating : format >= IMG_PIXFMT_GRAY8 && format <= IMG_PIXFMT_BGRA32;
    if (!ok && needed) *needed = interpolating ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_INDEXED8;
    return ok;
}

IMG_RESULT CheckSamplingPage(const void* handle, bool interpolating, CorePage** page) {
    *page = nullptr;
    PageArgument arg;
    if (IMG_RESULT r = ReadPageArgument(handle, arg); r < 0) return r;
    if (arg.IsQuery()) {
        return AnswerFormatQuery({arg}, [&](const uint32_t* formats, uint32_t* needed) {
            return SelectSamplingFormat(formats[0], interpolating, needed);
        });
    }
    if (IMG_RESULT r = CheckPixelAccess(arg.page); r < 0) return r;
    if (!SelectSamplingFormat(arg.page->rec.format, interpolating, nullptr) || !arg.page->rec.frameBuffer)
        return IMG_E_INVALID_PAGE_FORMAT;
    *page = arg.page;
    return 0;
}

IMG_RESULT ResolveBackground(FormatRecord* rec, uint32_t colour, uint32_t flags, bool fullRamp, Background* out) {
    const uint32_t format = rec->format;
    const bool gray = format == IMG_PIXFMT_GRAY8 || format == IMG_PIXFMT_GRAYALPHA16;
    const uint32_t count = gray && fullRamp ? 256 : rec->PaletteCount();
    const uint32_t room = format == IMG_PIXFMT_INDEXED1 ? 2 : 256;
    ResolvedColour c;
    if (IMG_RESULT r = ResolveColourArgument(format, colour, flags & 3, rec->palette, count, room, &c); r < 0) return r;
    const uint8_t alpha = (flags & kBackgroundUseAlpha) ? c.c[3] : 255;
    *out = Background{{0, 0, 0, 0}, gray ? rec->PaletteCount() : c.paletteCount};
    return WithRasterFormat(format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto f) -> IMG_RESULT {
        using F = decltype(f);
        if constexpr (F::hasPalette || F::isGray) {
            // Indexed and gray pixels take their single value from c.c[2], the slot that holds
            // blue for colour formats.
            out->pixel[0] = c.c[2];
        } else {
            // c.c runs red, green, blue while the format sets the byte places: red 0x11, green
            // 0x22, blue 0x33 become 33 22 11 in a blue-first layout.
            out->pixel[F::blue] = c.c[2];
            out->pixel[F::green] = c.c[1];
            out->pixel[F::red] = c.c[0];
        }
        if constexpr (F::hasAlpha) out->pixel[F::alpha] = alpha;
        return 0;
    });
}

void TakeNewPixels(CorePage* page, DFrameBuffer* fb, uint32_t paletteCount) {
    // The page owns fb from here on. fb must not be the page's current buffer, as that one is
    // destroyed before fb's size is read below.
    delete page->rec.frameBuffer;
    page->rec.frameBuffer = fb;
    page->rec.header.biWidth = int32_t(fb->GetWidth());
    page->rec.header.biHeight = int32_t(fb->GetHeight());
    page->rec.header.biClrUsed = paletteCount;
    page->rec.changeFlags |= IMG_CHANGE_REPLACED;
}
