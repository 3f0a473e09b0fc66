// The scalar kernel set: the paths written the plain way, one block call after another
// over each piece, one frame at a time, exactly as the processing is defined. It is the
// model: every other set must give its bits, output and running state alike, and the
// kernel-set tests and the paths fuzzer hold them to it.

#include <algorithm>

#include "dsp/GainLaw.h"
#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"

namespace {
namespace scalar {

void ShapeMonoPiece(Shaper& m, const float* f0, const float* f2, const float* delayed, float* out, int n)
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

// f0 and f2 receive the linked levels: the louder channel's.
void ShapeStereoPiece(Shaper& m, float* f0, const float* f1, float* f2, const float* f3, const StereoFrame* delayed,
                      float* out, int n, bool tail)
{
    for (int i = 0; i < n; ++i) {
        if (f1[i] > f0[i]) f0[i] = f1[i];
        if (f3[i] > f2[i]) f2[i] = f3[i];
    }
    float* s0 = m.smoothers[0].Process(f0, n);
    float* s1 = m.smoothers[1].Process(f2, n);
    float* s2 = m.smoothers[2].Process(f0, n);
    float* s3 = m.smoothers[3].Process(f2, n);
    // Stereo floors only the divisors.
    ApplySmootherFloor(s1, n);
    ApplySmootherFloor(s2, n);

    const bool leftUnshaped = m.bypassMode == BypassLeft;
    for (int i = 0; i < n; ++i) {
        const float rA = DetectorRatio(s0[i], s2[i]);
        const float rS = DetectorRatio(s3[i], s1[i]);
        m.analyzer.RecordAnalyzerFrame(f0[i], f2[i], s0[i], s2[i], s1[i], s3[i], rA, rS);
        const double g = ShapingGain(rA, rS, m.attackAmount, m.sustainAmount);
        if (!leftUnshaped) {
            out[2 * i] = static_cast<float>((g * delayed[i].left) * m.masterGain);
        } else if (!tail) {
            out[2 * i] = static_cast<float>(delayed[i].left * m.masterGain);
        } else {
            out[2 * i] = delayed[i].left;
        }
        out[2 * i + 1] = static_cast<float>((g * delayed[i].right) * m.masterGain);
    }
}

void Mono(Shaper& m, float* samples, int count)
{
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float magnitudes[PieceLength];
        m.hilbert[0].Process(samples, n, 1, magnitudes);
        const float* h = m.highPass[0].Process(magnitudes, n, 1);
        const float* f0 = m.followers[0].Process(h, n, 1);
        const float* f2 = m.followers[2].Process(magnitudes, n, 1);
        const float* d = m.delayMono.Process(samples, n);
        ShapeMonoPiece(m, f0, f2, d, samples, n);
        samples += n;
        count -= n;
    }
}

void Stereo(Shaper& m, float* samples, int count)
{
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float magnitudesLeft[PieceLength];
        float magnitudesRight[PieceLength];
        m.hilbert[0].Process(samples, n, 2, magnitudesLeft);
        m.hilbert[1].Process(samples + 1, n, 2, magnitudesRight);
        const float* hl = m.highPass[0].Process(magnitudesLeft, n, 1);
        const float* hr = m.highPass[1].Process(magnitudesRight, n, 1);
        float* f0 = m.followers[0].Process(hl, n, 1);
        const float* f1 = m.followers[1].Process(hr, n, 1);
        float* f2 = m.followers[2].Process(magnitudesLeft, n, 1);
        const float* f3 = m.followers[3].Process(magnitudesRight, n, 1);
        const StereoFrame* d = m.delayStereo.Process(samples, n);
        ShapeStereoPiece(m, f0, f1, f2, f3, d, samples, n, false);
        samples += 2 * n;
        count -= n;
    }
}

void MonoTail(Shaper& m, float* samples, int count)
{
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        const float* f0 = m.followers[0].Process(nullptr, n, 1);
        const float* f2 = m.followers[2].Process(nullptr, n, 1);
        const float* d = m.delayMono.Process(nullptr, n);
        ShapeMonoPiece(m, f0, f2, d, samples, n);
        samples += n;
        count -= n;
    }
}

void StereoTail(Shaper& m, float* samples, int count)
{
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float* f0 = m.followers[0].Process(nullptr, n, 1);
        const float* f1 = m.followers[1].Process(nullptr, n, 1);
        float* f2 = m.followers[2].Process(nullptr, n, 1);
        const float* f3 = m.followers[3].Process(nullptr, n, 1);
        const StereoFrame* d = m.delayStereo.Process(nullptr, n);
        ShapeStereoPiece(m, f0, f1, f2, f3, d, samples, n, true);
        samples += 2 * n;
        count -= n;
    }
}

} // namespace scalar
} // namespace

const KernelSet ScalarKernelSet{scalar::Mono, scalar::Stereo, scalar::MonoTail, scalar::StereoTail};
