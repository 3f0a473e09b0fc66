// The processing paths on SSE2 double lanes. Each piece of up to 32 frames runs in passes,
// so that one long dependency chain per frame becomes several short loops whose frames
// overlap: the Hilbert transformers with the magnitudes; the high-pass filters, followers,
// link, smoothers and ratios; the powers and the output. Lanes hold independent chains
// (path A and path B, left and right, the four followers and smoothers) or, in the last
// pass, consecutive frames. Every value goes through the same IEEE operations as in the
// blocks, rounded to float at the same points, so the bits are those of the blocks.

#include <algorithm>
#include <cfloat>

#include "dsp/GainLaw.h"
#include "dsp/PathKernels.h"
#include "dsp/ProcessingModes.h"
#include "dsp/RatioPowerLanes.h"
#include "dsp/Sse2Lanes.h"
#include "machine/TransientMachine.h"

namespace {

using namespace sse2;

constexpr float FloorAsFloat = static_cast<float>(SmootherFloor);

inline float FlooredOutput(float v)
{
    return static_cast<double>(v) < SmootherFloor ? FloorAsFloat : v;
}

// Per-piece values handed from one pass to the next.
struct PieceScratch {
    alignas(16) float highPassed[2 * PieceLength];  // per frame: left, right (mono: one)
    alignas(16) float linked[2 * PieceLength];      // per frame: attack and sustain envelope
    alignas(16) float rightLevels[2 * PieceLength]; // per frame: followers 1 and 3
    alignas(16) float smoothed01[2 * PieceLength + 2];  // per frame: smoothers 0 and 1
    alignas(16) float smoothed23[2 * PieceLength + 2];  // per frame: smoothers 2 and 3
    alignas(16) float attackRatio[PieceLength + 2];
    alignas(16) float sustainRatio[PieceLength + 2];
    alignas(16) double gain[PieceLength + 1];
    alignas(16) StereoFrame delayed[PieceLength];
    alignas(16) float delayedMono[PieceLength + 1];
};

// The allpass sections of the transformers, software-pipelined. A section's output depends
// on its output two frames earlier, so frames n and n+1 of one chain are independent and
// share a vector (oldest frame in lane 0). The chains (path A and B of each channel) are
// independent of one another, and section k works on the pair of frames that section
// k - 1 finished one step earlier: within a step no section waits for another, and the
// long chain of one frame through four sections spreads over four steps.
template <int Chains>
struct SkewedSections {
    static constexpr int Sections = HilbertTransformer::SectionCount;
    __m128d coef[Chains][Sections];
    __m128d out[Chains][Sections];  // the section's last two outputs
    __m128d in[Chains][Sections];   // the section's last two inputs

    void Load(int chain, const AllpassSection (&path)[Sections])
    {
        for (int k = 0; k < Sections; ++k) {
            coef[chain][k] = _mm_set1_pd(path[k].coef);
            out[chain][k] = _mm_set_pd(path[k].y1, path[k].y2);
            in[chain][k] = _mm_set_pd(path[k].x1, path[k].x2);
        }
    }

    void Store(int chain, AllpassSection (&path)[Sections]) const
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

    // One step for sections first..last; x[c] is chain c's next input pair (read only when
    // first is 0). Sections run last to first so each reads its predecessor's previous step.
    template <bool Bounded>
    void Step(const __m128d (&x)[Chains], int first = 0, int last = Sections - 1)
    {
#pragma GCC unroll 4
        for (int k = Sections - 1; k >= 0; --k) {
            if (Bounded && (k < first || k > last)) continue;
#pragma GCC unroll 4
            for (int c = 0; c < Chains; ++c) {
                const __m128d input = k == 0 ? x[c] : out[c][k - 1];
                out[c][k] = RoundToFloat(_mm_sub_pd(_mm_mul_pd(_mm_add_pd(input, out[c][k]), coef[c][k]), in[c][k]));
                in[c][k] = input;
            }
        }
    }

