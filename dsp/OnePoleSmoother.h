#pragma once

#include "dsp/BlockSize.h"

// One-pole low-pass with unity gain at 0 Hz:  y[n] = x[n] * (1 - coef) + coef * y[n-1],
// coef = e^((-2pi / sampleRate) * cutoff), in 0..1 for a positive rate and cutoff >= 0.
struct OnePoleSmoother {
    double sampleRate;
    double cutoff;
    double coef;
    double state;
    float out[PieceLength];

    // Call after changing sampleRate or cutoff.
    void UpdateCoefficients();
    void Reset();
    // A null input advances the filter over count samples of silence in one step,
    // writes nothing and returns null.
    float* Process(const float* in, int count);
};
