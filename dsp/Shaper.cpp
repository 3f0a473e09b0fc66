/*
 * Puts a new shaper into a defined state before any host rate is known, and lets the slow
 * smoothers be retuned later. InitProcessing replaces the rates, cutoffs and delays set here, but
 * not the Hilbert coefficients.
 */
#include "dsp/Shaper.h"

namespace {

// Construction assumes this rate until the host's arrives with InitProcessing.
constexpr double ConstructionRate = 44100.0;
constexpr double ConstructionCutoff = 1000.0;

} // namespace

Shaper::Shaper() : followers{}, hilbert{}, smoothers{}, highPass{}, delayMono{}, delayStereo{}
{
    for (PeakFollower& f : followers) {
        f.sampleRate = ConstructionRate;
        // With both coefficients at 1 a follower jumps straight to a higher input and holds it
        // without decay.
        f.attackCoef = 1.0;
        f.releaseCoef = 1.0;
    }
    const double smootherCoef = PoleCoefficient(ConstructionRate, ConstructionCutoff);
    for (OnePoleSmoother& s : smoothers) {
        s.sampleRate = ConstructionRate;
        s.cutoff = ConstructionCutoff;
        s.coef = smootherCoef;
    }
    for (HighPassFilter& h : highPass) {
        h.sampleRate = ConstructionRate;
        h.cutoff = ConstructionCutoff;
        h.UpdateCoefficients();
    }
    for (HilbertTransformer& h : hilbert) h.SetCoefficients();
    delayMono.delay = 1;
    delayStereo.delay = 1;
}

void Shaper::SetAttackSlowCutoff(double cutoff)
{
    // Stored in tuning too, because InitProcessing reloads the smoother cutoffs from there.
    tuning.attackSlowCutoff = cutoff;
    smoothers[2].cutoff = cutoff;
    smoothers[2].UpdateCoefficients();
}

void Shaper::SetSustainSlowCutoff(double cutoff)
{
    tuning.sustainSlowCutoff = cutoff;
    smoothers[3].cutoff = cutoff;
    smoothers[3].UpdateCoefficients();
}
