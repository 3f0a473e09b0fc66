#pragma once

#include <span>

// Which implementation of the processing kernels the machine's paths use. All of them give
// the same bits; they differ only in the instructions they need.
enum class KernelChoice {
    Best,      // the fastest this CPU runs
    Baseline,  // SSE2 only: every build, the Windows library included
    Avx2,      // AVX2 lanes: native x86-64 builds, on CPUs that have it
};

const char* KernelChoiceName(KernelChoice choice);
// Makes every machine of the process use these kernels from the next call on; false (and
// nothing changed) when this build or CPU cannot run them. For tests and benchmarks.
bool SelectKernels(KernelChoice choice);
// The kernels in use now (never Best).
KernelChoice ActiveKernelChoice();
// The kernel sets compiled into this build (Best excluded), whether or not this CPU runs them.
std::span<const KernelChoice> CompiledKernelChoices();
