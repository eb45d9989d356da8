// rop3_ops.h: the 256 ternary raster operations, each a short program over the three operand
// registers and one scratch register, read both by the code generator and by the portable
// evaluator, with the dependence tests that decide which operands are loaded.
#ifndef VLM_RASTER_ROP3_OPS_H
#define VLM_RASTER_ROP3_OPS_H

#include <cstdint>

// Registers of a program. D, S and P come loaded with the destination, source and pattern
// values (a value an operation does not use is whatever was there); T starts undefined and is
// written before it is read. The result is left in D.
enum class RopReg : uint8_t { D, S, P, T };

// One step: dst = ~dst, dst &= src, dst |= src, dst ^= src, dst = src, or a constant into dst
// (zero, or white with a zero top byte).
enum class RopOp : uint8_t { Not, And, Or, Xor, Mov, Zero, White };

struct RopStep {
    RopOp op;
    RopReg dst, src;
};

constexpr int kMaxRopSteps = 5;

struct RopProgram {
    RopStep steps[kMaxRopSteps]{};
    uint8_t count = 0;
};

// The programs in a small notation: "~X" inverts X, "X&Y", "X|Y", "X^Y" and
// "X=Y" are the two-register steps, "D=0" and "D=W" the constants. They were found by a search
// for the fewest register instructions, and every one is checked against its code below, so an
// entry that computes anything else does not build. 0xFF gives white with a zero top byte, the
// one code whose result is not its truth table on all 32 bits.
inline constexpr const char* kRop3Programs[256] = {
    "D=0",  // 0x00
    "D|S D|P ~D",  // 0x01
    "S|P ~S D&S",  // 0x02
    "S|P ~S D=S",  // 0x03
    "D|P ~D D&S",  // 0x04
    "D|P ~D",  // 0x05
    "~P D^S D&P",  // 0x06
    "D&S D|P ~D",  // 0x07
    "~P D&S D&P",  // 0x08
    "D^S D|P ~D",  // 0x09
    "~P D&P",  // 0x0A
    "~D D&S D|P ~D",  // 0x0B
    "~P S&P D=S",  // 0x0C
    "~D ~P D|S D&P",  // 0x0D
    "~P D|S D&P",  // 0x0E
    "~P D=P",  // 0x0F
    "D|S ~D D&P",  // 0x10
    "D|S ~D",  // 0x11
    "~S D^P D&S",  // 0x12
    "D&P D|S ~D",  // 0x13
    "~D S^P D&S",  // 0x14
    "S&P D|S ~D",  // 0x15
    "D^S S&P D|S D^P",  // 0x16
    "D^S ~S P&D D|S D^P",  // 0x17
    "D^P S^P D&S",  // 0x18
    "~D P&S D|P D^S",  // 0x19
    "S&P D|S D^P",  // 0x1A
    "~S P&D D|S D^P",  // 0x1B
    "D&P D|S D^P",  // 0x1C
    "~D P&S D|S D^P",  // 0x1D
    "D|S D^P",  // 0x1E
    "D|S D&P ~D",  // 0x1F
    "~S D&S D&P",  // 0x20
    "D^P D|S ~D",  // 0x21
    "~S D&S",  // 0x22
    "~D D&P D|S ~D",  // 0x23
    "D^S S^P D&S",  // 0x24
    "~D S&P D|S D^P",  // 0x25
    "P&S D|P D^S",  // 0x26
    "~P S&D D|P D^S",  // 0x27
    "S^P D&S",  // 0x28
    "~D D^S S&P D|S D^P",  // 0x29
    "S&D S&P D^S",  // 0x2A
    "~S D^S P&D D|S D^P",  // 0x2B
    "D|S D&P D^S",  // 0x2C
    "~D D|S D^P",  // 0x2D
    "P&S D|S D^P",  // 0x2E
    "~D D|S D&P ~D",  // 0x2F
    "~S S&P D=S",  // 0x30
    "~D ~S D|P D&S",  // 0x31
    "~S D|P D&S",  // 0x32
    "~S D=S",  // 0x33
    "D&S D|P D^S",  // 0x34
    "~D S&P D|P D^S",  // 0x35
    "D|P D^S",  // 0x36
    "D|P D&S ~D",  // 0x37
    "D|P D&S D^P",  // 0x38
    "~D D|P D^S",  // 0x39
    "S&P D|P D^S",  // 0x3A
    "~D D|P D&S ~D",  // 0x3B
    "S^P D=S",  // 0x3C
    "D|S ~D D|P D^S",  // 0x3D
    "D|S S&P D|P D^S",  // 0x3E
    "S&P ~S D=S",  // 0x3F
    "~D D&S D&P",  // 0x40
    "S^P D|S ~D",  // 0x41
    "S^D D^P D&S",  // 0x42
    "~S D&P D|S D^P",  // 0x43
    "~D D&S",  // 0x44
    "~D ~P S|P D&S",  // 0x45
    "P&D S|P D^S",  // 0x46
    "~P D&S S|P D^S",  // 0x47
    "D^P D&S",  // 0x48
    "~D D^S S|D S&P D^S",  // 0x49
    "S|D S&P D^S",  // 0x4A
    "~S D|S D^P",  // 0x4B
    "D&S D&P D^S",  // 0x4C
    "~D D^S P&D D|S D^P",  // 0x4D
    "P&D D|S D^P",  // 0x4E
    "~D ~P D&S D|P",  // 0x4F
    "~D D&P",  // 0x50
    "~D ~S S|P D&S",  // 0x51
    "S&D S|P D^S",  // 0x52
    "~S D&P S|P D^S",  // 0x53
    "~D S|P D&S",  // 0x54
    "~D",  // 0x55
    "S|P D^S",  // 0x56
    "S|P D&S ~D",  // 0x57
    "S|P D&S D^P",  // 0x58
    "~S S|P D^S",  // 0x59
    "D^P",  // 0x5A
    "S|D ~S S|P D^S",  // 0x5B
    "D&P S|P D^S",  // 0x5C
    "~D ~P S&P D|S",  // 0x5D
    "S|D D&P S|P D^S",  // 0x5E
    "D&P ~D",  // 0x5F
    "D^S D&P",  // 0x60
    "~D D^S S&D S|P D^S",  // 0x61
    "P|D S&P D^S",  // 0x62
    "~P D|P D^S",  // 0x63
    "P|S D&P D^S",  // 0x64
    "~P S|P D^S",  // 0x65
    "D^S",  // 0x66
    "P|D ~P S|P D^S",  // 0x67
    "~D D^S S|P D&S D^P",  // 0x68
    "~D D^S D^P",  // 0x69
    "S&P D^S",  // 0x6A
    "~S P^D D&S S^P D|S",  // 0x6B
    "D&P D^S",  // 0x6C
    "~D P^D D&S S^P D|S",  // 0x6D
    "~P P&D D^S D|P",  // 0x6E
    "~P D^S D|P",  // 0x6F
    "D&S ~D D&P",  // 0x70
    "~D D^S S&D D|P D^S",  // 0x71
    "S&D D|P D^S",  // 0x72
    "~D ~S D&P D|S",  // 0x73
    "D&S S|P D^S",  // 0x74
    "~D ~S S&P D|S",  // 0x75
    "P|D D&S S|P D^S",  // 0x76
    "D&S ~D",  // 0x77
    "D&S D^P",  // 0x78
    "~D S^D D&S S^P D|S",  // 0x79
    "~S S&D D^P D|S",  // 0x7A
    "~S D^P D|S",  // 0x7B
    "~D D&S S^P D|S",  // 0x7C
    "~D S^P D|S",  // 0x7D
    "D^S S^P D|S",  // 0x7E
    "D&S D&P ~D",  // 0x7F
    "D&S D&P",  // 0x80
    "~D S^D D^P D&S",  // 0x81
    "~S S^P D&S",  // 0x82
    "~S D|S D&P D^S",  // 0x83
    "~D D^P D&S",  // 0x84
    "~D S|D S&P D^S",  // 0x85
    "D^S S|D S&P D^S",  // 0x86
    "~P D&S D^P",  // 0x87
    "D&S",  // 0x88
    "~D P&D S|P D^S",  // 0x89
    "~P S|P D&S",  // 0x8A
    "~S P&S D|S D^P",  // 0x8B
    "~P D|P D&S",  // 0x8C
    "~D P&D D|S D^P",  // 0x8D
    "D^S P&D D|S D^P",  // 0x8E
    "~P D&S D|P",  // 0x8F
    "~D D^S D&P",  // 0x90
    "~D P|D S&P D^S",  // 0x91
    "D^S S&D S|P D^S",  // 0x92
    "~S D&P D^S",  // 0x93
    "D^S S|P D&S D^P",  // 0x94
    "~D S&P D^S",  // 0x95
    "D^S D^P",  // 0x96
    "D^S S|D ~S S|P D^S",  // 0x97
    "~D P|S D&P D^S",  // 0x98
    "~D D^S",  // 0x99
    "~S S&P D^S",  // 0x9A
    "P|S ~S D&P D^S",  // 0x9B
    "~D D&P D^S",  // 0x9C
    "P|D ~D S&P D^S",  // 0x9D
    "P^D D&S S^P D|S",  // 0x9E
    "D^S D&P ~D",  // 0x9F
    "D&P",  // 0xA0
    "~D S&D S|P D^S",  // 0xA1
    "~S S|P D&S",  // 0xA2
    "~S D^S D&P D^S",  // 0xA3
    "~D S|P D&S D^P",  // 0xA4
    "~D D^P",  // 0xA5
    "~P S&P D^S",  // 0xA6
    "S|P ~P D&S D^P",  // 0xA7
    "S|P D&S",  // 0xA8
    "~D S|P D^S",  // 0xA9
    "",  // 0xAA
    "S|P ~S D|S",  // 0xAB
    "D^S D&P D^S",  // 0xAC
    "~P S&D D^P D|S",  // 0xAD
    "~P S&P D|S",  // 0xAE
    "~P D|P",  // 0xAF
    "~S D|S D&P",  // 0xB0
    "~D S&D D|P D^S",  // 0xB1
    "D^S S&D D|P D^S",  // 0xB2
    "~S D&P D|S",  // 0xB3
    "~D D&S D^P",  // 0xB4
    "S|D ~D S&P D^S",  // 0xB5
    "S^D D&S S^P D|S",  // 0xB6
    "D^P D&S ~D",  // 0xB7
    "D^P D&S D^P",  // 0xB8
    "~S P&D D^S D|P",  // 0xB9
    "~S S&P D|S",  // 0xBA
    "~S D|S",  // 0xBB
    "D&S S^P D|S",  // 0xBC
    "~D D^S S^P D|S",  // 0xBD
    "S^P D|S",  // 0xBE
    "S&P ~S D|S",  // 0xBF
    "S&P D=S",  // 0xC0
    "~S D&S D|P D^S",  // 0xC1
    "~S D|P D&S D^P",  // 0xC2
    "~S S^P D=S",  // 0xC3
    "~D D|P D&S",  // 0xC4
    "~D S^D S&P D^S",  // 0xC5
    "~P D&P D^S",  // 0xC6
    "D|P ~P D&S D^P",  // 0xC7
    "D|P D&S",  // 0xC8
    "~S D|P D^S",  // 0xC9
    "S^D S&P D^S",  // 0xCA
    "~P D&S S^P D|S",  // 0xCB
    "D=S",  // 0xCC
    "D|P ~D D|S",  // 0xCD
    "~P D&P D|S",  // 0xCE
    "~P S|P D=S",  // 0xCF
    "~D D|S D&P",  // 0xD0
    "~D P^D S&P D^S",  // 0xD1
    "~S D&S D^P",  // 0xD2
    "D|S ~S D&P D^S",  // 0xD3
    "D^S S^P D&S D^P",  // 0xD4
    "~D S&P D|S",  // 0xD5
    "D^S S&D D^P D|S",  // 0xD6
    "S^P D&S ~D",  // 0xD7
    "S^P D&S D^P",  // 0xD8
    "~D P&D D^S D|P",  // 0xD9
    "S&D D^P D|S",  // 0xDA
    "~S D^S S^P D|S",  // 0xDB
    "~D D&P D|S",  // 0xDC
    "~D D|S",  // 0xDD
    "D^P D|S",  // 0xDE
    "D&P ~D D|S",  // 0xDF
    "D|S D&P",  // 0xE0
    "~P D|S D^P",  // 0xE1
    "P^D S&P D^S",  // 0xE2
    "~S D&S S^P D|S",  // 0xE3
    "P^S D&P D^S",  // 0xE4
    "~D S&D D^P D|S",  // 0xE5
    "P&D D^S D|P",  // 0xE6
    "~P D^S S^P D|S",  // 0xE7
    "D^S P^S D&P D^S",  // 0xE8
    "~D D^S S&D D^P D|S",  // 0xE9
    "S&P D|S",  // 0xEA
    "~S S^P D|S",  // 0xEB
    "D&P D|S",  // 0xEC
    "~D D^P D|S",  // 0xED
    "D|S",  // 0xEE
    "~P D|S D|P",  // 0xEF
    "D=P",  // 0xF0
    "D|S ~D D|P",  // 0xF1
    "~S D&S D|P",  // 0xF2
    "~S S|P D=S",  // 0xF3
    "~D D&S D|P",  // 0xF4
    "~D D|P",  // 0xF5
    "D^S D|P",  // 0xF6
    "D&S ~D D|P",  // 0xF7
    "D&S D|P",  // 0xF8
    "~D D^S D|P",  // 0xF9
    "D|P",  // 0xFA
    "~S D|S D|P",  // 0xFB
    "S|P D=S",  // 0xFC
    "~D D|S D|P",  // 0xFD
    "D|S D|P",  // 0xFE
    "D=W",  // 0xFF
};

