/*
 * Filters a piece with the one-lane form of the shared block step: the state is loaded, stepped in
 * double and stored back, and only out is rounded to float.
 */
#include "dsp/HighPassFilter.h"

#define QUENVAR_KERNEL_TARGET
#include "dsp/BlockLanes.h"
#include "dsp/kernels/ScalarLanes.h"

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
    kernels::HighPassFilterLanes<scalar::Lanes, false> h;
    h.Load({this});
    // A stride of 2 filters one channel of interleaved frames.
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(h.Step(in[i * stride]));
    h.Store({this});
    return out;
}
