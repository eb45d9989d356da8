// rop3.h: the ternary raster operation below the interface: the routine selection, the plan of
// one call (operand kinds, colours, palettes, store mode), the compiled row function and the
// portable evaluator that gives the same bytes.
#ifndef VLM_RASTER_ROP3_H
#define VLM_RASTER_ROP3_H

#include <cstddef>
#include <cstdint>

#include "raster/rop3_ops.h"
#include "runtime/platform/platform.h"
#include "vlmcore.h"

// How a result is stored: three bytes (24-bit rows), four bytes, or three bytes of a four-byte
// pixel (32-bit rows whose alpha stays).
enum RopStoreMode : uint32_t { kRopStore24 = 5, kRopStore32 = 6, kRopStore32KeepAlpha = 7 };

// An operand's kind is the pixel format of its page (1..6), or 0 for a solid colour.
constexpr uint32_t kRopSolid = 0;

// One operand of a call: its kind, its colour when solid (already 0xAARRGGBB), its palette
// when its pixels are indices.
struct RopOperand {
    uint32_t kind = kRopSolid;
    uint32_t colour = 0;
    const RGBQUAD* palette = nullptr;
};

// Everything a call decides before its rows: no row function tests any of it per pixel.
struct Rop3Plan {
    uint8_t rop = 0;
    uint32_t destinationFormat = IMG_PIXFMT_BGRA32;
    uint32_t storeMode = kRopStore32;
    RopOperand source, pattern;
    // Whether stores may go past the cache (areas larger than the cache holds): the compiled
    // four-pixel body streams them where the code writes whole pixels it does not read.
    bool streamStores = false;
    // The vector body takes eight pixels at a time with AVX2 instead of four with SSE2: only
    // for processors that have it.
    bool wide = false;
};

// The platform colour value (red in the low byte, alpha on top) as the operand layout has it:
// blue in the low byte.
constexpr uint32_t RopColourOperand(uint32_t colour) {
    return (colour & 0xFF00FF00u) | ((colour & 0xFFu) << 16) | ((colour >> 16) & 0xFFu);
}

// The store mode of a destination format and the call's flags; 0 for a format with none.
constexpr uint32_t RopStoreModeOf(uint32_t format, uint32_t flags) {
    if (format == IMG_PIXFMT_BGR24) return kRopStore24;
    if (format == IMG_PIXFMT_BGRA32) return (flags & ROP_WRITE_ALPHA) ? kRopStore32 : kRopStore32KeepAlpha;
    return 0;
}

// The routine for the formats of destination, source and pattern (0: no source or pattern
// page, which counts as the destination's format). True when there is one; either way the
// suggestions are written: the inputs themselves when there is, otherwise 5 for destinations
// 1..3 and 6 for all others, a valid source or pattern format echoed and an invalid one 6.
[[nodiscard]] bool SelectRop3Routine(uint32_t dst, uint32_t* suggestDst, uint32_t src, uint32_t* suggestSrc,
                                     uint32_t pattern, uint32_t* suggestPattern);

// The compiled row function, in the Windows x64 calling convention on every system that runs
// it: (destination row, source row, pattern row, source palette, pattern palette, source bit
// counter, pattern bit counter, pixel count). Rows point at the first pixel of the area (1-bit
// rows at its byte, the counter at its bit: 7 - x % 8). The count is at least 1.
#if defined(_WIN32)
#  define VLM_ROP_ABI
#else
#  define VLM_ROP_ABI __attribute__((ms_abi))
#endif
using RopRowFunction = void(VLM_ROP_ABI*)(uint8_t* dst, const uint8_t* src, const uint8_t* pattern,
                                          const RGBQUAD* srcPalette, const RGBQUAD* patternPalette, uint32_t srcBit,
                                          uint32_t patternBit, uint32_t count);

