#include "machine/TransientMachine.h"

namespace {

constexpr double AttackHighPassCutoff = 160.0;
constexpr std::int32_t LookaheadAtReference = 145;
constexpr std::int32_t ReferenceRate = 44100;

static_assert((TransientMachine::LowestSampleRate * LookaheadAtReference) / ReferenceRate == 1);
static_assert(((TransientMachine::LowestSampleRate - 1) * LookaheadAtReference) / ReferenceRate == 0);
static_assert((TransientMachine::HighestSampleRate * LookaheadAtReference) / ReferenceRate == DelayCapacity);
static_assert(((TransientMachine::HighestSampleRate + 1) * LookaheadAtReference) / ReferenceRate > DelayCapacity);

} // namespace

bool TransientMachine::IsSupportedSampleRate(std::int32_t samplesPerSecond)
{
    return samplesPerSecond >= LowestSampleRate && samplesPerSecond <= HighestSampleRate;
}

// Called by the host mixer before processing and whenever the host's rate changes.
// A rate the delay lines cannot hold (zero, negative, a lookahead of no samples or one
// beyond their capacity) is refused: the machine keeps the rate it had, 44100 on a new
// machine.
void TransientMachine::InitProcessing(std::intptr_t)
{
    std::int32_t fs = timingInfo->samplesPerSecond;
    if (!IsSupportedSampleRate(fs)) fs = static_cast<std::int32_t>(highPass[0].sampleRate);
    const double rate = fs;

    for (HighPassFilter& h : highPass) {
        h.sampleRate = rate;
        h.cutoff = AttackHighPassCutoff;
        h.UpdateCoefficients();
    }
    for (int k = 0; k < 4; ++k) {
        // followers 0 and 1 follow attacks (tuning 5 and 4), 2 and 3 the sustain (7 and 6).
        const double attackTime = k < 2 ? tuning[5] : tuning[7];
        const double releaseTime = k < 2 ? tuning[4] : tuning[6];
        followers[k].sampleRate = rate;
        followers[k].UpdateCoefficients(attackTime, releaseTime);
    }
    for (int k = 0; k < 4; ++k) {
        smoothers[k].sampleRate = rate;
        smoothers[k].cutoff = tuning[k];
        smoothers[k].UpdateCoefficients();
    }
    const std::int32_t d = (fs * LookaheadAtReference) / ReferenceRate;
    delaySamples = d;
    delayStereo.delay = d;
    delayMono.delay = d;

    ResetState();
}

void TransientMachine::ResetState()
{
    for (PeakFollower& f : followers) f.Reset();
    for (HilbertTransformer& h : hilbert) h.Reset();
    for (OnePoleSmoother& s : smoothers) s.Reset();
    for (HighPassFilter& h : highPass) h.Reset();
    delayMono.Reset();
    delayStereo.Reset();
}
