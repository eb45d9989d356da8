// invert.cpp: inversion by palette for indexed pages and by rows for the others: every routine
// XORs a span of a row with a pattern of 24 bytes (a whole number of 1- to 4-byte pixels) that
// holds 0xFF where a byte is inverted, so whole pages, alpha-sparing colour bytes and single
// channels share one loop of 64-bit words.
#include "filters/invert.h"

#include <cstring>

#include "core/format_select.h"
#include "core/rect.h"
#include "core/row_walker.h"
#include "filters/channel_ids.h"

namespace {

constexpr size_t kPatternBytes = 24;

struct InvertPattern {
    uint64_t words[kPatternBytes / 8];
    uint8_t bytes[kPatternBytes];
};

// The pattern of pixels of `pixelBytes` bytes in which the bytes marked in pixelMask (bit k:
// byte k of the pixel) are inverted.
InvertPattern MakePattern(uint32_t pixelBytes, uint32_t pixelMask) {
    InvertPattern p{};
    for (size_t i = 0; i < kPatternBytes; ++i) p.bytes[i] = (pixelMask >> (i % pixelBytes)) & 1 ? 0xFF : 0x00;
    std::memcpy(p.words, p.bytes, kPatternBytes);
    return p;
}

// span starts at a pixel; the pattern's phase follows it through the words and the tail.
void InvertSpan(uint8_t* span, size_t bytes, const InvertPattern& p) {
    size_t i = 0;
    for (; i + kPatternBytes <= bytes; i += kPatternBytes) {
        uint64_t v[3];
        std::memcpy(v, span + i, kPatternBytes);
        v[0] ^= p.words[0], v[1] ^= p.words[1], v[2] ^= p.words[2];
        std::memcpy(span + i, v, kPatternBytes);
    }
    for (size_t k = 0; i < bytes; ++i, ++k) span[i] ^= p.bytes[k];
}

// Bytes of a pixel of traits F that hold colour (every byte but alpha).
template <class F>
constexpr uint32_t ColourBytesMask() {
    const uint32_t all = (1u << F::bytes) - 1;
    if constexpr (F::hasAlpha) return all & ~(1u << F::alpha);
    return all;
}

template <class F>
IMG_RESULT InvertRows(FormatRecord* rec, const RECT* rect, uint32_t pixelMask, DCallback* progress) {
    DFrameBuffer* fb = rec->frameBuffer;
    if (!fb) return IMG_E_UNAVAILABLE;
    RECT rc;
    if (!ClipToPage(rect, fb->GetWidth(), fb->GetHeight(), &rc)) return 0;
    const InvertPattern pattern = MakePattern(F::bytes, pixelMask);
    const size_t first = size_t(rc.left) * F::bytes, bytes = size_t(rc.right - rc.left) * F::bytes;
    // A row that cannot be locked or stored is reported: a half-inverted page is no success.
    return WalkRows(fb, &rc, {.lockFlags = DLOCK_READWRITE, .progress = progress},
                    [&](uint8_t* row, uint32_t) { InvertSpan(row + first, bytes, pattern); });
}

}  // namespace

IMG_RESULT InvertRecord(FormatRecord* rec, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            for (RGBQUAD& e : rec->palette) {
                e.rgbBlue ^= 0xFF;
                e.rgbGreen ^= 0xFF;
                e.rgbRed ^= 0xFF;
            }
            return 0;
        } else {
            return InvertRows<F>(rec, nullptr, ColourBytesMask<F>(), progress);
        }
    });
}

IMG_RESULT InvertRecordRect(FormatRecord* rec, const RECT* rect, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        if constexpr (F::hasPalette) {
            return IMG_E_INVALID_PAGE_FORMAT;
        } else {
            return InvertRows<F>(rec, rect, ColourBytesMask<F>(), progress);
        }
    });
}

IMG_RESULT InvertRecordChannel(FormatRecord* rec, uint32_t channel, const RECT* rect, DCallback* progress) {
    return WithRasterFormat(rec->format, IMG_RESULT(IMG_E_INVALID_PAGE_FORMAT), [&](auto format) -> IMG_RESULT {
        using F = decltype(format);
        const int32_t offset = ChannelOffset<F>(channel);
        if (offset == kNoChannel) return IMG_E_INVALID_PAGE_FORMAT;
        if constexpr (F::hasPalette) {
            for (RGBQUAD& e : rec->palette) reinterpret_cast<uint8_t*>(&e)[offset] ^= 0xFF;
            return 0;
        } else {
            return InvertRows<F>(rec, rect, 1u << offset, progress);
        }
    });
}

bool SelectInvert(uint32_t format, bool withRect, uint32_t* needed) {
    const bool indexed = format == IMG_PIXFMT_INDEXED1 || format == IMG_PIXFMT_INDEXED8;
    const bool ok = IsRasterFormat(format) && !(withRect && indexed);
    if (!ok && needed) *needed = indexed ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    return ok;
}

bool SelectInvertChannel(uint32_t format, uint32_t channel, uint32_t* needed) {
    if (ChannelOffsetOf(format, channel) != kNoChannel) return true;
    if (needed) {
        *needed = IMG_PIXFMT_BGRA32;
        if (format == IMG_PIXFMT_GRAY8 && channel == kChannelAlpha) *needed = IMG_PIXFMT_GRAYALPHA16;
        if (format == IMG_PIXFMT_GRAY8 && (channel == kChannelGreen || channel == kChannelRed)) *needed = IMG_PIXFMT_BGR24;
    }
    return false;
}
