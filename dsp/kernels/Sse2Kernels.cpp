// The processing paths on SSE2 double lanes: every x86 build, the Windows library included.
//
// Passes (see Passes.h): the Hilbert transformers and the detector (high-pass filters,
// followers, link, smoothers) run together over a chunk of pieces; then, piece by piece, the
// ratios, the powers and the output. Lanes hold independent chains: two frames of one allpass
// chain, two followers, two smoothers, or two frames of ratios, powers and output. Every
// value goes through the same IEEE operations as in the blocks, rounded to float at the same
// points, so the bits are those of the blocks.

#define QUENVAR_KERNEL_TARGET

#include "dsp/kernels/KernelSet.h"
#include "dsp/kernels/Passes.h"
#include "dsp/kernels/Sse2Lanes.h"

namespace {
namespace sse2 {

using namespace kernels;

using L = sse2::Lanes;

inline double High(__m128d v)
{
    return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
}

inline float LowFloat(__m128 v)
{
    return _mm_cvtss_f32(v);
}

inline float SecondFloat(__m128 v)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
}

// The allpass sections of the transformers, software-pipelined. A section's output depends
// on its output two frames earlier, so frames n and n+1 of one chain are independent and
// share a vector (oldest frame in lane 0). The chains (path A and B of each channel) are
// independent of one another, and section k works on the pair of frames that section
// k - 1 finished one step earlier: within a step no section waits for another, and the
// long chain of one frame through four sections spreads over four steps.
template <int Channels>
struct Transformers {
    static constexpr int Sections = HilbertTransformer::SectionCount;
    static constexpr int Chains = 2 * Channels;  // per channel: path A, path B
    static constexpr int Depth = Sections - 1;   // steps before the first pair is out
    __m128d coef[Chains][Sections];
    __m128d out[Chains][Sections];  // the section's last two outputs
    __m128d in[Chains][Sections];   // the section's last two inputs
    __m128d lastU[Channels];        // lane 1: path A's output for the latest frame

    void Load(const Shaper& m)
    {
        for (int c = 0; c < Channels; ++c) {
            LoadChain(2 * c, m.hilbert[c].pathA);
            LoadChain(2 * c + 1, m.hilbert[c].pathB);
            lastU[c] = _mm_set_pd(m.hilbert[c].delayedA, 0.0);
        }
    }

    void Store(Shaper& m) const
    {
        for (int c = 0; c < Channels; ++c) {
            StoreChain(2 * c, m.hilbert[c].pathA);
            StoreChain(2 * c + 1, m.hilbert[c].pathB);
            m.hilbert[c].delayedA = static_cast<float>(High(lastU[c]));
        }
    }

    // Step `step` of the pipeline over `pairs` pairs of input frames; once a pair leaves
    // the last section, its magnitudes go to magnitudes (interleaved by channel).
    // Steps of the pipeline over the pairs of input frames: the steady ones, with every
    // section busy, and the bounded ones at the start and end (`pairs` pairs in all). Once a
    // pair leaves the last section, its magnitudes go to magnitudes (interleaved by channel).
    void StepSteady(const float* samples, int step, float* magnitudes)
    {
        __m128d x[Chains] = {};
        if constexpr (Channels == 1) {
            x[0] = x[1] = L::LoadFloats(&samples[2 * step]);
        } else {
            const __m128 f = _mm_loadu_ps(&samples[4 * step]);
            x[0] = x[1] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0)));
            x[2] = x[3] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        RunSections<false>(x);
        StorePair(step - Depth, magnitudes);
    }

    void StepBounded(const float* samples, int step, int pairs, float* magnitudes)
    {
        __m128d x[Chains] = {};
        if (step < pairs) {
            if constexpr (Channels == 1) {
                x[0] = x[1] = L::LoadFloats(&samples[2 * step]);
            } else {
                const __m128 f = _mm_loadu_ps(&samples[4 * step]);
                x[0] = x[1] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0)));
                x[2] = x[3] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1)));
            }
        }
        RunSections<true>(x, std::max(0, step - pairs + 1), std::min(step, Depth));
        if (step >= Depth) StorePair(step - Depth, magnitudes);
    }

    // Frame i alone through every section, after all pairs; each pair of states moves on by one.
    void Single(const float* samples, int i, float* magnitudes)
    {
        for (int c = 0; c < Channels; ++c) {
            for (int p = 0; p < 2; ++p) {
                const int chain = 2 * c + p;
                __m128d input = _mm_set_sd(samples[Channels * i + c]);
                for (int k = 0; k < Sections; ++k) {
                    const __m128d y = L::RoundToFloat(
                        _mm_sub_sd(_mm_mul_sd(_mm_add_sd(input, out[chain][k]), coef[chain][k]), in[chain][k]));
                    in[chain][k] = _mm_shuffle_pd(in[chain][k], input, 1);
                    out[chain][k] = _mm_shuffle_pd(out[chain][k], y, 1);
                    input = y;
                }
            }
            // a: path A one frame late, lane 1 of lastU; b: path B's new output.
            const __m128d a = _mm_unpackhi_pd(lastU[c], lastU[c]);
            const __m128d b = _mm_unpackhi_pd(out[2 * c + 1][Depth], out[2 * c + 1][Depth]);
            const __m128d magnitude = _mm_sqrt_sd(a, _mm_add_sd(_mm_mul_sd(a, a), _mm_mul_sd(b, b)));
            lastU[c] = out[2 * c][Depth];
            _mm_store_ss(&magnitudes[Channels * i + c], _mm_cvtpd_ps(magnitude));
        }
    }

