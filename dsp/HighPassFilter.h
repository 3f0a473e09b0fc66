#pragma once

#include "dsp/BlockSize.h"

// One-pole high-pass with unity gain at half the sample rate:
//   y[n] = (x[n] * gain - gain * x[n-1]) + coef * y[n-1],  gain = (1 + coef) / 2,
// coef = e^((-2pi / sampleRate) * cutoff).
struct HighPassFilter {
    double sampleRate;
    double cutoff;
    double coef;
    double gain;
    double prevOut;
    double prevIn;
    float out[PieceLength];

    // Call after changing sampleRate or cutoff.
    void UpdateCoefficients();
    void Reset();
    // in must not be null. Returns out.
    float* Process(const float* in, int count, int stride);
};
