// rop3_compile.cpp: the x86-64 code fragments of the row function and CompileRop3, which
// strings them together for one call. The operation fragments are made from the same programs
// the portable evaluator runs.
#include <cstring>

#include "raster/rop3.h"

namespace {

// One fragment of machine code; where it has an immediate, the compiler writes it in.
struct Fragment {
    uint8_t bytes[48];
    uint8_t size;
};

// The function is called in the Windows x64 convention: destination row in rcx, source row in
// rdx, pattern row in r8, source palette in r9; the pattern palette, the two bit counters and
// the pixel count in the stack slots at rbp + 48, 56, 64 and 72 once the entry has made its
// frame. Inside the loop eax holds D, ebx S, edx P and ecx is scratch; rdi walks the
// destination, rsi the source, r8 the pattern; r10 holds the pattern palette and r11d counts the
// pixels down. rbx, rsi and rdi belong to the caller and are saved.
constexpr Fragment kEntry = {{0x55, 0x48, 0x89, 0xE5}, 4};  // push rbp; mov rbp, rsp
constexpr Fragment kPrologue = {{0x53, 0x56, 0x57,           // push rbx; push rsi; push rdi
                                 0x48, 0x89, 0xCF,           // mov rdi, rcx
                                 0x48, 0x89, 0xD6,           // mov rsi, rdx
                                 0x4C, 0x8B, 0x55, 0x30,     // mov r10, [rbp + 48]
                                 0x44, 0x8B, 0x5D, 0x48},    // mov r11d, [rbp + 72]
                                17};
constexpr Fragment kLoopEnd = {{0x41, 0xFF, 0xCB}, 3};  // dec r11d; the jump follows
constexpr Fragment kEpilogue = {{0x5F, 0x5E, 0x5B, 0xC9, 0xC3}, 5};  // pop rdi, rsi, rbx; leave; ret

// Pattern loads into edx by kind (0: mov edx, imm32, the immediate written by the compiler).
constexpr Fragment kPatternLoads[7] = {
    {{0xBA, 0, 0, 0, 0}, 5},
    // ecx = counter; edx = palette[(byte >> counter) & 1] | 0xFF000000; the row steps on when the
    // counter passes 0 (the borrow of counter - 1); counter &= 7.
    {{0x8B, 0x4D, 0x40, 0x41, 0x0F, 0xB6, 0x10, 0xD3, 0xEA, 0x83, 0xE2, 0x01, 0x41, 0x8B, 0x14, 0x92,
      0x81, 0xCA, 0x00, 0x00, 0x00, 0xFF, 0x83, 0xE9, 0x01, 0x49, 0x83, 0xD0, 0x00, 0x83, 0xE1, 0x07,
      0x89, 0x4D, 0x40},
     35},
    // movzx ecx, byte [r8]; mov edx, [r10 + rcx * 4]; or edx, 0xFF000000; inc r8
    {{0x41, 0x0F, 0xB6, 0x08, 0x41, 0x8B, 0x14, 0x8A, 0x81, 0xCA, 0x00, 0x00, 0x00, 0xFF, 0x49, 0xFF, 0xC0}, 17},
    // movzx edx, byte [r8]; imul edx, edx, 0x010101; or edx, 0xFF000000; inc r8
    {{0x41, 0x0F, 0xB6, 0x10, 0x69, 0xD2, 0x01, 0x01, 0x01, 0x00, 0x81, 0xCA, 0x00, 0x00, 0x00, 0xFF, 0x49, 0xFF,
      0xC0},
     19},
    // movzx edx, byte [r8]; imul edx, edx, 0x010101; movzx ecx, byte [r8 + 1]; shl ecx, 24;
    // or edx, ecx; add r8, 2
    {{0x41, 0x0F, 0xB6, 0x10, 0x69, 0xD2, 0x01, 0x01, 0x01, 0x00, 0x41, 0x0F, 0xB6, 0x48, 0x01, 0xC1, 0xE1, 0x18,
      0x09, 0xCA, 0x49, 0x83, 0xC0, 0x02},
     24},
    // movzx edx, word [r8]; movzx ecx, byte [r8 + 2]; shl ecx, 16; or edx, ecx;
    // or edx, 0xFF000000; add r8, 3
    {{0x41, 0x0F, 0xB7, 0x10, 0x41, 0x0F, 0xB6, 0x48, 0x02, 0xC1, 0xE1, 0x10, 0x09, 0xCA, 0x81, 0xCA, 0x00, 0x00,
      0x00, 0xFF, 0x49, 0x83, 0xC0, 0x03},
     24},
    // mov edx, [r8]; add r8, 4
    {{0x41, 0x8B, 0x10, 0x49, 0x83, 0xC0, 0x04}, 7},
};

// Source loads into ebx by kind, the same steps through rsi, the palette in r9 and the
// counter at rbp + 56.
constexpr Fragment kSourceLoads[7] = {
    {{0xBB, 0, 0, 0, 0}, 5},
    {{0x8B, 0x4D, 0x38, 0x0F, 0xB6, 0x1E, 0xD3, 0xEB, 0x83, 0xE3, 0x01, 0x41, 0x8B, 0x1C, 0x99, 0x81, 0xCB, 0x00,
      0x00, 0x00, 0xFF, 0x83, 0xE9, 0x01, 0x48, 0x83, 0xD6, 0x00, 0x83, 0xE1, 0x07, 0x89, 0x4D, 0x38},
     34},
    {{0x0F, 0xB6, 0x0E, 0x41, 0x8B, 0x1C, 0x89, 0x81, 0xCB, 0x00, 0x00, 0x00, 0xFF, 0x48, 0xFF, 0xC6}, 16},
    {{0x0F, 0xB6, 0x1E, 0x69, 0xDB, 0x01, 0x01, 0x01, 0x00, 0x81, 0xCB, 0x00, 0x00, 0x00, 0xFF, 0x48, 0xFF, 0xC6},
     18},
    {{0x0F, 0xB6, 0x1E, 0x69, 0xDB, 0x01, 0x01, 0x01, 0x00, 0x0F, 0xB6, 0x4E, 0x01, 0xC1, 0xE1, 0x18, 0x09, 0xCB,
      0x48, 0x83, 0xC6, 0x02},
     22},
    {{0x0F, 0xB7, 0x1E, 0x0F, 0xB6, 0x4E, 0x02, 0xC1, 0xE1, 0x10, 0x09, 0xCB, 0x81, 0xCB, 0x00, 0x00, 0x00, 0xFF,
      0x48, 0x83, 0xC6, 0x03},
     22},
    {{0x8B, 0x1E, 0x48, 0x83, 0xC6, 0x04}, 6},
};

// Destination loads into eax: 24-bit rows three bytes (the top byte zero), 32-bit rows the dword.
constexpr Fragment kDestination24 = {{0x0F, 0xB7, 0x07, 0x0F, 0xB6, 0x4F, 0x02, 0xC1, 0xE1, 0x10, 0x09, 0xC8}, 12};
constexpr Fragment kDestination32 = {{0x8B, 0x07}, 2};

// Stores of eax through rdi, by store mode 5, 6, 7: three bytes as a word and a byte.
constexpr Fragment kStores[3] = {
    {{0x66, 0x89, 0x07, 0xC1, 0xE8, 0x10, 0x88, 0x47, 0x02, 0x48, 0x83, 0xC7, 0x03}, 13},
    {{0x89, 0x07, 0x48, 0x83, 0xC7, 0x04}, 6},
    {{0x66, 0x89, 0x07, 0xC1, 0xE8, 0x10, 0x88, 0x47, 0x02, 0x48, 0x83, 0xC7, 0x04}, 13},
};

// The 4-pixel body, for 32-bit destinations whose operands are 32-bit pages or solid colours:
// xmm0 D, xmm1 S, xmm2 P, xmm3 T as in the scalar loop; xmm4 and xmm5 the solid source and
// pattern colours in every lane, xmm6 0x00FFFFFF, xmm7 all ones. xmm6 and xmm7 belong to the
// caller and are saved below the pushed registers.
constexpr Fragment kVectorPrologue = {{0x48, 0x83, 0xEC, 0x20,              // sub rsp, 32
                                       0xF3, 0x0F, 0x7F, 0x34, 0x24,        // movdqu [rsp], xmm6
                                       0xF3, 0x0F, 0x7F, 0x7C, 0x24, 0x10,  // movdqu [rsp + 16], xmm7
                                       0x66, 0x0F, 0x76, 0xFF,              // pcmpeqd xmm7, xmm7
                                       0x66, 0x0F, 0x6F, 0xF7,              // movdqa xmm6, xmm7
                                       0x66, 0x0F, 0x72, 0xD6, 0x08},       // psrld xmm6, 8
                                      28};
// mov eax, imm32; movd xmm4 (xmm5), eax; pshufd xmm4 (xmm5), xmm4 (xmm5), 0. The immediate is
// patched in at offset 1.
constexpr Fragment kBroadcastSource = {{0xB8, 0, 0, 0, 0, 0x66, 0x0F, 0x6E, 0xE0, 0x66, 0x0F, 0x70, 0xE4, 0x00}, 14};
constexpr Fragment kBroadcastPattern = {{0xB8, 0, 0, 0, 0, 0x66, 0x0F, 0x6E, 0xE8, 0x66, 0x0F, 0x70, 0xED, 0x00}, 14};
// r10d = count & 3 (the pixels left for the scalar loop); r11d = count / 4; the jz that skips
// the vector loop follows.
constexpr Fragment kVectorCounts = {{0x45, 0x89, 0xDA, 0x41, 0x83, 0xE2, 0x03, 0x41, 0xC1, 0xEB, 0x02}, 11};
// r11d = the pixels left; the jz that skips the scalar loop follows.
constexpr Fragment kTailCount = {{0x45, 0x89, 0xD3, 0x45, 0x85, 0xDB}, 6};
// movdqu xmm6, [rsp]; movdqu xmm7, [rsp + 16]; add rsp, 32
constexpr Fragment kVectorRestore = {{0xF3, 0x0F, 0x6F, 0x34, 0x24, 0xF3, 0x0F, 0x6F, 0x7C, 0x24, 0x10, 0x48, 0x83,
                                      0xC4, 0x20},
                                     15};
// Loads: movdqu xmm2, [r8]; add r8, 16 / movdqa xmm2, xmm5 and the same for the source.
constexpr Fragment kVectorPatternPage = {{0xF3, 0x41, 0x0F, 0x6F, 0x10, 0x49, 0x83, 0xC0, 0x10}, 9};
constexpr Fragment kVectorPatternSolid = {{0x66, 0x0F, 0x6F, 0xD5}, 4};
constexpr Fragment kVectorSourcePage = {{0xF3, 0x0F, 0x6F, 0x0E, 0x48, 0x83, 0xC6, 0x10}, 8};
constexpr Fragment kVectorSourceSolid = {{0x66, 0x0F, 0x6F, 0xCC}, 4};
constexpr Fragment kVectorDestination = {{0xF3, 0x0F, 0x6F, 0x07}, 4};  // movdqu xmm0, [rdi]
// Stores: movdqu [rdi], xmm0 (with alpha kept: xmm0 = ((xmm0 ^ d) & 0x00FFFFFF) ^ d, d read
// again into xmm3); add rdi, 16; then dec r11d, the jnz follows.
constexpr Fragment kVectorStore32 = {{0xF3, 0x0F, 0x7F, 0x07, 0x48, 0x83, 0xC7, 0x10, 0x41, 0xFF, 0xCB}, 11};
// movntdq [rdi], xmm0 (rdi on a 16-byte boundary); add rdi, 16; dec r11d. The epilogue's sfence
// orders these stores before anything the caller stores next.
constexpr Fragment kVectorStoreStream = {{0x66, 0x0F, 0xE7, 0x07, 0x48, 0x83, 0xC7, 0x10, 0x41, 0xFF, 0xCB}, 11};
constexpr Fragment kFence = {{0x0F, 0xAE, 0xF8}, 3};
constexpr Fragment kVectorStoreKeepAlpha = {{0xF3, 0x0F, 0x6F, 0x1F, 0x66, 0x0F, 0xEF, 0xC3, 0x66, 0x0F, 0xDB, 0xC6,
                                             0x66, 0x0F, 0xEF, 0xC3, 0xF3, 0x0F, 0x7F, 0x07, 0x48, 0x83, 0xC7, 0x10,
                                             0x41, 0xFF, 0xCB},
                                            27};

// The machine register of each program register: D eax, S ebx, P edx, T ecx.
constexpr uint8_t kRegCode[4] = {0, 3, 2, 1};

constexpr Fragment OperationFragment(const RopProgram& program) {
    Fragment f{};
    for (int i = 0; i < program.count; ++i) {
        const RopStep& s = program.steps[i];
        const uint8_t d = kRegCode[int(s.dst)], r = kRegCode[int(s.src)];
        switch (s.op) {
            case RopOp::Not:
                f.bytes[f.size++] = 0xF7;  // not r32
                f.bytes[f.size++] = uint8_t(0xD0 | d);
                break;
            case RopOp::White:
                f.bytes[f.size++] = uint8_t(0xB8 | d);  // mov r32, 0x00FFFFFF
                f.bytes[f.size++] = 0xFF;
                f.bytes[f.size++] = 0xFF;
                f.bytes[f.size++] = 0xFF;
                f.bytes[f.size++] = 0x00;
                break;
            default: {
                // and, or, xor, mov r/m32, r32 (register to register); xor r, r is zero.
                const uint8_t opcode = s.op == RopOp::And ? 0x21 : s.op == RopOp::Or ? 0x09 : s.op == RopOp::Mov ? 0x89 : 0x31;
                const uint8_t from = s.op == RopOp::Zero ? d : r;
                f.bytes[f.size++] = opcode;
                f.bytes[f.size++] = uint8_t(0xC0 | from << 3 | d);
                break;
            }
        }
    }
    return f;
}

// The same program on xmm registers: pand, por, pxor, movdqa dst, src (dst in the reg field);
// not is pxor with xmm7, zero pxor with itself, white a copy of xmm6.
constexpr Fragment VectorOperationFragment(const RopProgram& program) {
    Fragment f{};
    for (int i = 0; i < program.count; ++i) {
        const RopStep& s = program.steps[i];
        const uint8_t d = uint8_t(s.dst), r = uint8_t(s.src);  // xmm numbers: D 0, S 1, P 2, T 3
        uint8_t opcode = 0xEF, from = r;
        switch (s.op) {
            case RopOp::Not: from = 7; break;
            case RopOp::And: opcode = 0xDB; break;
            case RopOp::Or: opcode = 0xEB; break;
            case RopOp::Xor: break;
            case RopOp::Mov: opcode = 0x6F; break;
            case RopOp::Zero: from = d; break;
            case RopOp::White: opcode = 0x6F, from = 6; break;
        }
        f.bytes[f.size++] = 0x66;
        f.bytes[f.size++] = 0x0F;
        f.bytes[f.size++] = opcode;
        f.bytes[f.size++] = uint8_t(0xC0 | d << 3 | from);
    }
    return f;
}

// The same on ymm registers for the 8-pixel body (VEX.256 forms, the destination also the first
// source): vpand, vpor, vpxor, vmovdqa.
constexpr Fragment WideOperationFragment(const RopProgram& program) {
    Fragment f = VectorOperationFragment(program);
    for (uint8_t i = 0; i < f.size; i += 4) {
        const uint8_t opcode = f.bytes[i + 2], modrm = f.bytes[i + 3], d = (modrm >> 3) & 7;
        // C5, then R = 1, vvvv = ~first source (unused, 1111, for a move), L = 256, pp = 66.
        const uint8_t first = opcode == 0x6F ? 0 : uint8_t(~d & 15);
        f.bytes[i] = 0xC5;
        f.bytes[i + 1] = uint8_t(0x80 | (opcode == 0x6F ? 0x78 : first << 3) | 0x04 | 0x01);
        f.bytes[i + 2] = opcode;
        f.bytes[i + 3] = modrm;
    }
    return f;
}

struct OperationFragments {
    Fragment fragments[256];
};

template <Fragment (*Make)(const RopProgram&)>
constexpr OperationFragments MakeOperationFragments() {
    OperationFragments t{};
    for (int i = 0; i < 256; ++i) t.fragments[i] = Make(kRop3Table.programs[i]);
    return t;
}

// The 256 operation fragments of each body, made while the library is compiled.
constexpr OperationFragments kOperations = MakeOperationFragments<OperationFragment>();
constexpr OperationFragments kVectorOperations = MakeOperationFragments<VectorOperationFragment>();
constexpr OperationFragments kWideOperations = MakeOperationFragments<WideOperationFragment>();

// A vector body's fragments: its registers' set-up and restoring, the operand loads, the stores
// (each ending with dec r11d) and the operations; `pixels` per turn of its loop.
struct VectorBody {
    uint32_t pixels;
    Fragment prologue, broadcastSource, broadcastPattern, counts, restore;
    Fragment patternPage, patternSolid, sourcePage, sourceSolid, destination;
    Fragment store, storeStream, storeKeepAlpha;
    const OperationFragments* operations;
};

constexpr VectorBody kSse2Body = {4,
                                  kVectorPrologue,
                                  kBroadcastSource,
                                  kBroadcastPattern,
                                  kVectorCounts,
                                  kVectorRestore,
                                  kVectorPatternPage,
                                  kVectorPatternSolid,
                                  kVectorSourcePage,
                                  kVectorSourceSolid,
                                  kVectorDestination,
                                  kVectorStore32,
                                  kVectorStoreStream,
                                  kVectorStoreKeepAlpha,
                                  &kVectorOperations};

// The 8-pixel body (AVX2): the same registers as ymm; the saved xmm6 and xmm7 are stored and
// restored with VEX forms, and vzeroupper ends it, so that no legacy SSE instruction meets
// dirty upper halves.
constexpr VectorBody kAvx2Body = {
    8,
    {{0x48, 0x83, 0xEC, 0x20,                    // sub rsp, 32
      0xC5, 0xFA, 0x7F, 0x34, 0x24,              // vmovdqu [rsp], xmm6
      0xC5, 0xFA, 0x7F, 0x7C, 0x24, 0x10,        // vmovdqu [rsp + 16], xmm7
      0xC5, 0xC5, 0x76, 0xFF,                    // vpcmpeqd ymm7, ymm7, ymm7
      0xC5, 0xCD, 0x72, 0xD7, 0x08},             // vpsrld ymm6, ymm7, 8
     24},
    // mov eax, imm32; vmovd xmm4 (xmm5), eax; vpbroadcastd ymm4 (ymm5), xmm4 (xmm5)
    {{0xB8, 0, 0, 0, 0, 0xC5, 0xF9, 0x6E, 0xE0, 0xC4, 0xE2, 0x7D, 0x58, 0xE4}, 14},
    {{0xB8, 0, 0, 0, 0, 0xC5, 0xF9, 0x6E, 0xE8, 0xC4, 0xE2, 0x7D, 0x58, 0xED}, 14},
    // r10d = count & 7; r11d = count / 8
    {{0x45, 0x89, 0xDA, 0x41, 0x83, 0xE2, 0x07, 0x41, 0xC1, 0xEB, 0x03}, 11},
    // vmovdqu xmm6, [rsp]; vmovdqu xmm7, [rsp + 16]; add rsp, 32; vzeroupper
    {{0xC5, 0xFA, 0x6F, 0x34, 0x24, 0xC5, 0xFA, 0x6F, 0x7C, 0x24, 0x10, 0x48, 0x83, 0xC4, 0x20, 0xC5, 0xF8, 0x77}, 18},
    {{0xC4, 0xC1, 0x7E, 0x6F, 0x10, 0x49, 0x83, 0xC0, 0x20}, 9},  // vmovdqu ymm2, [r8]; add r8, 32
    {{0xC5, 0xFD, 0x6F, 0xD5}, 4},                                 // vmovdqa ymm2, ymm5
    {{0xC5, 0xFE, 0x6F, 0x0E, 0x48, 0x83, 0xC6, 0x20}, 8},        // vmovdqu ymm1, [rsi]; add rsi, 32
    {{0xC5, 0xFD, 0x6F, 0xCC}, 4},                                 // vmovdqa ymm1, ymm4
    {{0xC5, 0xFE, 0x6F, 0x07}, 4},                                 // vmovdqu ymm0, [rdi]
    // vmovdqu [rdi], ymm0; add rdi, 32; dec r11d
    {{0xC5, 0xFE, 0x7F, 0x07, 0x48, 0x83, 0xC7, 0x20, 0x41, 0xFF, 0xCB}, 11},
    // vmovntdq [rdi], ymm0 (rdi on a 32-byte boundary); add rdi, 32; dec r11d
    {{0xC5, 0xFD, 0xE7, 0x07, 0x48, 0x83, 0xC7, 0x20, 0x41, 0xFF, 0xCB}, 11},
    // vmovdqu ymm3, [rdi]; vpxor ymm0, ymm0, ymm3; vpand ymm0, ymm0, ymm6; vpxor ymm0, ymm0, ymm3;
    // vmovdqu [rdi], ymm0; add rdi, 32; dec r11d
    {{0xC5, 0xFE, 0x6F, 0x1F, 0xC5, 0xFD, 0xEF, 0xC3, 0xC5, 0xFD, 0xDB, 0xC6, 0xC5, 0xFD, 0xEF, 0xC3, 0xC5, 0xFE,
      0x7F, 0x07, 0x48, 0x83, 0xC7, 0x20, 0x41, 0xFF, 0xCB},
     27},
    &kWideOperations};

template <size_t N>
constexpr uint8_t Longest(const Fragment (&fragments)[N]) {
    uint8_t most = 0;
    for (const Fragment& f : fragments) most = f.size > most ? f.size : most;
    return most;
}

// The longest loop body, with its closing dec and jnz, must be reachable by the jnz's 8-bit
// displacement.
static_assert(Longest(kPatternLoads) + Longest(kSourceLoads) + kDestination24.size + Longest(kOperations.fragments) +
                      Longest(kStores) + kLoopEnd.size + 2 <=
                  128,
              "a loop body out of reach of a short jump");
constexpr bool BodyInReach(const VectorBody& b) {
    return b.patternPage.size + b.sourcePage.size + b.destination.size + Longest(b.operations->fragments) +
               b.storeKeepAlpha.size + 2 <=
           128;
}
static_assert(BodyInReach(kSse2Body) && BodyInReach(kAvx2Body), "a vector loop body out of reach of a short jump");

// Appends to a buffer; once something does not fit, nothing more is written and ok() is false.
class Emitter {
public:
    Emitter(uint8_t* code, size_t capacity) : m_code(code), m_capacity(capacity) {}
    void Put(const Fragment& f) { Put(f.bytes, f.size); }
    void Put(const uint8_t* bytes, size_t n) {
        if (!m_ok || n > m_capacity - m_size) {
            m_ok = false;
            return;
        }
        std::memcpy(m_code + m_size, bytes, n);
        m_size += n;
    }
    // A fragment with a 32-bit immediate at offset `at`.
    void PutImmediateAt(const Fragment& f, size_t at, uint32_t value) {
        uint8_t bytes[sizeof(f.bytes)];
        std::memcpy(bytes, f.bytes, f.size);
        for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
        Put(bytes, f.size);
    }
    // A short conditional jump (jz 0x74, jnz 0x75) back to target, or forward to a place that
    // Land later sets; answers where its displacement is.
    void JumpBack(uint8_t opcode, size_t target) {
        const uint8_t jump[2] = {opcode, uint8_t(int8_t(int64_t(target) - int64_t(m_size + 2)))};
        Put(jump, 2);
    }
    size_t JumpForward(uint8_t opcode) {
        const uint8_t jump[2] = {opcode, 0};
        Put(jump, 2);
        return m_size - 1;
    }
    void Land(size_t displacement) {
        const int64_t d = int64_t(m_size) - int64_t(displacement + 1);
        if (!m_ok || d > 127) {
            m_ok = false;
            return;
        }
        m_code[displacement] = uint8_t(d);
    }
    size_t size() const { return m_size; }
    bool ok() const { return m_ok; }

private:
    uint8_t* m_code;
    size_t m_capacity;
    size_t m_size = 0;
    bool m_ok = true;
};

}  // namespace

