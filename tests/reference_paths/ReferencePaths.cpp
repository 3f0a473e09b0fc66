/*
 * Runs a shaper's block chain in place over the caller's buffer, in pieces of at most PieceLength
 * frames, using the state of the machine passed in. The Hilbert stage gives magnitudes, which
 * reach one follower through the high-pass and another directly; smoothed copies of both give two
 * ratios, and these set the gain on the delayed input. Tail calls enter the chain at the
 * followers. The calls are linked by tailCounter: input sets it to 0, running tail calls advance
 * it, and silent or through calls set it idle. Every call changes the machine, so a comparison
 * needs two machines in equal states.
 */
#include "ReferencePaths.h"

#include <algorithm>

#include "dsp/ProcessingModes.h"
#include "dsp/RatioPower.h"
#include "machine/TransientMachine.h"

namespace {

// Smoothers 0 and 2 follow f0, 1 and 3 follow f2. Each pair sees the same signal, so a ratio
// departs from its resting value only through how the two smoothers differ.
void ShapeMonoPiece(TransientMachine& m, const float* f0, const float* f2, const float* delayed, float* out, int n)
{
    float* s0 = m.shaper.smoothers[0].Process(f0, n);
    float* s1 = m.shaper.smoothers[1].Process(f2, n);
    float* s2 = m.shaper.smoothers[2].Process(f0, n);
    float* s3 = m.shaper.smoothers[3].Process(f2, n);
    ApplySmootherFloor(s0, n);
    ApplySmootherFloor(s1, n);
    ApplySmootherFloor(s2, n);
    ApplySmootherFloor(s3, n);
    for (int i = 0; i < n; ++i) {
        const float rA = DetectorRatio(s0[i], s2[i]);
        const float rS = DetectorRatio(s3[i], s1[i]);
        const double g = ShapingGain(rA, rS, m.shaper.attackAmount, m.shaper.sustainAmount);
        // g is a double, so the first product is a double too and narrowing happens once, at the
        // cast. Regrouping the factors could change the last bit, which a bit-exact comparison
        // would catch.
        out[i] = static_cast<float>((g * delayed[i]) * m.shaper.masterGain);
    }
}

// Handles both input and tail pieces; `tail` matters only for an unshaped left channel. f0 and f2
// are not const because the linking below overwrites them.
void ShapeStereoPiece(TransientMachine& m, float* f0, const float* f1, float* f2, const float* f3,
                      const StereoFrame* delayed, float* out, int n, bool tail)
{
    for (int i = 0; i < n; ++i) {
        // Links the channels by keeping the larger value: 0.2 on the left and 0.5 on the right
        // both become 0.5, so one gain serves both sides. This must finish before the smoothers
        // read f0 and f2.
        if (f1[i] > f0[i]) f0[i] = f1[i];
        if (f3[i] > f2[i]) f2[i] = f3[i];
    }
    float* s0 = m.shaper.smoothers[0].Process(f0, n);
    float* s1 = m.shaper.smoothers[1].Process(f2, n);
    float* s2 = m.shaper.smoothers[2].Process(f0, n);
    float* s3 = m.shaper.smoothers[3].Process(f2, n);
    // Only the two smoothers passed second to DetectorRatio are floored here, while the mono piece
    // floors all four. The two pieces are therefore not interchangeable.
    ApplySmootherFloor(s1, n);
    ApplySmootherFloor(s2, n);

    const bool leftUnshaped = m.shaper.bypassMode == BypassLeft;
    for (int i = 0; i < n; ++i) {
        const float rA = DetectorRatio(s0[i], s2[i]);
        const float rS = DetectorRatio(s3[i], s1[i]);
        // Recorded for each frame even when the left channel is unshaped, and with the linked f0
        // and f2. The mono piece records nothing.
        m.shaper.analyzer.RecordAnalyzerFrame(f0[i], f2[i], s0[i], s2[i], s1[i], s3[i], rA, rS);
        const double g = ShapingGain(rA, rS, m.shaper.attackAmount, m.shaper.sustainAmount);
        if (!leftUnshaped) {
            out[2 * i] = static_cast<float>((g * delayed[i].left) * m.shaper.masterGain);
        } else if (!tail) {
            out[2 * i] = static_cast<float>(delayed[i].left * m.shaper.masterGain);
        } else {
            // The tail copies the left channel without master gain: with a gain of 2, a delayed
            // 0.25 gives 0.5 during input but 0.25 here.
            out[2 * i] = delayed[i].left;
        }
        out[2 * i + 1] = static_cast<float>((g * delayed[i].right) * m.shaper.masterGain);
    }
}

bool MonoTail(TransientMachine& m, float* samples, int count)
{
    // The tail skips the Hilbert stage, so its history is cleared before input returns.
    m.shaper.hilbert[0].Reset();
    // Both conditions are needed: quiet smoothers alone could cut off sound still in the delay.
    // With delaySamples 145, a counter of 146 goes on and 147 may stop. The counter is read before
    // this call's frames are added, and on false the buffer is left unwritten.
    if (m.shaper.tailCounter > m.shaper.delaySamples + 1 && SmoothersQuiet(m.shaper.smoothers)) {
        m.shaper.ResetState();
        return false;
    }
    m.shaper.tailCounter = AddToTail(m.shaper.tailCounter, count);
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        const float* f0 = m.shaper.followers[0].Process(nullptr, n, 1);
        const float* f2 = m.shaper.followers[2].Process(nullptr, n, 1);
        const float* d = m.shaper.delayMono.Process(nullptr, n);
        ShapeMonoPiece(m, f0, f2, d, samples, n);
        samples += n;
        count -= n;
    }
    return true;
}

