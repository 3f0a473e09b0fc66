#pragma once

#include "dsp/BlockSize.h"

// Attack/release envelope follower on the magnitude of its input:
//   |x| > L:  L += (|x| - L) * attackCoef
//   else:     L *= releaseCoef, then L = max(L, |x|)
// A magnitude that is NaN or infinite is a release step and never becomes the level.
// attackCoef = 1 - e^(-1/Ta) and releaseCoef = e^(-1/Tr), both in 0..1; 1.0 makes the
// level jump to a higher input at once (attack) or never shrink (release).
struct PeakFollower {
    double sampleRate;
    double attackCoef;
    double releaseCoef;
    float level;
    float out[PieceLength];

    // Derives both coefficients from times in samples at 44100 Hz, scaled to sampleRate.
    void UpdateCoefficients(double attackTime, double releaseTime);
    void Reset();
    // in may be null: the level then only decays. Returns out.
    float* Process(const float* in, int count, int stride);
};
