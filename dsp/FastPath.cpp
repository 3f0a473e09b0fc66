/*
 * Holds the kernel set that the processing calls run through. At start-up the CPU is asked what it
 * can run, and the answer fills two atomics: the choice, for reporting, and the kernel table, for
 * calling. SelectKernels later replaces both, resolving and checking the request before it stores
 * anything. The relaxed loads and stores suffice because the pointer leads to a const table, not
 * to data written just before it.
 */
#include "dsp/FastPath.h"

#include <atomic>

#include "dsp/PathKernels.h"

namespace {

#if defined(QUENVAR_AVX2_KERNELS)
constexpr KernelChoice Compiled[] = {KernelChoice::Baseline, KernelChoice::Avx2};

bool CpuRunsAvx2()
{
    // Fills the feature data the next call reads; this can run during static initialisation.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#else
constexpr KernelChoice Compiled[] = {KernelChoice::Baseline};

bool CpuRunsAvx2()
{
    return false;
}
#endif

KernelChoice BestChoice()
{
    return CpuRunsAvx2() ? KernelChoice::Avx2 : KernelChoice::Baseline;
}

const PathKernels* KernelsFor(KernelChoice choice)
{
    switch (choice) {
    case KernelChoice::Baseline: return &Sse2Kernels;
#if defined(QUENVAR_AVX2_KERNELS)
    case KernelChoice::Avx2: return &Avx2Kernels;
#endif
    // Best has no table of its own, and a build without AVX2 kernels lands here for Avx2 too.
    default: return nullptr;
    }
}

// Must stay above active, whose initialiser reads it.
std::atomic<KernelChoice> activeChoice{BestChoice()};
std::atomic<const PathKernels*> active{KernelsFor(activeChoice.load())};

} // namespace

const PathKernels& ActiveKernels()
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
    case KernelChoice::Best: return "best";
    case KernelChoice::Baseline: return "sse2";
    case KernelChoice::Avx2: return "avx2";
    }
    return "unknown";
}

bool SelectKernels(KernelChoice choice)
{
    // Resolved first, so that activeChoice never holds Best.
    if (choice == KernelChoice::Best) choice = BestChoice();
    // Compiled in does not mean runnable: an unsupported CPU would stop at the first AVX2
    // instruction.
    if (choice == KernelChoice::Avx2 && !CpuRunsAvx2()) return false;
    const PathKernels* k = KernelsFor(choice);
    if (k == nullptr) return false;
    active.store(k, std::memory_order_relaxed);
    activeChoice.store(choice, std::memory_order_relaxed);
    return true;
}
