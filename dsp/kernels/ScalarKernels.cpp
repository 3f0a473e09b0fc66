// The scalar kernel set: the paths written the plain way, one block call after another over
// each piece (every block one frame at a time), then the shaping in one lane (Shaping.h),
// exactly as the processing is defined. It is the model: every other set must give its
// bits, output and running state alike, and the kernel-set tests and the paths fuzzer hold
// them to it.

#include <algorithm>

#define QUENVAR_KERNEL_TARGET

#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"
#include "dsp/kernels/ScalarLanes.h"
#include "dsp/kernels/Shaping.h"

namespace {
namespace scalar {

using namespace kernels;

void FloorOutputs(float* s, int n)
{
    for (int i = 0; i < n; ++i) s[i] = FlooredOutput(s[i]);
}

// The smoothers' outputs of a piece, four a frame side by side (as the ratios take them),
// and what the shaping makes of them.
struct PieceShaping {
    float smoothed[4 * PieceRoom];
    PieceGains gains;

    PieceShaping(const float* s0, const float* s1, const float* s2, const float* s3, int n)
    {
        for (int i = 0; i < n; ++i) {
            smoothed[4 * i] = s0[i];
            smoothed[4 * i + 1] = s1[i];
            smoothed[4 * i + 2] = s2[i];
            smoothed[4 * i + 3] = s3[i];
        }
    }
};

void ShapeMonoPiece(Shaper& m, const float* f0, const float* f2, const float* delayed, float* out, int n)
{
    float* s0 = m.smoothers[0].Process(f0, n);
    float* s1 = m.smoothers[1].Process(f2, n);
    float* s2 = m.smoothers[2].Process(f0, n);
    float* s3 = m.smoothers[3].Process(f2, n);
    FloorOutputs(s0, n);
    FloorOutputs(s1, n);
    FloorOutputs(s2, n);
    FloorOutputs(s3, n);
    PieceShaping p(s0, s1, s2, s3, n);
    Ratios<Lanes, true>(m.attackAmount, m.sustainAmount, p.smoothed, p.gains, n);
    Gains<Lanes>(m.attackAmount, m.sustainAmount, p.gains, n);
    OutputMono<Lanes>(m.masterGain, p.gains.gain, delayed, out, n);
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
    FloorOutputs(s1, n);
    FloorOutputs(s2, n);
    for (int i = 0; i < n; ++i) {
        m.analyzer.RecordAnalyzerFrame(f0[i], f2[i], s0[i], s2[i], s1[i], s3[i], Ratio<Lanes, false>(s0[i], s2[i]),
                                       Ratio<Lanes, false>(s3[i], s1[i]));
    }
    PieceShaping p(s0, s1, s2, s3, n);
    Ratios<Lanes, false>(m.attackAmount, m.sustainAmount, p.smoothed, p.gains, n);
    Gains<Lanes>(m.attackAmount, m.sustainAmount, p.gains, n);
    if (m.bypassMode != BypassLeft) {
        OutputStereo<Lanes, LeftChannel::Shaped>(m.masterGain, p.gains.gain, delayed, out, n);
    } else if (!tail) {
        OutputStereo<Lanes, LeftChannel::Unshaped>(m.masterGain, p.gains.gain, delayed, out, n);
    } else {
        OutputStereo<Lanes, LeftChannel::UnshapedTail>(m.masterGain, p.gains.gain, delayed, out, n);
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
