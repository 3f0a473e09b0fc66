#pragma once

// The shaping of every kernel set, written once over its lane type L (one double, two with
// SSE2, four with AVX2): the smoothers' ratios, their powers multiplied into the gain, and
// the output, gain times delayed sample times master gain, rounded to float (and finite for
// a finite sample). Lanes hold
// consecutive frames; each goes through the IEEE operations of the scalar set's single lane
// in the same order, so every set gives the same bits.
//
// A file that includes this defines QUENVAR_KERNEL_TARGET first (see RatioPowerLanes.h);
// everything here has internal linkage.

#include <cfloat>
#include <cmath>

#include "dsp/BlockSize.h"
#include "dsp/DelayLine.h"
#include "dsp/GainLaw.h"
#include "dsp/RatioPowerLanes.h"
#include "dsp/kernels/ScalarLanes.h"

namespace {
namespace kernels {

constexpr float FloorAsFloat = static_cast<float>(SmootherFloor);

// Room after the last frame of a piece, so that the lanes of a partly used group of vectors
// have something to read.
constexpr int PieceRoom = PieceLength + 8;

// The ratios and the gain of each frame of a piece.
struct PieceGains {
    alignas(32) float attackRatio[PieceRoom];
    alignas(32) float sustainRatio[PieceRoom];
    alignas(32) double gain[PieceRoom];
};

// How the left channel of a stereo frame leaves: shaped, unshaped ("Bypass" 2), or, in the
// tail with "Bypass" 2, handed back as it went in.
enum class LeftChannel { Shaped, Unshaped, UnshapedTail };

// Divisors (and in mono the numerators) are kept at or above the floor, as float.
template <class L>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline typename L::Double Floored(typename L::Double v)
{
    return L::Select(L::Less(v, L::Set(SmootherFloor)), L::Set(FloorAsFloat), v);
}

// A smoother's output as its block leaves it when floored.
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline float FlooredOutput(float v)
{
    return static_cast<float>(Floored<scalar::Lanes>(v));
}

// The quotient is formed in double and rounded to float; below 1 it counts as 1.
template <class L, bool FloorNumerator>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline typename L::Float
Ratio(typename L::Double numerator, typename L::Double divisor)
{
    if constexpr (FloorNumerator) numerator = Floored<L>(numerator);
    return L::Max(L::SetFloat(1.0f), L::ToFloat(L::Div(numerator, Floored<L>(divisor))));
}

template <class L, bool FloorNumerators, bool Attack, bool Sustain>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline void RatioFrames(const float* smoothed, PieceGains& g, int n)
{
    for (int i = 0; i < n; i += L::Width) {
        typename L::Double s[4];
        L::LoadSmoothed(&smoothed[4 * i], s);
        if constexpr (Attack) L::StoreFloats(&g.attackRatio[i], Ratio<L, FloorNumerators>(s[0], s[2]));
        if constexpr (Sustain) L::StoreFloats(&g.sustainRatio[i], Ratio<L, FloorNumerators>(s[3], s[1]));
    }
}

// rA = S0 / S2 and rS = S3 / S1 for the n frames whose four smoother outputs `smoothed` holds
// side by side (with room for four frames more); only the ratios whose amount is not 0, or
// glides, are needed. Frames from n up to the next multiple of four get outputs of 1 first,
// so that lanes no frame uses divide harmlessly.
template <LaneType L, bool FloorNumerators>
QUENVAR_KERNEL_TARGET void Ratios(double attackAmount, double sustainAmount, const AmountGlide& attackGlide,
                                  const AmountGlide& sustainGlide, float* smoothed, PieceGains& g, int n)
{
    const bool attack = attackAmount != 0.0 || attackGlide.frames > 0;
    const bool sustain = sustainAmount != 0.0 || sustainGlide.frames > 0;
    if (!attack && !sustain) return;
    for (int i = n; i < (n + 3) / 4 * 4; ++i)
        for (int k = 0; k < 4; ++k) smoothed[4 * i + k] = 1.0f;
    if (attack && sustain) RatioFrames<L, FloorNumerators, true, true>(smoothed, g, n);
    else if (attack) RatioFrames<L, FloorNumerators, true, false>(smoothed, g, n);
    else RatioFrames<L, FloorNumerators, false, true>(smoothed, g, n);
}

// One ratio raised to one exponent for every frame of the piece, into gain (multiplied in
// when `multiply`): two vectors per step, which go through the power side by side; a vector
// whose ratios are all 1 needs no power. While the exponent glides, each frame takes its own
// exponent (AmountGlide) and the scalar power, whose bits every lane gives.
template <class L>
QUENVAR_KERNEL_TARGET void
RaiseRatios(const float* ratios, double exponent, const AmountGlide& glide, double* gain, int n, bool multiply)
{
    using D = typename L::Double;
    if (glide.frames > 0) [[unlikely]] {
        for (int i = 0; i < n; ++i) {
            const double y = i < glide.frames ? exponent + static_cast<double>(i + 1) * glide.step : glide.target;
            const double p = RatioPower(ratios[i], y);
            gain[i] = multiply ? gain[i] * p : p;
        }
        return;
    }
    if (!LaneExponentUsable(exponent)) {
        for (int i = 0; i < n; ++i) {
            const double p = RatioPower(ratios[i], exponent);
            gain[i] = multiply ? gain[i] * p : p;
        }
        return;
    }
    const PowerExponent<L> y = PrepareExponent<L>(exponent);
    const D one = L::Set(1.0);
    for (int i = 0; i < n; i += 2 * L::Width) {
        D x[2] = {L::LoadFloats(&ratios[i]), L::LoadFloats(&ratios[i + L::Width])};
        D p[2] = {one, one};
        const bool ones0 = L::LaneBits(L::Equal(x[0], one)) == L::AllLanes;
        const bool ones1 = L::LaneBits(L::Equal(x[1], one)) == L::AllLanes;
        if (!ones0 && !ones1) {
            RatioPowerLanes<L, 2>(x, y, p);
        } else if (!ones0 || !ones1) {
            const int k = ones0 ? 1 : 0;
            const D single[1] = {x[k]};
            D out[1];
            RatioPowerLanes<L, 1>(single, y, out);
            p[k] = out[0];
        }
        for (int k = 0; k < 2; ++k) {
            double* g = &gain[i + k * L::Width];
            L::Store(g, multiply ? L::Mul(L::Load(g), p[k]) : p[k]);
        }
    }
}

// gain = rS^sustainAmount * rA^attackAmount; an exponent of 0 that does not glide
// contributes exactly 1. Ratios from n up to the next multiple of eight are 1, so that whole
// steps of the powers read nothing left over.
template <LaneType L>
QUENVAR_KERNEL_TARGET void Gains(double attackAmount, double sustainAmount, const AmountGlide& attackGlide,
                                 const AmountGlide& sustainGlide, PieceGains& g, int n)
{
    for (int i = n; i < (n + 7) / 8 * 8; ++i) g.attackRatio[i] = g.sustainRatio[i] = 1.0f;
    const bool sustain = sustainAmount != 0.0 || sustainGlide.frames > 0;
    const bool attack = attackAmount != 0.0 || attackGlide.frames > 0;
    if (sustain) RaiseRatios<L>(g.sustainRatio, sustainAmount, sustainGlide, g.gain, n, false);
    if (attack) RaiseRatios<L>(g.attackRatio, attackAmount, attackGlide, g.gain, n, sustain);
    if (!sustain && !attack) {
        for (int i = 0; i < n; i += L::Width) L::Store(&g.gain[i], L::Set(1.0));
    }
}

// Where a finite delayed sample would leave as an infinity (a gain beyond the float range,
// as parameter bytes beyond their maxima can give), it leaves as the largest float of its
// sign; a sample that came in infinite or NaN goes on as it is.
[[gnu::cold, gnu::noinline]] QUENVAR_KERNEL_TARGET inline void Saturate(float* out, const float* delayed, int count)
{
    for (int i = 0; i < count; ++i) {
        if (std::isinf(out[i]) && std::isfinite(delayed[i])) out[i] = std::copysign(FLT_MAX, out[i]);
    }
}

[[gnu::cold, gnu::noinline]] QUENVAR_KERNEL_TARGET inline void
Saturate(float* out, const StereoFrame* delayed, int frames)
{
    for (int i = 0; i < frames; ++i) {
        Saturate(&out[2 * i], &delayed[i].left, 1);
        Saturate(&out[2 * i + 1], &delayed[i].right, 1);
    }
}

// L::Width frames from `delayed` to `out`; `seen` takes in the output (see NoteNotFinite).
template <class L>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline void
MonoFrames(typename L::Double masterGain, const double* gain, const float* delayed, float* out, typename L::Float& seen)
{
    const typename L::Float y = L::ToFloat(L::Mul(L::Mul(L::Load(gain), L::LoadFloats(delayed)), masterGain));
    L::StoreFloats(out, y);
    seen = L::NoteNotFinite(seen, y);
}

template <class L, LeftChannel Left>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline void
StereoFrames(typename L::Double masterGain, const double* gain, const StereoFrame* delayed, float* out,
             typename L::Float& seen)
{
    typename L::Float leftAsIs;
    typename L::Double leftIn;
    typename L::Double rightIn;
    L::LoadStereo(delayed, leftAsIs, leftIn, rightIn);
    const typename L::Double g = L::Load(gain);
    const typename L::Float right = L::ToFloat(L::Mul(L::Mul(g, rightIn), masterGain));
    typename L::Float left;
    if constexpr (Left == LeftChannel::Shaped) left = L::ToFloat(L::Mul(L::Mul(g, leftIn), masterGain));
    if constexpr (Left == LeftChannel::Unshaped) left = L::ToFloat(L::Mul(leftIn, masterGain));
    if constexpr (Left == LeftChannel::UnshapedTail) left = leftAsIs;
    L::StoreStereo(out, left, right);
    seen = L::NoteNotFinite(seen, left, right);
}

// The n output samples of a piece, whole vectors first, then frame by frame; a piece with
// a sample that is not finite goes through Saturate.
template <LaneType L>
QUENVAR_KERNEL_TARGET void OutputMono(double masterGain, const double* gain, const float* delayed, float* out, int n)
{
    const typename L::Double master = L::Set(masterGain);
    typename L::Float seen = L::SetFloat(0.0f);
    float seenOne = 0.0f;
    int i = 0;
    for (; i + L::Width <= n; i += L::Width) MonoFrames<L>(master, &gain[i], &delayed[i], &out[i], seen);
    for (; i < n; ++i) MonoFrames<scalar::Lanes>(masterGain, &gain[i], &delayed[i], &out[i], seenOne);
    if (L::AnyNotFinite(seen) || scalar::Lanes::AnyNotFinite(seenOne)) [[unlikely]]
        Saturate(out, delayed, n);
}

// The n interleaved output frames of a piece.
template <LaneType L, LeftChannel Left>
QUENVAR_KERNEL_TARGET void
OutputStereo(double masterGain, const double* gain, const StereoFrame* delayed, float* out, int n)
{
    const typename L::Double master = L::Set(masterGain);
    typename L::Float seen = L::SetFloat(0.0f);
    float seenOne = 0.0f;
    int i = 0;
    for (; i + L::Width <= n; i += L::Width) StereoFrames<L, Left>(master, &gain[i], &delayed[i], &out[2 * i], seen);
    for (; i < n; ++i) StereoFrames<scalar::Lanes, Left>(masterGain, &gain[i], &delayed[i], &out[2 * i], seenOne);
    if (L::AnyNotFinite(seen) || scalar::Lanes::AnyNotFinite(seenOne)) [[unlikely]]
        Saturate(out, delayed, n);
}

// Two mono shapers' output, interleaved: each channel's samples as OutputMono gives them
// (gain times delayed sample times its own master gain), stored as stereo frames; a piece
// with a sample that is not finite goes through Saturate per channel.
template <LaneType L>
QUENVAR_KERNEL_TARGET void OutputPair(const double (&masterGain)[2], const double* const (&gain)[2],
                                      const float* const (&delayed)[2], float* out, int n)
{
    const typename L::Double master[2] = {L::Set(masterGain[0]), L::Set(masterGain[1])};
    typename L::Float seen = L::SetFloat(0.0f);
    float seenOne = 0.0f;
    int i = 0;
    for (; i + L::Width <= n; i += L::Width) {
        typename L::Float y[2];
        for (int c = 0; c < 2; ++c)
            y[c] = L::ToFloat(L::Mul(L::Mul(L::Load(&gain[c][i]), L::LoadFloats(&delayed[c][i])), master[c]));
        L::StoreStereo(&out[2 * i], y[0], y[1]);
        seen = L::NoteNotFinite(seen, y[0], y[1]);
    }
    for (; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            const float y = scalar::Lanes::ToFloat(
                scalar::Lanes::Mul(scalar::Lanes::Mul(gain[c][i], delayed[c][i]), masterGain[c]));
            out[2 * i + c] = y;
            seenOne = scalar::Lanes::NoteNotFinite(seenOne, y);
        }
    }
    if (L::AnyNotFinite(seen) || scalar::Lanes::AnyNotFinite(seenOne)) [[unlikely]] {
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c) Saturate(&out[2 * k + c], &delayed[c][k], 1);
    }
}

} // namespace kernels
} // namespace
