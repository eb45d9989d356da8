// test_rop3_rows.cpp: the compiled row functions and the portable evaluator, row by row, against
// the per-pixel rule of every code, operand kind and store mode, and the memory the code runs in.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/cpu_dispatch.h"
#include "raster/rop3.h"
#include "runtime/platform/platform.h"

namespace {

// An operand row of some kind with the palette its indices name, and the value the rule gives
// pixel i of it, written from the pixel layouts rather than from the loads.
struct OperandRow {
    uint32_t kind = kRopSolid;
    uint32_t colour = 0;          // the platform colour value, for solid operands
    uint32_t firstBit = 0;        // 1-bit rows: offset of the first pixel in its byte (0..7)
    std::vector<uint8_t> bytes;   // exactly the bytes the pixels cover
    std::vector<RGBQUAD> palette;

    uint32_t Value(uint32_t i) const {
        const auto entry = [&](uint32_t index) {
            const RGBQUAD& e = palette[index];
            return 0xFF000000u | uint32_t(e.rgbRed) << 16 | uint32_t(e.rgbGreen) << 8 | e.rgbBlue;
        };
        const uint8_t* b = bytes.data();
        switch (kind) {
            case kRopSolid:
                return (colour & 0xFF00FF00u) | (colour & 0xFF) << 16 | (colour >> 16 & 0xFF);
            case IMG_PIXFMT_INDEXED1: {
                const uint32_t at = firstBit + i;
                return entry((b[at / 8] >> (7 - at % 8)) & 1);
            }
            case IMG_PIXFMT_INDEXED8: return entry(b[i]);
            case IMG_PIXFMT_GRAY8: return 0xFF000000u | b[i] << 16 | b[i] << 8 | b[i];
            case IMG_PIXFMT_GRAYALPHA16: return uint32_t(b[2 * i + 1]) << 24 | b[2 * i] << 16 | b[2 * i] << 8 | b[2 * i];
            case IMG_PIXFMT_BGR24: return 0xFF000000u | b[3 * i + 2] << 16 | b[3 * i + 1] << 8 | b[3 * i];
            default: return uint32_t(b[4 * i + 3]) << 24 | b[4 * i + 2] << 16 | b[4 * i + 1] << 8 | b[4 * i];
        }
    }

    RopOperand Operand() const {
        RopOperand op;
        op.kind = kind;
        op.colour = RopColourOperand(colour);
        op.palette = palette.empty() ? nullptr : palette.data();
        return op;
    }
    const uint8_t* Row() const { return bytes.empty() ? nullptr : bytes.data(); }
    uint32_t Counter() const { return 7 - firstBit; }
};

OperandRow MakeOperand(uint32_t kind, uint32_t width, uint32_t firstBit, std::mt19937& rng) {
    OperandRow op;
    op.kind = kind;
    op.colour = uint32_t(rng());
    op.firstBit = kind == IMG_PIXFMT_INDEXED1 ? firstBit : 0;
    static const uint32_t kBits[] = {0, 1, 8, 8, 16, 24, 32};
    const size_t bytes = kind == kRopSolid ? 0 : (size_t(op.firstBit) + size_t(width) * kBits[kind] + 7) / 8;
    for (size_t i = 0; i < bytes; ++i) op.bytes.push_back(uint8_t(rng()));
    if (kind == IMG_PIXFMT_INDEXED1 || kind == IMG_PIXFMT_INDEXED8) {
        // Reserved bytes set, so that a load that does not force the top byte shows.
        op.palette.resize(256);
        for (RGBQUAD& e : op.palette) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() | 1)};
    }
    return op;
}

// The destination row the rule makes: per pixel the code's result, stored by the mode.
std::vector<uint8_t> Expected(uint8_t rop, uint32_t storeMode, const std::vector<uint8_t>& dst, const OperandRow& s,
                              const OperandRow& p, uint32_t width) {
    std::vector<uint8_t> out = dst;
    const uint32_t step = storeMode == kRopStore24 ? 3 : 4;
    for (uint32_t i = 0; i < width; ++i) {
        uint8_t* px = out.data() + size_t(step) * i;
        uint32_t d = px[0] | px[1] << 8 | px[2] << 16;
        if (step == 4) d |= uint32_t(px[3]) << 24;
        const uint32_t r = Rop3Reference(rop, d, s.Value(i), p.Value(i));
        const uint32_t n = storeMode == kRopStore32 ? 4 : 3;
        for (uint32_t k = 0; k < n; ++k) px[k] = uint8_t(r >> (8 * k));
    }
    return out;
}

