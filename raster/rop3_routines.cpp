// rop3_routines.cpp: the routine selection, the portable evaluator (the operation programs run
// over blocks of pixels) and the row engine that picks compiled code or the evaluator.
#include <cstring>

#include "raster/rop3.h"

bool SelectRop3Routine(uint32_t dst, uint32_t* suggestDst, uint32_t src, uint32_t* suggestSrc, uint32_t pattern,
                       uint32_t* suggestPattern) {
    const auto valid = [](uint32_t f) { return f >= IMG_PIXFMT_INDEXED1 && f <= IMG_PIXFMT_BGRA32; };
    if (src == 0) src = dst;
    if (pattern == 0) pattern = dst;
    const bool ok = (dst == IMG_PIXFMT_BGR24 || dst == IMG_PIXFMT_BGRA32) && valid(src) && valid(pattern);
    if (ok) {
        *suggestDst = dst;
        *suggestSrc = src;
        *suggestPattern = pattern;
        return true;
    }
    *suggestDst = dst >= IMG_PIXFMT_INDEXED1 && dst <= IMG_PIXFMT_GRAY8 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    *suggestSrc = valid(src) ? src : IMG_PIXFMT_BGRA32;
    *suggestPattern = valid(pattern) ? pattern : IMG_PIXFMT_BGRA32;
    return false;
}

namespace {

// Pixels per block: the operand values of a block stay in the first-level cache, and each step
// of a program is one loop over them that the compiler vectorises.
constexpr uint32_t kBlock = 64;

inline uint32_t PaletteValue(const RGBQUAD* palette, uint32_t index) {
    const RGBQUAD& e = palette[index];
    return 0xFF000000u | uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue;
}

// Reads n values of an operand into out and answers where its row goes on; 1-bit rows step
// their counter from bit 7 down to 0 and then to the next byte, as the compiled loads do.
const uint8_t* LoadOperand(const RopOperand& op, const uint8_t* row, uint32_t* bit, uint32_t* out, uint32_t n) {
    switch (op.kind) {
        case kRopSolid:
            for (uint32_t i = 0; i < n; ++i) out[i] = op.colour;
            return row;
        case IMG_PIXFMT_INDEXED1: {
            uint32_t b = *bit;
            for (uint32_t i = 0; i < n; ++i) {
                out[i] = PaletteValue(op.palette, (*row >> b) & 1u);
                if (b == 0) ++row;
                b = (b - 1) & 7u;
            }
            *bit = b;
            return row;
        }
        case IMG_PIXFMT_INDEXED8:
            for (uint32_t i = 0; i < n; ++i) out[i] = PaletteValue(op.palette, row[i]);
            return row + n;
        case IMG_PIXFMT_GRAY8:
            for (uint32_t i = 0; i < n; ++i) out[i] = 0xFF000000u | row[i] * 0x010101u;
            return row + n;
        case IMG_PIXFMT_GRAYALPHA16:
            for (uint32_t i = 0; i < n; ++i) out[i] = uint32_t(row[2 * i + 1]) << 24 | row[2 * i] * 0x010101u;
            return row + 2 * n;
        case IMG_PIXFMT_BGR24:
            for (uint32_t i = 0; i < n; ++i)
                out[i] = 0xFF000000u | uint32_t(row[3 * i + 2]) << 16 | uint32_t(row[3 * i + 1]) << 8 | row[3 * i];
            return row + 3 * n;
        default:
            std::memcpy(out, row, size_t(n) * 4);
            return row + 4 * size_t(n);
    }
}

// One step over a whole block (the lanes past a short block's end hold values nobody stores),
// so that every loop has a fixed count and distinct arrays: the compiler vectorises them.
template <class Op>
inline void Step(uint32_t* __restrict x, const uint32_t* __restrict y, Op op) {
    for (uint32_t i = 0; i < kBlock; ++i) x[i] = op(x[i], y[i]);
}

template <class Op>
inline void Step(uint32_t* __restrict x, Op op) {
    for (uint32_t i = 0; i < kBlock; ++i) x[i] = op(x[i]);
}

void RunProgram(const RopProgram& program, uint32_t (*reg)[kBlock]) {
    for (int k = 0; k < program.count; ++k) {
        const RopStep& st = program.steps[k];
        uint32_t* x = reg[int(st.dst)];
        const uint32_t* y = reg[int(st.src)];  // another register: programs never name one twice
        switch (st.op) {
            case RopOp::Not: Step(x, [](uint32_t a) { return ~a; }); break;
            case RopOp::And: Step(x, y, [](uint32_t a, uint32_t b) { return a & b; }); break;
            case RopOp::Or: Step(x, y, [](uint32_t a, uint32_t b) { return a | b; }); break;
            case RopOp::Xor: Step(x, y, [](uint32_t a, uint32_t b) { return a ^ b; }); break;
            case RopOp::Mov: Step(x, y, [](uint32_t, uint32_t b) { return b; }); break;
            case RopOp::Zero: Step(x, [](uint32_t) { return 0u; }); break;
            case RopOp::White: Step(x, [](uint32_t) { return 0x00FFFFFFu; }); break;
        }
    }
}

}  // namespace