size_t CompileRop3(uint8_t* code, size_t capacity, const Rop3Plan& plan) {
    if (plan.source.kind > IMG_PIXFMT_BGRA32 || plan.pattern.kind > IMG_PIXFMT_BGRA32) return 0;
    if (plan.storeMode < kRopStore24 || plan.storeMode > kRopStore32KeepAlpha) return 0;
    const bool usesP = Rop3UsesPattern(plan.rop), usesS = Rop3UsesSource(plan.rop), usesD = Rop3UsesDestination(plan.rop);
    // Whole 32-bit operands go four at a time; what the four leave goes through the scalar loop.
    const bool vector = Rop3HasVectorBody(plan), stream = Rop3StreamsStores(plan);
    Emitter e(code, capacity);
    e.Put(kEntry);
    e.Put(kPrologue);
    size_t skipScalar = 0;
    const VectorBody& body = plan.wide ? kAvx2Body : kSse2Body;
    if (vector) {
        e.Put(body.prologue);
        if (usesS && plan.source.kind == kRopSolid) e.PutImmediateAt(body.broadcastSource, 1, plan.source.colour);
        if (usesP && plan.pattern.kind == kRopSolid) e.PutImmediateAt(body.broadcastPattern, 1, plan.pattern.colour);
        e.Put(body.counts);
        const size_t skipVector = e.JumpForward(0x74);
        const size_t vectorLoop = e.size();
        if (usesP) e.Put(plan.pattern.kind == kRopSolid ? body.patternSolid : body.patternPage);
        if (usesS) e.Put(plan.source.kind == kRopSolid ? body.sourceSolid : body.sourcePage);
        if (usesD) e.Put(body.destination);
        e.Put(body.operations->fragments[plan.rop]);
        e.Put(stream ? body.storeStream : plan.storeMode == kRopStore32 ? body.store : body.storeKeepAlpha);
        e.JumpBack(0x75, vectorLoop);
        e.Land(skipVector);
        e.Put(kTailCount);
        skipScalar = e.JumpForward(0x74);
    }
    const size_t loop = e.size();
    if (usesP) {
        if (plan.pattern.kind == kRopSolid)
            e.PutImmediateAt(kPatternLoads[0], 1, plan.pattern.colour);
        else
            e.Put(kPatternLoads[plan.pattern.kind]);
    }
    if (usesS) {
        if (plan.source.kind == kRopSolid)
            e.PutImmediateAt(kSourceLoads[0], 1, plan.source.colour);
        else
            e.Put(kSourceLoads[plan.source.kind]);
    }
    if (usesD) e.Put(plan.destinationFormat == IMG_PIXFMT_BGR24 ? kDestination24 : kDestination32);
    e.Put(kOperations.fragments[plan.rop]);
    e.Put(kStores[plan.storeMode - kRopStore24]);
    e.Put(kLoopEnd);
    e.JumpBack(0x75, loop);
    if (vector) {
        e.Land(skipScalar);
        if (stream) e.Put(kFence);
        e.Put(body.restore);
    }
    e.Put(kEpilogue);
    return e.ok() ? e.size() : 0;
}
