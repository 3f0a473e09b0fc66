// The scalar kernel set: the paths written the plain way, one block call after another over
// each piece (every block one frame at a time), then the shaping in one lane (Shaping.h),
// exactly as the processing is defined. It is the model: every other set must give its
// bits, output and running state alike, and the kernel-set tests and the paths fuzzer hold
// them to it.

#include <algorithm>
#include <type_traits>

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

// The piece's shaping from the four followers' outputs f (stereo: f[0] and f[2] receive the
// linked levels, the louder channel's; mono has followers 0 and 2 only), delayed: the
// lookahead's frames. One function for the processing and the tail (`tail` says which),
// apart from the piece loops: called from one place, it has the ratios inlined.
template <int Channels>
[[gnu::noinline]] void
ShapePiece(Shaper& m, float* const (&f)[4], const std::conditional_t<Channels == 1, float, StereoFrame>* delayed,
           float* out, int n, bool tail)
{
    if constexpr (Channels == 2) {
        for (int i = 0; i < n; ++i) {
            if (f[1][i] > f[0][i]) f[0][i] = f[1][i];
            if (f[3][i] > f[2][i]) f[2][i] = f[3][i];
        }
    }
    float* s0 = m.smoothers[0].Process(f[0], n);
    float* s1 = m.smoothers[1].Process(f[2], n);
    float* s2 = m.smoothers[2].Process(f[0], n);
    float* s3 = m.smoothers[3].Process(f[2], n);
    // Mono floors every output, stereo only the divisors.
    if constexpr (Channels == 1) FloorOutputs(s0, n);
    FloorOutputs(s1, n);
    FloorOutputs(s2, n);
    if constexpr (Channels == 1) FloorOutputs(s3, n);
    if (Channels == 2 || m.monoHistory) {
        for (int i = 0; i < n; ++i) {
            m.analyzer.RecordAnalyzerFrame(f[0][i], f[2][i], s0[i], s2[i], s1[i], s3[i],
                                           Ratio<Lanes, false>(s0[i], s2[i]), Ratio<Lanes, false>(s3[i], s1[i]));
        }
    }
    PieceShaping p(s0, s1, s2, s3, n);
    Ratios<Lanes, Channels == 1>(m.attackAmount, m.sustainAmount, m.attackGlide, m.sustainGlide, p.smoothed, p.gains,
                                 n);
    Gains<Lanes>(m.attackAmount, m.sustainAmount, m.attackGlide, m.sustainGlide, p.gains, n);
    if constexpr (Channels == 1) {
        OutputMono<Lanes>(m.masterGain, p.gains.gain, delayed, out, n);
    } else if (m.bypassMode != BypassLeft) {
        OutputStereo<Lanes, LeftChannel::Shaped>(m.masterGain, p.gains.gain, delayed, out, n);
    } else if (!tail) {
        OutputStereo<Lanes, LeftChannel::Unshaped>(m.masterGain, p.gains.gain, delayed, out, n);
    } else {
        OutputStereo<Lanes, LeftChannel::UnshapedTail>(m.masterGain, p.gains.gain, delayed, out, n);
    }
}

// A host call of count frames of Channels channels, piece by piece: per channel c the
// transformer, the high-pass filter and the attack follower c, the sustain follower 2 + c
// (in the tail the followers only decay), then the lookahead and the shaping.
// The detector hears key (null: the samples).
template <int Channels, bool Tail>
void Run(Shaper& m, const float* key, float* samples, int count)
{
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        float magnitudes[Channels][PieceLength];
        float* f[4] = {};
        for (int c = 0; c < Channels; ++c) {
            const float* attackIn = nullptr;
            const float* sustainIn = nullptr;
            if constexpr (!Tail) {
                m.hilbert[c].Process((key != nullptr ? key : samples) + c, n, Channels, magnitudes[c]);
                attackIn = m.highPass[c].Process(magnitudes[c], n, 1);
                sustainIn = magnitudes[c];
            }
            f[c] = m.followers[c].Process(attackIn, n, 1);
            f[2 + c] = m.followers[2 + c].Process(sustainIn, n, 1);
        }
        const float* in = Tail ? nullptr : samples;
        if constexpr (Channels == 1) ShapePiece<1>(m, f, m.delayMono.Process(in, n), samples, n, Tail);
        else ShapePiece<2>(m, f, m.delayStereo.Process(in, n), samples, n, Tail);
        samples += Channels * n;
        if (key != nullptr) key += Channels * n;
        count -= n;
    }
}

template <int Channels>
void RunTail(Shaper& m, float* samples, int count)
{
    Run<Channels, true>(m, nullptr, samples, count);
}

// Two mono shapers, as they are defined: each over its channel alone, in stretches of whole
// pieces (a call cut at piece boundaries gives the same bits).
void RunPair(Shaper& m, Shaper& right, const float* key, float* samples, int count)
{
    constexpr int Stretch = 8 * PieceLength;
    float channel[2][Stretch];
    float keyChannel[2][Stretch];
    Shaper* const shapers[2] = {&m, &right};
    for (int done = 0; done < count; done += Stretch) {
        const int n = std::min(count - done, Stretch);
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < n; ++i) channel[c][i] = samples[2 * (done + i) + c];
            if (key != nullptr)
                for (int i = 0; i < n; ++i) keyChannel[c][i] = key[2 * (done + i) + c];
            Run<1, false>(*shapers[c], key != nullptr ? keyChannel[c] : nullptr, channel[c], n);
            for (int i = 0; i < n; ++i) samples[2 * (done + i) + c] = channel[c][i];
        }
    }
}

} // namespace scalar
} // namespace

const KernelSet ScalarKernelSet{scalar::Run<1, false>, scalar::Run<2, false>, scalar::RunTail<1>, scalar::RunTail<2>,
                                scalar::RunPair};
