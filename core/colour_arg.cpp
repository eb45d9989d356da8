// colour_arg.cpp: the one routine that turns colour arguments into indexes and gray levels.
#include "core/colour_arg.h"

#include "core/pixel_format.h"

namespace {

// Splits the argument into four bytes, red lowest, and stores them as the answer. For gray and
// indexed formats the low two flag bits then choose how the first three are replaced by a single
// level or index. Both palette searches see only the entries below the smaller of count and room.
bool Matches(const RGBQUAD& e, uint8_t r, uint8_t g, uint8_t b) {
    return e.rgbRed == r && e.rgbGreen == g && e.rgbBlue == b;
}

int32_t FindExact(const RGBQUAD* palette, uint32_t n, uint8_t r, uint8_t g, uint8_t b) {
    // Searching from the end makes the highest index win among duplicate entries.
    for (uint32_t i = n; i-- > 0;)
        if (Matches(palette[i], r, g, b)) return (int32_t)i;
    return -1;
}

uint32_t FindNearest(const RGBQUAD* palette, uint32_t n, uint8_t r, uint8_t g, uint8_t b) {
    if (n < 2) return 0;
    uint32_t best = 0, bestDistance = UINT32_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        int dr = palette[i].rgbRed - r, dg = palette[i].rgbGreen - g, db = palette[i].rgbBlue - b;
        uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
        // The strict comparison keeps the lowest index on a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

IMG_RESULT ResolveColourArgument(uint32_t format, uint32_t colour, uint32_t flags, RGBQUAD* palette,
                                 uint32_t paletteCount, uint32_t room, ResolvedColour* out) {
    const uint8_t c0 = colour & 0xFF, c1 = (colour >> 8) & 0xFF, c2 = (colour >> 16) & 0xFF,
                  c3 = colour >> 24;
    out->paletteCount = paletteCount;
    out->c[0] = c0, out->c[1] = c1, out->c[2] = c2, out->c[3] = c3;
    const PixelFormatInfo* info = RasterFormatInfo(format);
    if (!info || info->paletteSize == 0) return 0;  // 24- and 32-bit pages take the colour as it is

    uint32_t value = 0;
    const uint32_t mode = flags & 3;
    if (info->gray) {
        switch (mode) {
            case 1:  // gray pages have all 256 levels: every byte names one
                value = c0;
                break;
            case 2:
                value = Luminance(c0, c1, c2);
                break;
            default:
                // Modes 0 and 3 accept only true grays: 0x808080 gives level 128, 0x808081 is
                // refused.
                if (c0 != c1 || c1 != c2) return IMG_E_INVALID_COLOR;
                value = c0;
                break;
        }
    } else {
        // With room 2, entries past the second are never matched, even if the count is larger.
        const uint32_t n = paletteCount < room ? paletteCount : room;
        switch (mode) {
            case 1:
                if (c0 >= n) return IMG_E_INVALID_COLOR;
                value = c0;
                break;
            case 2:
                value = FindNearest(palette, n, c0, c1, c2);
                break;
            default: {
                int32_t found = FindExact(palette, n, c0, c1, c2);
                if (found >= 0) {
                    value = (uint32_t)found;
                } else if (mode == 3 && n < room) {
                    // RGBQUAD is stored blue first, so the bytes go in reversed. With n = 5 the
                    // new entry gets index 5 and the count becomes 6.
                    palette[n] = RGBQUAD{c2, c1, c0, 0};
                    value = n;
                    out->paletteCount = n + 1;
                } else {
                    return IMG_E_INVALID_COLOR;
                }
                break;
            }
        }
    }
    out->c[0] = out->c[1] = out->c[2] = (uint8_t)value;
    return 0;
}
