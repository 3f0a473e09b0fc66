// The processing blocks against figures worked out by hand or in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/AllpassSection.h"
#include "dsp/DelayLine.h"
#include "dsp/HighPassFilter.h"
#include "dsp/HilbertTransformer.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/PeakFollower.h"

namespace {

PeakFollower Follower(double attack, double release, float level)
{
    PeakFollower f{};
    f.attackCoef = attack;
    f.releaseCoef = release;
    f.level = level;
    return f;
}

TEST(PeakFollower, AttacksAndReleasesInDouble)
{
    struct Case {
        const char* what;
        std::vector<float> in;
        std::vector<float> expected;
        float startLevel;
    };
    const Case cases[] = {
        // attack halves the distance, release halves the level, then |x| catches it again
        {"rise and fall", {1, 0, 0, 0.25f}, {0.5f, 0.25f, 0.125f, 0.1875f}, 0.0f},
        // equal magnitude: the release branch shrinks the level and the input raises it back
        {"equal magnitude holds", {-0.75f, 0.75f}, {0.75f, 0.75f}, 0.75f},
        // a NaN input is a release step and never becomes the level
        {"NaN releases", {NAN, NAN}, {0.5f, 0.25f}, 1.0f},
        // so does an infinite magnitude, or the level would stay infinite for good
        {"infinity releases", {INFINITY, -INFINITY, 1.0f}, {0.5f, 0.25f, 0.625f}, 1.0f},
    };
    for (const Case& c : cases) {
        PeakFollower f = Follower(0.5, 0.5, c.startLevel);
        const float* out = f.Process(c.in.data(), static_cast<int>(c.in.size()), 1);
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << c.what << " " << i;
        EXPECT_EQ(f.level, c.expected.back()) << c.what;
    }
}

TEST(PeakFollower, NullInputDecaysAndStrideSkips)
{
    PeakFollower f = Follower(0.5, 0.5, 1.0f);
    const float* out = f.Process(nullptr, 4, 7);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_EQ(out[3], 0.0625f);
    EXPECT_EQ(f.level, 0.0625f);

    // stride 2 reads one channel of interleaved frames
    PeakFollower g = Follower(1.0, 0.5, 0.0f);
    const float frames[] = {4, 100, 1, 100};
    const float* o = g.Process(frames, 2, 2);
    EXPECT_EQ(o[0], 4.0f);
    EXPECT_EQ(o[1], 2.0f);
}

TEST(PeakFollower, LevelStaysDoubleWithinACall)
{
    // A release of 1/3 rounded once at the end differs from rounding at every sample:
    // one call of three samples must equal the double recursion rounded once.
    const double r = 1.0 / 3.0;
    PeakFollower f = Follower(1.0, r, 1.0f);
    f.Process(nullptr, 3, 1);
    EXPECT_EQ(f.level, static_cast<float>(((1.0 * r) * r) * r));
}

TEST(PeakFollower, CoefficientsFromTimes)
{
    PeakFollower f{};
    f.sampleRate = 44100.0;
    f.UpdateCoefficients(50.0, 1000.0);
    EXPECT_EQ(f.attackCoef, 0.019801326693244747);
    EXPECT_EQ(f.releaseCoef, 0.999000499833375);
    f.sampleRate = 0.0;
    f.UpdateCoefficients(50.0, 1000.0);
    EXPECT_EQ(f.attackCoef, 1.0);
    EXPECT_EQ(f.releaseCoef, 1.0);
}

TEST(OnePoleSmoother, NullInputAdvancesOverSilence)
{
    OnePoleSmoother s{};
    s.coef = 0.5;
    s.state = 8.0;
    s.out[0] = 42.0f;
    EXPECT_EQ(s.Process(nullptr, 3), nullptr);
    EXPECT_EQ(s.state, 1.0);
    EXPECT_EQ(s.out[0], 42.0f);
    EXPECT_EQ(s.Process(nullptr, 0), nullptr);
    EXPECT_EQ(s.state, 1.0);
}

TEST(OnePoleSmoother, StepResponseAndCountZero)
{
    OnePoleSmoother s{};
    s.coef = 0.75;
    const float ones[] = {1, 1, 1};
    const float* out = s.Process(ones, 3);
    // y = 1 - 0.75^n for a unit step from rest
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(out[1], 0.4375f);
    EXPECT_EQ(out[2], 0.578125f);
    EXPECT_EQ(s.state, 0.578125);
    s.out[0] = -1.0f;
    s.Process(ones, 0);
    EXPECT_EQ(s.out[0], -1.0f);
    EXPECT_EQ(s.state, 0.578125);
}

TEST(OnePoleSmoother, CoefficientRule)
{
    OnePoleSmoother s{};
    s.sampleRate = 44100.0;
    s.cutoff = 50.0;
    s.UpdateCoefficients();
    EXPECT_EQ(s.coef, 0.9929015211997985);
    s.cutoff = 20.0;
    s.UpdateCoefficients();
    EXPECT_EQ(s.coef, 0.9971545388740175);
}

TEST(HighPassFilter, Coefficients)
{
    const struct {
        double cutoff, coef, gain;
    } rows[] = {
        {1000.0, 0.8672084907729116, 0.9336042453864558},
        {160.0, 0.9774617315759528, 0.9887308657879764},
    };
    for (const auto& r : rows) {
        HighPassFilter h{};
        h.sampleRate = 44100.0;
        h.cutoff = r.cutoff;
        h.UpdateCoefficients();
        EXPECT_EQ(h.coef, r.coef) << r.cutoff;
        EXPECT_EQ(h.gain, r.gain) << r.cutoff;
    }
}

TEST(HighPassFilter, BlocksDcPassesNyquist)
{
    HighPassFilter h{};
    h.sampleRate = 44100.0;
    h.cutoff = 160.0;
    h.UpdateCoefficients();
    float dc[32];
    float alt[32];
    for (int i = 0; i < 32; ++i) {
        dc[i] = 1.0f;
        alt[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    }
    // first sample of a step: x * gain; then it decays as coef^n * gain
    const float* out = h.Process(dc, 32, 1);
    EXPECT_EQ(out[0], static_cast<float>(h.gain));
    for (int k = 0; k < 200; ++k) out = h.Process(dc, 32, 1);
    EXPECT_LT(std::fabs(out[31]), 1e-6f);

    HighPassFilter n = h;
    n.Reset();
    for (int k = 0; k < 200; ++k) out = n.Process(alt, 32, 1);
    EXPECT_NEAR(std::fabs(out[31]), 1.0f, 1e-6f);
}

TEST(AllpassSection, ImpulseResponse)
{
    AllpassSection a{};
    a.coef = 0.5f;
    const float expected[] = {0.5f, 0.0f, -0.75f, 0.0f, -0.375f, 0.0f, -0.1875f};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(a.Process(i == 0 ? 1.0f : 0.0f), expected[i]) << i;
}

TEST(HilbertTransformer, CoefficientsAreSquaresRoundedToFloat)
{
    HilbertTransformer h{};
    h.SetCoefficients();
    const float a[] = {0.4794008731842041f, 0.8762184977531433f, 0.9765976071357727f, 0.9974992275238037f};
    const float b[] = {0.16175849735736847f, 0.7330289483070374f, 0.9453496932983398f, 0.9905991554260254f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(h.pathA[k].coef, a[k]) << k;
        EXPECT_EQ(h.pathB[k].coef, b[k]) << k;
    }
}

TEST(HilbertTransformer, SilenceAndFirstMagnitude)
{
    HilbertTransformer h{};
    h.SetCoefficients();
    const float silence[4] = {};
    float m[4] = {1, 1, 1, 1};
    h.Process(silence, 4, 1, m);
    for (float v : m) EXPECT_EQ(v, 0.0f);

    // from rest, delayedA is 0, so the first magnitude is |b| alone: b is the B chain's
    // first output, the product of its section coefficients for an impulse
    const float impulse[1] = {-1.0f};
    h.Process(impulse, 1, 1, m);
    float v = -1.0f;
    for (int k = 0; k < 4; ++k) v = static_cast<float>(static_cast<double>(v) * h.pathB[k].coef);
    EXPECT_EQ(m[0], std::fabs(v));
}

TEST(DelayLine, ImpulseComesOutAfterDelay)
{
    const struct {
        int delay;
        int expectedIndex;
    } rows[] = {{145, 145}, {1, 1}, {2047, 2047}, {0, 2048}, {2048, 2048}};
    for (const auto& r : rows) {
        DelayLine d{};
        d.delay = r.delay;
        int found = -1;
        for (int t = 0; t < 2100 && found < 0; t += 30) {
            float in[30] = {};
            if (t == 0) in[0] = 1.0f;
            const float* out = d.Process(in, 30);
            for (int i = 0; i < 30; ++i)
                if (out[i] == 1.0f) found = t + i;
        }
        EXPECT_EQ(found, r.expectedIndex) << "delay " << r.delay;
    }
}

TEST(DelayLine, NullPushesZerosAndPositionsWrap)
{
    DelayLine d{};
    d.delay = 3;
    d.writePos = 2046;
    const float in[4] = {1, 2, 3, 4};
    d.Process(in, 4);
    EXPECT_EQ(d.writePos, 2);
    const float* out = d.Process(nullptr, 4);
    // the reads wrap from 2047 to 0 as the writes do
    EXPECT_EQ(out[0], 2.0f);
    EXPECT_EQ(out[1], 3.0f);
    EXPECT_EQ(out[2], 4.0f);
    EXPECT_EQ(out[3], 0.0f);
    EXPECT_EQ(d.buffer[2], 0.0f);
}

TEST(StereoDelayLine, FramesKeepTheirChannels)
{
    StereoDelayLine d{};
    d.delay = 2;
    const float in[6] = {1, -1, 2, -2, 3, -3};
    d.Process(in, 3);
    const StereoFrame* out = d.Process(nullptr, 2);
    EXPECT_EQ(out[0].left, 2.0f);
    EXPECT_EQ(out[0].right, -2.0f);
    EXPECT_EQ(out[1].left, 3.0f);
    EXPECT_EQ(out[1].right, -3.0f);
}

} // namespace
