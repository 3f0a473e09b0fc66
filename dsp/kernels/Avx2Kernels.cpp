// The AVX2 kernel set: four double lanes, for x86 CPUs that have them, in both builds: x86-64
// natively and the 32-bit Windows library (chosen at run time, KernelSet.cpp; other CPUs use
// the SSE2 set). The passes are those of the
// SSE2 set with four lanes to a vector: both paths of a transformer for two frames, the four
// followers, the four smoothers, and four frames of ratios, powers and output; what holds
// two values (the mono followers, the high-pass filters) takes two lanes. Only AVX2 is
// enabled, not FMA, so every operation is the same IEEE operation as in the scalar set.
//
// AVX2 is enabled function by function (QUENVAR_AVX2), never for the whole file: see
// LaneOps.h. What is laid out in lanes differently from the SSE2 set is here: the paths of
// the transformers and the four followers of the stereo detector.

#include <immintrin.h>

#include "dsp/kernels/LaneOps.h"

#define QUENVAR_KERNEL_TARGET QUENVAR_AVX2

#include "dsp/kernels/Avx2Lanes.h"
#include "dsp/kernels/KernelSet.h"
#include "dsp/kernels/Passes.h"
#include "dsp/kernels/Sse2Lanes.h"

namespace {
namespace avx2 {

using namespace kernels;

// Two lanes for what holds two values: the SSE2 operations (encoded with VEX here) and a
// select in one instruction.
struct Pair : sse2::Lanes {
    QUENVAR_AVX2_LANE_OP static Double Select(Mask m, Double a, Double b) { return _mm_blendv_pd(b, a, m); }
};

QUENVAR_AVX2 inline __m256d Both(__m128d v)
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(v), v, 1);
}

// One vector a transformer: frames n and n + 1 of path A (lanes 0, 1) and of path B
// (lanes 2, 3).
template <int Channels>
struct Transformers : AllpassPipeline<Transformers<Channels>, Lanes, Channels> {
    using Pipeline = AllpassPipeline<Transformers<Channels>, Lanes, Channels>;
    using Pipeline::coef;
    using Pipeline::in;
    using Pipeline::out;
    DelayedPathA<Pair, Channels> delayedA;

    QUENVAR_AVX2 void Load(const Shaper& m)
    {
        for (int c = 0; c < Channels; ++c) {
            const HilbertTransformer& h = m.hilbert[c];
            for (int k = 0; k < AllpassSections; ++k) {
                const AllpassSection& a = h.pathA[k];
                const AllpassSection& b = h.pathB[k];
                coef[c][k] = _mm256_set_pd(b.coef, b.coef, a.coef, a.coef);
                out[c][k] = _mm256_set_pd(b.y1, b.y2, a.y1, a.y2);
                in[c][k] = _mm256_set_pd(b.x1, b.x2, a.x1, a.x2);
            }
        }
        delayedA.Load(m);
    }

