#include <algorithm>

#include "dsp/ProcessingModes.h"
#include "machine/TransientMachine.h"

namespace {

// Smoothing, floor and gain for one piece: f0 and f2 are the attack and sustain
// follower outputs, delayed the lookahead's output; the result goes to out.
void ShapePiece(TransientMachine& m, const float* f0, const float* f2, const float* delayed, float* out, int n)
{
    float* s0 = m.smoothers[0].Process(f0, n);
    float* s1 = m.smoothers[1].Process(f2, n);
    float* s2 = m.smoothers[2].Process(f0, n);
    float* s3 = m.smoothers[3].Process(f2, n);
    ApplySmootherFloor(s0, n);
    ApplySmootherFloor(s1, n);
    ApplySmootherFloor(s2, n);
    ApplySmootherFloor(s3, n);
    for (int i = 0; i < n; ++i) {
        const float rA = DetectorRatio(s0[i], s2[i]);
        const float rS = DetectorRatio(s3[i], s1[i]);
        const double g = ShapingGain(rA, rS, m.attackAmount, m.sustainAmount);
        out[i] = static_cast<float>((g * delayed[i]) * m.masterGain);
    }
}

} // namespace

// Called by the host mixer on the processing thread with count samples, in place.
bool TransientMachine::ProcessMono(float* samples, int count, int mode)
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
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float magnitudes[PieceLength];
        hilbert[0].Process(samples, n, 1, magnitudes);
        const float* h = highPass[0].Process(magnitudes, n, 1);
        const float* f0 = followers[0].Process(h, n, 1);
        const float* f2 = followers[2].Process(magnitudes, n, 1);
        // The delay takes in the whole piece before the first output overwrites it.
        const float* d = delayMono.Process(samples, n);
        ShapePiece(*this, f0, f2, d, samples, n);
        samples += n;
        count -= n;
    }
    return true;
}

// The buffer carries no input here; it receives the lookahead's remainder until the
// detector has gone quiet.
bool TransientMachine::ProcessMonoTail(float* samples, int count)
{
    hilbert[0].Reset();
    if (tailCounter > delaySamples + 1 && SmoothersQuiet(smoothers)) {
        ResetState();
        return false;
    }
    tailCounter = AddToTail(tailCounter, count);

    while (count > 0) {
        const int n = std::min(count, PieceLength);
        const float* f0 = followers[0].Process(nullptr, n, 1);
        const float* f2 = followers[2].Process(nullptr, n, 1);
        const float* d = delayMono.Process(nullptr, n);
        ShapePiece(*this, f0, f2, d, samples, n);
        samples += n;
        count -= n;
    }
    return true;
}
