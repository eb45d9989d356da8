// cpu_dispatch.cpp: detecting the processor's tier once, and the cap on it from VLM_CPU_MAX or a
// test.
#include "core/cpu_dispatch.h"

#include <cstdlib>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#  include <cpuid.h>
#  define VLM_CPU_X86 1
#endif

namespace cpu_dispatch_detail {
std::atomic<int> g_active{-1};
}  // namespace cpu_dispatch_detail

namespace {

// The cap, or -1 until the environment has been read.
std::atomic<int> g_cap{-1};

#ifdef VLM_CPU_X86
// The AVX registers are only usable where the system saves them on a thread switch: the XMM and
// YMM bits of XCR0. xgetbv spelt out, so that this file needs no target of its own.
bool SystemSavesYmm() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (eax & 6) == 6;
}

// And the AVX-512 registers: the opmask and both halves of the ZMM state as well.
bool SystemSavesZmm() {
    uint32_t eax, edx;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (eax & 0xE6) == 0xE6;
}

CpuTier Detect() {
    uint32_t eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return CpuTier::Portable;
    if (!(edx & bit_SSE2)) return CpuTier::Portable;
    if (!(ecx & bit_SSSE3)) return CpuTier::Sse2;
    if (!(ecx & bit_SSE4_1)) return CpuTier::Ssse3;
    const bool avx = (ecx & bit_OSXSAVE) && (ecx & bit_AVX) && SystemSavesYmm();
    uint32_t eax7, ebx7, ecx7, edx7;
    if (!avx || !__get_cpuid_count(7, 0, &eax7, &ebx7, &ecx7, &edx7) || !(ebx7 & bit_AVX2)) return CpuTier::Sse41;
    if ((ebx7 & bit_AVX512F) && (ebx7 & bit_AVX512BW) && (ecx7 & bit_AVX512VBMI) && SystemSavesZmm()) return CpuTier::Avx512;
    return CpuTier::Avx2;
}
#else
CpuTier Detect() { return CpuTier::Portable; }
#endif

bool SameText(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

struct Named {
    const char* name;
    CpuTier tier;
};
constexpr Named kNames[] = {{"portable", CpuTier::Portable}, {"sse2", CpuTier::Sse2},  {"ssse3", CpuTier::Ssse3},
                            {"sse4.1", CpuTier::Sse41},      {"sse41", CpuTier::Sse41}, {"avx2", CpuTier::Avx2},
                            {"avx512", CpuTier::Avx512}};

int Cap() {
    int cap = g_cap.load(std::memory_order_relaxed);
    if (cap < 0) {
        // Read once; a test's cap set meanwhile wins.
        int expected = -1;
        const int fromEnvironment = int(CpuTierCapFromText(std::getenv("VLM_CPU_MAX")));
        cap = g_cap.compare_exchange_strong(expected, fromEnvironment) ? fromEnvironment : expected;
    }
    return cap;
}

int Active(int cap) {
    const int detected = int(DetectedCpuTier());
    return cap < detected ? cap : detected;
}

}  // namespace

CpuTier DetectedCpuTier() {
    static const CpuTier detected = Detect();
    return detected;
}

bool CpuTierFromName(const char* name, CpuTier* tier) {
    if (!name) return false;
    for (const Named& n : kNames)
        if (SameText(name, n.name)) {
            *tier = n.tier;
            return true;
        }
    return false;
}

const char* CpuTierName(CpuTier tier) {
    for (const Named& n : kNames)
        if (n.tier == tier) return n.name;
    return "unknown";
}

CpuTier CpuTierCapFromText(const char* text) {
    if (!text || !*text) return kTopCpuTier;
    CpuTier tier;
    return CpuTierFromName(text, &tier) ? tier : CpuTier::Portable;
}

CpuTier cpu_dispatch_detail::Settle() {
    // Racing first calls all store the same value.
    const int active = Active(Cap());
    g_active.store(active, std::memory_order_relaxed);
    return CpuTier(active);
}

CpuTier SetCpuTierCap(CpuTier cap) {
    const int before = Cap();
    g_cap.store(int(cap), std::memory_order_relaxed);
    cpu_dispatch_detail::g_active.store(Active(int(cap)), std::memory_order_relaxed);
    return CpuTier(before);
}
