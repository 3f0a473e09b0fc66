/*
 * Measures a signal's envelope by sending each sample through two allpass chains and taking the
 * length of the vector their outputs form. SetCoefficients has to run before Process; Reset clears
 * the states and keeps the coefficients.
 */
#include "dsp/HilbertTransformer.h"

#include <cmath>

namespace {

// Section parameters; each is squared in double and stored as a float coefficient.
constexpr double PathAParameters[HilbertTransformer::SectionCount] = {
    0.6923878, 0.9360654322959, 0.988229522686, 0.9987488452737};
constexpr double PathBParameters[HilbertTransformer::SectionCount] = {
    0.4021921162426, 0.856171088242, 0.9722909545651, 0.9952884791278};

} // namespace

void HilbertTransformer::SetCoefficients()
{
    for (int k = 0; k < SectionCount; ++k) {
        // The first parameter, 0.6923878, gives a coefficient of about 0.4794.
        pathA[k].coef = static_cast<float>(PathAParameters[k] * PathAParameters[k]);
        pathB[k].coef = static_cast<float>(PathBParameters[k] * PathBParameters[k]);
    }
}

void HilbertTransformer::Reset()
{
    for (int k = 0; k < SectionCount; ++k) {
        pathA[k].Reset();
        pathB[k].Reset();
    }
    delayedA = 0.0f;
}

void HilbertTransformer::Process(const float* in, int count, int stride, float* magnitudes)
{
    for (int i = 0; i < count; ++i) {
        const float x = in[i * stride];
        float u = x;
        float v = x;
        for (int k = 0; k < SectionCount; ++k) {
            u = pathA[k].Process(u);
            v = pathB[k].Process(v);
        }
        // Path A's previous output is taken before delayedA receives the new one; since that
        // member outlives the call, cutting the input into pieces does not change the result.
        const double a = delayedA;
        const double b = v;
        delayedA = u;
        double squared;
        SquaredMagnitude(squared, a, b);
        magnitudes[i] = static_cast<float>(std::sqrt(squared));
    }
}
