#pragma once

// The detector of the vector kernel sets, as far as it is the same in each: the allpass
// pipeline of the transformers, the four smoothers in lanes, the mono detector, and the
// stereo detector around each set's own layout of the four followers. Every value goes
// through its block's own step (AllpassSection::Output, HilbertTransformer::SquaredMagnitude,
// dsp/BlockLanes.h), rounded to float at the same points, so the bits are the blocks'.
//
// A file that includes this defines QUENVAR_KERNEL_TARGET first (see RatioPowerLanes.h);
// everything here has internal linkage.

#include <algorithm>
#include <cmath>

#include "dsp/BlockLanes.h"
#include "dsp/BlockSize.h"
#include "dsp/HilbertTransformer.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/LaneOps.h"
#include "dsp/kernels/ScalarLanes.h"

namespace {
namespace kernels {

// The transformers and the detector run over a chunk of pieces in one loop, the rest of the
// passes piece by piece.
constexpr int ChunkLength = 8 * PieceLength;
constexpr int ChunkRoom = ChunkLength + 4;

// What the detector leaves for the later passes, frame by frame over a chunk.
struct ChunkDetection {
    alignas(32) float highPassed[2 * ChunkRoom];  // left, right (mono: one)
    alignas(32) float linked[2 * ChunkRoom];      // attack and sustain envelope (mono: followers 0, 2)
    alignas(32) float rightLevels[2 * ChunkRoom]; // followers 1 and 3
    alignas(32) float smoothed[4 * ChunkRoom];    // smoothers 0, 1, 2, 3
    // Two mono detectors side by side (DualDetector): linked holds the left channel's levels,
    // rightLevels the right's, smoothed the left's smoothers and this the right's.
    alignas(32) float smoothedRight[4 * ChunkRoom];
};

constexpr int AllpassSections = HilbertTransformer::SectionCount;
// Steps of the transformers' pipeline before the first pair of frames is out.
constexpr int PipelineDepth = AllpassSections - 1;

// The allpass sections of a set's transformers, software-pipelined: a section's output
// depends on its output two frames earlier, so frames n and n + 1 of one chain are
// independent and share a vector (per path; the older frame first). Section k works on the
// pair of frames that section k - 1 finished one step earlier: within a step no section
// waits for another, and the long chain of one frame through the sections spreads over as
// many steps. Set is the set's transformer (CRTP): it lays out the paths in Chains vectors
// of L, and gives Inputs (a step's pairs of input frames) and StorePair (the magnitudes of
// the pair that left the last section).
template <class Set, class L, int Chains>
struct AllpassPipeline {
    using D = typename L::Double;
    static constexpr int Sections = AllpassSections;
    static constexpr int Depth = PipelineDepth;
    D coef[Chains][Sections];
    D out[Chains][Sections]; // the section's last two outputs
    D in[Chains][Sections];  // the section's last two inputs

    // Steps of the pipeline over the pairs of input frames: the steady ones, with every
    // section busy, and the bounded ones at the start and end (`pairs` pairs in all). Once a
    // pair leaves the last section, its magnitudes go to magnitudes (interleaved by channel).
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void StepSteady(const float* samples, int step, float* magnitudes)
    {
        D x[Chains];
        Self().Inputs(samples, step, x);
        RunSections<false>(x);
        Self().StorePair(step - Depth, magnitudes);
    }

    QUENVAR_KERNEL_TARGET void StepBounded(const float* samples, int step, int pairs, float* magnitudes)
    {
        D x[Chains] = {};
        if (step < pairs) Self().Inputs(samples, step, x);
        RunSections<true>(x, std::max(0, step - pairs + 1), std::min(step, Depth));
        if (step >= Depth) Self().StorePair(step - Depth, magnitudes);
    }

protected:
    // A frame alone through every section, after all pairs: x[c] holds it in the lanes of
    // chain c's newer frames, and each pair of states moves on by one frame.
    QUENVAR_KERNEL_TARGET void ShiftThroughSections(const D (&x)[Chains])
    {
        for (int c = 0; c < Chains; ++c) {
            D input = x[c];
            for (int k = 0; k < Sections; ++k) {
                const D y = Section(input, c, k);
                in[c][k] = L::ShiftIn(in[c][k], input);
                out[c][k] = L::ShiftIn(out[c][k], y);
                input = y;
            }
        }
    }

private:
    Set& Self() { return static_cast<Set&>(*this); }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET D Section(D input, int c, int k) const
    {
        D y;
        AllpassSection::Output(y, input, out[c][k], coef[c][k], in[c][k]);
        return L::RoundToFloat(y);
    }

