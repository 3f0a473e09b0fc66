#include "dsp/kernels/KernelSet.h"

#include <atomic>

namespace {

#if defined(QUENVAR_AVX2_KERNELS)
constexpr KernelChoice Compiled[] = {KernelChoice::Scalar, KernelChoice::Sse2, KernelChoice::Avx2};

bool CpuRunsAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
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
        return &Avx2KernelSet;
#endif
    default:
        return nullptr;
    }
}

std::atomic<KernelChoice> activeChoice{BestChoice()};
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
    if (choice == KernelChoice::Avx2 && !CpuRunsAvx2()) return false;
    const KernelSet* set = SetFor(choice);
    if (set == nullptr) return false;
    active.store(set, std::memory_order_relaxed);
    activeChoice.store(choice, std::memory_order_relaxed);
    return true;
}