    // One frame alone through every section (lane 0 of x[c]); each pair moves on by one.
    void StepSingle(const __m128d (&x)[Chains])
    {
        for (int c = 0; c < Chains; ++c) {
            __m128d input = x[c];
            for (int k = 0; k < Sections; ++k) {
                const __m128d y =
                    RoundToFloat(_mm_sub_sd(_mm_mul_sd(_mm_add_sd(input, out[c][k]), coef[c][k]), in[c][k]));
                in[c][k] = _mm_shuffle_pd(in[c][k], input, 1);
                out[c][k] = _mm_shuffle_pd(out[c][k], y, 1);
                input = _mm_unpacklo_pd(y, y);
            }
        }
    }
};

// Magnitudes of a pair of frames from the chain outputs u (path A) and v (path B): path A is
// taken one frame late, so lane 1 of lastU, path A's output for the frame before the pair,
// comes in.
inline __m128d PairMagnitudes(__m128d& lastU, __m128d u, __m128d v)
{
    const __m128d a = _mm_shuffle_pd(lastU, u, 1);
    lastU = u;
    return _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(v, v)));
}

// The transformers' magnitudes for n frames of input: Channels 1 (mono) or 2 (stereo,
// interleaved, magnitudes stored interleaved too).
template <int Channels>
void Magnitudes(TransientMachine& m, const float* samples, int n, float* magnitudes)
{
    constexpr int Chains = 2 * Channels;
    SkewedSections<Chains> t;
    __m128d lastU[Channels];
    for (int c = 0; c < Channels; ++c) {
        t.Load(2 * c, m.hilbert[c].pathA);
        t.Load(2 * c + 1, m.hilbert[c].pathB);
        lastU[c] = _mm_set_pd(m.hilbert[c].delayedA, 0.0);
    }
    const auto inputPair = [&](int pair, __m128d (&x)[Chains]) {
        if constexpr (Channels == 1) {
            x[0] = x[1] = LoadTwo(&samples[2 * pair]);
        } else {
            const __m128 f = _mm_loadu_ps(&samples[4 * pair]);
            x[0] = x[1] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(2, 0, 2, 0)));
            x[2] = x[3] = _mm_cvtps_pd(_mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    };
    const auto storePair = [&](int pair) {
        if constexpr (Channels == 1) {
            StoreTwo(&magnitudes[2 * pair], _mm_cvtpd_ps(PairMagnitudes(lastU[0], t.out[0][3], t.out[1][3])));
        } else {
            const __m128 left = _mm_cvtpd_ps(PairMagnitudes(lastU[0], t.out[0][3], t.out[1][3]));
            const __m128 right = _mm_cvtpd_ps(PairMagnitudes(lastU[1], t.out[2][3], t.out[3][3]));
            _mm_storeu_ps(&magnitudes[4 * pair], _mm_unpacklo_ps(left, right));
        }
    };

    const int pairs = n / 2;
    constexpr int Depth = HilbertTransformer::SectionCount - 1;  // steps before the first pair is out
    __m128d x[Chains] = {};
    int step = 0;
    for (; step < std::min(pairs, Depth); ++step) {
        inputPair(step, x);
        t.template Step<true>(x, 0, step);
    }
    for (; step < pairs; ++step) {
        inputPair(step, x);
        t.template Step<false>(x);
        storePair(step - Depth);
    }
    for (; step < pairs + Depth; ++step) {
        const int first = std::max(0, step - pairs + 1);
        t.template Step<true>(x, first, std::min(step, Depth));
        if (step >= Depth) storePair(step - Depth);
    }

    if (n % 2 != 0) {
        // The last frame alone: lane 1 of each state pair becomes its output.
        const int i = n - 1;
        for (int c = 0; c < Channels; ++c) x[2 * c] = x[2 * c + 1] = _mm_set_sd(samples[Channels * i + c]);
        t.StepSingle(x);
        for (int c = 0; c < Channels; ++c) {
            const __m128d a = _mm_unpackhi_pd(lastU[c], lastU[c]);
            const __m128d b = _mm_unpackhi_pd(t.out[2 * c + 1][3], t.out[2 * c + 1][3]);
            const __m128d magnitude = _mm_sqrt_sd(a, _mm_add_sd(_mm_mul_sd(a, a), _mm_mul_sd(b, b)));
            lastU[c] = t.out[2 * c][3];
            _mm_store_ss(&magnitudes[Channels * i + c], _mm_cvtpd_ps(magnitude));
        }
    }

    for (int c = 0; c < Channels; ++c) {
        t.Store(2 * c, m.hilbert[c].pathA);
        t.Store(2 * c + 1, m.hilbert[c].pathB);
        m.hilbert[c].delayedA = static_cast<float>(High(lastU[c]));
    }
}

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
        level = Select(_mm_cmpgt_pd(x, level), up, down);
        return level;
    }

    __m128d Decay()
    {
        level = _mm_mul_pd(level, release);
        return level;
    }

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

    void Step(__m128d in, float* out01, float* out23)
    {
        state01 = _mm_add_pd(_mm_mul_pd(in, k01), _mm_mul_pd(coef01, state01));
        state23 = _mm_add_pd(_mm_mul_pd(in, k23), _mm_mul_pd(coef23, state23));
        StoreTwo(out01, _mm_cvtpd_ps(state01));
        StoreTwo(out23, _mm_cvtpd_ps(state23));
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

inline __m128d Floored(__m128d v)
{
    return Select(_mm_cmplt_pd(v, _mm_set1_pd(SmootherFloor)), _mm_set1_pd(FloorAsFloat), v);
}

// rA = S0 / S2 and rS = S3 / S1 for every frame of the piece, two frames per step, with
// the divisors floored (and, in mono, the numerators too), below 1 taken as 1; only the
// ratios whose amount is not 0 are needed.
template <bool FloorNumerators>
void Ratios(const TransientMachine& m, PieceScratch& s, int n)
{
    const bool attack = m.attackAmount != 0.0;
    const bool sustain = m.sustainAmount != 0.0;
    if (n % 2 != 0) {  // the odd frame's partner lane: something harmless to divide
        s.smoothed01[2 * n] = s.smoothed01[2 * n + 1] = 1.0f;
        s.smoothed23[2 * n] = s.smoothed23[2 * n + 1] = 1.0f;
    }
    const auto ratio = [](__m128d numerators, __m128d divisors) {
        if (FloorNumerators) numerators = Floored(numerators);
        return _mm_max_ps(_mm_set1_ps(1.0f), _mm_cvtpd_ps(_mm_div_pd(numerators, Floored(divisors))));
    };
    for (int i = 0; i < n; i += 2) {
        const __m128 s01 = _mm_load_ps(&s.smoothed01[2 * i]);  // S0, S1 of frames i and i + 1
        const __m128 s23 = _mm_load_ps(&s.smoothed23[2 * i]);  // S2, S3
        if (attack) {
            const __m128d s0 = _mm_cvtps_pd(_mm_shuffle_ps(s01, s01, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128d s2 = _mm_cvtps_pd(_mm_shuffle_ps(s23, s23, _MM_SHUFFLE(2, 0, 2, 0)));
            StoreTwo(&s.attackRatio[i], ratio(s0, s2));
        }
        if (sustain) {
            const __m128d s1 = _mm_cvtps_pd(_mm_shuffle_ps(s01, s01, _MM_SHUFFLE(3, 1, 3, 1)));
            const __m128d s3 = _mm_cvtps_pd(_mm_shuffle_ps(s23, s23, _MM_SHUFFLE(3, 1, 3, 1)));
            StoreTwo(&s.sustainRatio[i], ratio(s3, s1));
        }
    }
}

// One ratio raised to one exponent for every frame of the piece, into gain (multiplied in
// when `multiply`): two frames per step, none when both ratios are 1.
void RaiseRatios(const float* ratios, double exponent, double* gain, int n, bool multiply)
{
    if (!ratio_power::LaneExponentUsable(exponent)) {
        for (int i = 0; i < n; ++i) {
            const double p = RatioPower(ratios[i], exponent);
            gain[i] = multiply ? gain[i] * p : p;
        }
        return;
    }
    const ratio_power::LaneExponents y = ratio_power::PrepareLanes(exponent, exponent);
    const __m128d one = _mm_set1_pd(1.0);
    for (int i = 0; i < n; i += 2) {
        const __m128d x = LoadTwo(&ratios[i]);
        const __m128d p = _mm_movemask_pd(_mm_cmpeq_pd(x, one)) == 3 ? one : ratio_power::RatioPowerLanes(x, y);
        _mm_store_pd(&gain[i], multiply ? _mm_mul_pd(_mm_load_pd(&gain[i]), p) : p);
    }
}

// gain = rS^sustainAmount * rA^attackAmount; an exponent of 0 contributes exactly 1.
void Gains(const TransientMachine& m, PieceScratch& s, int n)
{
    s.attackRatio[n] = 1.0f;  // the odd frame's partner lane
    s.sustainRatio[n] = 1.0f;
    const bool sustain = m.sustainAmount != 0.0;
    const bool attack = m.attackAmount != 0.0;
    if (sustain) RaiseRatios(s.sustainRatio, m.sustainAmount, s.gain, n, false);
    if (attack) RaiseRatios(s.attackRatio, m.attackAmount, s.gain, n, sustain);
    if (!sustain && !attack) std::fill_n(s.gain, n, 1.0);
}

// The lookahead: out[i] is the frame written delay frames earlier; the read of each slot
// comes before its write, as in the delay line itself.
void DelayStereo(StereoDelayLine& d, const float* in, StereoFrame* out, int n)
{
    int w = d.writePos;
    for (int i = 0; i < n; ++i) {
        int r = w - d.delay;
        if (r < 0) r += DelayCapacity;
        out[i] = d.buffer[r];
        d.buffer[w] = in != nullptr ? StereoFrame{in[2 * i], in[2 * i + 1]} : StereoFrame{0.0f, 0.0f};
        w = w + 1 == DelayCapacity ? 0 : w + 1;
    }
    d.writePos = w;
}

void DelayMono(DelayLine& d, const float* in, float* out, int n)
{
    int w = d.writePos;
    for (int i = 0; i < n; ++i) {
        int r = w - d.delay;
        if (r < 0) r += DelayCapacity;
        out[i] = d.buffer[r];
        d.buffer[w] = in != nullptr ? in[i] : 0.0f;
        w = w + 1 == DelayCapacity ? 0 : w + 1;
    }
    d.writePos = w;
}

// The frame the analyzer keeps, if it falls in this piece; the countdown runs on after it.
void RecordStereo(TransientMachine& m, const PieceScratch& s, int n)
{
    const int c = m.analyzerCountdown;
    if (c < 0 || c >= n) {
        m.analyzerCountdown = c - n;
        return;
    }
    const float s0 = s.smoothed01[2 * c];
    const float s1 = FlooredOutput(s.smoothed01[2 * c + 1]);
    const float s2 = FlooredOutput(s.smoothed23[2 * c]);
    const float s3 = s.smoothed23[2 * c + 1];
    m.analyzerCountdown = 0;
    m.RecordAnalyzerFrame(s.linked[2 * c], s.linked[2 * c + 1], s0, s2, s1, s3, DetectorRatio(s0, s2),
                          DetectorRatio(s3, s1));
    m.analyzerCountdown -= n - c - 1;
}

// What the blocks' own output buffers would hold after this piece, for the pieces of a call
// that no later piece overwrites completely: the last one, and the one before it when the
// last is shorter.
inline bool LeavesBlockOutputs(int framesAfterPiece)
{
    return framesAfterPiece < PieceLength;
}

template <bool Tail>
void WriteStereoBlockOutputs(TransientMachine& m, const PieceScratch& s, int n)
{
    for (int i = 0; i < n; ++i) {
        if constexpr (!Tail) {
            m.highPass[0].out[i] = s.highPassed[2 * i];
            m.highPass[1].out[i] = s.highPassed[2 * i + 1];
        }
        m.followers[0].out[i] = s.linked[2 * i];
        m.followers[2].out[i] = s.linked[2 * i + 1];
        m.followers[1].out[i] = s.rightLevels[2 * i];
        m.followers[3].out[i] = s.rightLevels[2 * i + 1];
        m.smoothers[0].out[i] = s.smoothed01[2 * i];
        m.smoothers[1].out[i] = FlooredOutput(s.smoothed01[2 * i + 1]);
        m.smoothers[2].out[i] = FlooredOutput(s.smoothed23[2 * i]);
        m.smoothers[3].out[i] = s.smoothed23[2 * i + 1];
        m.delayStereo.out[i] = s.delayed[i];
    }
}

template <bool Tail>
void WriteMonoBlockOutputs(TransientMachine& m, const PieceScratch& s, int n)
{
    for (int i = 0; i < n; ++i) {
        if constexpr (!Tail) m.highPass[0].out[i] = s.highPassed[i];
        m.followers[0].out[i] = s.linked[2 * i];
        m.followers[2].out[i] = s.linked[2 * i + 1];
        m.smoothers[0].out[i] = FlooredOutput(s.smoothed01[2 * i]);
        m.smoothers[1].out[i] = FlooredOutput(s.smoothed01[2 * i + 1]);
        m.smoothers[2].out[i] = FlooredOutput(s.smoothed23[2 * i]);
        m.smoothers[3].out[i] = FlooredOutput(s.smoothed23[2 * i + 1]);
        m.delayMono.out[i] = s.delayedMono[i];
    }
}

enum class LeftChannel { Shaped, Unshaped, UnshapedTail };

template <LeftChannel Left>
void OutputStereo(const TransientMachine& m, const PieceScratch& s, float* out, int n)
{
    const __m128d masterGain = _mm_set1_pd(m.masterGain);
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const __m128 frames = _mm_loadu_ps(&s.delayed[i].left);
        const __m128 leftF = _mm_shuffle_ps(frames, frames, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128d leftIn = _mm_cvtps_pd(leftF);
        const __m128d rightIn = _mm_cvtps_pd(_mm_shuffle_ps(frames, frames, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128d g = _mm_load_pd(&s.gain[i]);
        const __m128 right = _mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(g, rightIn), masterGain));
        __m128 left;
        if constexpr (Left == LeftChannel::Shaped) left = _mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(g, leftIn), masterGain));
        if constexpr (Left == LeftChannel::Unshaped) left = _mm_cvtpd_ps(_mm_mul_pd(leftIn, masterGain));
        if constexpr (Left == LeftChannel::UnshapedTail) left = leftF;
        _mm_storeu_ps(&out[2 * i], _mm_unpacklo_ps(left, right));
    }
    if (i < n) {
        const double g = s.gain[i];
        const StereoFrame d = s.delayed[i];
        if constexpr (Left == LeftChannel::Shaped) out[2 * i] = static_cast<float>((g * d.left) * m.masterGain);
        if constexpr (Left == LeftChannel::Unshaped) out[2 * i] = static_cast<float>(d.left * m.masterGain);
        if constexpr (Left == LeftChannel::UnshapedTail) out[2 * i] = d.left;
        out[2 * i + 1] = static_cast<float>((g * d.right) * m.masterGain);
    }
}

void OutputMono(const TransientMachine& m, const PieceScratch& s, float* out, int n)
{
    const __m128d masterGain = _mm_set1_pd(m.masterGain);
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const __m128d g = _mm_load_pd(&s.gain[i]);
        StoreTwo(&out[i], _mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(g, LoadTwo(&s.delayedMono[i])), masterGain)));
    }
    if (i < n) out[i] = static_cast<float>((s.gain[i] * s.delayedMono[i]) * m.masterGain);
}

