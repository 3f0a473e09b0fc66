// The processing paths on AVX2 double lanes, for x86-64 CPUs that have it (chosen at run
// time; the Windows library and other CPUs use the SSE2 set). The passes are those of the
// SSE2 set with four lanes to a vector: both paths of a transformer for two frames, the four
// followers, the four smoothers, and four frames of ratios, powers and output. Only AVX2 is
// enabled for these functions, not FMA, so every operation is the same IEEE operation as in
// the blocks and the bits are theirs.

#include <immintrin.h>

#include "dsp/kernels/LaneOps.h"

#define QUENVAR_KERNEL_TARGET QUENVAR_AVX2

#include "dsp/RatioPowerLanes.h"
#include "dsp/kernels/Avx2Lanes.h"
#include "dsp/kernels/KernelSet.h"
#include "dsp/kernels/Passes.h"

namespace {
namespace avx2 {

using namespace kernels;
using L = Lanes;

QUENVAR_AVX2 inline __m256d RoundToFloat4(__m256d v)
{
    return _mm256_cvtps_pd(_mm256_cvtpd_ps(v));
}

QUENVAR_AVX2 inline __m128d RoundToFloat2(__m128d v)
{
    return _mm_cvtps_pd(_mm_cvtpd_ps(v));
}

QUENVAR_AVX2 inline __m128d LoadTwo(const float* p)
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

QUENVAR_AVX2 inline void StoreTwo(float* p, __m128 v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(v));
}

QUENVAR_AVX2 inline __m256d Both(__m128d v)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(v), v, 1);
}

// The allpass sections, software-pipelined as in the SSE2 set: a vector holds frames n and
// n+1 of path A (lanes 0, 1) and of path B (lanes 2, 3) of one transformer; section k works
// on the pair that section k - 1 finished one step earlier.
template <int Channels>
struct Transformers {
    static constexpr int Sections = HilbertTransformer::SectionCount;
    static constexpr int Depth = Sections - 1;
    __m256d coef[Channels][Sections];
    __m256d out[Channels][Sections];  // the section's last two outputs, oldest first
    __m256d in[Channels][Sections];   // and its last two inputs
    __m128d lastU[Channels];          // lane 1: path A's output for the latest frame

    QUENVAR_AVX2 void Load(const Shaper& m)
    {
        for (int c = 0; c < Channels; ++c) {
            const HilbertTransformer& h = m.hilbert[c];
            for (int k = 0; k < Sections; ++k) {
                const AllpassSection& a = h.pathA[k];
                const AllpassSection& b = h.pathB[k];
                coef[c][k] = _mm256_set_pd(b.coef, b.coef, a.coef, a.coef);
                out[c][k] = _mm256_set_pd(b.y1, b.y2, a.y1, a.y2);
                in[c][k] = _mm256_set_pd(b.x1, b.x2, a.x1, a.x2);
            }
            lastU[c] = _mm_set_pd(h.delayedA, 0.0);
        }
    }