// The compiled code works four pixels at a time where the destination is 32-bit and every
// operand it reads is a 32-bit page or a solid colour; and streams those stores past the cache
// where the plan allows it, all four bytes are stored, the destination is not read and a page
// is.
constexpr bool Rop3HasVectorBody(const Rop3Plan& plan) {
    const auto whole = [](uint32_t kind) { return kind == kRopSolid || kind == IMG_PIXFMT_BGRA32; };
    return plan.destinationFormat == IMG_PIXFMT_BGRA32 && (!Rop3UsesPattern(plan.rop) || whole(plan.pattern.kind)) &&
           (!Rop3UsesSource(plan.rop) || whole(plan.source.kind));
}
constexpr bool Rop3StreamsStores(const Rop3Plan& plan) {
    // A fill (no page read) measured faster with plain stores; a copy from a page, with streaming.
    const bool readsPage = (Rop3UsesSource(plan.rop) && plan.source.kind != kRopSolid) ||
                           (Rop3UsesPattern(plan.rop) && plan.pattern.kind != kRopSolid);
    return plan.streamStores && Rop3HasVectorBody(plan) && plan.storeMode == kRopStore32 &&
           !Rop3UsesDestination(plan.rop) && readsPage;
}

// Room for any compiled row function: the longest is a few hundred bytes.
constexpr size_t kRop3CodeBytes = 4096;

// Writes the row function of plan into code (capacity bytes) and answers its length, 0 when
// it does not fit. The code holds no test of the code, the kinds or the colours: loads the
// operation does not need are left out and solid colours are immediates.
[[nodiscard]] size_t CompileRop3(uint8_t* code, size_t capacity, const Rop3Plan& plan);

// True where compiled code can run at all (an x86-64 build).
constexpr bool kRop3CanCompile =
#if defined(__x86_64__) || defined(_M_X64)
    true;
#else
    false;
#endif

// The same row as the compiled function computes, pixel for pixel, without generated code.
void Rop3RowPortable(const Rop3Plan& plan, uint8_t* dst, const uint8_t* src, const uint8_t* pattern, uint32_t srcBit,
                     uint32_t patternBit, uint32_t count);

// One call's row engine: the compiled function when code can be made and run here, otherwise
// the portable evaluator. Prepare answers IMG_E_OUT_OF_MEMORY when no code memory is to be had;
// a system that refuses to make it executable gets the evaluator.
class Rop3Engine {
public:
    Rop3Engine() = default;
    Rop3Engine(const Rop3Engine&) = delete;
    Rop3Engine& operator=(const Rop3Engine&) = delete;
    // allowCode false: the evaluator, whatever the system could do.
    [[nodiscard]] IMG_RESULT Prepare(const Rop3Plan& plan, bool allowCode);
    bool Compiled() const { return m_function != nullptr; }
    // The compiled function's code (null with the evaluator), for tests of its memory.
    const uint8_t* CodeAddress() const { return m_code.Code(); }
    // Rows of 32-bit pixels start on 4-byte boundaries (as every frame buffer's do).
    void Row(uint8_t* dst, const uint8_t* src, const uint8_t* pattern, uint32_t srcBit, uint32_t patternBit,
             uint32_t count) const {
        if (!m_function) {
            Rop3RowPortable(m_plan, dst, src, pattern, srcBit, patternBit, count);
            return;
        }
        if (m_streaming) {
            // Streaming stores need boundaries of the vector's size: the pixels before the first go
            // on their own (fewer than one vector's, so they take the scalar loop).
            const uintptr_t align = m_plan.wide ? 32 : 16;
            const uint32_t head = uint32_t((align - (reinterpret_cast<uintptr_t>(dst) & (align - 1))) & (align - 1)) / 4;
            if (head && head < count) {
                Call(dst, src, pattern, srcBit, patternBit, head);
                dst += 4 * head;
                if (src) src += 4 * head;
                if (pattern) pattern += 4 * head;
                count -= head;
            }
        }
        Call(dst, src, pattern, srcBit, patternBit, count);
    }

private:
    void Call(uint8_t* dst, const uint8_t* src, const uint8_t* pattern, uint32_t srcBit, uint32_t patternBit,
              uint32_t count) const {
        m_function(dst, src, pattern, m_plan.source.palette, m_plan.pattern.palette, srcBit, patternBit, count);
    }
    Rop3Plan m_plan;
    vlmplat::CodeMemory m_code;
    RopRowFunction m_function = nullptr;
    bool m_streaming = false;
};

#endif
