// The true-peak ceiling's promises apart from the level it keeps (TruePeakLevelTest measures
// that with a meter of its own): off passes the bits with no delay; on, a signal under the
// ceiling comes out as itself delayed by Latency(), bits included; the block lengths do not
// change the output; the two channels share one gain; a sine over the ceiling keeps its
// shape; samples that are not finite leave no trace in the gain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "processor/TruePeakCeiling.h"
#include "signals/DrumLoop.h"
#include "signals/Noise.h"

namespace {

constexpr double TwoPi = 6.283185307179586;

// One buffer per channel.
struct Planar {
    std::vector<float> channel[2];
    int Frames() const { return static_cast<int>(channel[0].size()); }
};

// Noise of the given peak on both channels (the right one other noise), `frames` long.
Planar NoiseOf(int channels, int frames, double peak, std::uint32_t seed = 5)
{
    Noise noise(seed);
    Planar p;
    for (int c = 0; c < channels; ++c) {
        p.channel[c].resize(static_cast<std::size_t>(frames));
        for (float& x : p.channel[c]) x = static_cast<float>(peak * noise.Next());
    }
    return p;
}

// The drum loop with its sample peak at `peakDb`, left and right, `frames` long.
Planar Drums(int frames, double peakDb)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    const int loopFrames = static_cast<int>(loop.frames.size() / 2);
    double peak = 0.0;
    for (float x : loop.frames) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    const double gain = std::pow(10.0, peakDb / 20.0) / peak;
    Planar p;
    for (int c = 0; c < 2; ++c) {
        p.channel[c].resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            const auto at = 2 * static_cast<std::size_t>(i % loopFrames) + static_cast<std::size_t>(c);
            p.channel[c][static_cast<std::size_t>(i)] = static_cast<float>(gain * loop.frames[at]);
        }
    }
    return p;
}

// Runs `in` through `ceiling` in place, in blocks of the lengths given in turn (over and
// over), and returns the output.
Planar Through(TruePeakCeiling& ceiling, Planar in, int channels, const std::vector<int>& blocks)
{
    std::size_t next = 0;
    for (int done = 0; done < in.Frames();) {
        const int n = std::min(blocks[next++ % blocks.size()], in.Frames() - done);
        float* io[2] = {in.channel[0].data() + done, channels == 2 ? in.channel[1].data() + done : nullptr};
        ceiling.Process(io, n);
        done += n;
    }
    return in;
}

std::unique_ptr<TruePeakCeiling> Ceiling(double rate, int channels, double db)
{
    auto c = std::make_unique<TruePeakCeiling>();
    EXPECT_TRUE(c->Prepare(rate, channels));
    c->SetCeilingDb(db);
    c->SetEnabled(true);
    return c;
}

// Whether the bits of b are those of a, `delay` frames later (the first `delay` frames of
// b silence), on every channel.
::testing::AssertionResult DelayedBits(const Planar& a, const Planar& b, int channels, int delay)
{
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < b.Frames(); ++i) {
            const float expected = i < delay ? 0.0f : a.channel[c][static_cast<std::size_t>(i - delay)];
            const float got = b.channel[c][static_cast<std::size_t>(i)];
            if (std::memcmp(&expected, &got, sizeof got) != 0)
                return ::testing::AssertionFailure()
                       << "channel " << c << " frame " << i << ": " << got << " instead of " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(TruePeakCeiling, OffPassesEveryBitWithNoDelay)
{
    // loud enough to be limited, with the odd value a host may hand over
    Planar in = NoiseOf(2, 5000, 4.0);
    in.channel[0][100] = std::numeric_limits<float>::quiet_NaN();
    in.channel[1][200] = -std::numeric_limits<float>::infinity();
    in.channel[0][300] = std::numeric_limits<float>::denorm_min();
    for (int channels : {1, 2}) {
        for (double rate : {22050.0, 44100.0, 192000.0}) {
            SCOPED_TRACE(testing::Message() << channels << " channels at " << rate << " Hz");
            TruePeakCeiling ceiling;
            ASSERT_TRUE(ceiling.Prepare(rate, channels));
            ceiling.SetCeilingDb(-6.0);
            EXPECT_FALSE(ceiling.Enabled());
            EXPECT_EQ(ceiling.Latency(), 0);
            EXPECT_TRUE(DelayedBits(in, Through(ceiling, in, channels, {256}), channels, 0));
            // on for a while, then off again: untouched from the next call on
            ceiling.SetEnabled(true);
            Through(ceiling, in, channels, {256});
            ceiling.SetEnabled(false);
            EXPECT_EQ(ceiling.Latency(), 0);
            EXPECT_TRUE(DelayedBits(in, Through(ceiling, in, channels, {100, 37}), channels, 0));
            EXPECT_EQ(ceiling.GainReductionDb(), 0.0f);
        }
    }
}

TEST(TruePeakCeiling, UnderTheCeilingTheOutputIsTheInputDelayedByTheLatency)
{
    // Noise peaking 9 dB under a -1 dB ceiling, whose true peak stays under it too: the gain
    // is exactly 1, so the output has the input's bits Latency() frames later. An impulse
    // alone shows the same delay.
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << channels << " channels at " << rate << " Hz");
            auto ceiling = Ceiling(rate, channels, -1.0);
            const int latency = ceiling->Latency();
            // 1 to 2.5 ms at every rate: the look-ahead and the interpolators' span
            EXPECT_GE(latency, static_cast<int>(0.001 * rate));
            EXPECT_LE(latency, static_cast<int>(0.0025 * rate) + 1);
            const Planar quiet = NoiseOf(channels, 20000, 0.3);
            EXPECT_TRUE(DelayedBits(quiet, Through(*ceiling, quiet, channels, {512}), channels, latency));
            EXPECT_EQ(ceiling->GainReductionDb(), 0.0f);

            ceiling->Reset();
            Planar impulse;
            for (int c = 0; c < channels; ++c) impulse.channel[c].assign(3000, 0.0f);
            impulse.channel[0][1000] = 0.5f;
            const Planar out = Through(*ceiling, impulse, channels, {64});
            const auto at = std::max_element(out.channel[0].begin(), out.channel[0].end());
            EXPECT_EQ(at - out.channel[0].begin(), 1000 + latency);
            EXPECT_EQ(*at, 0.5f);
        }
    }
}