private:
    void LoadChain(int chain, const AllpassSection (&path)[Sections])
    {
        for (int k = 0; k < Sections; ++k) {
            coef[chain][k] = _mm_set1_pd(path[k].coef);
            out[chain][k] = _mm_set_pd(path[k].y1, path[k].y2);
            in[chain][k] = _mm_set_pd(path[k].x1, path[k].x2);
        }
    }

    void StoreChain(int chain, AllpassSection (&path)[Sections]) const
    {
        for (int k = 0; k < Sections; ++k) {
            const __m128 x = _mm_cvtpd_ps(in[chain][k]);
            const __m128 y = _mm_cvtpd_ps(out[chain][k]);
            path[k].x2 = LowFloat(x);
            path[k].x1 = SecondFloat(x);
            path[k].y2 = LowFloat(y);
            path[k].y1 = SecondFloat(y);
        }
    }

    // Sections first..last, last to first so that each reads its predecessor's output from
    // the previous step; x[c] (chain c's next input pair) is read only when first is 0.
    template <bool Bounded>
    void RunSections(const __m128d (&x)[Chains], int first = 0, int last = Sections - 1)
    {
#pragma GCC unroll 4
        for (int k = Sections - 1; k >= 0; --k) {
            if (Bounded && (k < first || k > last)) continue;
#pragma GCC unroll 4
            for (int c = 0; c < Chains; ++c) {
                const __m128d input = k == 0 ? x[c] : out[c][k - 1];
                out[c][k] = L::RoundToFloat(_mm_sub_pd(_mm_mul_pd(_mm_add_pd(input, out[c][k]), coef[c][k]), in[c][k]));
                in[c][k] = input;
            }
        }
    }

    void StorePair(int pair, float* magnitudes)
    {
        if constexpr (Channels == 1) {
            L::StoreFloats(&magnitudes[2 * pair], _mm_cvtpd_ps(Magnitudes(0)));
        } else {
            const __m128 left = _mm_cvtpd_ps(Magnitudes(0));
            const __m128 right = _mm_cvtpd_ps(Magnitudes(1));
            _mm_storeu_ps(&magnitudes[4 * pair], _mm_unpacklo_ps(left, right));
        }
    }

    // The magnitudes of the pair that just left channel c's last sections: a is path A one
    // frame late (lane 1 of lastU comes in), b is path B.
    __m128d Magnitudes(int c)
    {
        const __m128d u = out[2 * c][Depth];
        const __m128d v = out[2 * c + 1][Depth];
        const __m128d a = _mm_shuffle_pd(lastU[c], u, 1);
        lastU[c] = u;
        return _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(v, v)));
    }
};

// Two followers in two lanes.
struct FollowerLanes {
    __m128d level;
    __m128d attack;
    __m128d release;

    void Load(const PeakFollower& a, const PeakFollower& b)
    {
        level = _mm_set_pd(b.level, a.level);
        attack = _mm_set_pd(b.attackCoef, a.attackCoef);
        release = _mm_set_pd(b.releaseCoef, a.releaseCoef);
    }

