#pragma once

// The shaping gain shared by the mono and stereo paths (dsp/kernels/Shaping.h):
//   rA = max(1, fastAttack / slowAttack),  rS = max(1, slowSustain / fastSustain),
//   gain = rS^sustainAmount * rA^attackAmount,
// each quotient formed in double and rounded to float, the powers the project's own
// (RatioPower), so that every build computes the same bits.

// Divisors are kept at or above this (in host sample units), so a detector at rest
// gives ratios of 1.
inline constexpr double SmootherFloor = 0.001;

// The tail may end once the lookahead has drained and every smoother is this quiet.
inline constexpr double QuietState = 0.0001;