TEST(TruePeakCeiling, LatencyIsTheSameAtEveryCeiling)
{
    for (double rate : {44100.0, 96000.0}) {
        auto ceiling = Ceiling(rate, 2, -1.0);
        const int latency = ceiling->Latency();
        for (double db : {0.0, -0.1, -3.0, -20.0, -96.0, -200.0}) {
            ceiling->SetCeilingDb(db);
            EXPECT_EQ(ceiling->Latency(), latency) << db << " dB";
        }
    }
}

TEST(TruePeakCeiling, BlockLengthsDoNotChangeTheOutput)
{
    // Drums 14 dB over the ceiling, so that the gain works all the time.
    const Planar in = Drums(30000, 13.0);
    for (int channels : {1, 2}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        auto whole = Ceiling(48000.0, channels, -1.0);
        const Planar reference = Through(*whole, in, channels, {in.Frames()});
        const std::vector<std::vector<int>> splits = {{1}, {7, 1, 31, 32, 33}, {256}, {4096, 0, 3}, {1000, 1}};
        for (const auto& split : splits) {
            auto ceiling = Ceiling(48000.0, channels, -1.0);
            EXPECT_TRUE(DelayedBits(reference, Through(*ceiling, in, channels, split), channels, 0))
                << "blocks from " << split[0];
        }
    }
}

TEST(TruePeakCeiling, BothChannelsShareOneGain)
{
    // A loud left over a quiet right: the right comes down by the left's gain, frame by
    // frame, though it is far under the ceiling itself.
    Planar in = Drums(20000, 11.0);
    for (float& x : in.channel[1]) x *= 0.01f;
    auto ceiling = Ceiling(44100.0, 2, -1.0);
    const Planar out = Through(*ceiling, in, 2, {256});
    const int latency = ceiling->Latency();
    int compared = 0;
    double lowest = 1.0;
    for (int i = latency; i < out.Frames(); ++i) {
        const double l = in.channel[0][static_cast<std::size_t>(i - latency)];
        const double r = in.channel[1][static_cast<std::size_t>(i - latency)];
        if (std::fabs(l) < 1e-3 || std::fabs(r) < 1e-5) continue;
        const double gainLeft = out.channel[0][static_cast<std::size_t>(i)] / l;
        const double gainRight = out.channel[1][static_cast<std::size_t>(i)] / r;
        // each output rounded to float once: within a few units in 2^24 of each
        ASSERT_NEAR(gainRight, gainLeft, 1e-6 / std::min(std::fabs(l), std::fabs(r))) << "frame " << i;
        lowest = std::min(lowest, gainLeft);
        ++compared;
    }
    EXPECT_GT(compared, 10000);
    EXPECT_LT(lowest, 0.3);
}

