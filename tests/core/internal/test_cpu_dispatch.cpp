// test_cpu_dispatch.cpp: the processor tier: its detection against the compiler's own, the names
// VLM_CPU_MAX takes, and the cap from the environment and from a test.
#include <cstdlib>

#include "core/cpu_dispatch.h"
#include "test_util.h"

namespace {

CpuTier Lower(CpuTier a, CpuTier b) { return a < b ? a : b; }

}  // namespace

TEST(CpuDispatch, DetectionAgreesWithTheCompilersFeatureTest) {
#if defined(__x86_64__) && defined(__GNUC__)
    // The tiers are cumulative: the highest one whose features are all there, and every one of
    // its own.
    CpuTier expect = CpuTier::Portable;
    const bool has[] = {bool(__builtin_cpu_supports("sse2")), bool(__builtin_cpu_supports("ssse3")),
                        bool(__builtin_cpu_supports("sse4.1")), bool(__builtin_cpu_supports("avx2")),
                        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi")};
    for (int i = 0; i < 5 && has[i]; ++i) expect = CpuTier(i + 1);
    EXPECT_EQ(DetectedCpuTier(), expect) << CpuTierName(DetectedCpuTier());
    EXPECT_GE(DetectedCpuTier(), CpuTier::Sse2);  // the x86-64 baseline
#else
    EXPECT_EQ(DetectedCpuTier(), CpuTier::Portable);
#endif
}

TEST(CpuDispatch, TheCapComesFromTheVariablesText) {
    struct Case {
        const char* text;
        CpuTier cap;
    } cases[] = {
        {nullptr, kTopCpuTier},           {"", kTopCpuTier},
        {"portable", CpuTier::Portable},  {"PORTABLE", CpuTier::Portable},
        {"sse2", CpuTier::Sse2},          {"Ssse3", CpuTier::Ssse3},
        {"sse4.1", CpuTier::Sse41},       {"SSE41", CpuTier::Sse41},
        {"avx2", CpuTier::Avx2},          {"AVX512", CpuTier::Avx512},
        // Anything it does not know forces the portable paths rather than running a faster one.
        {"avx512f", CpuTier::Portable},   {"sse", CpuTier::Portable},
        {"sse2 ", CpuTier::Portable},     {"ssse", CpuTier::Portable},
    };
    for (const Case& c : cases) EXPECT_EQ(CpuTierCapFromText(c.text), c.cap) << (c.text ? c.text : "(unset)");
    for (CpuTier t : {CpuTier::Portable, CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2, CpuTier::Avx512}) {
        CpuTier back = CpuTier::Portable;
        ASSERT_TRUE(CpuTierFromName(CpuTierName(t), &back)) << CpuTierName(t);
        EXPECT_EQ(back, t);
    }
}

TEST(CpuDispatch, TheEnvironmentsCapIsInForceOutsideATestsCap) {
    // Under the portable CTest entries this is what makes them test the portable paths.
    const CpuTier expect = Lower(DetectedCpuTier(), CpuTierCapFromText(std::getenv("VLM_CPU_MAX")));
    EXPECT_EQ(ActiveCpuTier(), expect) << CpuTierName(ActiveCpuTier());
    {
        CpuTierCapScope raised(kTopCpuTier);
        EXPECT_EQ(ActiveCpuTier(), DetectedCpuTier());
    }
    EXPECT_EQ(ActiveCpuTier(), expect);
}

TEST(CpuDispatch, ATestsCapNeverRaisesTheTierAboveTheProcessors) {
    for (CpuTier cap : {CpuTier::Portable, CpuTier::Sse2, CpuTier::Ssse3, CpuTier::Sse41, CpuTier::Avx2, CpuTier::Avx512}) {
        const CpuTier before = ActiveCpuTier();
        {
            CpuTierCapScope scope(cap);
            EXPECT_EQ(ActiveCpuTier(), Lower(cap, DetectedCpuTier())) << CpuTierName(cap);
            EXPECT_EQ(CpuTierAtLeast(CpuTier::Sse2), Lower(cap, DetectedCpuTier()) >= CpuTier::Sse2);
            {
                CpuTierCapScope inner(CpuTier::Portable);
                EXPECT_EQ(ActiveCpuTier(), CpuTier::Portable);
            }
            EXPECT_EQ(ActiveCpuTier(), Lower(cap, DetectedCpuTier()));  // the outer cap is back
        }
        EXPECT_EQ(ActiveCpuTier(), before);
    }
}
