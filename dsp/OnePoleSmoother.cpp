/*
 * Smooths a signal with a single double of state, rounding only what goes into out.
 */
#include "dsp/OnePoleSmoother.h"

#include <cmath>

void OnePoleSmoother::UpdateCoefficients()
{
    coef = PoleCoefficient(sampleRate, cutoff);
}

void OnePoleSmoother::Reset()
{
    state = 0.0;
}

float* OnePoleSmoother::Process(const float* in, int count)
{
    if (in == nullptr) {
        // With zero input each step only multiplies by coef: 0.5 over 3 samples takes a state of 8
        // to 1.
        state = std::pow(coef, static_cast<double>(count)) * state;
        return nullptr;
    }
    const double k = 1.0 - coef;
    double s = state;
    for (int i = 0; i < count; ++i) {
        const double y = in[i] * k + coef * s;
        s = y;
        out[i] = static_cast<float>(y);
    }
    state = s;
    return out;
}