    // Sections first..last, last to first so that each reads its predecessor's output from
    // the previous step; x[c] (chain c's next input pair) is read only when first is 0.
    template <bool Bounded>
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void RunSections(const D (&x)[Chains], int first = 0, int last = Sections - 1)
    {
#pragma GCC unroll 4
        for (int k = Sections - 1; k >= 0; --k) {
            if (Bounded && (k < first || k > last)) continue;
#pragma GCC unroll 4
            for (int c = 0; c < Chains; ++c) {
                const D input = k == 0 ? x[c] : out[c][k - 1];
                out[c][k] = Section(input, c, k);
                in[c][k] = input;
            }
        }
    }
};

// Path A of each transformer taken one frame late (see HilbertTransformer): lane 1 of
// `latest` holds its output for the latest frame.
template <class Pair, int Channels>
struct DelayedPathA {
    typename Pair::Double latest[Channels];

    QUENVAR_KERNEL_TARGET void Load(const Shaper& m)
    {
        for (int c = 0; c < Channels; ++c) {
            const double v[2] = {0.0, m.hilbert[c].delayedA};
            latest[c] = Pair::FromValues(v);
        }
    }

    QUENVAR_KERNEL_TARGET void Store(Shaper& m) const
    {
        for (int c = 0; c < Channels; ++c) {
            alignas(16) double v[2];
            Pair::Store(v, latest[c]);
            m.hilbert[c].delayedA = static_cast<float>(v[1]);
        }
    }

    // Path A's outputs for the pair of frames of which u holds the latest two outputs.
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET typename Pair::Double DelayedPair(int c, typename Pair::Double u)
    {
        const typename Pair::Double a = Pair::ShiftIn(latest[c], u);
        latest[c] = u;
        return a;
    }

    // Path A's output for the one frame after the pairs, u in lane 1 holding its own.
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET typename Pair::Double DelayedSingle(int c, typename Pair::Double u)
    {
        const typename Pair::Double a = Pair::Later(latest[c]);
        latest[c] = u;
        return a;
    }
};

// The four smoothers in 4 / L::Width vectors, fed (attack, sustain, attack, sustain).
template <class L, bool Settled>
struct SmootherLanes {
    using D = typename L::Double;
    using Smoother = OnePoleSmootherLanes<L, Settled>;
    static constexpr int Vectors = 4 / L::Width;
    D state[Vectors];
    DecayProduct<L, Settled> decay[Vectors]; // coef * state
    D k[Vectors];

    QUENVAR_KERNEL_TARGET void Load(const OnePoleSmoother (&s)[4])
    {
        for (int i = 0; i < Vectors; ++i) {
            const OnePoleSmoother* group[L::Width];
            for (int j = 0; j < L::Width; ++j) group[j] = &s[i * L::Width + j];
            Smoother lanes;
            lanes.Load(group);
            state[i] = lanes.state;
            decay[i] = lanes.decay;
            k[i] = lanes.k;
        }
    }

    QUENVAR_KERNEL_TARGET void Store(OnePoleSmoother (&s)[4]) const
    {
        for (int i = 0; i < Vectors; ++i) {
            OnePoleSmoother* group[L::Width];
            for (int j = 0; j < L::Width; ++j) group[j] = &s[i * L::Width + j];
            Smoother lanes;
            lanes.state = state[i];
            lanes.Store(group);
        }
    }

    // levels: (attack, sustain) in the low two floats; out: the four outputs.
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Step(typename L::Float levels, float* out)
    {
        const D in = L::PairAcross(levels);
        for (int i = 0; i < Vectors; ++i) state[i] = Smoother::Next(in, k[i], decay[i], state[i]);
        L::StoreQuad(out, state);
    }
};

// The follower inputs of (high-passed, magnitude) pairs of floats.
template <class Pair>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline typename Pair::Float
FollowerInputs(typename Pair::Float highPassed, typename Pair::Float magnitudes)
{
    return PeakFollowerInput<Pair>(Pair::Interleave(highPassed, magnitudes));
}

// Whether a decay of the detector holds a subnormal, as silence leaves the high-pass
// filters' outputs and the smoothers' states: the detector then runs Settled (see
// DecayProduct) over the next chunk.
inline bool DecaySettled(const Shaper& m)
{
    bool settled = false;
    for (const HighPassFilter& h : m.highPass) settled = settled || std::fpclassify(h.prevOut) == FP_SUBNORMAL;
    for (const OnePoleSmoother& s : m.smoothers) settled = settled || std::fpclassify(s.state) == FP_SUBNORMAL;
    return settled;
}

// Mono, one frame at a time: the high-pass filter in one lane, followers 0 and 2 in the two
// lanes of Pair, the four smoothers in Quad, no link.
template <class Pair, class Quad, bool Settled>
struct MonoDetector {
    PeakFollowerLanes<Pair> followers;
    SmootherLanes<Quad, Settled> smoothers;
    HighPassFilterLanes<scalar::Lanes, Settled> highPass;

    QUENVAR_KERNEL_TARGET void Load(const Shaper& m)
    {
        followers.Load({&m.followers[0], &m.followers[2]});
        smoothers.Load(m.smoothers);
        highPass.Load({&m.highPass[0]});
    }

