// The SSE2 kernel set: two double lanes, in every x86 build, the Windows library included.
//
// Passes (see Passes.h): the Hilbert transformers and the detector (high-pass filters,
// followers, link, smoothers) run together over a chunk of pieces; then, piece by piece, the
// ratios, the powers and the output (Shaping.h). Lanes hold independent chains: two frames
// of one allpass path, two followers, two smoothers, or two frames of ratios, powers and
// output. What is laid out in lanes differently from the AVX2 set is here: the paths of the
// transformers and the four followers of the stereo detector.

#define QUENVAR_KERNEL_TARGET

#include "dsp/kernels/KernelSet.h"
#include "dsp/kernels/Passes.h"
#include "dsp/kernels/Sse2Lanes.h"

namespace {
namespace sse2 {

using namespace kernels;

// Vector 2c holds path A of channel c for two frames, 2c + 1 path B.
template <int Channels>
struct Transformers : AllpassPipeline<Transformers<Channels>, Lanes, 2 * Channels> {
    using Pipeline = AllpassPipeline<Transformers<Channels>, Lanes, 2 * Channels>;
    using Pipeline::coef;
    using Pipeline::in;
    using Pipeline::out;
    DelayedPathA<Lanes, Channels> delayedA;

    void Load(const Shaper& m)
    {
        for (int c = 0; c < Channels; ++c) {
            LoadPath(2 * c, m.hilbert[c].pathA);
            LoadPath(2 * c + 1, m.hilbert[c].pathB);
        }
        delayedA.Load(m);
    }

    void Store(Shaper& m) const
    {
        for (int c = 0; c < Channels; ++c) {
            StorePath(2 * c, m.hilbert[c].pathA);
            StorePath(2 * c + 1, m.hilbert[c].pathB);
        }
        delayedA.Store(m);
    }

    // The input pair of step `step`: both paths of a channel take its two frames.
    QUENVAR_INLINE void Inputs(const float* samples, int step, __m128d (&x)[2 * Channels]) const
    {
        if constexpr (Channels == 1) {
            x[0] = x[1] = Lanes::LoadFloats(&samples[2 * step]);
        } else {
            const __m128 f = _mm_loadu_ps(&samples[4 * step]);
            x[0] = x[1] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0)));
            x[2] = x[3] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }

    QUENVAR_INLINE void StorePair(int pair, float* magnitudes)
    {
        if constexpr (Channels == 1) {
            Lanes::StoreFloats(&magnitudes[2 * pair], _mm_cvtpd_ps(Magnitudes(0)));
        } else {
            const __m128 left = _mm_cvtpd_ps(Magnitudes(0));
            const __m128 right = _mm_cvtpd_ps(Magnitudes(1));
            _mm_storeu_ps(&magnitudes[4 * pair], _mm_unpacklo_ps(left, right));
        }
    }

    // Frame i alone, after all pairs (lane 0 of its vectors counts).
    void Single(const float* samples, int i, float* magnitudes)
    {
        __m128d x[2 * Channels];
        for (int c = 0; c < Channels; ++c) x[2 * c] = x[2 * c + 1] = _mm_set1_pd(samples[Channels * i + c]);
        this->ShiftThroughSections(x);
        for (int c = 0; c < Channels; ++c) {
            // a: path A one frame late; b: path B's new output.
            const __m128d a = delayedA.DelayedSingle(c, out[2 * c][PipelineDepth]);
            const __m128d b = Lanes::Later(out[2 * c + 1][PipelineDepth]);
            // Both lanes of a and b hold the frame's values.
            __m128d squared;
            HilbertTransformer::SquaredMagnitude(squared, a, b);
            const __m128d magnitude = Lanes::Sqrt(squared);
            _mm_store_ss(&magnitudes[Channels * i + c], _mm_cvtpd_ps(magnitude));
        }
    }

private:
    void LoadPath(int chain, const AllpassSection (&path)[AllpassSections])
    {
        for (int k = 0; k < AllpassSections; ++k) {
            coef[chain][k] = _mm_set1_pd(path[k].coef);
            out[chain][k] = _mm_set_pd(path[k].y1, path[k].y2);
            in[chain][k] = _mm_set_pd(path[k].x1, path[k].x2);
        }
    }

    void StorePath(int chain, AllpassSection (&path)[AllpassSections]) const
    {
        for (int k = 0; k < AllpassSections; ++k) {
            alignas(16) float x[4];
            alignas(16) float y[4];
            _mm_store_ps(x, _mm_cvtpd_ps(in[chain][k]));
            _mm_store_ps(y, _mm_cvtpd_ps(out[chain][k]));
            path[k].x2 = x[0];
            path[k].x1 = x[1];
            path[k].y2 = y[0];
            path[k].y1 = y[1];
        }
    }

    // The magnitudes of the pair that just left channel c's last sections: a is path A one
    // frame late, b is path B.
    QUENVAR_INLINE __m128d Magnitudes(int c)
    {
        const __m128d a = delayedA.DelayedPair(c, out[2 * c][PipelineDepth]);
        const __m128d b = out[2 * c + 1][PipelineDepth];
        __m128d squared;
        HilbertTransformer::SquaredMagnitude(squared, a, b);
        return Lanes::Sqrt(squared);
    }
};

// The stereo detector's followers: 0 and 2 (attack and sustain of the left channel) in one
// pair of lanes, 1 and 3 in the other.
struct StereoFollowers {
    PeakFollowerLanes<Lanes> left;
    PeakFollowerLanes<Lanes> right;

    void Load(const Shaper& m)
    {
        left.Load({&m.followers[0], &m.followers[2]});
        right.Load({&m.followers[1], &m.followers[3]});
    }

    void Store(Shaper& m) const
    {
        left.Store({&m.followers[0], &m.followers[2]});
        right.Store({&m.followers[1], &m.followers[3]});
    }

    // inputs: attack and sustain inputs of the left channel, then of the right.
    QUENVAR_INLINE void Step(__m128 inputs)
    {
        left.Step(_mm_cvtps_pd(inputs));
        right.Step(_mm_cvtps_pd(_mm_movehl_ps(inputs, inputs)));
    }

    QUENVAR_INLINE void Decay()
    {
        left.Decay();
        right.Decay();
    }

    QUENVAR_INLINE void Round()
    {
        left.Round();
        right.Round();
    }

    QUENVAR_INLINE void Levels(__m128& leftLevels, __m128& rightLevels) const
    {
        leftLevels = _mm_cvtpd_ps(left.level);
        rightLevels = _mm_cvtpd_ps(right.level);
    }
};

// The chunk's detection inside the passes: apart, calls of 32 frames in the 32-bit build
// ran 4% slower.
constexpr bool DetectionApart = false;

} // namespace sse2
} // namespace

const KernelSet Sse2KernelSet =
    kernels::Passes<sse2::Lanes, sse2::Transformers, sse2::Lanes, sse2::StereoFollowers, sse2::DetectionApart>::Set;
