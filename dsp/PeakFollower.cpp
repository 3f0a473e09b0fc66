#include "dsp/PeakFollower.h"

#include <cmath>

#define QUENVAR_KERNEL_TARGET
#include "dsp/BlockLanes.h"
#include "dsp/kernels/ScalarLanes.h"

namespace {

using Lane = scalar::Lanes;
using kernels::PeakFollowerInput;
using kernels::PeakFollowerLanes;

// 1/44100 rounded to double: the time is multiplied by it, never divided by 44100.
constexpr double InverseReferenceRate = 2.2675736961451248e-05;

// A time of exactly 0 gives 1.0 for either role; a negative or NaN time still takes the
// exponential, as it always has.
double AttackCoefficient(double time)
{
    return time == 0.0 ? 1.0 : 1.0 - std::exp(-1.0 / time);
}

double ReleaseCoefficient(double time)
{
    return time == 0.0 ? 1.0 : std::exp(-1.0 / time);
}

} // namespace

void PeakFollower::UpdateCoefficients(double attackTime, double releaseTime)
{
    attackCoef = AttackCoefficient((sampleRate * attackTime) * InverseReferenceRate);
    releaseCoef = ReleaseCoefficient((sampleRate * releaseTime) * InverseReferenceRate);
}

void PeakFollower::Reset()
{
    level = 0.0f;
}

float* PeakFollower::Process(const float* in, int count, int stride)
{
    // The level stays in double for the whole call and is rounded only into out and,
    // once at the end, into level.
    PeakFollowerLanes<Lane> f;
    f.Load({this});
    if (in == nullptr) {
        for (int i = 0; i < count; ++i) {
            f.Decay();
            out[i] = static_cast<float>(f.level);
        }
    } else {
        for (int i = 0; i < count; ++i) {
            // NaN and infinity are release steps: one bad sample must not leave the level
            // (and every gain after it) infinite or NaN for good.
            f.Step(PeakFollowerInput<Lane>(in[i * stride]));
            out[i] = static_cast<float>(f.level);
        }
    }
    f.Store({this});
    return out;
}
