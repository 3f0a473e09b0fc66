#pragma once

// Which implementation of the processing kernels the machine's paths use. All of them give
// the same bits; they differ only in the instructions they need.
enum class KernelChoice {
    Best,      // the fastest this CPU runs
    Baseline,  // SSE2 only: every build, the Windows library included
};

const char* KernelChoiceName(KernelChoice choice);
// Makes every machine of the process use these kernels from the next call on; false (and
// nothing changed) when this build or CPU cannot run them.
bool SelectKernels(KernelChoice choice);
// The kernel sets compiled into this build, Best excluded.
inline constexpr KernelChoice CompiledKernelChoices[] = {KernelChoice::Baseline};
