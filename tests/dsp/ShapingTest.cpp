// What the shaper does to sound, measured on synthetic hits. These are properties of the
// design, not recorded numbers: boosting and cutting must move energy the right way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/ShaperFixture.h"
#include "tests/support/TestSignals.h"

namespace {

constexpr int Rate = 44100;
constexpr int HitSpacing = Rate / 4; // a hit every 250 ms
constexpr int Hits = 8;

int Ms(double ms)
{
    return static_cast<int>(ms * Rate / 1000.0);
}

// Processes a mono signal and returns the output realigned with the input.
std::vector<float> Shape(const std::vector<float>& in, int attack, int sustain)
{
    TestShaper m(Rate);
    m.Start(attack, sustain);
    std::vector<float> out = in;
    out.resize(in.size() + 2048, 0.0f);
    for (std::size_t i = 0; i < out.size(); i += 256)
        m->ProcessMono(out.data() + i, static_cast<int>(std::min<std::size_t>(256, out.size() - i)), 3);
    return std::vector<float>(out.data() + m->delaySamples, out.data() + m->delaySamples + in.size());
}

double Energy(const std::vector<float>& s, int from, int to)
{
    double e = 0;
    for (int i = from; i < to; ++i) e += double(s[i]) * s[i];
    return e;
}

double Db(double energyRatio)
{
    return 10.0 * std::log10(energyRatio);
}

// Change of the hits' early (0-5 ms) to body (15-40 ms) energy ratio, in dB, averaged.
double AttackChange(const std::vector<float>& in, const std::vector<float>& out)
{
    double sum = 0;
    for (int h = 0; h < Hits; ++h) {
        const int t = h * HitSpacing;
        const double before = Energy(in, t, t + Ms(5)) / Energy(in, t + Ms(15), t + Ms(40));
        const double after = Energy(out, t, t + Ms(5)) / Energy(out, t + Ms(15), t + Ms(40));
        sum += Db(after / before);
    }
    return sum / Hits;
}

// Change of the hits' tail energy (30-200 ms) from input to output, in dB, averaged.
double SustainChange(const std::vector<float>& in, const std::vector<float>& out)
{
    double sum = 0;
    for (int h = 0; h < Hits; ++h) {
        const int t = h * HitSpacing;
        sum += Db(Energy(out, t + Ms(30), t + Ms(200)) / Energy(in, t + Ms(30), t + Ms(200)));
    }
    return sum / Hits;
}

// Noise bursts decaying by e every `decayMs`: short hits for the attack, ringing ones
// for the sustain.
std::vector<float> Drums(double decayMs = 40)
{
    return DrumHits(Hits * HitSpacing, HitSpacing, Ms(decayMs), 0.5);
}

TEST(Shaping, AttackBoostsAndCutsTheOnset)
{
    const double boosted = AttackChange(Drums(), Shape(Drums(), 128, 64));
    const double cut = AttackChange(Drums(), Shape(Drums(), 0, 64));
    const double neutral = AttackChange(Drums(), Shape(Drums(), 64, 64));
    EXPECT_GT(boosted, 3.0);
    EXPECT_LT(cut, -3.0);
    EXPECT_NEAR(neutral, 0.0, 1e-9);
    // halfway settings act less than the extremes
    const double mild = AttackChange(Drums(), Shape(Drums(), 96, 64));
    EXPECT_GT(mild, 0.0);
    EXPECT_LT(mild, boosted);
}

TEST(Shaping, SustainBoostsAndCutsTheDecay)
{
    const std::vector<float> ringing = Drums(100);
    const double boosted = SustainChange(ringing, Shape(ringing, 64, 128));
    const double cut = SustainChange(ringing, Shape(ringing, 64, 0));
    // the sustain ratio builds up only as a decay goes on, so the effect is milder than on attacks
    EXPECT_GT(boosted, 0.5);
    EXPECT_LT(cut, -0.5);
    const double mild = SustainChange(ringing, Shape(ringing, 64, 32));
    EXPECT_LT(mild, 0.0);
    EXPECT_GT(mild, cut);
}

TEST(Shaping, DetectorIsLevelIndependent)
{
    // A noise bed keeps every smoother far above the 0.001 floor, the one place where
    // level matters; scaling by a power of two is then exact through every block.
    Noise noise(11);
    std::vector<float> in = Drums();
    for (float& s : in) s += static_cast<float>(noise.Next() * 0.05 * ShaperFullScale);
    for (float scale : {1.0f / 16.0f, 64.0f}) {
        std::vector<float> scaled = in;
        for (float& s : scaled) s *= scale;
        TestShaper a, b;
        a.Start(118, 36);
        b.Start(118, 36);
        std::vector<float> x = in, y = scaled;
        // Compared where no smoother output of either run is at the floor. The floor acts
        // on outputs only, never on the smoothers' states, so the runs stay in step.
        const float floor = static_cast<float>(0.001);
        std::size_t compared = 0;
        for (std::size_t i = 0; i + 32 <= x.size(); i += 32) {
            a->ProcessMono(x.data() + i, 32, 3);
            b->ProcessMono(y.data() + i, 32, 3);
            for (int j = 0; j < 32; ++j) {
                bool clear = true;
                for (int k = 0; k < 4; ++k)
                    clear = clear && a->smoothers[k].out[j] > floor && b->smoothers[k].out[j] > floor;
                if (!clear) continue;
                ++compared;
                ASSERT_EQ(y[i + j], x[i + j] * scale) << i + j;
            }
        }
        EXPECT_GT(compared, x.size() * 9 / 10);
    }
}

TEST(Shaping, SteadyTonesSettleToTheMasterGain)
{
    for (double hz : {100.0, 1000.0, 5000.0}) {
        const std::vector<float> tone = Sine(2 * Rate, hz / Rate, 0.25);
        TestShaper m(Rate);
        m.Start(118, 36, 72);
        std::vector<float> out = tone;
        for (std::size_t i = 0; i + 256 <= out.size(); i += 256) m->ProcessMono(out.data() + i, 256, 3);
        // over the last half second, long after the onset
        const int from = 3 * Rate / 2, to = (2 * Rate / 256) * 256;
        const double gainDb = Db(Energy(out, from, to) / Energy(tone, from - m->delaySamples, to - m->delaySamples));
        EXPECT_NEAR(gainDb, 20.0 * std::log10(m->masterGain), 0.5) << hz << " Hz";
    }
}

} // namespace
