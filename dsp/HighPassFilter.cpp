/*
 * Applies the recurrence to one channel, carrying the last input and output in double from call to
 * call, so that consecutive pieces join without a step.
 */
#include "dsp/HighPassFilter.h"

void HighPassFilter::UpdateCoefficients()
{
    coef = PoleCoefficient(sampleRate, cutoff);
    gain = (coef + 1.0) * 0.5;
}

void HighPassFilter::Reset()
{
    prevOut = 0.0;
    prevIn = 0.0;
}

float* HighPassFilter::Process(const float* in, int count, int stride)
{
    double x1 = prevIn;
    double y1 = prevOut;
    for (int i = 0; i < count; ++i) {
        // A stride of 2 picks one channel out of interleaved frames; out is packed either way.
        const double x = in[i * stride];
        const double y = (x * gain - gain * x1) + coef * y1;
        x1 = x;
        y1 = y;
        out[i] = static_cast<float>(y);
    }
    prevIn = x1;
    prevOut = y1;
    return out;
}
