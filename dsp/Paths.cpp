// The mono and stereo paths' mode handling, written once over the channel count; the work
// itself is the active kernel set's.
#include <algorithm>

#include "dsp/BlockSize.h"
#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"

namespace {

// The kernels over a call. While something glides they take the call one piece at a time,
// the call's own pieces, so that no piece boundary moves: each piece with its amounts' ramps
// and its cutoffs (Shaper::StartGlidePiece); what is left after the glides runs at once.
template <int Channels, bool Tail>
void RunKernels(Shaper& s, const float* key, float* samples, int count)
{
    const KernelSet& k = ActiveKernelSet();
    while (count > 0 && s.Gliding()) {
        const int n = std::min(count, PieceLength);
        s.StartGlidePiece(n);
        if constexpr (Tail) (Channels == 1 ? k.monoTail : k.stereoTail)(s, samples, n);
        else (Channels == 1 ? k.mono : k.stereo)(s, key, samples, n);
        s.EndGlidePiece(n);
        samples += Channels * n;
        if (key != nullptr) key += Channels * n;
        count -= n;
    }
    if (count == 0) return;
    if constexpr (Tail) (Channels == 1 ? k.monoTail : k.stereoTail)(s, samples, count);
    else (Channels == 1 ? k.mono : k.stereo)(s, key, samples, count);
}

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

    RunKernels<Channels, true>(s, nullptr, samples, count);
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
    RunKernels<Channels, false>(s, key, samples, count);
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
    const KernelSet& k = ActiveKernelSet();
    // piece by piece while either glides, as RunKernels goes
    while (count > 0 && (Gliding() || right.Gliding())) {
        const int n = std::min(count, PieceLength);
        StartGlidePiece(n);
        right.StartGlidePiece(n);
        k.monoPair(*this, right, key, samples, n);
        EndGlidePiece(n);
        right.EndGlidePiece(n);
        samples += 2 * n;
        if (key != nullptr) key += 2 * n;
        count -= n;
    }
    if (count > 0) k.monoPair(*this, right, key, samples, count);
}

bool Shaper::ProcessMonoTail(float* samples, int count)
{
    return ProcessTail<1>(*this, samples, count);
}

bool Shaper::ProcessStereoTail(float* samples, int count)
{
    return ProcessTail<2>(*this, samples, count);
}