    QUENVAR_AVX2 void Store(Shaper& m) const
    {
        for (int c = 0; c < Channels; ++c) {
            HilbertTransformer& h = m.hilbert[c];
            for (int k = 0; k < Sections; ++k) {
                alignas(16) float x[4];
                alignas(16) float y[4];
                _mm_store_ps(x, _mm256_cvtpd_ps(in[c][k]));
                _mm_store_ps(y, _mm256_cvtpd_ps(out[c][k]));
                h.pathA[k].x2 = x[0];
                h.pathA[k].x1 = x[1];
                h.pathB[k].x2 = x[2];
                h.pathB[k].x1 = x[3];
                h.pathA[k].y2 = y[0];
                h.pathA[k].y1 = y[1];
                h.pathB[k].y2 = y[2];
                h.pathB[k].y1 = y[3];
            }
            h.delayedA = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(lastU[c], lastU[c])));
        }
    }

    // Steps of the pipeline over the pairs of input frames: the steady ones, with every
    // section busy, and the bounded ones at the start and end (`pairs` pairs in all). Once a
    // pair leaves the last section, its magnitudes go to magnitudes (interleaved by channel).
    QUENVAR_AVX2 void StepSteady(const float* samples, int step, float* magnitudes)
    {
        __m256d x[Channels] = {};
        if constexpr (Channels == 1) {
            x[0] = Both(LoadTwo(&samples[2 * step]));
        } else {
            const __m128 f = _mm_loadu_ps(&samples[4 * step]);
            x[0] = Both(_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0))));
            x[1] = Both(_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1))));
        }
        RunSections<false>(x);
        StorePair(step - Depth, magnitudes);
    }

    QUENVAR_AVX2 void StepBounded(const float* samples, int step, int pairs, float* magnitudes)
    {
        __m256d x[Channels] = {};
        if (step < pairs) {
            if constexpr (Channels == 1) {
                x[0] = Both(LoadTwo(&samples[2 * step]));
            } else {
                const __m128 f = _mm_loadu_ps(&samples[4 * step]);
                x[0] = Both(_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0))));
                x[1] = Both(_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1))));
            }
        }
        RunSections<true>(x, std::max(0, step - pairs + 1), std::min(step, Depth));
        if (step >= Depth) StorePair(step - Depth, magnitudes);
    }

    // Frame i alone (lanes 0 and 2): each pair of states moves on by one frame.
    QUENVAR_AVX2 void Single(const float* samples, int i, float* magnitudes)
    {
        for (int c = 0; c < Channels; ++c) {
            __m256d input = _mm256_set1_pd(samples[Channels * i + c]);
            for (int k = 0; k < Sections; ++k) {
                const __m256d y =
                    RoundToFloat4(_mm256_sub_pd(_mm256_mul_pd(_mm256_add_pd(input, out[c][k]), coef[c][k]), in[c][k]));
                in[c][k] = _mm256_shuffle_pd(in[c][k], input, 5);
                out[c][k] = _mm256_shuffle_pd(out[c][k], y, 5);
                input = y;
            }
            const __m256d uv = out[c][Depth];
            const __m128d a = _mm_unpackhi_pd(lastU[c], lastU[c]);
            const __m128d v = _mm256_extractf128_pd(uv, 1);
            const __m128d b = _mm_unpackhi_pd(v, v);
            const __m128d magnitude = _mm_sqrt_sd(a, _mm_add_sd(_mm_mul_sd(a, a), _mm_mul_sd(b, b)));
            lastU[c] = _mm256_castpd256_pd128(uv);
            _mm_store_ss(&magnitudes[Channels * i + c], _mm_cvtpd_ps(magnitude));
        }
    }

private:
    template <bool Bounded>
    QUENVAR_AVX2 void RunSections(const __m256d (&x)[Channels], int first = 0, int last = Sections - 1)
    {
#pragma GCC unroll 4
        for (int k = Sections - 1; k >= 0; --k) {
            if (Bounded && (k < first || k > last)) continue;
#pragma GCC unroll 2
            for (int c = 0; c < Channels; ++c) {
                const __m256d input = k == 0 ? x[c] : out[c][k - 1];
                out[c][k] =
                    RoundToFloat4(_mm256_sub_pd(_mm256_mul_pd(_mm256_add_pd(input, out[c][k]), coef[c][k]), in[c][k]));
                in[c][k] = input;
            }
        }
    }

    QUENVAR_AVX2 void StorePair(int pair, float* magnitudes)
    {
        if constexpr (Channels == 1) {
            StoreTwo(&magnitudes[2 * pair], _mm_cvtpd_ps(_mm_sqrt_pd(SquaredMagnitudes(0))));
        } else {
            // One square root for both channels: it costs as much as one for either.
            const __m256d both = _mm256_sqrt_pd(_mm256_insertf128_pd(
                _mm256_castpd128_pd256(SquaredMagnitudes(0)), SquaredMagnitudes(1), 1));
            const __m128 m = _mm256_cvtpd_ps(both);  // left, left, right, right
            _mm_storeu_ps(&magnitudes[4 * pair], _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 1, 2, 0)));
        }
    }

    // a*a + b*b for the pair that just left channel c's last sections: lanes 0, 1 path A
    // (taken one frame late: lane 1 of lastU comes in), lanes 2, 3 path B.
    QUENVAR_AVX2 __m128d SquaredMagnitudes(int c)
    {
        const __m256d uv = out[c][Depth];
        const __m128d u = _mm256_castpd256_pd128(uv);
        const __m128d v = _mm256_extractf128_pd(uv, 1);
        const __m128d a = _mm_shuffle_pd(lastU[c], u, 1);
        lastU[c] = u;
        return _mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(v, v));
    }
};

// Follower inputs with infinity turned into NaN: x + (x - x) is x for every finite x.
QUENVAR_AVX2 inline __m128 Sanitized(__m128 x)
{
    return _mm_add_ps(x, _mm_sub_ps(x, x));
}

// Followers 0, 2, 1, 3 (attack and sustain of left, then of right) in four lanes.
struct FollowerLanes4 {
    __m256d level;
    __m256d attack;
    __m256d release;

