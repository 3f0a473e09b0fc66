#pragma once

// The processing kernels behind ProcessMono and ProcessStereo: whole host calls, cut into
// pieces of PieceLength frames inside. Each set gives the same bits as the others.

#include "dsp/FastPath.h"

struct Shaper;

struct PathKernels {
    // Full processing of count frames in place (bypass and modes already handled).
    void (*mono)(Shaper& m, float* samples, int count);
    void (*stereo)(Shaper& m, float* samples, int count);
    // The tail's count frames (after its start checks): followers decaying, no input.
    void (*monoTail)(Shaper& m, float* samples, int count);
    void (*stereoTail)(Shaper& m, float* samples, int count);
};

// Two double lanes with SSE2: every x86 build, the Windows library included.
extern const PathKernels Sse2Kernels;
// Four double lanes with AVX2: native x86-64 builds only (QUENVAR_AVX2_KERNELS).
extern const PathKernels Avx2Kernels;

const PathKernels& ActiveKernels();
