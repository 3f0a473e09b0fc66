#pragma once

// The shaping gain shared by the mono and stereo paths (dsp/kernels/Shaping.h):
//   rA = max(1, fastAttack / slowAttack),  rS = max(1, slowSustain / fastSustain),
//   gain = rS^sustainAmount * rA^attackAmount,
// each quotient formed in double and rounded to float, the powers the project's own
// (RatioPower), so that every build computes the same bits.

#include <cstdint>

// An amount on its way to a new value (the processor's glides; the machine sets an amount at
// once). Over a piece whose amount is a before its first frame, frame i takes
// a + (i + 1) * step while i < frames, and target from there on; frames 0: no glide, the
// amount holds, and the constant path runs.
struct AmountGlide {
    double target = 0.0;
    double step = 0.0;
    std::int32_t frames = 0;
};

// Divisors are kept at or above this (in host sample units), so a detector at rest
// gives ratios of 1.
inline constexpr double SmootherFloor = 0.001;

// The tail may end once the lookahead has drained and every smoother is this quiet.
inline constexpr double QuietState = 0.0001;
