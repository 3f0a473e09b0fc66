// The processor's limiter: on, the output's true peak as libebur128 reads it stays at the
// ceiling on drums boosted far over it, planar and interleaved, the tail included; the
// latency it reports is the delay an impulse takes, and the delayed input stays lined up
// with the output. Off, the machine's bits are ProcessorTest's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "processor/Processor.h"
#include "signals/DrumLoop.h"
#include "tests/processor/TruePeakMeter.h"

namespace {

constexpr double ToleranceDb = 0.1;

// The drum loop, twice over, planar; the left channel alone for mono.
Planar Drums(int channels)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    const std::size_t frames = loop.frames.size() / 2;
    Planar p(channels, std::vector<float>(2 * frames));
    for (std::size_t i = 0; i < 2 * frames; ++i)
        for (int c = 0; c < channels; ++c) p[c][i] = loop.frames[2 * (i % frames) + c];
    return p;
}

// The whole input through p in blocks, planar or interleaved, then its tail until it ends
// (at most a second of it) in blocks of tailBlock (or block); the most gain reduction read
// after a block into `most`.
Planar RunAll(Processor& p, const Planar& in, int block, bool planar, float* most = nullptr, int tailBlock = 0)
{
    const int channels = static_cast<int>(in.size());
    const int frames = static_cast<int>(in[0].size());
    Planar out(channels);
    std::vector<float> interleaved(static_cast<std::size_t>(channels) * block);
    Planar piece(channels, std::vector<float>(block));
    const auto keep = [&](int n) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                out[c].push_back(planar ? piece[c][i] : interleaved[static_cast<std::size_t>(i) * channels + c]);
    };
    for (int at = 0; at < frames; at += block) {
        const int n = std::min(block, frames - at);
        if (planar) {
            const float* from[2] = {in[0].data() + at, channels == 2 ? in[1].data() + at : nullptr};
            float* to[2] = {piece[0].data(), channels == 2 ? piece[1].data() : nullptr};
            p.Process(from, to, n);
        } else {
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    interleaved[static_cast<std::size_t>(i) * channels + c] = in[c][at + i];
            p.ProcessInterleaved(interleaved.data(), interleaved.data(), n);
        }
        keep(n);
        if (most != nullptr) *most = std::max(*most, p.CeilingReductionDb());
    }
    const int t = tailBlock > 0 ? tailBlock : block;
    for (int done = 0; done < 44100; done += t) {
        float* to[2] = {piece[0].data(), channels == 2 ? piece[1].data() : nullptr};
        const bool more = planar ? p.ProcessTail(to, t) : p.ProcessTailInterleaved(interleaved.data(), t);
        if (!more) break;
        keep(t);
    }
    return out;
}

// Drums with the attack boosted all the way and 12 dB of master gain: far over any ceiling.
ProcessorSettings Boosted(bool limiter, double ceilingDb)
{
    ProcessorSettings s;
    s.attack = 64;
    s.masterGainDb = 12;
    s.limiter = limiter;
    s.ceilingDb = ceilingDb;
    return s;
}

struct PeakCase {
    const char* name;
    int channels;
    bool planar;
    int block;
    double ceilingDb;
    StereoMode stereo;
    double mixPercent;
};

TEST(ProcessorLimiter, HoldsTheTruePeakOfBoostedDrumsAtTheCeiling)
{
    const PeakCase cases[] = {
        {"stereo planar", 2, true, 256, -1.0, StereoMode::Linked, 100},
        {"stereo interleaved", 2, false, 1500, -1.0, StereoMode::Linked, 100},
        {"mono planar", 1, true, 64, -1.0, StereoMode::Linked, 100},
        {"mono interleaved at -6 dBTP", 1, false, 777, -6.0, StereoMode::Linked, 100},
        {"mid/side half mixed", 2, true, 333, -3.0, StereoMode::MidSide, 50},
    };
    for (const PeakCase& k : cases) {
        SCOPED_TRACE(k.name);
        const Planar in = Drums(k.channels);
        ProcessorSettings s = Boosted(false, k.ceilingDb);
        s.stereoMode = k.stereo;
        s.mixPercent = k.mixPercent;
        Processor off(k.channels);
        off.SetSettings(s);
        const Planar loud = RunAll(off, in, k.block, k.planar);
        // the case must go far over the ceiling without the limiter
        ASSERT_GT(TruePeakDb(loud, 44100), k.ceilingDb + 6.0);

        s.limiter = true;
        Processor on(k.channels);
        on.SetSettings(s);
        float most = 0.0f;
        const Planar held = RunAll(on, in, k.block, k.planar, &most);
        EXPECT_LE(TruePeakDb(held, 44100), k.ceilingDb + ToleranceDb);
        // the tail runs on past the shaper's by the limiter's latency
        EXPECT_GE(held[0].size(), loud[0].size());
        // the meter reads the reduction the peaks needed, and nothing while the limiter is off
        EXPECT_GT(most, 3.0f);
        EXPECT_EQ(off.CeilingReductionDb(), 0.0f);
    }
}

