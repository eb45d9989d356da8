// replace_colour.cpp: the colour replacement: both colours resolved into the page's own pixel
// values first (nothing is touched when either cannot be), then one pass over the rows of the
// rectangle comparing whole pixels, or colour bytes alone where alpha is kept.
#include "filters/replace_colour.h"

#include <cstring>

#include "core/colour_arg.h"
#include "core/format_select.h"
#include "core/rect.h"
#include "core/row_walker.h"

namespace {

// The pixel bytes a resolved colour gives in format F.
template <class F>
void PixelBytes(const ResolvedColour& c, uint8_t (&out)[4]) {
    std::memset(out, 0, sizeof out);
    if constexpr (F::hasPalette || F::isGray) {
        out[0] = c.c[0];
    } else {
        out[F::blue] = c.c[2];
        out[F::green] = c.c[1];
        out[F::red] = c.c[0];
    }
    if constexpr (F::hasAlpha) out[F::alpha] = c.c[3];
}

// Pixels of whole bytes: a pixel whose bytes under `match` equal the old pixel's gets the new
// pixel's bytes under `match` and keeps the rest.
template <class F>
void ReplaceSpan(uint8_t* p, uint32_t count, uint32_t oldValue, uint32_t newValue, uint32_t match) {
    if constexpr (F::bytes == 4) {
        for (uint32_t x = 0; x < count; ++x, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            if ((v & match) == oldValue) {
                v = (v & ~match) | newValue;
                std::memcpy(p, &v, 4);
            }
        }
    } else if constexpr (F::bytes == 1) {
        for (uint32_t x = 0; x < count; ++x)
            if (p[x] == uint8_t(oldValue)) p[x] = uint8_t(newValue);
    } else {
        // 2- and 3-byte pixels are compared byte by byte: a word load would reach past the row.
        uint8_t o[4], n[4], m[4];
        std::memcpy(o, &oldValue, 4), std::memcpy(n, &newValue, 4), std::memcpy(m, &match, 4);
        for (uint32_t x = 0; x < count; ++x, p += F::bytes) {
            bool same = true;
            for (uint32_t k = 0; k < F::bytes; ++k) same &= (p[k] & m[k]) == o[k];
            if (same)
                for (uint32_t k = 0; k < F::bytes; ++k) p[k] = uint8_t((p[k] & ~m[k]) | n[k]);
        }
    }
}

// 1-bit rows: the bits of [0, width) equal to the old index become the new one.
void ReplaceBits(uint8_t* row, uint32_t width, uint32_t oldIndex, uint32_t newIndex) {
    if (oldIndex == newIndex) return;
    const uint32_t whole = width / 8;
    const uint8_t fill = newIndex ? 0xFF : 0x00;
    // Old 0, new 1 sets every pixel; old 1, new 0 clears them: a row of one value either way.
    std::memset(row, fill, whole);
    if (width % 8) {
        const uint8_t mask = uint8_t(0xFF << (8 - width % 8));
        row[whole] = uint8_t((row[whole] & ~mask) | (fill & mask));
    }
}

}  // namespace

IMG_RESULT ReplaceColourInRecord(FormatRecord* rec, uint32_t oldColour, uint32_t newColour, const RECT* rect, uint32_t flags,
                                 DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        DFrameBuffer* fb = rec->frameBuffer;
        if (!fb) return IMG_E_INVALID_PAGE_FORMAT;
        const uint32_t width = fb->GetWidth(), height = fb->GetHeight();
        uint32_t paletteCount = rec->PaletteCount();
        ResolvedColour from{}, to{};
        if constexpr (F::hasPalette) {
            // An index replaces indices everywhere or nowhere: a part of the page is not offered.
            if (rect && (rect->left != 0 || rect->top != 0 || rect->right != int32_t(width) || rect->bottom != int32_t(height)))
                return IMG_E_INVALID_PAGE_FORMAT;
            // The colour looked for is never appended (rule 3 finds it as rule 0 does): an entry
            // no pixel uses has nothing to replace. The new one may be.
            const uint32_t room = F::bits == 1 ? 2 : 256;
            const uint32_t mode = flags & 3;
            if (IMG_RESULT r = ResolveColourArgument(F::format, oldColour, mode == 3 ? 0 : mode, rec->palette, paletteCount,
                                                     room, &from);
                r < 0)
                return r;
            if (IMG_RESULT r = ResolveColourArgument(F::format, newColour, mode, rec->palette, paletteCount, room, &to); r < 0)
                return r;
            paletteCount = to.paletteCount;
        } else if constexpr (F::isGray) {
            if (IMG_RESULT r = ResolveColourArgument(F::format, oldColour, flags & 3, nullptr, 256, 256, &from); r < 0) return r;
            if (IMG_RESULT r = ResolveColourArgument(F::format, newColour, flags & 3, nullptr, 256, 256, &to); r < 0) return r;
        } else {
            (void)ResolveColourArgument(F::format, oldColour, 0, nullptr, 0, 0, &from);  // colours pass as they are
            (void)ResolveColourArgument(F::format, newColour, 0, nullptr, 0, 0, &to);
        }
        RECT rc;
        if (!ClipToPage(rect, width, height, &rc)) return 0;

        IMG_RESULT r;
        if constexpr (F::bits == 1) {
            const uint32_t o = from.c[0] & 1, n = to.c[0] & 1;
            r = WalkRows(fb, &rc, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                         [&](uint8_t* row, uint32_t) { ReplaceBits(row, width, o, n); });
        } else {
            uint8_t o[4], n[4], m[4] = {};
            PixelBytes<F>(from, o);
            PixelBytes<F>(to, n);
            // Alpha takes part only when asked for; formats without it compare every byte.
            for (uint32_t k = 0; k < F::bytes; ++k) m[k] = 0xFF;
            if constexpr (F::hasAlpha) {
                if (!(flags & kReplaceWithAlpha)) m[F::alpha] = 0;
            }
            uint32_t oldValue, newValue, match;
            std::memcpy(&match, m, 4);
            std::memcpy(&oldValue, o, 4);
            std::memcpy(&newValue, n, 4);
            oldValue &= match, newValue &= match;
            const uint32_t left = uint32_t(rc.left), count = uint32_t(rc.right - rc.left);
            r = WalkRows(fb, &rc, {.lockFlags = DLOCK_READWRITE, .progress = progress}, [&](uint8_t* row, uint32_t) {
                ReplaceSpan<F>(row + size_t(left) * F::bytes, count, oldValue, newValue, match);
            });
        }
        // Rows written before a failure may hold an appended entry's index: it counts from now on.
        rec->header.biClrUsed = paletteCount;
        return r < 0 ? r : 0;
    });
}
