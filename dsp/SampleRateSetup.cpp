/*
 * Derives the detector's coefficients and the lookahead from a sample rate, then clears running
 * state so that no history from the old rate meets the new coefficients. Follower times and
 * smoother cutoffs come from tuning, so values set there earlier survive a rate change. Both delay
 * lines and delaySamples get the same lookahead.
 */
#include "dsp/Shaper.h"

namespace {

constexpr double AttackHighPassCutoff = 160.0;
constexpr std::int32_t LookaheadAtReference = 145;
constexpr std::int32_t ReferenceRate = 44100;

// Truncating division sets both limits: 305 * 145 / 44100 gives 1 but 304 gives 0, and 623178
// gives 2048 but 623179 gives 2049.
static_assert((Shaper::LowestSampleRate * LookaheadAtReference) / ReferenceRate == 1);
static_assert(((Shaper::LowestSampleRate - 1) * LookaheadAtReference) / ReferenceRate == 0);
static_assert((Shaper::HighestSampleRate * LookaheadAtReference) / ReferenceRate == DelayCapacity);
static_assert(((Shaper::HighestSampleRate + 1) * LookaheadAtReference) / ReferenceRate > DelayCapacity);

} // namespace

bool Shaper::IsSupportedSampleRate(std::int32_t samplesPerSecond)
{
    return samplesPerSecond >= LowestSampleRate && samplesPerSecond <= HighestSampleRate;
}

void Shaper::InitProcessing(std::int32_t samplesPerSecond)
{
    std::int32_t fs = samplesPerSecond;
    // Must come before the loop overwrites this field; the constructor fills it, so a new shaper
    // has a rate too.
    if (!IsSupportedSampleRate(fs)) fs = static_cast<std::int32_t>(highPass[0].sampleRate);
    const double rate = fs;

    for (HighPassFilter& h : highPass) {
        h.sampleRate = rate;
        h.cutoff = AttackHighPassCutoff;
        h.UpdateCoefficients();
    }
    // Followers 0 and 1 follow attacks, 2 and 3 the sustain.
    for (int k = 0; k < 4; ++k) {
        const bool attack = k < 2;
        followers[k].sampleRate = rate;
        followers[k].UpdateCoefficients(attack ? tuning.attackAttack : tuning.sustainAttack,
                                        attack ? tuning.attackRelease : tuning.sustainRelease);
    }
    const double cutoffs[4] = {tuning.attackFastCutoff, tuning.sustainFastCutoff, tuning.attackSlowCutoff,
                               tuning.sustainSlowCutoff};
    for (int k = 0; k < 4; ++k) {
        smoothers[k].sampleRate = rate;
        smoothers[k].cutoff = cutoffs[k];
        smoothers[k].UpdateCoefficients();
    }
    // Rounds down: 48000 gives 157. The highest rate keeps the product near 90 million, inside 32
    // bits.
    const std::int32_t d = (fs * LookaheadAtReference) / ReferenceRate;
    delaySamples = d;
    delayStereo.delay = d;
    delayMono.delay = d;

    ResetState();
}

void Shaper::ResetState()
{
    for (PeakFollower& f : followers) f.Reset();
    for (HilbertTransformer& h : hilbert) h.Reset();
    for (OnePoleSmoother& s : smoothers) s.Reset();
    for (HighPassFilter& h : highPass) h.Reset();
    delayMono.Reset();
    delayStereo.Reset();
}