namespace rop3_detail {

constexpr RopReg RegOf(char c) {
    return c == 'D' ? RopReg::D : c == 'S' ? RopReg::S : c == 'P' ? RopReg::P : RopReg::T;
}

constexpr bool IsReg(char c) { return c == 'D' || c == 'S' || c == 'P' || c == 'T'; }

}  // namespace rop3_detail

// Reads a program of the notation above; a malformed one gives count 0xFF, which the checks
// below turn into a build failure.
constexpr RopProgram ParseRopProgram(const char* text) {
    using namespace rop3_detail;
    RopProgram p;
    const char* c = text;
    while (*c) {
        if (*c == ' ') {
            ++c;
            continue;
        }
        if (p.count == kMaxRopSteps) return RopProgram{{}, 0xFF};
        RopStep& s = p.steps[p.count++];
        if (c[0] == '~' && IsReg(c[1])) {
            s = {RopOp::Not, RegOf(c[1]), RegOf(c[1])};
            c += 2;
        } else if (IsReg(c[0]) && c[1] == '=' && (c[2] == '0' || c[2] == 'W')) {
            s = {c[2] == '0' ? RopOp::Zero : RopOp::White, RegOf(c[0]), RegOf(c[0])};
            c += 3;
        } else if (IsReg(c[0]) && IsReg(c[2]) && c[0] != c[2]) {
            const RopOp op = c[1] == '&' ? RopOp::And : c[1] == '|' ? RopOp::Or : c[1] == '^' ? RopOp::Xor : RopOp::Mov;
            if (c[1] != '&' && c[1] != '|' && c[1] != '^' && c[1] != '=') return RopProgram{{}, 0xFF};
            s = {op, RegOf(c[0]), RegOf(c[2])};
            c += 3;
        } else {
            return RopProgram{{}, 0xFF};
        }
    }
    return p;
}

