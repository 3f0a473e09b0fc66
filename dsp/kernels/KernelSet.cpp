#include "dsp/kernels/KernelSet.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(QUENVAR_AVX2_KERNELS)
#include <cpuid.h>
#endif

namespace {

#if defined(QUENVAR_AVX2_KERNELS)
constexpr KernelChoice Compiled[] = {KernelChoice::Scalar, KernelChoice::Sse2, KernelChoice::Avx2};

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
// enabled it. The same check on x86-64 and on 32-bit x86, under Linux, Windows and Wine.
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

bool CpuRunsAvx2()
{
    static const bool runs = CheckAvx2();
    return runs;
}
#else
constexpr KernelChoice Compiled[] = {KernelChoice::Scalar, KernelChoice::Sse2};

bool CpuRunsAvx2()
{
    return false;
}
#endif

KernelChoice BestChoice()
{
    return CpuRunsAvx2() ? KernelChoice::Avx2 : KernelChoice::Sse2;
}

const KernelSet* SetFor(KernelChoice choice)
{
    switch (choice) {
    case KernelChoice::Scalar:
        return &ScalarKernelSet;
    case KernelChoice::Sse2:
        return &Sse2KernelSet;
#if defined(QUENVAR_AVX2_KERNELS)
    case KernelChoice::Avx2:
        return CpuRunsAvx2() ? &Avx2KernelSet : nullptr;
#endif
    default:
        return nullptr;
    }
}

// The set at start-up: the one QUENVAR_KERNELS names (scalar, sse2 or avx2), read once here,
// if this build has it and the CPU runs it; otherwise, or without the variable, the best.
KernelChoice StartChoice()
{
    const char* named = std::getenv("QUENVAR_KERNELS");
    if (named != nullptr) {
        for (KernelChoice k : Compiled) {
            if (std::strcmp(named, KernelChoiceName(k)) == 0 && SetFor(k) != nullptr) return k;
        }
    }
    return BestChoice();
}

std::atomic<KernelChoice> activeChoice{StartChoice()};
std::atomic<const KernelSet*> active{SetFor(activeChoice.load())};

} // namespace

const KernelSet& ActiveKernelSet()
{
    return *active.load(std::memory_order_relaxed);
}

KernelChoice ActiveKernelChoice()
{
    return activeChoice.load(std::memory_order_relaxed);
}

std::span<const KernelChoice> CompiledKernelChoices()
{
    return Compiled;
}

const char* KernelChoiceName(KernelChoice choice)
{
    switch (choice) {
    case KernelChoice::Best:
        return "best";
    case KernelChoice::Scalar:
        return "scalar";
    case KernelChoice::Sse2:
        return "sse2";
    case KernelChoice::Avx2:
        return "avx2";
    }
    return "unknown";
}

bool SelectKernelSet(KernelChoice choice)
{
    if (choice == KernelChoice::Best) choice = BestChoice();
    const KernelSet* set = SetFor(choice);
    if (set == nullptr) return false;
    active.store(set, std::memory_order_relaxed);
    activeChoice.store(choice, std::memory_order_relaxed);
    return true;
}