    // x: input magnitudes, an infinite one already turned into NaN (see Sanitized). An
    // input above the level closes part of the distance; otherwise the level shrinks, but
    // not below the input; a NaN input only shrinks it (max gives its second operand then).
    __m128d Step(__m128d x)
    {
        const __m128d up = _mm_add_pd(level, _mm_mul_pd(_mm_sub_pd(x, level), attack));
        const __m128d down = _mm_max_pd(x, _mm_mul_pd(level, release));
        level = L::Select(_mm_cmpgt_pd(x, level), up, down);
        return level;
    }

    __m128d Decay()
    {
        level = _mm_mul_pd(level, release);
        return level;
    }

    // The level as the follower stores it at the end of a piece.
    void Round() { level = L::RoundToFloat(level); }

    void Store(PeakFollower& a, PeakFollower& b) const
    {
        const __m128 f = _mm_cvtpd_ps(level);
        a.level = LowFloat(f);
        b.level = SecondFloat(f);
    }
};

// Smoothers 0 and 1 in one pair of lanes, 2 and 3 in the other, both fed (attack, sustain).
struct SmootherLanes {
    __m128d state01, state23;
    __m128d coef01, coef23;
    __m128d k01, k23;

    void Load(const OnePoleSmoother (&s)[4])
    {
        state01 = _mm_set_pd(s[1].state, s[0].state);
        state23 = _mm_set_pd(s[3].state, s[2].state);
        coef01 = _mm_set_pd(s[1].coef, s[0].coef);
        coef23 = _mm_set_pd(s[3].coef, s[2].coef);
        k01 = _mm_set_pd(1.0 - s[1].coef, 1.0 - s[0].coef);
        k23 = _mm_set_pd(1.0 - s[3].coef, 1.0 - s[2].coef);
    }

    // levels: (attack, sustain) in the low two floats; out: the four outputs.
    void Step(__m128 levels, float* out)
    {
        const __m128d in = _mm_cvtps_pd(levels);
        state01 = _mm_add_pd(_mm_mul_pd(in, k01), _mm_mul_pd(coef01, state01));
        state23 = _mm_add_pd(_mm_mul_pd(in, k23), _mm_mul_pd(coef23, state23));
        _mm_store_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(state01), _mm_cvtpd_ps(state23)));
    }

    void Store(OnePoleSmoother (&s)[4]) const
    {
        _mm_storel_pd(&s[0].state, state01);
        _mm_storeh_pd(&s[1].state, state01);
        _mm_storel_pd(&s[2].state, state23);
        _mm_storeh_pd(&s[3].state, state23);
    }
};

// Follower inputs with infinity turned into NaN: x + (x - x) is x for every finite x.
inline __m128 Sanitized(__m128 x)
{
    return _mm_add_ps(x, _mm_sub_ps(x, x));
}

