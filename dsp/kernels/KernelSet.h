#pragma once

// The kernel sets behind Shaper::ProcessMono and ProcessStereo: whole host calls, cut into
// pieces of PieceLength frames inside. Every set gives the same bits; they differ only in
// the instructions they need.

#include <span>

struct Shaper;

enum class KernelChoice {
    Best,   // the fastest set this CPU runs
    Scalar, // the blocks one after another, one frame at a time: the model the others must equal
    Sse2,   // two double lanes with SSE2: every x86 build, the Windows library included
    Avx2,   // four double lanes with AVX2: every x86 build, on CPUs (and OSes) that run it
};

const char* KernelChoiceName(KernelChoice choice);
// Makes every shaper of the process use this kernel set from the next call on; false (and
// nothing changed) when this build or CPU cannot run it. For tests and benchmarks.
bool SelectKernelSet(KernelChoice choice);
// The kernel set in use now (never Best). At start-up it is the set the environment
// variable QUENVAR_KERNELS names (scalar, sse2 or avx2; read once, then), if this build has
// it and the CPU runs it, and otherwise Best.
KernelChoice ActiveKernelChoice();
// The kernel sets compiled into this build (Best excluded), whether or not this CPU runs them.
std::span<const KernelChoice> CompiledKernelChoices();

struct KernelSet {
    // Full processing of count frames in place (bypass and modes already handled).
    void (*mono)(Shaper& m, float* samples, int count);
    void (*stereo)(Shaper& m, float* samples, int count);
    // The tail's count frames (after its start checks): followers decaying, no input.
    void (*monoTail)(Shaper& m, float* samples, int count);
    void (*stereoTail)(Shaper& m, float* samples, int count);
};

extern const KernelSet ScalarKernelSet;
extern const KernelSet Sse2KernelSet;
// x86 builds only (QUENVAR_AVX2_KERNELS), the Windows library included.
extern const KernelSet Avx2KernelSet;

const KernelSet& ActiveKernelSet();