// High-pass filters (left, right), followers, link, smoothers and ratios of one stereo piece;
// with no input (the tail) the followers only decay and the high-pass filters rest.
template <bool Tail>
void DetectStereo(TransientMachine& m, const float* magnitudeFrames, PieceScratch& s, int n)
{
    FollowerLanes left;   // followers 0 and 2: attack and sustain of the left channel
    FollowerLanes right;  // followers 1 and 3
    left.Load(m.followers[0], m.followers[2]);
    right.Load(m.followers[1], m.followers[3]);
    SmootherLanes smoothers;
    smoothers.Load(m.smoothers);
    __m128d prevIn = _mm_set_pd(m.highPass[1].prevIn, m.highPass[0].prevIn);
    __m128d prevOut = _mm_set_pd(m.highPass[1].prevOut, m.highPass[0].prevOut);
    const __m128d hpGain = _mm_set_pd(m.highPass[1].gain, m.highPass[0].gain);
    const __m128d hpCoef = _mm_set_pd(m.highPass[1].coef, m.highPass[0].coef);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));

    for (int i = 0; i < n; ++i) {
        __m128d l;
        __m128d r;
        if constexpr (Tail) {
            l = left.Decay();
            r = right.Decay();
        } else {
            const __m128 magnitudes = LoadTwoFloats(&magnitudeFrames[2 * i]);
            const __m128d x = _mm_cvtps_pd(magnitudes);
            const __m128d y = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(x, hpGain), _mm_mul_pd(hpGain, prevIn)),
                                         _mm_mul_pd(hpCoef, prevOut));
            prevIn = x;
            prevOut = y;
            const __m128 highPassed = _mm_cvtpd_ps(y);
            StoreTwo(&s.highPassed[2 * i], highPassed);
            // (high-passed, magnitude) of left, then of right, as follower inputs
            const __m128 inputs = Sanitized(_mm_and_ps(_mm_unpacklo_ps(highPassed, magnitudes), absMask));
            l = left.Step(_mm_cvtps_pd(inputs));
            r = right.Step(_mm_cvtps_pd(_mm_movehl_ps(inputs, inputs)));
        }
        // The louder channel wins; a NaN on the right never does.
        const __m128 rightLevels = _mm_cvtpd_ps(r);
        StoreTwo(&s.rightLevels[2 * i], rightLevels);
        const __m128 linked = _mm_max_ps(rightLevels, _mm_cvtpd_ps(l));
        StoreTwo(&s.linked[2 * i], linked);
        smoothers.Step(_mm_cvtps_pd(linked), &s.smoothed01[2 * i], &s.smoothed23[2 * i]);
    }

    left.Store(m.followers[0], m.followers[2]);
    right.Store(m.followers[1], m.followers[3]);
    smoothers.Store(m.smoothers);
    if constexpr (!Tail) {
        _mm_storel_pd(&m.highPass[0].prevIn, prevIn);
        _mm_storeh_pd(&m.highPass[1].prevIn, prevIn);
        _mm_storel_pd(&m.highPass[0].prevOut, prevOut);
        _mm_storeh_pd(&m.highPass[1].prevOut, prevOut);
    }
}