// The result bits of code `rop` on operands d, s, p, from its program. Templated over the word
// so that the evaluator can run it on vectors of pixels as well as on one value.
template <class W>
constexpr W RunRopProgram(const RopProgram& program, W d, W s, W p) {
    W reg[4] = {d, s, p, W{}};
    for (int i = 0; i < program.count; ++i) {
        const RopStep& st = program.steps[i];
        W& x = reg[int(st.dst)];
        const W y = reg[int(st.src)];
        switch (st.op) {
            case RopOp::Not: x = ~x; break;
            case RopOp::And: x &= y; break;
            case RopOp::Or: x |= y; break;
            case RopOp::Xor: x ^= y; break;
            case RopOp::Mov: x = y; break;
            case RopOp::Zero: x = W{}; break;
            case RopOp::White: x = W(0x00FFFFFFu); break;
        }
    }
    return reg[0];
}

struct Rop3Table {
    RopProgram programs[256];
};

constexpr Rop3Table MakeRop3Table() {
    Rop3Table t{};
    for (int i = 0; i < 256; ++i) t.programs[i] = ParseRopProgram(kRop3Programs[i]);
    return t;
}

inline constexpr Rop3Table kRop3Table = MakeRop3Table();

// The truth table on all 32 bits: bit (4p + 2s + d) of the code for every bit position.
constexpr uint32_t Rop3TruthTable(uint8_t rop, uint32_t d, uint32_t s, uint32_t p) {
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b) {
        const unsigned index = ((p >> b) & 1u) * 4u + ((s >> b) & 1u) * 2u + ((d >> b) & 1u);
        r |= uint32_t((rop >> index) & 1u) << b;
    }
    return r;
}