// One row run both ways; a row an operation does not read is passed as null, so that a load
// the code should have left out faults rather than passes.
// stream: stores past the cache allowed; shift: the row's distance from a 32-byte boundary.
void CheckRow(uint8_t rop, uint32_t storeMode, const OperandRow& s, const OperandRow& p, uint32_t width,
              std::mt19937& rng, bool stream = false, uint32_t shift = 0) {
    Rop3Plan plan;
    plan.rop = rop;
    plan.streamStores = stream;
    plan.destinationFormat = storeMode == kRopStore24 ? IMG_PIXFMT_BGR24 : IMG_PIXFMT_BGRA32;
    plan.storeMode = storeMode;
    plan.source = s.Operand();
    plan.pattern = p.Operand();
    const uint32_t step = storeMode == kRopStore24 ? 3 : 4;
    std::vector<uint8_t> dst(size_t(step) * width + 8);  // 8 bytes past the row must stay
    for (uint8_t& b : dst) b = uint8_t(rng());
    // The row placed in a block of its own, at the shift from a 16-byte boundary.
    std::vector<uint8_t> block(dst.size() + 64);
    uint8_t* at = block.data() + ((32 - (reinterpret_cast<uintptr_t>(block.data()) & 31)) & 31) + shift;
    const std::vector<uint8_t> want = Expected(rop, storeMode, dst, s, p, width);
    const uint8_t* srcRow = Rop3UsesSource(rop) ? s.Row() : nullptr;
    const uint8_t* patRow = Rop3UsesPattern(rop) ? p.Row() : nullptr;
    // The evaluator, the compiled rows with the SSE2 body, and with the AVX2 body where the
    // processor has it.
    enum Way { kEvaluator, kSse2, kAvx2 };
    for (Way way : {kEvaluator, kSse2, kAvx2}) {
        if (way != kEvaluator && !kRop3CanCompile) continue;
        if (way == kAvx2 && DetectedCpuTier() < CpuTier::Avx2) continue;
        plan.wide = way == kAvx2;
        Rop3Engine engine;
        ASSERT_EQ(engine.Prepare(plan, way != kEvaluator), 0);
        ASSERT_EQ(engine.Compiled(), way != kEvaluator);
        std::memcpy(at, dst.data(), dst.size());
        engine.Row(at, srcRow, patRow, s.Counter(), p.Counter(), width);
        const std::vector<uint8_t> got(at, at + dst.size());
        ASSERT_EQ(got, want) << (way == kEvaluator ? "portable" : way == kSse2 ? "compiled, SSE2" : "compiled, AVX2")
                             << " rop 0x" << std::hex << int(rop) << std::dec << " store " << storeMode
                             << " source kind " << s.kind << " pattern kind " << p.kind << " width " << width
                             << (stream ? " streamed" : "") << " shift " << shift;
    }
}

class Rop3Rows : public ::testing::TestWithParam<uint32_t> {};

// Every code with every pair of operand kinds, on widths that end blocks of the evaluator
// anywhere and 1-bit rows starting at a bit that moves from case to case.
TEST_P(Rop3Rows, EveryCodeWithEveryOperandKind) {
    const uint32_t storeMode = GetParam();
    std::mt19937 rng(storeMode);
    const int64_t mappings = vlmplat::LiveCodeMappings();
    for (uint32_t sk = 0; sk <= IMG_PIXFMT_BGRA32; ++sk)
        for (uint32_t pk = 0; pk <= IMG_PIXFMT_BGRA32; ++pk)
            for (uint32_t rop = 0; rop < 256; ++rop) {
                const uint32_t width = 1 + (rop * 7 + sk * 3 + pk) % 70;
                const OperandRow s = MakeOperand(sk, width, rop % 8, rng);
                const OperandRow p = MakeOperand(pk, width, (rop / 8) % 8, rng);
                CheckRow(uint8_t(rop), storeMode, s, p, width, rng);
                if (HasFatalFailure()) return;
            }
    EXPECT_EQ(vlmplat::LiveCodeMappings(), mappings) << "code mappings outlived their engines";
}

INSTANTIATE_TEST_SUITE_P(StoreModes, Rop3Rows, ::testing::Values(kRopStore24, kRopStore32, kRopStore32KeepAlpha));