template <bool Tail>
void DetectMono(TransientMachine& m, const float* magnitudes, PieceScratch& s, int n)
{
    FollowerLanes followers;  // followers 0 and 2
    followers.Load(m.followers[0], m.followers[2]);
    SmootherLanes smoothers;
    smoothers.Load(m.smoothers);
    HighPassFilter& hp = m.highPass[0];
    double prevIn = hp.prevIn;
    double prevOut = hp.prevOut;
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));

    for (int i = 0; i < n; ++i) {
        __m128d f;
        if constexpr (Tail) {
            f = followers.Decay();
        } else {
            const double x = magnitudes[i];
            const double y = (x * hp.gain - hp.gain * prevIn) + hp.coef * prevOut;
            prevIn = x;
            prevOut = y;
            s.highPassed[i] = static_cast<float>(y);
            const __m128 inputs =
                Sanitized(_mm_and_ps(_mm_unpacklo_ps(_mm_set_ss(s.highPassed[i]), _mm_set_ss(magnitudes[i])), absMask));
            f = followers.Step(_mm_cvtps_pd(inputs));
        }
        const __m128 levels = _mm_cvtpd_ps(f);
        StoreTwo(&s.linked[2 * i], levels);
        smoothers.Step(_mm_cvtps_pd(levels), &s.smoothed01[2 * i], &s.smoothed23[2 * i]);
    }

    followers.Store(m.followers[0], m.followers[2]);
    smoothers.Store(m.smoothers);
    if constexpr (!Tail) {
        hp.prevIn = prevIn;
        hp.prevOut = prevOut;
    }
}

