// cpu_dispatch.h: the processor tiers that vector paths are chosen by: detected once, capped by
// VLM_CPU_MAX in the environment (read at first use) or, in tests, by SetCpuTierCap.
#ifndef VLM_CORE_CPU_DISPATCH_H
#define VLM_CORE_CPU_DISPATCH_H

#include <atomic>
#include <cstdint>

// Each tier includes the ones below it. Portable is plain C++, what a build for another processor
// runs and what VLM_CPU_MAX=portable forces; sse2 is the x86-64 baseline; avx512 is AVX-512 with
// byte and word lanes (BW) and byte permutes (VBMI).
enum class CpuTier : uint8_t { Portable, Sse2, Ssse3, Sse41, Avx2, Avx512 };
constexpr CpuTier kTopCpuTier = CpuTier::Avx512;

namespace cpu_dispatch_detail {
// The tier in force, or -1 until the first query has detected the processor and read the
// environment.
extern std::atomic<int> g_active;
CpuTier Settle();
}  // namespace cpu_dispatch_detail

// The tier a call runs at: the processor's, capped. One relaxed load once settled, so a routine
// asks once per call (a row, a block) and never per pixel.
inline CpuTier ActiveCpuTier() {
    const int tier = cpu_dispatch_detail::g_active.load(std::memory_order_relaxed);
    return tier >= 0 ? CpuTier(tier) : cpu_dispatch_detail::Settle();
}
inline bool CpuTierAtLeast(CpuTier tier) { return ActiveCpuTier() >= tier; }

// What the processor (and the system, for the AVX registers) supports, whatever the cap.
CpuTier DetectedCpuTier();

// "portable", "sse2", "ssse3", "sse4.1" (or "sse41"), "avx2", "avx512", in any case. False for anything else.
[[nodiscard]] bool CpuTierFromName(const char* name, CpuTier* tier);
const char* CpuTierName(CpuTier tier);

// The cap VLM_CPU_MAX gives: none (the top tier) when it is unset or empty, portable when it names
// no tier, so that a misspelt name never runs a faster path than was asked for.
CpuTier CpuTierCapFromText(const char* text);

// Caps the tier from now on (the active tier becomes the lower of the cap and the processor's)
// and returns the cap before. For tests that run the paths of several tiers in one process.
CpuTier SetCpuTierCap(CpuTier cap);

// Holds a cap for a scope and puts the one before back.
class CpuTierCapScope {
public:
    explicit CpuTierCapScope(CpuTier cap) : m_before(SetCpuTierCap(cap)) {}
    ~CpuTierCapScope() { SetCpuTierCap(m_before); }
    CpuTierCapScope(const CpuTierCapScope&) = delete;
    CpuTierCapScope& operator=(const CpuTierCapScope&) = delete;

private:
    CpuTier m_before;
};

#endif