    QUENVAR_AVX2 void Load(const PeakFollower (&f)[4])
    {
        level = _mm256_set_pd(f[3].level, f[1].level, f[2].level, f[0].level);
        attack = _mm256_set_pd(f[3].attackCoef, f[1].attackCoef, f[2].attackCoef, f[0].attackCoef);
        release = _mm256_set_pd(f[3].releaseCoef, f[1].releaseCoef, f[2].releaseCoef, f[0].releaseCoef);
    }

    // See the SSE2 set: a NaN input only shrinks the level.
    QUENVAR_AVX2 __m256d Step(__m256d x)
    {
        const __m256d up = _mm256_add_pd(level, _mm256_mul_pd(_mm256_sub_pd(x, level), attack));
        const __m256d down = _mm256_max_pd(x, _mm256_mul_pd(level, release));
        level = _mm256_blendv_pd(down, up, _mm256_cmp_pd(x, level, _CMP_GT_OQ));
        return level;
    }

    QUENVAR_AVX2 __m256d Decay()
    {
        level = _mm256_mul_pd(level, release);
        return level;
    }

    QUENVAR_AVX2 void Round() { level = RoundToFloat4(level); }

    QUENVAR_AVX2 void Store(PeakFollower (&f)[4]) const
    {
        alignas(16) float v[4];
        _mm_store_ps(v, _mm256_cvtpd_ps(level));
        f[0].level = v[0];
        f[2].level = v[1];
        f[1].level = v[2];
        f[3].level = v[3];
    }
};

// Followers 0 and 2 (mono) in two lanes.
struct FollowerLanes2 {
    __m128d level;
    __m128d attack;
    __m128d release;

    QUENVAR_AVX2 void Load(const PeakFollower& a, const PeakFollower& b)
    {
        level = _mm_set_pd(b.level, a.level);
        attack = _mm_set_pd(b.attackCoef, a.attackCoef);
        release = _mm_set_pd(b.releaseCoef, a.releaseCoef);
    }

    QUENVAR_AVX2 __m128d Step(__m128d x)
    {
        const __m128d up = _mm_add_pd(level, _mm_mul_pd(_mm_sub_pd(x, level), attack));
        const __m128d down = _mm_max_pd(x, _mm_mul_pd(level, release));
        level = _mm_blendv_pd(down, up, _mm_cmpgt_pd(x, level));
        return level;
    }

    QUENVAR_AVX2 __m128d Decay()
    {
        level = _mm_mul_pd(level, release);
        return level;
    }

    QUENVAR_AVX2 void Round() { level = RoundToFloat2(level); }

    QUENVAR_AVX2 void Store(PeakFollower& a, PeakFollower& b) const
    {
        alignas(16) float v[4];
        _mm_store_ps(v, _mm_cvtpd_ps(level));
        a.level = v[0];
        b.level = v[1];
    }
};

// The four smoothers in four lanes, fed (attack, sustain, attack, sustain).
struct SmootherLanes4 {
    __m256d state;
    __m256d coef;
    __m256d k;

    QUENVAR_AVX2 void Load(const OnePoleSmoother (&s)[4])
    {
        state = _mm256_set_pd(s[3].state, s[2].state, s[1].state, s[0].state);
        coef = _mm256_set_pd(s[3].coef, s[2].coef, s[1].coef, s[0].coef);
        k = _mm256_set_pd(1.0 - s[3].coef, 1.0 - s[2].coef, 1.0 - s[1].coef, 1.0 - s[0].coef);
    }

    // levels: (attack, sustain) in the two low floats.
    QUENVAR_AVX2 void Step(__m128 levels, float* out)
    {
        const __m256d in = _mm256_cvtps_pd(_mm_movelh_ps(levels, levels));
        state = _mm256_add_pd(_mm256_mul_pd(in, k), _mm256_mul_pd(coef, state));
        _mm_store_ps(out, _mm256_cvtpd_ps(state));
    }

    QUENVAR_AVX2 void Store(OnePoleSmoother (&s)[4]) const
    {
        alignas(32) double v[4];
        _mm256_store_pd(v, state);
        for (int j = 0; j < 4; ++j) s[j].state = v[j];
    }
};

QUENVAR_AVX2 inline __m128 Magnitude(__m128 x)
{
    return _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}

template <int Channels>
struct Detector;

// Stereo: the four followers in one vector, the high-pass filters (left, right) in two lanes.
template <>
struct Detector<2> {
    FollowerLanes4 followers;
    SmootherLanes4 smoothers;
    __m128d prevIn, prevOut, hpGain, hpCoef;