    QUENVAR_AVX2 void Store(Shaper& m) const
    {
        for (int c = 0; c < Channels; ++c) {
            HilbertTransformer& h = m.hilbert[c];
            for (int k = 0; k < AllpassSections; ++k) {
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
        }
        delayedA.Store(m);
    }

    // The input pair of step `step`, for both paths of each channel.
    QUENVAR_INLINE QUENVAR_AVX2 void Inputs(const float* samples, int step, __m256d (&x)[Channels]) const
    {
        if constexpr (Channels == 1) {
            x[0] = Both(Pair::LoadFloats(&samples[2 * step]));
        } else {
            const __m128 f = _mm_loadu_ps(&samples[4 * step]);
            x[0] = Both(_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0))));
            x[1] = Both(_mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1))));
        }
    }

    QUENVAR_INLINE QUENVAR_AVX2 void StorePair(int pair, float* magnitudes)
    {
        if constexpr (Channels == 1) {
            Pair::StoreFloats(&magnitudes[2 * pair], _mm_cvtpd_ps(Pair::Sqrt(SquaredMagnitudes(0))));
        } else {
            // One square root for both channels: it costs as much as one for either.
            const __m256d both = _mm256_sqrt_pd(
                _mm256_insertf128_pd(_mm256_castpd128_pd256(SquaredMagnitudes(0)), SquaredMagnitudes(1), 1));
            const __m128 m = _mm256_cvtpd_ps(both); // left, left, right, right
            _mm_storeu_ps(&magnitudes[4 * pair], _mm_shuffle_ps(m, m, _MM_SHUFFLE(3, 1, 2, 0)));
        }
    }

    // Frame i alone, after all pairs (lanes 0 and 2 of its vectors count).
    QUENVAR_AVX2 void Single(const float* samples, int i, float* magnitudes)
    {
        __m256d x[Channels];
        for (int c = 0; c < Channels; ++c) x[c] = _mm256_set1_pd(samples[Channels * i + c]);
        this->ShiftThroughSections(x);
        for (int c = 0; c < Channels; ++c) {
            const __m256d uv = out[c][PipelineDepth];
            const __m128d a = delayedA.DelayedSingle(c, _mm256_castpd256_pd128(uv));
            const __m128d b = Pair::Later(_mm256_extractf128_pd(uv, 1));
            // Both lanes of a and b hold the frame's values.
            __m128d squared;
            HilbertTransformer::SquaredMagnitude(squared, a, b);
            const __m128d magnitude = Pair::Sqrt(squared);
            _mm_store_ss(&magnitudes[Channels * i + c], _mm_cvtpd_ps(magnitude));
        }
    }

private:
    // a*a + b*b for the pair that just left channel c's last sections: a from lanes 0, 1
    // (path A, taken one frame late), b from lanes 2, 3 (path B).
    QUENVAR_INLINE QUENVAR_AVX2 __m128d SquaredMagnitudes(int c)
    {
        const __m256d uv = out[c][PipelineDepth];
        const __m128d a = delayedA.DelayedPair(c, _mm256_castpd256_pd128(uv));
        const __m128d b = _mm256_extractf128_pd(uv, 1);
        __m128d squared;
        HilbertTransformer::SquaredMagnitude(squared, a, b);
        return squared;
    }
};

// The stereo detector's followers in one vector: 0, 2, 1, 3 (attack and sustain of the left
// channel, then of the right).
struct StereoFollowers {
    PeakFollowerLanes<Lanes> all;

    QUENVAR_AVX2 void Load(const Shaper& m)
    {
        all.Load({&m.followers[0], &m.followers[2], &m.followers[1], &m.followers[3]});
    }

    QUENVAR_AVX2 void Store(Shaper& m) const
    {
        all.Store({&m.followers[0], &m.followers[2], &m.followers[1], &m.followers[3]});
    }

    QUENVAR_INLINE QUENVAR_AVX2 void Step(__m128 inputs) { all.Step(_mm256_cvtps_pd(inputs)); }
    QUENVAR_INLINE QUENVAR_AVX2 void Decay() { all.Decay(); }
    QUENVAR_INLINE QUENVAR_AVX2 void Round() { all.Round(); }

    QUENVAR_INLINE QUENVAR_AVX2 void Levels(__m128& left, __m128& right) const
    {
        left = _mm256_cvtpd_ps(all.level);
        right = _mm_movehl_ps(left, left);
    }
};

// The chunk's detection apart from the passes: inside them, mono ran 15% slower natively,
// and 45% slower in the 32-bit build (stereo 2%). There, with 8 YMM registers instead of
// 16, the transformers' state stays in memory as it does natively (it is 24 vectors in
// stereo): a steady step of the stereo chunk is about 180 instructions in both builds, 73 of
// them stack accesses against 62 natively, and the set runs within 10% of the native one.
// The powers two vectors at a time (Shaping.h) stay faster than one at a time there too.
constexpr bool DetectionApart = true;

} // namespace avx2
} // namespace

const KernelSet Avx2KernelSet =
    kernels::Passes<avx2::Lanes, avx2::Transformers, avx2::Pair, avx2::StereoFollowers, avx2::DetectionApart>::Set;