// 1-bit operands from every starting bit, over rows that cross several bytes; the source and
// the pattern start at different bits, and long rows take the evaluator over block ends.
TEST(Rop3Rows, BitCountersStartAtEveryBit) {
    std::mt19937 rng(7);
    for (uint32_t first = 0; first < 8; ++first)
        for (uint32_t width : {1u, 8u, 9u, 23u, 130u})
            for (uint8_t rop : {uint8_t(0xCC), uint8_t(0xF0), uint8_t(0xB8), uint8_t(0x96)}) {
                const OperandRow s = MakeOperand(IMG_PIXFMT_INDEXED1, width, first, rng);
                const OperandRow p = MakeOperand(IMG_PIXFMT_INDEXED1, width, 7 - first, rng);
                CheckRow(rop, kRopStore32, s, p, width, rng);
                if (HasFatalFailure()) return;
            }
}

// Stores past the cache: every code, 32-bit page and solid operands, rows starting at each
// 4-byte step from a 32-byte boundary (the first pixels up to the vector's boundary go on their
// own).
TEST(Rop3Rows, StreamedStoresGiveTheSameRows) {
    std::mt19937 rng(11);
    for (uint32_t rop = 0; rop < 256; ++rop)
        for (uint32_t shift : {0u, 4u, 8u, 12u, 16u, 20u, 24u, 28u}) {
            const uint32_t width = 1 + (rop * 5 + shift) % 41;
            const OperandRow s = MakeOperand(shift & 4 ? IMG_PIXFMT_BGRA32 : kRopSolid, width, 0, rng);
            const OperandRow p = MakeOperand(shift & 8 ? kRopSolid : IMG_PIXFMT_BGRA32, width, 0, rng);
            CheckRow(uint8_t(rop), kRopStore32, s, p, width, rng, true, shift);
            if (HasFatalFailure()) return;
        }
}

// Generated code is never writable and executable at once, and goes with its engine.
TEST(Rop3Code, RunsFromMemoryThatIsNotWritable) {
    if (!kRop3CanCompile) GTEST_SKIP() << "no generated code on this processor";
    const int64_t before = vlmplat::LiveCodeMappings();
    {
        Rop3Engine engine;
        Rop3Plan plan;
        plan.rop = 0x66;
        ASSERT_EQ(engine.Prepare(plan, true), 0);
        ASSERT_TRUE(engine.Compiled());
        ASSERT_NE(engine.CodeAddress(), nullptr);
        EXPECT_TRUE(vlmplat::CanRead(engine.CodeAddress(), 16));
        EXPECT_FALSE(vlmplat::CanWrite(const_cast<uint8_t*>(engine.CodeAddress()), 16));
        EXPECT_EQ(vlmplat::LiveCodeMappings(), before + 1);
    }
    EXPECT_EQ(vlmplat::LiveCodeMappings(), before);
}

// No code memory at all is a shortage; memory the system will not make executable leaves the
// evaluator, with the same rows. Neither leaves a mapping behind.
TEST(Rop3Code, RefusedCodeMemory) {
    if (!kRop3CanCompile) GTEST_SKIP() << "no generated code on this processor";
    const int64_t before = vlmplat::LiveCodeMappings();
    Rop3Plan plan;
    plan.rop = 0x5A;
    plan.pattern.colour = RopColourOperand(0x00123456);
    {
        vlmplat::SetCodeMemoryFault(vlmplat::CodeMemoryFault::Map);
        Rop3Engine engine;
        EXPECT_EQ(engine.Prepare(plan, true), IMG_E_OUT_OF_MEMORY);
        vlmplat::SetCodeMemoryFault(vlmplat::CodeMemoryFault::None);
        EXPECT_EQ(vlmplat::LiveCodeMappings(), before);
    }
    {
        vlmplat::SetCodeMemoryFault(vlmplat::CodeMemoryFault::Seal);
        Rop3Engine engine;
        EXPECT_EQ(engine.Prepare(plan, true), 0);
        vlmplat::SetCodeMemoryFault(vlmplat::CodeMemoryFault::None);
        EXPECT_FALSE(engine.Compiled());
        EXPECT_EQ(vlmplat::LiveCodeMappings(), before);
        uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        engine.Row(row, nullptr, nullptr, 0, 0, 2);
        // Red 0x56, green 0x34, blue 0x12: the pixel's bytes B, G, R, A are 0x12, 0x34, 0x56, 0.
        const uint8_t want[8] = {1 ^ 0x12, 2 ^ 0x34, 3 ^ 0x56, 4, 5 ^ 0x12, 6 ^ 0x34, 7 ^ 0x56, 8};
        EXPECT_EQ(std::memcmp(row, want, 8), 0);
    }
}

}  // namespace