TEST(TruePeakCeiling, ASineOverTheCeilingKeepsItsShape)
{
    // A sine 6 dB over a -1 dB ceiling settles at one gain: after the look-ahead's ramp,
    // the output is the sine at about -1 dB, and what is left once that sine is fitted out
    // (distortion and noise) lies more than 100 dB under it, where a gain that moved with
    // each cycle would leave harmonics.
    struct Case {
        double hz;
        double rate;
    };
    for (const Case c : {Case{1000.0, 44100.0}, Case{100.0, 44100.0}, Case{100.0, 96000.0}, Case{60.0, 48000.0}}) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz at " << c.rate << " Hz");
        const int frames = static_cast<int>(2 * c.rate);
        const double amplitude = std::pow(10.0, 5.0 / 20.0);
        Planar in;
        in.channel[0].resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
            in.channel[0][static_cast<std::size_t>(i)] =
                static_cast<float>(amplitude * std::sin(TwoPi * c.hz * i / c.rate));
        auto ceiling = Ceiling(c.rate, 1, -1.0);
        const Planar out = Through(*ceiling, in, 1, {512});

        // the second second: whole cycles of every case's sine
        const int from = frames / 2, length = frames / 2;
        double re = 0, im = 0;
        for (int i = from; i < from + length; ++i) {
            const double x = out.channel[0][static_cast<std::size_t>(i)];
            re += x * std::cos(TwoPi * c.hz * i / c.rate);
            im += x * std::sin(TwoPi * c.hz * i / c.rate);
        }
        re *= 2.0 / length;
        im *= 2.0 / length;
        double residual = 0, fitted = 0;
        for (int i = from; i < from + length; ++i) {
            const double fit = re * std::cos(TwoPi * c.hz * i / c.rate) + im * std::sin(TwoPi * c.hz * i / c.rate);
            const double r = out.channel[0][static_cast<std::size_t>(i)] - fit;
            residual += r * r;
            fitted += fit * fit;
        }
        const double levelDb = 20.0 * std::log10(std::hypot(re, im));
        EXPECT_LE(levelDb, -1.0);
        EXPECT_GT(levelDb, -1.2);
        EXPECT_LT(10.0 * std::log10(residual / fitted), -100.0);
        EXPECT_NEAR(ceiling->GainReductionDb(), 6.0, 0.2);
    }
}

TEST(TruePeakCeiling, SamplesThatAreNotFiniteLeaveNoTraceInTheGain)
{
    // Loud drums with NaNs and infinities among them, then quiet noise: the
    // odd samples come out where they went in, as they came (the gain leaves them alone),
    // everything else is finite, and once the loud passage's hold and release are over the
    // quiet noise is the input delayed again, bit for bit.
    constexpr double Rate = 44100.0;
    Planar in = Drums(20000, 11.0);
    const Planar quiet = NoiseOf(2, 80000, 0.2, 9);
    for (int c = 0; c < 2; ++c)
        in.channel[c].insert(in.channel[c].end(), quiet.channel[c].begin(), quiet.channel[c].end());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        int channel, frame;
        float value;
    } odd[] = {{0, 5000, nan}, {1, 5001, inf}, {0, 9000, -inf}, {1, 19990, nan}, {0, 19999, inf}};
    for (const auto& o : odd) in.channel[o.channel][static_cast<std::size_t>(o.frame)] = o.value;

    auto ceiling = Ceiling(Rate, 2, -1.0);
    const Planar out = Through(*ceiling, in, 2, {300});
    const int latency = ceiling->Latency();
    for (int c = 0; c < 2; ++c) {
        for (int i = latency; i < out.Frames(); ++i) {
            const float x = in.channel[c][static_cast<std::size_t>(i - latency)];
            const float y = out.channel[c][static_cast<std::size_t>(i)];
            if (std::isfinite(x)) {
                ASSERT_TRUE(std::isfinite(y)) << "channel " << c << " frame " << i;
            } else {
                ASSERT_EQ(std::memcmp(&x, &y, sizeof y), 0) << "channel " << c << " frame " << i;
            }
        }
    }
    // a second after the loud passage, the release has reached unit gain
    const int settled = 20000 + static_cast<int>(Rate);
    Planar tail, tailIn;
    for (int c = 0; c < 2; ++c) {
        tail.channel[c].assign(out.channel[c].begin() + settled + latency, out.channel[c].end());
        tailIn.channel[c].assign(in.channel[c].begin() + settled, in.channel[c].end() - latency);
    }
    EXPECT_TRUE(DelayedBits(tailIn, tail, 2, 0));
    EXPECT_EQ(ceiling->GainReductionDb(), 0.0f);
}

TEST(TruePeakCeiling, RefusesWhatItCannotRunAndKeepsItsSettings)
{
    TruePeakCeiling ceiling;
    ASSERT_TRUE(ceiling.Prepare(48000.0, 2));
    ceiling.SetCeilingDb(-2.0);
    ceiling.SetEnabled(true);
    const int latency = ceiling.Latency();
    EXPECT_FALSE(ceiling.Prepare(0.0, 2));
    EXPECT_FALSE(ceiling.Prepare(std::nan(""), 2));
    EXPECT_FALSE(ceiling.Prepare(48000.0, 0));
    EXPECT_FALSE(ceiling.Prepare(48000.0, 3));
    EXPECT_FALSE(ceiling.Prepare(1e7, 1));
    EXPECT_EQ(ceiling.Latency(), latency);
    EXPECT_EQ(ceiling.CeilingDb(), -2.0);
    ceiling.SetCeilingDb(std::nan(""));
    EXPECT_EQ(ceiling.CeilingDb(), -2.0);
    ceiling.SetCeilingDb(3.0);
    EXPECT_EQ(ceiling.CeilingDb(), 0.0);
    ceiling.SetCeilingDb(-1000.0);
    EXPECT_EQ(ceiling.CeilingDb(), TruePeakCeiling::LowestCeilingDb);
}

} // namespace
