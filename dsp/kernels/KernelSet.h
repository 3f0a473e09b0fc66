#pragma once

// The kernel sets behind Shaper::ProcessMono and ProcessStereo: whole host calls, cut into
// pieces of PieceLength frames inside. Every set gives the same bits; they differ only in
// the instructions they need.

#include <span>
#include <string_view>

struct Shaper;

enum class KernelChoice {
    Best,   // the fastest set this CPU runs
    Scalar, // the blocks one after another, one frame at a time: the model the others must equal
    Sse2,   // two double lanes with SSE2: every x86 build, the Windows library included
    Avx2,   // four double lanes with AVX2: every x86 build, on CPUs (and OSes) that run it
};

// The set's name (scalar, sse2, avx2; best), "unknown" for a set this build lacks.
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
    // Full processing of count frames in place (bypass and modes already handled); the
    // detector hears key (as many frames, laid out alike) or, when it is null, the samples.
    void (*mono)(Shaper& m, const float* key, float* samples, int count);
    void (*stereo)(Shaper& m, const float* key, float* samples, int count);
    // The tail's count frames (after its start checks): followers decaying, no input.
    void (*monoTail)(Shaper& m, float* samples, int count);
    void (*stereoTail)(Shaper& m, float* samples, int count);
    // Two mono shapers over the channels of count interleaved stereo frames (left: m), as
    // mono over each channel alone; key as for stereo.
    void (*monoPair)(Shaper& m, Shaper& right, const float* key, float* samples, int count);
};

extern const KernelSet ScalarKernelSet;
// x86 builds only (QUENVAR_X86_KERNELS), the Windows library included.
extern const KernelSet Sse2KernelSet;
extern const KernelSet Avx2KernelSet;

// One kernel set of this build: its choice, its name (as QUENVAR_KERNELS and the benchmarks'
// --kernels= take it), its functions, and whether this CPU (and OS) runs it.
struct KernelSetEntry {
    KernelChoice choice;
    const char* name;
    const KernelSet* set;
    bool (*available)();
};

// The sets compiled into this build, from the slowest (Scalar) to the fastest; the best is
// the last one available. Selection, names, tests and benchmarks all go by it, so a new set
// is registered here (KernelSet.cpp) and nowhere else.
std::span<const KernelSetEntry> KernelSetTable();
// The entry of that name, null if this build has none.
const KernelSetEntry* KernelSetNamed(std::string_view name);

const KernelSet& ActiveKernelSet();
