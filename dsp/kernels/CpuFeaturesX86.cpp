// x86-64 and 32-bit x86, under Linux, Windows and Wine: the same explicit check in both.
#include <cpuid.h>

#include <cstdint>

#include "dsp/kernels/CpuFeatures.h"

namespace {

// XCR0: the register states the OS saves and restores on a context switch.
std::uint64_t SavedRegisterStates()
{
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<std::uint64_t>(high) << 32 | low;
}

// AVX2 runs where the CPU has AVX and AVX2 (CPUID leaves 1 and 7) and the OS saves the XMM
// and YMM registers (XCR0 bits 1 and 2), which XGETBV reads where OSXSAVE says the OS
// enabled it.
bool CheckAvx2()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ebx & bit_AVX2) == 0) return false;
    constexpr std::uint64_t XmmAndYmm = 0x6;
    return (SavedRegisterStates() & XmmAndYmm) == XmmAndYmm;
}

} // namespace

const CpuFeatures& ThisCpu()
{
    // Every x86 build is compiled for SSE2 (x86-64 has it, i686 takes -msse2).
    static const CpuFeatures features{true, CheckAvx2()};
    return features;
}