bool StereoTail(TransientMachine& m, float* samples, int count)
{
    m.shaper.hilbert[0].Reset();
    m.shaper.hilbert[1].Reset();
    if (m.shaper.tailCounter > m.shaper.delaySamples + 1 && SmoothersQuiet(m.shaper.smoothers)) {
        m.shaper.ResetState();
        return false;
    }
    m.shaper.tailCounter = AddToTail(m.shaper.tailCounter, count);
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float* f0 = m.shaper.followers[0].Process(nullptr, n, 1);
        const float* f1 = m.shaper.followers[1].Process(nullptr, n, 1);
        float* f2 = m.shaper.followers[2].Process(nullptr, n, 1);
        const float* f3 = m.shaper.followers[3].Process(nullptr, n, 1);
        const StereoFrame* d = m.shaper.delayStereo.Process(nullptr, n);
        ShapeStereoPiece(m, f0, f1, f2, f3, d, samples, n, true);
        samples += 2 * n;
        count -= n;
    }
    return true;
}

} // namespace

bool ReferenceProcessMono(TransientMachine& m, float* samples, int count, int mode)
{
    count = std::max(count, 0);
    // Tail mode is tested before bypass, so a tail call takes this path whatever bypassMode holds.
    if (mode == ModeTail) return MonoTail(m, samples, count);
    if (mode == ModeSilent) {
        m.shaper.tailCounter = IdleTailCounter;
        m.shaper.ResetState();
        return false;
    }
    // Returns true with the samples untouched, so bypassed sound is not delayed either. The reset
    // keeps old delay and filter contents from sounding when shaping resumes.
    if (mode == ModeThrough || m.shaper.bypassMode == BypassOn) {
        m.shaper.tailCounter = IdleTailCounter;
        m.shaper.ResetState();
        return true;
    }
    m.shaper.tailCounter = 0;
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float magnitudes[PieceLength];
        m.shaper.hilbert[0].Process(samples, n, 1, magnitudes);
        const float* h = m.shaper.highPass[0].Process(magnitudes, n, 1);
        const float* f0 = m.shaper.followers[0].Process(h, n, 1);
        const float* f2 = m.shaper.followers[2].Process(magnitudes, n, 1);
        // The delay and the Hilbert stage must read this piece before ShapeMonoPiece writes its
        // output over it.
        const float* d = m.shaper.delayMono.Process(samples, n);
        ShapeMonoPiece(m, f0, f2, d, samples, n);
        samples += n;
        count -= n;
    }
    return true;
}

bool ReferenceProcessStereo(TransientMachine& m, float* samples, int count, int mode)
{
    count = std::max(count, 0);
    if (mode == ModeTail) return StereoTail(m, samples, count);
    if (mode == ModeSilent) {
        m.shaper.tailCounter = IdleTailCounter;
        m.shaper.ResetState();
        return false;
    }
    if (mode == ModeThrough || m.shaper.bypassMode == BypassOn) {
        m.shaper.tailCounter = IdleTailCounter;
        m.shaper.ResetState();
        return true;
    }
    m.shaper.tailCounter = 0;
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float magnitudesLeft[PieceLength];
        float magnitudesRight[PieceLength];
        m.shaper.hilbert[0].Process(samples, n, 2, magnitudesLeft);
        // Samples are interleaved, so the right channel starts one float in and steps by 2: frame
        // 3 is samples[6] and samples[7]. That is also why the pointer advances by 2 * n while
        // count drops by n.
        m.shaper.hilbert[1].Process(samples + 1, n, 2, magnitudesRight);
        const float* hl = m.shaper.highPass[0].Process(magnitudesLeft, n, 1);
        const float* hr = m.shaper.highPass[1].Process(magnitudesRight, n, 1);
        float* f0 = m.shaper.followers[0].Process(hl, n, 1);
        const float* f1 = m.shaper.followers[1].Process(hr, n, 1);
        float* f2 = m.shaper.followers[2].Process(magnitudesLeft, n, 1);
        const float* f3 = m.shaper.followers[3].Process(magnitudesRight, n, 1);
        const StereoFrame* d = m.shaper.delayStereo.Process(samples, n);
        ShapeStereoPiece(m, f0, f1, f2, f3, d, samples, n, false);
        samples += 2 * n;
        count -= n;
    }
    return true;
}
