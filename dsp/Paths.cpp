// The mono and stereo paths' mode handling, written once over the channel count; the work
// itself is the active kernel set's.
#include <algorithm>

#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"

namespace {

// The buffer carries no input here; it receives the lookahead's remainder until the
// detector has gone quiet.
template <int Channels>
bool ProcessTail(Shaper& s, float* samples, int count)
{
    for (int c = 0; c < Channels; ++c) s.hilbert[c].Reset();
    if (s.tailCounter > s.delaySamples + 1 && SmoothersQuiet(s.smoothers)) {
        s.ResetState();
        return false;
    }
    s.tailCounter = AddToTail(s.tailCounter, count);

    const KernelSet& k = ActiveKernelSet();
    (Channels == 1 ? k.monoTail : k.stereoTail)(s, samples, count);
    return true;
}

// On the processing thread, count samples (mono) or interleaved frames (stereo) in place.
template <int Channels>
bool Process(Shaper& s, float* samples, int count, int mode, const float* key)
{
    count = std::max(count, 0);
    if (mode == ModeTail) return ProcessTail<Channels>(s, samples, count);
    if (mode == ModeSilent) {
        s.tailCounter = IdleTailCounter;
        s.ResetState();
        return false;
    }
    if (mode == ModeThrough || s.bypassMode == BypassOn) {
        s.tailCounter = IdleTailCounter;
        s.ResetState();
        return true;
    }

    s.tailCounter = 0;
    const KernelSet& k = ActiveKernelSet();
    (Channels == 1 ? k.mono : k.stereo)(s, key, samples, count);
    return true;
}

} // namespace

bool Shaper::ProcessMono(float* samples, int count, int mode, const float* key)
{
    return Process<1>(*this, samples, count, mode, key);
}

bool Shaper::ProcessStereo(float* samples, int count, int mode, const float* key)
{
    return Process<2>(*this, samples, count, mode, key);
}

void Shaper::ProcessMonoPair(Shaper& right, float* samples, int count, const float* key)
{
    count = std::max(count, 0);
    if (bypassMode == BypassOn || right.bypassMode == BypassOn) {
        for (Shaper* s : {this, &right}) {
            s->tailCounter = IdleTailCounter;
            s->ResetState();
        }
        return;
    }
    tailCounter = right.tailCounter = 0;
    ActiveKernelSet().monoPair(*this, right, key, samples, count);
}

bool Shaper::ProcessMonoTail(float* samples, int count)
{
    return ProcessTail<1>(*this, samples, count);
}

bool Shaper::ProcessStereoTail(float* samples, int count)
{
    return ProcessTail<2>(*this, samples, count);
}
