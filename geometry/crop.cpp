// crop.cpp: the crop copy and the content-box finders: one scan template over pixel traits,
// the compare being all that differs between formats, and the one table of its instances.
#include "geometry/crop.h"

#include <cstring>
#include <type_traits>

#include "core/format_select.h"
#include "core/row_walker.h"

namespace {

// ---- The crop copy -------------------------------------------------------------------------

// dstBytes bytes of 1-bit pixels starting at bit `first` of src (srcBytes bytes long); the bits
// past the last of `width` pixels are cleared. Reads never pass the source row's last byte.
void CopyBits(uint8_t* dst, const uint8_t* src, uint32_t srcBytes, uint32_t first, uint32_t width) {
    const uint32_t dstBytes = (width + 7) / 8, s0 = first >> 3, shift = first & 7;
    if (shift == 0) {
        std::memcpy(dst, src + s0, dstBytes);
    } else {
        for (uint32_t j = 0; j < dstBytes; ++j) {
            const uint32_t s = s0 + j;
            const uint32_t next = s + 1 < srcBytes ? src[s + 1] : 0;
            dst[j] = uint8_t((src[s] << shift) | (next >> (8 - shift)));
        }
    }
    if (width & 7) dst[dstBytes - 1] &= uint8_t(0xFF << (8 - (width & 7)));
}

// ---- The finders ---------------------------------------------------------------------------

// Pixels of a 1-bit row compared byte by byte with 0x00 or 0xFF, under the mask of the bits a
// range covers (the last partial byte of a row being such a range).
struct BitCompare {
    uint8_t background;  // 0x00 or 0xFF

    explicit BitCompare(const CropBackground& bg) : background(bg.pixel[0] ? 0xFF : 0x00) {}
    static uint8_t Mask(uint32_t byte, uint32_t from, uint32_t to) {
        const uint32_t lo = byte * 8 > from ? 0 : from - byte * 8;
        const uint32_t hi = byte * 8 + 8 < to ? 8 : to - byte * 8;
        return uint8_t((0xFFu >> lo) & (0xFFu << (8 - hi)));
    }
    // The first pixel of [from, to) that differs, or to.
    uint32_t First(const uint8_t* row, uint32_t from, uint32_t to) const {
        for (uint32_t k = from >> 3; k * 8 < to; ++k)
            if (const uint32_t d = (row[k] ^ background) & Mask(k, from, to)) return k * 8 + uint32_t(__builtin_clz(d) - 24);
        return to;
    }
    // One past the last pixel of [from, to) that differs, or from.
    uint32_t Last(const uint8_t* row, uint32_t from, uint32_t to) const {
        for (uint32_t k = ((to - 1) >> 3) + 1; k-- > (from >> 3);)
            if (const uint32_t d = (row[k] ^ background) & Mask(k, from, to)) return k * 8 + 8 - uint32_t(__builtin_ctz(d));
        return from;
    }
};

// Pixels of whole bytes, skipped in blocks of 64 that hold no content, then compared one by one
// inside the block that does. Formats whose every byte counts compare a block with memcmp
// against 64 background pixels (the C library's vector compare); those with alpha OR the
// differences of the compared bytes, a loop the compiler turns into vector code.
template <class T>
struct ByteCompare {
    static constexpr uint32_t kBytes = T::bytes;
    static constexpr uint32_t kBlock = 64;
    static constexpr bool kWholePixel = !T::hasAlpha;
    uint32_t background;  // the compared bytes, little-endian
    uint8_t pattern[kBlock * kBytes];