// The last of a chunk's frames whose value is largest, for an impulse's delay.
long Loudest(const std::vector<float>& x)
{
    long at = -1;
    float most = 0.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::fabs(x[i]) > most) {
            most = std::fabs(x[i]);
            at = static_cast<long>(i);
        }
    }
    return at;
}

struct LatencyCase {
    const char* name;
    bool lookahead;
    BypassMode bypass;
    int impulseAt; // from the input's end
    float level;   // the impulse's
};

// An impulse well under the ceiling comes out Latency() frames late, also when it enters at
// the input's last frame and only the tail can bring it out.
TEST(ProcessorLimiter, LatencyIsTheDelayOfAnImpulseAndTheTailBringsItOut)
{
    const LatencyCase cases[] = {
        {"look-ahead on", true, BypassMode::Off, 3000, 0.25f},
        {"look-ahead off", false, BypassMode::Off, 3000, 0.25f},
        {"bypass on", true, BypassMode::On, 3000, 0.25f},
        {"at the input's last frame", true, BypassMode::Off, 1, 0.25f},
        {"look-ahead off, at the last frame", false, BypassMode::Off, 1, 0.25f},
        // the shaper's tail ends before the limiter's delay has drained (bypassed, it has
        // none; otherwise it ends after a block or two of 16 frames)
        {"bypass on, at the last frame", true, BypassMode::On, 1, 0.25f},
        {"quiet, look-ahead off, at the last frame", false, BypassMode::Off, 1, 1e-4f},
    };
    for (const LatencyCase& k : cases) {
        SCOPED_TRACE(k.name);
        ProcessorSettings s;
        s.lookahead = k.lookahead;
        s.bypass = k.bypass;
        Processor p(1);
        p.SetSettings(s);
        const int shaped = p.Latency();
        s.limiter = true;
        p.SetSettings(s);
        const int latency = p.Latency();
        EXPECT_GT(latency, shaped);
        EXPECT_LT(latency, shaped + 0.002 * 44100);
        Planar in(1, std::vector<float>(8192, 0.0f));
        const long at = static_cast<long>(in[0].size()) - k.impulseAt;
        in[0][at] = k.level;
        const Planar out = RunAll(p, in, 512, true, nullptr, 16);
        EXPECT_EQ(Loudest(out[0]), at + latency);
        ASSERT_GT(static_cast<long>(out[0].size()), at + latency);
        EXPECT_FLOAT_EQ(out[0][at + latency], k.level);
    }
}

// The delayed input is the input Latency() frames late while the limiter is on, whatever
// the look-ahead, as the plug-in's bypass crossfades to it: with nothing shaped and nothing
// over the ceiling the output is that input, bit for bit.
TEST(ProcessorLimiter, DelayedInputLinesUpWithTheOutput)
{
    for (const bool lookahead : {true, false}) {
        SCOPED_TRACE(lookahead ? "look-ahead on" : "look-ahead off");
        ProcessorSettings s;
        s.lookahead = lookahead;
        s.limiter = true;
        s.ceilingDb = 0.0;
        Processor p(2);
        p.SetSettings(s);
        Planar in = Drums(2);
        for (auto& channel : in)
            for (float& x : channel) x *= 0.25f;
        const int frames = static_cast<int>(in[0].size());
        Planar out(2, std::vector<float>(in[0].size()));
        for (int at = 0; at < frames; at += 700) {
            const int n = std::min(700, frames - at);
            const float* from[2] = {in[0].data() + at, in[1].data() + at};
            float* to[2] = {out[0].data() + at, out[1].data() + at};
            p.Process(from, to, n);
            for (int c = 0; c < 2; ++c) {
                ASSERT_EQ(std::memcmp(p.DelayedInput(c), to[c], sizeof(float) * n), 0) << at;
                for (int i = 0; i < n; ++i) {
                    const long source = at + i - p.Latency();
                    ASSERT_EQ(p.DelayedInput(c)[i], source >= 0 ? in[c][source] : 0.0f) << at + i;
                }
            }
        }
    }
}

} // namespace
