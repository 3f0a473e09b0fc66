#pragma once

// The steps of the detector's blocks written once over a lane type L (dsp/kernels/*Lanes.h):
// one block in the blocks' own Process (scalar lanes), L::Width blocks side by side in the
// vector kernel sets, each lane through the same IEEE operations in the same order.
//
// A file that includes this defines QUENVAR_KERNEL_TARGET first (see RatioPowerLanes.h).

#ifndef QUENVAR_KERNEL_TARGET
#error "QUENVAR_KERNEL_TARGET names the instruction set of the lane type in use"
#endif

#include "dsp/HighPassFilter.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/PeakFollower.h"
#include "dsp/kernels/LaneOps.h"

namespace {
namespace kernels {

// factor * v, for the decays of the one-pole filters. A filter left in silence can settle on
// a subnormal state that its decay rounds back to itself, and a multiplication with a
// subnormal operand costs many times any other operation, frame after frame. Where the
// caller knows a state holds a subnormal (Settled), a lane whose v keeps its very bits reuses
// its last product and multiplies 1 instead, so every result is still that multiplication's
// and no settled lane slows the others; elsewhere the check would only lengthen the filters'
// chains.
template <class L, bool Settled>
struct DecayProduct {
    using D = typename L::Double;
    D factor;
    D lastValue;
    D lastProduct;

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Load(D f, D v)
    {
        factor = f;
        if constexpr (Settled) {
            lastValue = v;
            lastProduct = L::Mul(f, v);
        }
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET D Of(D v)
    {
        if constexpr (!Settled) return L::Mul(factor, v);
        const typename L::Mask same = L::EqualBits(v, lastValue);
        lastProduct = L::Select(same, lastProduct, L::Mul(factor, L::Select(same, L::Set(1.0), v)));
        lastValue = v;
        return lastProduct;
    }
};

// A follower's input from samples (as floats): their magnitudes, an infinite one turned into
// NaN (x + (x - x) is x for every finite x), so that the step takes it as a release.
template <class L>
QUENVAR_INLINE QUENVAR_KERNEL_TARGET inline typename L::Float PeakFollowerInput(typename L::Float samples)
{
    const typename L::Float x = L::Abs(samples);
    return L::AddFloats(x, L::SubFloats(x, x));
}

// The follower: the level stays in double between frames and is rounded to float only where
// the follower stores it.
template <class L>
struct PeakFollowerLanes {
    using D = typename L::Double;
    D level;
    D attack;
    D release;

    QUENVAR_KERNEL_TARGET void Load(const PeakFollower* const (&f)[L::Width])
    {
        double v[3][L::Width];
        for (int j = 0; j < L::Width; ++j) {
            v[0][j] = f[j]->level;
            v[1][j] = f[j]->attackCoef;
            v[2][j] = f[j]->releaseCoef;
        }
        level = L::FromValues(v[0]);
        attack = L::FromValues(v[1]);
        release = L::FromValues(v[2]);
    }

    QUENVAR_KERNEL_TARGET void Store(PeakFollower* const (&f)[L::Width]) const
    {
        alignas(16) float v[4];
        L::StoreFloats(v, L::ToFloat(level));
        for (int j = 0; j < L::Width; ++j) f[j]->level = v[j];
    }

    // x: input magnitudes from PeakFollowerInput. An input above the level closes part of
    // the distance; otherwise the level shrinks, but not below the input; a NaN input only
    // shrinks it (max gives its second operand then).
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Step(D x)
    {
        const D up = L::Add(level, L::Mul(L::Sub(x, level), attack));
        const D down = L::Max(x, L::Mul(level, release));
        level = L::Select(L::Greater(x, level), up, down);
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Decay() { level = L::Mul(level, release); }

    // The level as the follower stores it at the end of a piece.
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET void Round() { level = L::RoundToFloat(level); }
};

// The high-pass filter; Settled as in DecayProduct.
template <class L, bool Settled>
struct HighPassFilterLanes {
    using D = typename L::Double;
    D prevIn;
    D prevOut;
    D gain;
    DecayProduct<L, Settled> feedback; // coef * prevOut

    QUENVAR_KERNEL_TARGET void Load(const HighPassFilter* const (&h)[L::Width])
    {
        double v[4][L::Width];
        for (int j = 0; j < L::Width; ++j) {
            v[0][j] = h[j]->prevIn;
            v[1][j] = h[j]->prevOut;
            v[2][j] = h[j]->gain;
            v[3][j] = h[j]->coef;
        }
        prevIn = L::FromValues(v[0]);
        prevOut = L::FromValues(v[1]);
        gain = L::FromValues(v[2]);
        feedback.Load(L::FromValues(v[3]), prevOut);
    }

    QUENVAR_KERNEL_TARGET void Store(HighPassFilter* const (&h)[L::Width]) const
    {
        alignas(32) double v[2][L::Width];
        L::Store(v[0], prevIn);
        L::Store(v[1], prevOut);
        for (int j = 0; j < L::Width; ++j) {
            h[j]->prevIn = v[0][j];
            h[j]->prevOut = v[1][j];
        }
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET D Step(D x)
    {
        const D y = L::Add(L::Sub(L::Mul(x, gain), L::Mul(gain, prevIn)), feedback.Of(prevOut));
        prevIn = x;
        prevOut = y;
        return y;
    }
};

// The smoother; Settled as in DecayProduct.
template <class L, bool Settled>
struct OnePoleSmootherLanes {
    using D = typename L::Double;
    D state;
    DecayProduct<L, Settled> decay; // coef * state
    D k;                            // 1 - coef

    QUENVAR_KERNEL_TARGET void Load(const OnePoleSmoother* const (&s)[L::Width])
    {
        double v[3][L::Width];
        for (int j = 0; j < L::Width; ++j) {
            v[0][j] = s[j]->state;
            v[1][j] = s[j]->coef;
            v[2][j] = 1.0 - s[j]->coef;
        }
        state = L::FromValues(v[0]);
        decay.Load(L::FromValues(v[1]), state);
        k = L::FromValues(v[2]);
    }

    QUENVAR_KERNEL_TARGET void Store(OnePoleSmoother* const (&s)[L::Width]) const
    {
        alignas(32) double v[L::Width];
        L::Store(v, state);
        for (int j = 0; j < L::Width; ++j) s[j]->state = v[j];
    }

    QUENVAR_INLINE QUENVAR_KERNEL_TARGET D Step(D in)
    {
        state = Next(in, k, decay, state);
        return state;
    }

    // The step on state held elsewhere: the vector sets keep their four smoothers' parts in
    // arrays, whose registers the detector's loop allocates better.
    QUENVAR_INLINE QUENVAR_KERNEL_TARGET static D Next(D in, D k, DecayProduct<L, Settled>& decay, D state)
    {
        return L::Add(L::Mul(in, k), decay.Of(state));
    }
};

} // namespace kernels
} // namespace
