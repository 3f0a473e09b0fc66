#include "dsp/FastPath.h"

#include "dsp/PathKernels.h"

namespace {

const PathKernels* active = &Sse2Kernels;

} // namespace

const PathKernels& ActiveKernels()
{
    return *active;
}

const char* KernelChoiceName(KernelChoice choice)
{
    switch (choice) {
    case KernelChoice::Best: return "best";
    case KernelChoice::Baseline: return "sse2";
    }
    return "unknown";
}

bool SelectKernels(KernelChoice choice)
{
    switch (choice) {
    case KernelChoice::Best:
    case KernelChoice::Baseline: active = &Sse2Kernels; return true;
    }
    return false;
}