    explicit ByteCompare(const CropBackground& bg) {
        background = kBytes <= 2 ? bg.pixel[0] : uint32_t(bg.pixel[0]) | uint32_t(bg.pixel[1]) << 8 | uint32_t(bg.pixel[2]) << 16;
        for (uint32_t i = 0; i < kBlock * kBytes; ++i) pattern[i] = kBytes <= 2 ? bg.pixel[0] : bg.pixel[i % 3];
    }
    static uint32_t Key(const uint8_t* p) {
        if constexpr (kBytes == 1) {
            return p[0];
        } else if constexpr (kBytes == 2) {
            return p[T::gray];
        } else if constexpr (kBytes == 3) {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        } else {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return v & 0x00FFFFFFu;
        }
    }
    bool Differs(const uint8_t* row, uint32_t x) const { return Key(row + size_t(x) * kBytes) != background; }
    // Whether any of the n <= kBlock pixels from x differs.
    bool RunDiffers(const uint8_t* row, uint32_t x, uint32_t n) const {
        const uint8_t* p = row + size_t(x) * kBytes;
        if constexpr (kWholePixel) {
            return std::memcmp(p, pattern, size_t(n) * kBytes) != 0;
        } else {
            uint32_t any = 0;
            for (uint32_t i = 0; i < n; ++i) any |= Key(p + i * kBytes) ^ background;
            return any != 0;
        }
    }
    uint32_t First(const uint8_t* row, uint32_t from, uint32_t to) const {
        uint32_t x = from;
        while (x + kBlock <= to && !RunDiffers(row, x, kBlock)) x += kBlock;
        // The part block at the end in one test: margins are seldom whole blocks.
        if (x + kBlock > to && !RunDiffers(row, x, to - x)) return to;
        for (; x < to; ++x)
            if (Differs(row, x)) return x;
        return to;
    }
    uint32_t Last(const uint8_t* row, uint32_t from, uint32_t to) const {
        uint32_t x = to;
        while (x >= from + kBlock && !RunDiffers(row, x - kBlock, kBlock)) x -= kBlock;
        if (x < from + kBlock && !RunDiffers(row, from, x - from)) return from;
        for (; x > from; --x)
            if (Differs(row, x - 1)) return x;
        return from;
    }
};

template <class F>
using CompareOf = std::conditional_t<F::bits == 1, BitCompare, ByteCompare<F>>;

// The search of the box: rows from the top to the first with content, rows from the bottom up
// to the first with content, then the rows between only in their margins, until the box spans
// the whole width.
template <class F>
IMG_RESULT FindCropBox(DFrameBuffer* fb, const CropBackground& bg, RECT* box, DCallback* callback) {
    const uint32_t w = fb->GetWidth(), h = fb->GetHeight();
    *box = RECT{0, 0, int32_t(w), int32_t(h)};
    ProgressScope progress(callback, h, w);
    auto tick = [&]() -> IMG_RESULT { return progress.Tick() ? 0 : IMG_E_CANCELLED; };
    uint32_t left = w, right = 0, top = 0, bottom = 0;
    bool found = false;
    const CompareOf<F> compare(bg);

    IMG_RESULT r = WalkBands(fb, RECT{0, 0, int32_t(w), int32_t(h)}, DLOCK_READ, [&](const RowBand& band) -> row_walker::Outcome {
        for (uint32_t i = 0; i < band.rows; ++i) {
            const uint8_t* row = band.Row(i);
            const uint32_t first = compare.First(row, 0, w);
            if (first < w) {
                found = true;
                top = band.top + i, bottom = top + 1, left = first, right = compare.Last(row, first, w);
                *box = RECT{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
                return {kWalkEnded};
            }
            if (IMG_RESULT t = tick(); t < 0) return {t};
        }
        return {0};
    });
    if (r < 0 || !found) return r < 0 ? r : 0;
    // The row that held content was read too.
    if (IMG_RESULT t = tick(); t < 0) return t;

    auto widen = [&](const uint8_t* row) {
        if (left > 0) left = compare.First(row, 0, left);
        if (right < w) right = compare.Last(row, right, w);
    };
    r = WalkBands(
        fb, RECT{0, int32_t(top + 1), int32_t(w), int32_t(h)}, DLOCK_READ,
        [&](const RowBand& band) -> row_walker::Outcome {
            for (uint32_t i = band.rows; i-- > 0;) {
                const uint8_t* row = band.Row(i);
                const uint32_t y = band.top + i;
                const bool content = compare.First(row, 0, w) < w;
                if (content) {
                    bottom = y + 1;
                    widen(row);
                    *box = RECT{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
                }
                if (IMG_RESULT t = tick(); t < 0) return {t};
                if (content) return {kWalkEnded};
            }
            return {0};
        },
        true);
    if (r < 0) return r;
    if (left == 0 && right == w) return 0;

    r = WalkBands(fb, RECT{0, int32_t(top + 1), int32_t(w), int32_t(bottom - 1)}, DLOCK_READ, [&](const RowBand& band) -> row_walker::Outcome {
        for (uint32_t i = 0; i < band.rows; ++i) {
            widen(band.Row(i));
            box->left = int32_t(left), box->right = int32_t(right);
            if (IMG_RESULT t = tick(); t < 0) return {t};
            if (left == 0 && right == w) return {kWalkEnded};
        }
        return {0};
    });
    return r < 0 ? r : 0;
}

template <uint32_t Format>
IMG_RESULT FindCropBoxOf(DFrameBuffer* fb, const CropBackground& bg, RECT* box, DCallback* progress) {
    return FindCropBox<RasterFormat<Format>>(fb, bg, box, progress);
}

// The finder family, by format.
constexpr CropBoxFinder kFinders[kRasterFormatCount] = {
    FindCropBoxOf<IMG_PIXFMT_INDEXED1>, FindCropBoxOf<IMG_PIXFMT_INDEXED8>, FindCropBoxOf<IMG_PIXFMT_GRAY8>,
    FindCropBoxOf<IMG_PIXFMT_GRAYALPHA16>, FindCropBoxOf<IMG_PIXFMT_BGR24>, FindCropBoxOf<IMG_PIXFMT_BGRA32>,
};

}  // namespace

IMG_RESULT CropInto(DFrameBuffer* src, const RECT& r, DFrameBuffer* dst, DCallback* progress) {
    const uint32_t bpp = src->GetBPP(), width = uint32_t(r.right - r.left);
    const uint32_t srcBytes = (src->GetWidth() * bpp + 7) / 8;
    const size_t offset = size_t(r.left) * bpp / 8, bytes = (size_t(width) * bpp + 7) / 8;
    // The bytes up to the 4-byte end of each row are not pixels, but they are saved with them:
    // zero, as a cleared buffer has them, rather than what the fresh block held.
    const size_t padding = (size_t(width) * bpp + 31) / 32 * 4 - bytes;
    RowWalk how;
    how.lockFlags = DLOCK_WRITE;
    how.progress = progress;
    return WalkRowPairs(dst, nullptr, src, r.top, how, [&](uint8_t* out, const uint8_t* in, uint32_t) {
        if (bpp == 1)
            CopyBits(out, in, srcBytes, uint32_t(r.left), width);
        else
            std::memcpy(out, in + offset, bytes);
        if (padding) std::memset(out + bytes, 0, padding);
    });
}

CropBoxFinder SelectCropBoxFinder(uint32_t format) { return IsRasterFormat(format) ? kFinders[format - 1] : nullptr; }

IMG_RESULT ResolveCropBackground(const FormatRecord& rec, uint32_t colour, uint32_t flags, CropBackground* out) {
    const uint8_t red = uint8_t(colour), green = uint8_t(colour >> 8), blue = uint8_t(colour >> 16);
    *out = CropBackground{{0, 0, 0}};
    if (rec.format == IMG_PIXFMT_BGR24 || rec.format == IMG_PIXFMT_BGRA32) {
        *out = CropBackground{{blue, green, red}};
        return 0;
    }
    if (!IsRasterFormat(rec.format)) return IMG_E_INVALID_PAGE_FORMAT;
    const uint32_t most = rec.format == IMG_PIXFMT_INDEXED1 ? 1 : 255;
    if (flags & 1) {
        if (colour > most) return IMG_E_INVALID_ARG;
        out->pixel[0] = uint8_t(colour);
        return 0;
    }
    // A palette never holds more entries than the format can index.
    uint32_t count = rec.PaletteCount();
    if (count > most + 1) count = most + 1;
    int32_t chosen = -1;
    if (flags & 2) {
        uint32_t best = UINT32_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            const RGBQUAD& e = rec.palette[i];
            const int32_t dr = int32_t(e.rgbRed) - red, dg = int32_t(e.rgbGreen) - green, db = int32_t(e.rgbBlue) - blue;
            const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
            if (d < best) best = d, chosen = int32_t(i);
        }
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            const RGBQUAD& e = rec.palette[i];
            if (e.rgbRed == red && e.rgbGreen == green && e.rgbBlue == blue) chosen = int32_t(i);
        }
    }
    if (chosen < 0) return IMG_E_INVALID_ARG;
    out->pixel[0] = uint8_t(chosen);
    return 0;
}