inline __m128 Magnitude(__m128 x)
{
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

// High-pass filters, followers, link and smoothers, one frame at a time. Stereo: followers
// 0 and 2 (attack and sustain of the left channel) in one pair of lanes, 1 and 3 in the other.
template <int Channels>
struct Detector;

template <>
struct Detector<2> {
    FollowerLanes left;
    FollowerLanes right;
    SmootherLanes smoothers;
    __m128d prevIn, prevOut, hpGain, hpCoef;  // lanes: left, right

    void Load(const Shaper& m)
    {
        left.Load(m.followers[0], m.followers[2]);
        right.Load(m.followers[1], m.followers[3]);
        smoothers.Load(m.smoothers);
        prevIn = _mm_set_pd(m.highPass[1].prevIn, m.highPass[0].prevIn);
        prevOut = _mm_set_pd(m.highPass[1].prevOut, m.highPass[0].prevOut);
        hpGain = _mm_set_pd(m.highPass[1].gain, m.highPass[0].gain);
        hpCoef = _mm_set_pd(m.highPass[1].coef, m.highPass[0].coef);
    }

    void Store(Shaper& m) const
    {
        left.Store(m.followers[0], m.followers[2]);
        right.Store(m.followers[1], m.followers[3]);
        smoothers.Store(m.smoothers);
        _mm_storel_pd(&m.highPass[0].prevIn, prevIn);
        _mm_storeh_pd(&m.highPass[1].prevIn, prevIn);
        _mm_storel_pd(&m.highPass[0].prevOut, prevOut);
        _mm_storeh_pd(&m.highPass[1].prevOut, prevOut);
    }

    void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
    {
        const __m128 mag = L::LoadTwoFloats(&magnitudes[2 * i]);
        const __m128d x = _mm_cvtps_pd(mag);
        const __m128d y =
            _mm_add_pd(_mm_sub_pd(_mm_mul_pd(x, hpGain), _mm_mul_pd(hpGain, prevIn)), _mm_mul_pd(hpCoef, prevOut));
        prevIn = x;
        prevOut = y;
        const __m128 highPassed = _mm_cvtpd_ps(y);
        L::StoreFloats(&d.highPassed[2 * i], highPassed);
        // (high-passed, magnitude) of left, then of right, as follower inputs
        const __m128 inputs = Sanitized(Magnitude(_mm_unpacklo_ps(highPassed, mag)));
        left.Step(_mm_cvtps_pd(inputs));
        right.Step(_mm_cvtps_pd(_mm_movehl_ps(inputs, inputs)));
        Link(i, d, endsPiece);
    }

    void Decay(int i, ChunkDetection& d, bool endsPiece)
    {
        left.Decay();
        right.Decay();
        Link(i, d, endsPiece);
    }

private:
    void Link(int i, ChunkDetection& d, bool endsPiece)
    {
        const __m128 rightLevels = _mm_cvtpd_ps(right.level);
        L::StoreFloats(&d.rightLevels[2 * i], rightLevels);
        // The louder channel wins; a NaN on the right never does.
        const __m128 linked = _mm_max_ps(rightLevels, _mm_cvtpd_ps(left.level));
        L::StoreFloats(&d.linked[2 * i], linked);
        smoothers.Step(linked, &d.smoothed[4 * i]);
        if (endsPiece) {
            left.Round();
            right.Round();
        }
    }
};

// Mono: followers 0 and 2 in two lanes, no link.
template <>
struct Detector<1> {
    FollowerLanes followers;
    SmootherLanes smoothers;
    double prevIn, prevOut, hpGain, hpCoef;

    void Load(const Shaper& m)
    {
        followers.Load(m.followers[0], m.followers[2]);
        smoothers.Load(m.smoothers);
        prevIn = m.highPass[0].prevIn;
        prevOut = m.highPass[0].prevOut;
        hpGain = m.highPass[0].gain;
        hpCoef = m.highPass[0].coef;
    }

    void Store(Shaper& m) const
    {
        followers.Store(m.followers[0], m.followers[2]);
        smoothers.Store(m.smoothers);
        m.highPass[0].prevIn = prevIn;
        m.highPass[0].prevOut = prevOut;
    }

    void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
    {
        const double x = magnitudes[i];
        const double y = (x * hpGain - hpGain * prevIn) + hpCoef * prevOut;
        prevIn = x;
        prevOut = y;
        d.highPassed[i] = static_cast<float>(y);
        const __m128 inputs = Sanitized(Magnitude(_mm_unpacklo_ps(_mm_set_ss(d.highPassed[i]), _mm_set_ss(magnitudes[i]))));
        followers.Step(_mm_cvtps_pd(inputs));
        Levels(i, d, endsPiece);
    }

    void Decay(int i, ChunkDetection& d, bool endsPiece)
    {
        followers.Decay();
        Levels(i, d, endsPiece);
    }

private:
    void Levels(int i, ChunkDetection& d, bool endsPiece)
    {
        const __m128 levels = _mm_cvtpd_ps(followers.level);
        L::StoreFloats(&d.linked[2 * i], levels);
        smoothers.Step(levels, &d.smoothed[4 * i]);
        if (endsPiece) followers.Round();
    }
};

// The kernel set as Passes takes it.
struct Kernels {
    using Lanes = L;
    template <int Channels>
    using Transformers = sse2::Transformers<Channels>;
    template <int Channels>
    using Detector = sse2::Detector<Channels>;
};

} // namespace sse2
} // namespace

const KernelSet Sse2KernelSet = kernels::Passes<sse2::Kernels>::Set;
