#pragma once

// Every block works on pieces of at most this many samples (frames) and owns an
// output buffer of this size; the processing paths cut the host's buffer to fit.
inline constexpr int PieceLength = 32;

// The one-pole filters take their pole from the cutoff as e^((-2pi / fs) * fc).
// The constant is two pi rounded to nine decimals on purpose, and the division
// comes first: both choices fix the bits of every coefficient.
inline constexpr double TwoPiRounded = 6.283185308;

double PoleCoefficient(double sampleRate, double cutoff);
