#include <algorithm>

#include "dsp/ProcessingModes.h"
#include "machine/TransientMachine.h"

namespace {

// Linking, smoothing, floor, gain and analyzer record for one piece of n frames: f0..f3
// are the followers' outputs (attack left/right, sustain left/right), delayed the
// lookahead's frames. tail selects the tail's rule for the unshaped left channel.
void ShapePiece(TransientMachine& m, float* f0, const float* f1, float* f2, const float* f3,
                const StereoFrame* delayed, float* out, int n, bool tail)
{
    // The louder channel drives both; a NaN on the right never wins the comparison.
    for (int i = 0; i < n; ++i) {
        if (f1[i] > f0[i]) f0[i] = f1[i];
        if (f3[i] > f2[i]) f2[i] = f3[i];
    }
    float* s0 = m.smoothers[0].Process(f0, n);
    float* s1 = m.smoothers[1].Process(f2, n);
    float* s2 = m.smoothers[2].Process(f0, n);
    float* s3 = m.smoothers[3].Process(f2, n);
    // Only the divisors need the floor; the ratios below 1 are cut to 1 anyway, and the
    // analyzer shows the numerators as they are.
    ApplySmootherFloor(s1, n);
    ApplySmootherFloor(s2, n);

    const bool leftUnshaped = m.bypassMode == BypassLeft;
    for (int i = 0; i < n; ++i) {
        const float rA = DetectorRatio(s0[i], s2[i]);
        const float rS = DetectorRatio(s3[i], s1[i]);
        m.RecordAnalyzerFrame(f0[i], f2[i], s0[i], s2[i], s1[i], s3[i], rA, rS);
        const double g = ShapingGain(rA, rS, m.attackAmount, m.sustainAmount);
        if (!leftUnshaped) {
            out[2 * i] = static_cast<float>((g * delayed[i].left) * m.masterGain);
        } else if (!tail) {
            out[2 * i] = static_cast<float>(delayed[i].left * m.masterGain);
        } else {
            // The tail hands the unshaped channel back as it went in.
            out[2 * i] = delayed[i].left;
        }
        out[2 * i + 1] = static_cast<float>((g * delayed[i].right) * m.masterGain);
    }
}

} // namespace

// Called by the host mixer on the processing thread with count interleaved frames, in place.
bool TransientMachine::ProcessStereo(float* samples, int count, int mode)
{
    count = std::max(count, 0);
    if (mode == ModeTail) return ProcessStereoTail(samples, count);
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
        float magnitudesLeft[PieceLength];
        float magnitudesRight[PieceLength];
        hilbert[0].Process(samples, n, 2, magnitudesLeft);
        hilbert[1].Process(samples + 1, n, 2, magnitudesRight);
        const float* hl = highPass[0].Process(magnitudesLeft, n, 1);
        const float* hr = highPass[1].Process(magnitudesRight, n, 1);
        float* f0 = followers[0].Process(hl, n, 1);
        const float* f1 = followers[1].Process(hr, n, 1);
        float* f2 = followers[2].Process(magnitudesLeft, n, 1);
        const float* f3 = followers[3].Process(magnitudesRight, n, 1);
        // The delay takes in the whole piece before the first output overwrites it.
        const StereoFrame* d = delayStereo.Process(samples, n);
        ShapePiece(*this, f0, f1, f2, f3, d, samples, n, false);
        samples += 2 * n;
        count -= n;
    }
    return true;
}

bool TransientMachine::ProcessStereoTail(float* samples, int count)
{
    hilbert[0].Reset();
    hilbert[1].Reset();
    if (tailCounter > delaySamples + 1 && SmoothersQuiet(smoothers)) {
        ResetState();
        return false;
    }
    tailCounter = AddToTail(tailCounter, count);

    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float* f0 = followers[0].Process(nullptr, n, 1);
        const float* f1 = followers[1].Process(nullptr, n, 1);
        float* f2 = followers[2].Process(nullptr, n, 1);
        const float* f3 = followers[3].Process(nullptr, n, 1);
        const StereoFrame* d = delayStereo.Process(nullptr, n);
        ShapePiece(*this, f0, f1, f2, f3, d, samples, n, true);
        samples += 2 * n;
        count -= n;
    }
    return true;
}