// The transformers run ahead over a chunk of pieces, the rest piece by piece.
constexpr int ChunkLength = 8 * PieceLength;

void Stereo(TransientMachine& m, float* samples, int count)
{
    alignas(16) float magnitudes[2 * ChunkLength];
    PieceScratch s;
    const LeftChannel left = m.bypassMode == BypassLeft ? LeftChannel::Unshaped : LeftChannel::Shaped;
    while (count > 0) {
        const int chunk = std::min(count, ChunkLength);
        Magnitudes<2>(m, samples, chunk, magnitudes);
        for (int done = 0; done < chunk;) {
            const int n = std::min(chunk - done, PieceLength);
            DetectStereo<false>(m, &magnitudes[2 * done], s, n);
            DelayStereo(m.delayStereo, samples, s.delayed, n);
            RecordStereo(m, s, n);
            Ratios<false>(m, s, n);
            Gains(m, s, n);
            if (LeavesBlockOutputs(count - done - n)) WriteStereoBlockOutputs<false>(m, s, n);
            if (left == LeftChannel::Shaped) OutputStereo<LeftChannel::Shaped>(m, s, samples, n);
            else OutputStereo<LeftChannel::Unshaped>(m, s, samples, n);
            samples += 2 * n;
            done += n;
        }
        count -= chunk;
    }
}

