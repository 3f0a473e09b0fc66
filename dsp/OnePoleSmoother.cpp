/*
 * Low-passes a piece of input with its state held in double, or jumps over a silent piece without
 * a loop.
 */
#include "dsp/OnePoleSmoother.h"

#include <cmath>

#define QUENVAR_KERNEL_TARGET
#include "dsp/BlockLanes.h"
#include "dsp/kernels/ScalarLanes.h"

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
        // Each silent sample multiplies state by coef, so coef 0.5 and count 3 leave an eighth of
        // it; out keeps its old contents.
        state = std::pow(coef, static_cast<double>(count)) * state;
        return nullptr;
    }
    kernels::OnePoleSmootherLanes<scalar::Lanes, false> s;
    s.Load({this});
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(s.Step(in[i]));
    s.Store({this});
    return out;
}
