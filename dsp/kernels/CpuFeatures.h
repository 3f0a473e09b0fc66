#pragma once

// What the CPU and its OS run, as the kernel sets need it: one source per architecture
// (CpuFeaturesX86.cpp; CpuFeaturesOther.cpp reports none), chosen by CMake.
struct CpuFeatures {
    bool sse2 = false;
    // AVX2 (without FMA), with the OS saving the YMM registers.
    bool avx2 = false;
};

// Found once, at the first call.
const CpuFeatures& ThisCpu();