void StereoTail(TransientMachine& m, float* samples, int count)
{
    PieceScratch s;
    const bool leftUnshaped = m.bypassMode == BypassLeft;
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        DetectStereo<true>(m, nullptr, s, n);
        DelayStereo(m.delayStereo, nullptr, s.delayed, n);
        RecordStereo(m, s, n);
        Ratios<false>(m, s, n);
        Gains(m, s, n);
        if (LeavesBlockOutputs(count - n)) WriteStereoBlockOutputs<true>(m, s, n);
        if (leftUnshaped) OutputStereo<LeftChannel::UnshapedTail>(m, s, samples, n);
        else OutputStereo<LeftChannel::Shaped>(m, s, samples, n);
        samples += 2 * n;
        count -= n;
    }
}

void Mono(TransientMachine& m, float* samples, int count)
{
    alignas(16) float magnitudes[ChunkLength];
    PieceScratch s;
    while (count > 0) {
        const int chunk = std::min(count, ChunkLength);
        Magnitudes<1>(m, samples, chunk, magnitudes);
        for (int done = 0; done < chunk;) {
            const int n = std::min(chunk - done, PieceLength);
            DetectMono<false>(m, &magnitudes[done], s, n);
            DelayMono(m.delayMono, samples, s.delayedMono, n);
            Ratios<true>(m, s, n);
            Gains(m, s, n);
            if (LeavesBlockOutputs(count - done - n)) WriteMonoBlockOutputs<false>(m, s, n);
            OutputMono(m, s, samples, n);
            samples += n;
            done += n;
        }
        count -= chunk;
    }
}

void MonoTail(TransientMachine& m, float* samples, int count)
{
    PieceScratch s;
    while (count > 0) {
        const int n = std::min(count, PieceLength);
        DetectMono<true>(m, nullptr, s, n);
        DelayMono(m.delayMono, nullptr, s.delayedMono, n);
        Ratios<true>(m, s, n);
        Gains(m, s, n);
        if (LeavesBlockOutputs(count - n)) WriteMonoBlockOutputs<true>(m, s, n);
        OutputMono(m, s, samples, n);
        samples += n;
        count -= n;
    }
}

} // namespace

const PathKernels Sse2Kernels{Mono, Stereo, MonoTail, StereoTail};
