/*
 * Shapes a stereo block in place, continues its tail, or resets the state and leaves the samples
 * alone, returning false when silent or when the tail has ended.
 */
#include <algorithm>

#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"

// On the processing thread, count interleaved frames in place.
bool Shaper::ProcessStereo(float* samples, int count, int mode)
{
    count = std::max(count, 0);
    if (mode == ModeTail) return ProcessStereoTail(samples, count);
    if (mode == ModeSilent) {
        tailCounter = IdleTailCounter;
        ResetState();
        return false;
    }
    // Tail and silent modes returned above, so bypass does not override them.
    if (mode == ModeThrough || bypassMode == BypassOn) {
        tailCounter = IdleTailCounter;
        ResetState();
        return true;
    }

    tailCounter = 0;
    ActiveKernelSet().stereo(*this, samples, count);
    return true;
}

bool Shaper::ProcessStereoTail(float* samples, int count)
{
    hilbert[0].Reset();
    hilbert[1].Reset();
    // Tested before this block is counted: with delaySamples 10, a counter of 11 still renders a
    // whole block, while 12 ends the tail if the smoothers are quiet.
    if (tailCounter > delaySamples + 1 && SmoothersQuiet(smoothers)) {
        ResetState();
        return false;
    }
    tailCounter = AddToTail(tailCounter, count);

    ActiveKernelSet().stereoTail(*this, samples, count);
    return true;
}