    QUENVAR_AVX2 void Load(const Shaper& m)
    {
        followers.Load(m.followers);
        smoothers.Load(m.smoothers);
        prevIn = _mm_set_pd(m.highPass[1].prevIn, m.highPass[0].prevIn);
        prevOut = _mm_set_pd(m.highPass[1].prevOut, m.highPass[0].prevOut);
        hpGain = _mm_set_pd(m.highPass[1].gain, m.highPass[0].gain);
        hpCoef = _mm_set_pd(m.highPass[1].coef, m.highPass[0].coef);
    }

    QUENVAR_AVX2 void Store(Shaper& m) const
    {
        followers.Store(m.followers);
        smoothers.Store(m.smoothers);
        _mm_storel_pd(&m.highPass[0].prevIn, prevIn);
        _mm_storeh_pd(&m.highPass[1].prevIn, prevIn);
        _mm_storel_pd(&m.highPass[0].prevOut, prevOut);
        _mm_storeh_pd(&m.highPass[1].prevOut, prevOut);
    }

    QUENVAR_AVX2 void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
    {
        const __m128 mag = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&magnitudes[2 * i])));
        const __m128d x = _mm_cvtps_pd(mag);
        const __m128d y =
            _mm_add_pd(_mm_sub_pd(_mm_mul_pd(x, hpGain), _mm_mul_pd(hpGain, prevIn)), _mm_mul_pd(hpCoef, prevOut));
        prevIn = x;
        prevOut = y;
        const __m128 highPassed = _mm_cvtpd_ps(y);
        StoreTwo(&d.highPassed[2 * i], highPassed);
        // (high-passed, magnitude) of left, then of right: followers 0, 2, 1, 3
        followers.Step(_mm256_cvtps_pd(Sanitized(Magnitude(_mm_unpacklo_ps(highPassed, mag)))));
        Link(i, d, endsPiece);
    }

    QUENVAR_AVX2 void Decay(int i, ChunkDetection& d, bool endsPiece)
    {
        followers.Decay();
        Link(i, d, endsPiece);
    }

private:
    QUENVAR_AVX2 void Link(int i, ChunkDetection& d, bool endsPiece)
    {
        const __m128 f = _mm256_cvtpd_ps(followers.level);  // F0, F2, F1, F3
        const __m128 right = _mm_movehl_ps(f, f);
        StoreTwo(&d.rightLevels[2 * i], right);
        // The louder channel wins; a NaN on the right never does.
        const __m128 linked = _mm_max_ps(right, f);
        StoreTwo(&d.linked[2 * i], linked);
        smoothers.Step(linked, &d.smoothed[4 * i]);
        if (endsPiece) followers.Round();
    }
};

// Mono: followers 0 and 2 in two lanes, no link.
template <>
struct Detector<1> {
    FollowerLanes2 followers;
    SmootherLanes4 smoothers;
    double prevIn, prevOut, hpGain, hpCoef;

    QUENVAR_AVX2 void Load(const Shaper& m)
    {
        followers.Load(m.followers[0], m.followers[2]);
        smoothers.Load(m.smoothers);
        prevIn = m.highPass[0].prevIn;
        prevOut = m.highPass[0].prevOut;
        hpGain = m.highPass[0].gain;
        hpCoef = m.highPass[0].coef;
    }

    QUENVAR_AVX2 void Store(Shaper& m) const
    {
        followers.Store(m.followers[0], m.followers[2]);
        smoothers.Store(m.smoothers);
        m.highPass[0].prevIn = prevIn;
        m.highPass[0].prevOut = prevOut;
    }

    QUENVAR_AVX2 void Frame(const float* magnitudes, int i, ChunkDetection& d, bool endsPiece)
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

    QUENVAR_AVX2 void Decay(int i, ChunkDetection& d, bool endsPiece)
    {
        followers.Decay();
        Levels(i, d, endsPiece);
    }

private:
    QUENVAR_AVX2 void Levels(int i, ChunkDetection& d, bool endsPiece)
    {
        const __m128 levels = _mm_cvtpd_ps(followers.level);
        StoreTwo(&d.linked[2 * i], levels);
        smoothers.Step(levels, &d.smoothed[4 * i]);
        if (endsPiece) followers.Round();
    }
};

// The kernel set as Passes takes it.
struct Kernels {
    using Lanes = L;
    template <int Channels>
    using Transformers = avx2::Transformers<Channels>;
    template <int Channels>
    using Detector = avx2::Detector<Channels>;
};

} // namespace avx2
} // namespace

const KernelSet Avx2KernelSet = kernels::Passes<avx2::Kernels>::Set;
