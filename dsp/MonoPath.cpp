#include <algorithm>

#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"

// On the processing thread, count samples in place.
bool Shaper::ProcessMono(float* samples, int count, int mode)
{
    count = std::max(count, 0);
    if (mode == ModeTail) return ProcessMonoTail(samples, count);
    if (mode == ModeSilent) {
        tailCounter = IdleTailCounter;
        ResetState();
        return false;
    }
    if (mode == ModeThrough || bypassMode == BypassOn) {
        tailCounter = IdleTailCounter;
        ResetState();
        return true;
    }

    tailCounter = 0;
    ActiveKernelSet().mono(*this, samples, count);
    return true;
}

// The buffer carries no input here; it receives the lookahead's remainder until the
// detector has gone quiet.
bool Shaper::ProcessMonoTail(float* samples, int count)
{
    hilbert[0].Reset();
    if (tailCounter > delaySamples + 1 && SmoothersQuiet(smoothers)) {
        ResetState();
        return false;
    }
    tailCounter = AddToTail(tailCounter, count);

    ActiveKernelSet().monoTail(*this, samples, count);
    return true;
}