// What code `rop` defines for the pixel: the truth table, except 0xFF, which is white with a
// zero top byte.
constexpr uint32_t Rop3Reference(uint8_t rop, uint32_t d, uint32_t s, uint32_t p) {
    return rop == 0xFF ? 0x00FFFFFFu : Rop3TruthTable(rop, d, s, p);
}

namespace rop3_detail {

// Every program reads T only after writing it, and computes its code: on the eight bit
// combinations spread over the word, which covers every bit position's truth table.
constexpr bool ProgramIsSound(int code) {
    const RopProgram& p = kRop3Table.programs[code];
    if (p.count > kMaxRopSteps) return false;
    bool tWritten = false;
    for (int i = 0; i < p.count; ++i) {
        const RopStep& s = p.steps[i];
        const bool readsSrc = s.op == RopOp::And || s.op == RopOp::Or || s.op == RopOp::Xor || s.op == RopOp::Mov;
        const bool readsDst = s.op != RopOp::Mov && s.op != RopOp::Zero && s.op != RopOp::White;
        if (!tWritten && ((readsSrc && s.src == RopReg::T) || (readsDst && s.dst == RopReg::T))) return false;
        if (s.dst == RopReg::T) tWritten = true;
    }
    constexpr uint32_t d = 0xAAAAAAAAu ^ 0x0F0F0000u, s = 0xCCCCCCCCu ^ 0x00F0F0F0u, pt = 0xF0F0F0F0u ^ 0x3C00C300u;
    return RunRopProgram<uint32_t>(p, d, s, pt) == Rop3Reference(uint8_t(code), d, s, pt) &&
           (code == 0xFF ? RunRopProgram<uint32_t>(p, 0xAA, 0xCC, 0xF0) == 0x00FFFFFFu
                         : (RunRopProgram<uint32_t>(p, 0xAA, 0xCC, 0xF0) & 0xFFu) == uint32_t(code));
}

constexpr bool AllProgramsSound() {
    for (int i = 0; i < 256; ++i)
        if (!ProgramIsSound(i)) return false;
    return true;
}

static_assert(AllProgramsSound(), "a raster-operation program does not compute its code");

}  // namespace rop3_detail

// Which operands code r depends on; an operand it does not depend on is never loaded.
constexpr bool Rop3UsesPattern(uint8_t r) { return (r & 0x0F) != ((r >> 4) & 0x0F); }
constexpr bool Rop3UsesSource(uint8_t r) { return ((r >> 2) & 0x33) != (r & 0x33); }
constexpr bool Rop3UsesDestination(uint8_t r) { return ((r >> 1) & 0x55) != (r & 0x55); }

#endif