    QUENVAR_KERNEL_TARGET void Store(Shaper& m) const
    {
        followers.Store({&m.followers[0], &m.followers[2]});
        smoothers.Store(m.smoothers);
        highPass.Store({&m.highPass[0]});
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
    {
        const float magnitude = magnitudes[i];
        d.highPassed[i] = static_cast<float>(highPass.Step(magnitude));
        followers.Step(Pair::ToDouble(FollowerInputs<Pair>(Pair::FirstOf(d.highPassed[i]), Pair::FirstOf(magnitude))));
        Levels(i, d, endsPiece);
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Decay(int i, ChunkDetection& d, bool endsPiece)
    {
        followers.Decay();
        Levels(i, d, endsPiece);
    }

private:
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Levels(int i, ChunkDetection& d, bool endsPiece)
    {
        const typename Pair::Float levels = Pair::ToFloat(followers.level);
        Pair::StoreFloats(&d.linked[2 * i], levels);
        smoothers.Step(levels, &d.smoothed[4 * i]);
        if (endsPiece) followers.Round();
    }
};

// Stereo, one frame at a time: both high-pass filters in the two lanes of Pair, the four
// followers as the set lays them out (Followers: Load, Store, Step with the four inputs,
// Decay, Round, Levels), the link, the smoothers in Quad.
template <class Pair, class Followers, class Quad, bool Settled>
struct StereoDetector {
    Followers followers;
    SmootherLanes<Quad, Settled> smoothers;
    HighPassFilterLanes<Pair, Settled> highPass; // left, right

    QUENVAR_KERNEL_TARGET void Load(const Shaper& m)
    {
        followers.Load(m);
        smoothers.Load(m.smoothers);
        highPass.Load({&m.highPass[0], &m.highPass[1]});
    }

    QUENVAR_KERNEL_TARGET void Store(Shaper& m) const
    {
        followers.Store(m);
        smoothers.Store(m.smoothers);
        highPass.Store({&m.highPass[0], &m.highPass[1]});
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
    {
        const typename Pair::Float magnitude = Pair::LoadTwoFloats(&magnitudes[2 * i]);
        const typename Pair::Float highPassed = Pair::ToFloat(highPass.Step(Pair::ToDouble(magnitude)));
        Pair::StoreFloats(&d.highPassed[2 * i], highPassed);
        // (high-passed, magnitude) of left, then of right
        followers.Step(FollowerInputs<Pair>(highPassed, magnitude));
        Link(i, d, endsPiece);
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Decay(int i, ChunkDetection& d, bool endsPiece)
    {
        followers.Decay();
        Link(i, d, endsPiece);
    }

private:
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Link(int i, ChunkDetection& d, bool endsPiece)
    {
        typename Pair::Float left;  // (attack, sustain) levels of the left channel
        typename Pair::Float right; // and of the right
        followers.Levels(left, right);
        Pair::StoreFloats(&d.rightLevels[2 * i], right);
        // The louder channel wins; a NaN on the right never does.
        const typename Pair::Float linked = Pair::Max(right, left);
        Pair::StoreFloats(&d.linked[2 * i], linked);
        smoothers.Step(linked, &d.smoothed[4 * i]);
        if (endsPiece) followers.Round();
    }
};

// Two mono detectors side by side, for two mono shapers that stand for the channels of a
// stereo signal: the stereo detector's transformers, high-pass filters and followers (the
// right shaper's blocks moved into the stereo places of the left's for the call, see
// Passes::RunPair), each channel's levels into its own shaper's smoothers, no link. Every
// lane goes through the mono detector's operations, so each channel gets its shaper's bits.
template <class Pair, class Followers, class Quad, bool Settled>
struct DualDetector {
    Followers followers;
    SmootherLanes<Quad, Settled> smoothers[2];
    HighPassFilterLanes<Pair, Settled> highPass; // left, right

    QUENVAR_KERNEL_TARGET void Load(const Shaper& m, const Shaper& right)
    {
        followers.Load(m);
        smoothers[0].Load(m.smoothers);
        smoothers[1].Load(right.smoothers);
        highPass.Load({&m.highPass[0], &m.highPass[1]});
    }

    QUENVAR_KERNEL_TARGET void Store(Shaper& m, Shaper& right) const
    {
        followers.Store(m);
        smoothers[0].Store(m.smoothers);
        smoothers[1].Store(right.smoothers);
        highPass.Store({&m.highPass[0], &m.highPass[1]});
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
    {
        const typename Pair::Float magnitude = Pair::LoadTwoFloats(&magnitudes[2 * i]);
        const typename Pair::Float highPassed = Pair::ToFloat(highPass.Step(Pair::ToDouble(magnitude)));
        Pair::StoreFloats(&d.highPassed[2 * i], highPassed);
        followers.Step(FollowerInputs<Pair>(highPassed, magnitude));
        typename Pair::Float left;
        typename Pair::Float right;
        followers.Levels(left, right);
        Pair::StoreFloats(&d.linked[2 * i], left);
        Pair::StoreFloats(&d.rightLevels[2 * i], right);
        smoothers[0].Step(left, &d.smoothed[4 * i]);
        smoothers[1].Step(right, &d.smoothedRight[4 * i]);
        if (endsPiece) followers.Round();
    }
};

} // namespace kernels
} // namespace