void Rop3RowPortable(const Rop3Plan& plan, uint8_t* dst, const uint8_t* src, const uint8_t* pattern, uint32_t srcBit,
                     uint32_t patternBit, uint32_t count) {
    const bool usesP = Rop3UsesPattern(plan.rop), usesS = Rop3UsesSource(plan.rop),
               usesD = Rop3UsesDestination(plan.rop);
    const RopProgram& program = kRop3Table.programs[plan.rop];
    // Registers D, S, P, T; one that is not loaded holds zeros, which a program that reads it
    // anyway cannot tell from any other value (its result does not depend on it).
    alignas(64) uint32_t reg[4][kBlock] = {};
    const uint32_t step = plan.destinationFormat == IMG_PIXFMT_BGR24 ? 3 : 4;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = count - done < kBlock ? count - done : kBlock;
        if (usesP) pattern = LoadOperand(plan.pattern, pattern, &patternBit, reg[int(RopReg::P)], n);
        if (usesS) src = LoadOperand(plan.source, src, &srcBit, reg[int(RopReg::S)], n);
        uint32_t* d = reg[int(RopReg::D)];
        if (usesD) {
            if (step == 3) {
                for (uint32_t i = 0; i < n; ++i)
                    d[i] = uint32_t(dst[3 * i + 2]) << 16 | uint32_t(dst[3 * i + 1]) << 8 | dst[3 * i];
            } else {
                std::memcpy(d, dst, size_t(n) * 4);
            }
        }
        RunProgram(program, reg);
        if (plan.storeMode == kRopStore32) {
            std::memcpy(dst, d, size_t(n) * 4);
        } else if (plan.storeMode == kRopStore32KeepAlpha) {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t old;
                std::memcpy(&old, dst + 4 * i, 4);
                const uint32_t merged = (old & 0xFF000000u) | (d[i] & 0x00FFFFFFu);
                std::memcpy(dst + 4 * i, &merged, 4);
            }
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                dst[step * i] = uint8_t(d[i]);
                dst[step * i + 1] = uint8_t(d[i] >> 8);
                dst[step * i + 2] = uint8_t(d[i] >> 16);
            }
        }
        dst += size_t(step) * n;
        done += n;
    }
}

IMG_RESULT Rop3Engine::Prepare(const Rop3Plan& plan, bool allowCode) {
    m_plan = plan;
    m_function = nullptr;
    m_streaming = false;
    m_code.Release();
    if (!allowCode || !kRop3CanCompile) return 0;
    if (!m_code.Map(kRop3CodeBytes)) return IMG_E_OUT_OF_MEMORY;
    if (CompileRop3(m_code.Writable(), m_code.size(), plan) == 0 || !m_code.Seal()) {
        // A system that will not run code made here gets the evaluator's identical rows.
        m_code.Release();
        return 0;
    }
    m_streaming = Rop3StreamsStores(plan);
    const uint8_t* code = m_code.Code();
    static_assert(sizeof(m_function) == sizeof(code), "a code address is a function address");
    std::memcpy(&m_function, &code, sizeof(code));
    return 0;
}
