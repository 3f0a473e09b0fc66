#pragma once

#include "dsp/RatioPower.h"

// The shaping gain shared by the mono and stereo paths.
//   rA = max(1, fastAttack / slowAttack),  rS = max(1, slowSustain / fastSustain),
//   gain = rS^sustainAmount * rA^attackAmount.

// Divisors are kept at or above this (in host sample units), so a detector at rest
// gives ratios of 1.
inline constexpr double SmootherFloor = 0.001;

inline void ApplySmootherFloor(float* values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (static_cast<double>(values[i]) < SmootherFloor) values[i] = static_cast<float>(SmootherFloor);
    }
}

// The quotient is formed in double and stored as a float; below 1 it counts as 1.
inline float DetectorRatio(float numerator, float denominator)
{
    const float r = static_cast<float>(static_cast<double>(numerator) / denominator);
    return r < 1.0f ? 1.0f : r;
}

// The powers are the project's own (RatioPower), so every build computes the same bits.
inline double ShapingGain(float attackRatio, float sustainRatio, double attackAmount, double sustainAmount)
{
    return RatioPower(sustainRatio, sustainAmount) * RatioPower(attackRatio, attackAmount);
}

// The tail may end once the lookahead has drained and every smoother is this quiet.
inline constexpr double QuietState = 0.0001;
