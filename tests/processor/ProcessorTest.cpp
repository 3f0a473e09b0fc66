// The processor against the host's machine: the same values as bytes, the same buffers,
// the same bits, whatever the settings, the block lengths and the moments of change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dsp/kernels/KernelSet.h"
#include "processor/Processor.h"
#include "signals/DrumLoop.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ScopedKernelSet.h"

namespace {

constexpr float HostScale = 32768.0f;

// A byte of each published parameter, drawn over its whole range.
struct Bytes {
    int value[ControlCount];
};

Bytes RandomBytes(std::mt19937& random)
{
    Bytes b{};
    for (const ControlSpec& c : Controls()) {
        // mono takes Left/Right as Off, as the machine does
        b.value[static_cast<int>(c.id)] = std::uniform_int_distribution<int>(0, c.largestByte)(random);
    }
    // bypass On now and then, not a third of the time
    if (b.value[static_cast<int>(ControlId::Bypass)] == 1 && random() % 3 != 0)
        b.value[static_cast<int>(ControlId::Bypass)] = 0;
    return b;
}

ProcessorSettings SettingsOf(const Bytes& b)
{
    const auto value = [&](ControlId id) { return ValueOfByte(id, b.value[static_cast<int>(id)]); };
    ProcessorSettings s;
    s.masterGainDb = value(ControlId::MasterGain);
    s.bypass = static_cast<BypassMode>(b.value[static_cast<int>(ControlId::Bypass)]);
    s.attack = value(ControlId::Attack);
    s.sustain = value(ControlId::Sustain);
    s.attackShape = value(ControlId::AttackShape);
    s.sustainShape = value(ControlId::SustainShape);
    // the machine applies new bytes at once
    s.glide = false;
    return s;
}

void Deliver(TestMachine& m, const Bytes& b)
{
    for (int k = 0; k < ControlCount; ++k) m->globals.bytes[k] = static_cast<std::uint8_t>(b.value[k]);
    m->ApplyParameters();
}

// The drum loop, as long as asked, at full scale 1.0; left only for mono.
std::vector<float> Input(int channels, std::size_t frames)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    std::vector<float> out(frames * channels);
    const std::size_t loopFrames = loop.frames.size() / 2;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) out[i * channels + c] = loop.frames[2 * (i % loopFrames) + c];
    return out;
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Case {
    const char* name;
    int channels;
    int sampleRate;
    std::uint32_t seed;
    bool planar;
    int longestBlock;
};

class ProcessorAgainstMachine : public testing::TestWithParam<Case> {};

TEST_P(ProcessorAgainstMachine, GivesTheMachinesBitsAsSettingsChangeAtRandomBlocks)
{
    const Case& c = GetParam();
    std::mt19937 random(c.seed);
    TestMachine machine(c.sampleRate);
    Processor processor(c.channels);
    const bool stereo = c.channels == 2;

    Bytes bytes = RandomBytes(random);
    machine->InitProcessing(0);
    Deliver(machine, bytes);
    processor.SetSettings(SettingsOf(bytes));
    ASSERT_TRUE(processor.Prepare(c.sampleRate));

    const std::size_t total = 3 * static_cast<std::size_t>(c.sampleRate);
    const std::vector<float> input = Input(c.channels, total);
    std::vector<float> host, planar[2], out;
    std::size_t at = 0;
    int changes = 0, tails = 0;
    while (at < total) {
        if (random() % 4 == 0) {
            bytes = RandomBytes(random);
            Deliver(machine, bytes);
            processor.SetSettings(SettingsOf(bytes));
            ++changes;
        }
        const auto n = static_cast<int>(
            std::min<std::size_t>(total - at, std::uniform_int_distribution<int>(1, c.longestBlock)(random)));
        const float* in = &input[at * c.channels];
        host.assign(in, in + static_cast<std::ptrdiff_t>(n) * c.channels);
        for (float& x : host) x *= HostScale;
        const bool tail = random() % 40 == 0;
        bool machineMore = true, processorMore = true;
        out.assign(static_cast<std::size_t>(n) * c.channels, 0.0f);
        if (tail) {
            // the input stops for a while: the tail drains both until they go quiet
            ++tails;
            machineMore = stereo ? machine->ProcessStereo(host.data(), n, 2) : machine->ProcessMono(host.data(), n, 2);
            processorMore = processor.ProcessTailInterleaved(out.data(), n);
        } else if (c.planar) {
            for (int ch = 0; ch < c.channels; ++ch) {
                planar[ch].resize(n);
                for (int i = 0; i < n; ++i) planar[ch][i] = in[i * c.channels + ch];
            }
            const float* ins[2] = {planar[0].data(), stereo ? planar[1].data() : nullptr};
            float* outs[2] = {planar[0].data(), stereo ? planar[1].data() : nullptr}; // in place
            stereo ? machine->ProcessStereo(host.data(), n, 3) : machine->ProcessMono(host.data(), n, 3);
            processor.Process(ins, outs, n);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i) out[i * c.channels + ch] = planar[ch][i];
        } else {
            stereo ? machine->ProcessStereo(host.data(), n, 3) : machine->ProcessMono(host.data(), n, 3);
            processor.ProcessInterleaved(in, out.data(), n);
        }
        ASSERT_EQ(machineMore, processorMore) << "tail at frame " << at;
        if (machineMore) {
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(SameBits(host[i] / HostScale, out[i]))
                    << "frame " << at + i / c.channels << ": machine " << host[i] / HostScale << ", processor "
                    << out[i] << " after " << changes << " changes";
        }
        const int bypass = bytes.value[static_cast<int>(ControlId::Bypass)];
        ASSERT_EQ(processor.Latency(), bypass == 1 ? 0 : machine->shaper.delaySamples);
        at += static_cast<std::size_t>(n);
    }
    EXPECT_GT(changes, 10);
    EXPECT_GT(tails, 0);
}

const Case Cases[] = {
    {"MonoInterleaved44100", 1, 44100, 1, false, 700},       {"StereoInterleaved44100", 2, 44100, 2, false, 700},
    {"StereoPlanar48000", 2, 48000, 3, true, 1500},          {"MonoPlanar96000", 1, 96000, 4, true, 3000},
    {"StereoPlanarShortBlocks22050", 2, 22050, 5, true, 40},
};

INSTANTIATE_TEST_SUITE_P(Settings, ProcessorAgainstMachine, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Processor, RefusesRatesItCannotRunAtAndKeepsItsOwn)
{
    Processor p(2);
    EXPECT_EQ(p.Lookahead(), 145);
    for (double bad : {0.0, -44100.0, 304.0, 623179.0, 1e300, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(p.Prepare(bad)) << bad;
    EXPECT_EQ(p.Lookahead(), 145);
    EXPECT_TRUE(p.Prepare(96000));
    EXPECT_EQ(p.Lookahead(), 315);
}

// The master gain goes onto its grid; the controls that glide keep any value in their range.
TEST(Processor, SettlesValuesIntoTheirRangesAndTheGainOntoItsGrid)
{
    ProcessorSettings s;
    s.masterGainDb = 3.2;
    s.attack = 100;
    s.sustain = -7.4;
    s.attackShape = std::numeric_limits<double>::quiet_NaN();
    s.sustainShape = -0.5;
    s.bypass = static_cast<BypassMode>(7);
    const ProcessorSettings settled = s.Settled();
    EXPECT_EQ(settled.masterGainDb, 3.375);
    EXPECT_EQ(settled.attack, 64);
    EXPECT_EQ(settled.sustain, -7.4);
    EXPECT_EQ(settled.attackShape, 64);
    EXPECT_EQ(settled.sustainShape, 0);
    EXPECT_EQ(settled.bypass, BypassMode::Off);
    s.attack = 12.25;
    s.sustain = std::numeric_limits<double>::quiet_NaN();
    s.attackShape = 127.5;
    s.sustainShape = 1e9;
    const ProcessorSettings fine = s.Settled();
    EXPECT_EQ(fine.attack, 12.25);
    EXPECT_EQ(fine.sustain, 0);
    EXPECT_EQ(fine.attackShape, 127.5);
    EXPECT_EQ(fine.sustainShape, 128);
}

// The processor's own controls, which the machine has not: each against what it must give.

// The whole signal through a new stereo (or mono) processor at 44100 Hz in blocks of 500
// frames, interleaved, with a key of the same layout if one is given.
std::vector<float> Render(const ProcessorSettings& settings, const std::vector<float>& input, int channels,
                          const std::vector<float>* key = nullptr, Processor* keep = nullptr)
{
    Processor local(channels);
    Processor& p = keep != nullptr ? *keep : local;
    p.SetSettings(settings);
    std::vector<float> out(input.size());
    const std::size_t frames = input.size() / channels;
    for (std::size_t at = 0; at < frames; at += 500) {
        const int n = static_cast<int>(std::min<std::size_t>(500, frames - at));
        p.ProcessInterleaved(&input[at * channels], &out[at * channels], n,
                             key != nullptr ? &(*key)[at * channels] : nullptr);
    }
    return out;
}

// The frame of the first difference, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameBits(a[i], b[i])) return static_cast<long>(i);
    return -1;
}

ProcessorSettings Shaping()
{
    ProcessorSettings s;
    s.attack = 50;
    s.sustain = -30;
    s.masterGainDb = 3;
    return s;
}

TEST(ProcessorExtras, MixAndDeltaAgainstTheShapedAndTheAlignedInput)
{
    const std::vector<float> in = Input(2, 44100);
    const std::vector<float> shaped = Render(Shaping(), in, 2);
    const int lookahead = Processor(2).Lookahead();
    const double gain = MasterGainFactor(3);
    for (const double mix : {0.0, 30.0, 100.0}) {
        for (const bool delta : {false, true}) {
            ProcessorSettings s = Shaping();
            s.mixPercent = mix;
            s.delta = delta;
            const std::vector<float> out = Render(s, in, 2);
            for (std::size_t i = 0; i < out.size(); ++i) {
                const long from = static_cast<long>(i) - 2L * lookahead;
                const double dry = static_cast<float>(from < 0 ? 0.0 : static_cast<double>(in[from]) * gain);
                const double w = mix / 100.0;
                double v = mix == 0.0 ? dry : mix == 100.0 ? shaped[i] : shaped[i] * w + dry * (1.0 - w);
                if (delta) v -= dry;
                ASSERT_TRUE(SameBits(out[i], static_cast<float>(v)))
                    << "mix " << mix << " delta " << delta << " at " << i;
            }
        }
    }
}

// A key that is the input changes nothing; a silent one leaves the input at the master gain.
TEST(ProcessorExtras, KeyHeardInPlaceOfTheInput)
{
    const std::vector<float> in = Input(2, 44100);
    const std::vector<float> silence(in.size(), 0.0f);
    const int lookahead = Processor(2).Lookahead();
    const double gain = MasterGainFactor(3);
    for (const StereoMode mode : {StereoMode::Linked, StereoMode::Unlinked, StereoMode::MidSide}) {
        ProcessorSettings s = Shaping();
        s.stereoMode = mode;
        EXPECT_EQ(FirstDifference(Render(s, in, 2, &in), Render(s, in, 2)), -1) << static_cast<int>(mode);
        const std::vector<float> quiet = Render(s, in, 2, &silence);
        for (std::size_t i = 2 * lookahead; i < quiet.size(); ++i) {
            const auto expected = static_cast<float>(in[i - 2 * lookahead] * gain);
            // mid and side come back as their sum and difference, exact but for their rounding
            const std::size_t frame = (i - 2 * lookahead) & ~std::size_t{1};
            const double bound = 1e-6 * gain * (std::fabs(in[frame]) + std::fabs(in[frame + 1]));
            if (mode == StereoMode::MidSide) ASSERT_NEAR(quiet[i], expected, bound) << i;
            else ASSERT_TRUE(SameBits(quiet[i], expected)) << static_cast<int>(mode) << " at " << i;
        }
    }
    const std::vector<float> mono = Input(1, 44100);
    EXPECT_EQ(FirstDifference(Render(Shaping(), mono, 1, &mono), Render(Shaping(), mono, 1)), -1);
}

// Without the look-ahead the gain meets the input as it comes: the same gains (the detector
// hears the same key) on an input that came the look-ahead earlier give the same output.
TEST(ProcessorExtras, LookaheadOffTakesTheGainAtOnce)
{
    const std::vector<float> key = Input(2, 44100);
    const int lookahead = Processor(2).Lookahead();
    std::vector<float> earlier(key.size(), 0.0f);
    std::copy(key.begin(), key.end() - 2 * lookahead, earlier.begin() + 2 * lookahead);
    ProcessorSettings off = Shaping();
    off.lookahead = false;
    Processor p(2);
    p.SetSettings(off);
    EXPECT_EQ(p.Latency(), 0);
    EXPECT_EQ(FirstDifference(Render(off, earlier, 2, &key, &p), Render(Shaping(), key, 2)), -1);
}

double Db(const float* x, int stride, int n)
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(x[i * stride]) * x[i * stride];
    return 10.0 * std::log10(sum / n + 1e-30);
}

// A burst on the left over a steady sine on the right: the right channel's largest change
// of level, window by window, once the look-ahead has passed.
double RightChannelMovesDb(StereoMode mode)
{
    const int frames = 44100;
    std::vector<float> in(2 * frames);
    for (int i = 0; i < frames; ++i) {
        in[2 * i + 1] = static_cast<float>(0.25 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / 44100.0));
        in[2 * i] =
            i % 11025 < 2000 ? static_cast<float>(0.9 * std::sin(0.3 * i) * std::exp(-i % 11025 / 400.0)) : 0.0f;
    }
    ProcessorSettings s;
    s.attack = 64;
    s.sustain = -64;
    s.stereoMode = mode;
    const std::vector<float> out = Render(s, in, 2);
    const int lookahead = Processor(2).Lookahead();
    double largest = 0.0;
    for (int at = 4410; at + 441 + lookahead < frames; at += 441)
        largest =
            std::max(largest, std::fabs(Db(&out[2 * (at + lookahead) + 1], 2, 441) - Db(&in[2 * at + 1], 2, 441)));
    return largest;
}

TEST(ProcessorExtras, UnlinkedLeavesTheOtherChannelAloneWhereLinkedMovesIt)
{
    EXPECT_LT(RightChannelMovesDb(StereoMode::Unlinked), 0.1);
    EXPECT_GT(RightChannelMovesDb(StereoMode::Linked), 1.0);
}

TEST(ProcessorExtras, MidSideKeepsEqualChannelsEqualAndEveryModeRecordsTheHistory)
{
    std::vector<float> in = Input(2, 44100);
    for (std::size_t i = 0; i < in.size(); i += 2) in[i + 1] = in[i];
    for (const StereoMode mode : {StereoMode::Linked, StereoMode::Unlinked, StereoMode::MidSide}) {
        ProcessorSettings s = Shaping();
        s.stereoMode = mode;
        Processor p(2);
        const std::vector<float> out = Render(s, in, 2, nullptr, &p);
        EXPECT_GT(p.History().ringWrite.load(), 100) << static_cast<int>(mode);
        if (mode != StereoMode::MidSide) continue;
        for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_TRUE(SameBits(out[i], out[i + 1])) << i;
        EXPECT_NE(FirstDifference(out, Render(Shaping(), in, 2)), 0);
    }
}

// Unlinked is two mono processors, one on each channel; Mid/Side two on half the sum and
// half the difference, given back as their sum and difference. With a key, focus and mix
// (Unlinked: what each channel's own processor does with them), and in every kernel set.
TEST(ProcessorExtras, UnlinkedAndMidSideAreMonoProcessorsOnTheirChannels)
{
    const std::vector<float> in = Input(2, 2 * 44100);
    std::vector<float> key(in.size());
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = in[(i + 20001) % in.size()] * 0.5f;
    const struct {
        const char* name;
        StereoMode mode;
        bool keyed;
        void (*set)(ProcessorSettings&);
    } rows[] = {
        {"unlinked", StereoMode::Unlinked, false, [](ProcessorSettings&) {}},
        {"unlinked keyed", StereoMode::Unlinked, true, [](ProcessorSettings&) {}},
        {"unlinked focus and mix", StereoMode::Unlinked, false,
         [](ProcessorSettings& s) {
             s.focusHpHz = 150;
             s.focusLpHz = 4000;
             s.mixPercent = 70;
         }},
        {"unlinked without look-ahead", StereoMode::Unlinked, true, [](ProcessorSettings& s) { s.lookahead = false; }},
        {"mid/side", StereoMode::MidSide, false, [](ProcessorSettings&) {}},
        {"mid/side keyed", StereoMode::MidSide, true, [](ProcessorSettings&) {}},
    };
    for (const KernelSetEntry& set : KernelSetTable()) {
        const ScopedKernelSet guard(set.choice);
        if (!guard.Selected()) continue;
        for (const auto& r : rows) {
            ProcessorSettings s = Shaping();
            r.set(s);
            s.stereoMode = r.mode;
            const bool midSide = r.mode == StereoMode::MidSide;
            // each channel (or the mid and the side) apart, as the stereo processor forms them
            const auto part = [&](const std::vector<float>& x, int c) {
                std::vector<float> out(x.size() / 2);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const float l = x[2 * i], rr = x[2 * i + 1];
                    out[i] = !midSide ? x[2 * i + c] : c == 0 ? (l + rr) * 0.5f : (l - rr) * 0.5f;
                }
                return out;
            };
            std::vector<float> mono[2];
            for (int c = 0; c < 2; ++c) {
                const std::vector<float> k = part(key, c);
                mono[c] = Render(s, part(in, c), 1, r.keyed ? &k : nullptr);
            }
            const std::vector<float> stereo = Render(s, in, 2, r.keyed ? &key : nullptr);
            for (std::size_t i = 0; i < stereo.size() / 2; ++i) {
                const float a = mono[0][i], b = mono[1][i];
                ASSERT_TRUE(SameBits(stereo[2 * i], midSide ? a + b : a)) << set.name << " " << r.name << " at " << i;
                ASSERT_TRUE(SameBits(stereo[2 * i + 1], midSide ? a - b : b))
                    << set.name << " " << r.name << " at " << i;
            }
        }
    }
}

// Focus filters what the detector hears, as a key so filtered would; Listen plays it.
TEST(ProcessorExtras, FocusFiltersWhatTheDetectorHearsAndListenPlaysIt)
{
    const std::vector<float> in = Input(2, 44100);
    const int lookahead = Processor(2).Lookahead();
    // A tone far inside the band passes, one two octaves and more outside it is 24 dB down.
    const struct {
        double hp, lp, passes, stopped;
    } rows[] = {{20, 20000, 1000, 0}, {3000, 20000, 12000, 500}, {20, 150, 40, 1500}, {200, 2000, 700, 50}};
    for (const auto& r : rows) {
        ProcessorSettings listen;
        listen.focusHpHz = r.hp;
        listen.focusLpHz = r.lp;
        listen.listen = true;
        // without the look-ahead, what the detector hears comes out as it is heard
        listen.lookahead = false;
        const std::vector<float> heard = Render(listen, in, 2);
        listen.lookahead = true;
        const std::vector<float> heardLater = Render(listen, in, 2);
        for (std::size_t i = 2 * lookahead; i < in.size(); ++i)
            ASSERT_TRUE(SameBits(heardLater[i], heard[i - 2 * lookahead])) << r.hp << " " << r.lp << " at " << i;
        if (r.stopped == 0) {
            EXPECT_EQ(FirstDifference(heard, in), -1);
        }
        for (const double hz : {r.passes, r.stopped}) {
            if (hz == 0) continue;
            std::vector<float> tone(2 * 8820);
            for (std::size_t frame = 0; frame < tone.size() / 2; ++frame) {
                const double t = static_cast<double>(frame) / 44100.0;
                tone[2 * frame] = tone[2 * frame + 1] =
                    static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * hz * t));
            }
            const std::vector<float> out = Render(listen, tone, 2);
            const double change = Db(&out[4410], 1, 8820) - Db(&tone[4410], 1, 8820);
            if (hz == r.passes) EXPECT_NEAR(change, 0.0, 0.5) << r.hp << " " << r.lp << " " << hz;
            else EXPECT_LT(change, -24.0) << r.hp << " " << r.lp << " " << hz;
        }
        ProcessorSettings focus = Shaping();
        focus.focusHpHz = r.hp;
        focus.focusLpHz = r.lp;
        EXPECT_EQ(FirstDifference(Render(focus, in, 2), Render(Shaping(), in, 2, &heard)), -1) << r.hp << " " << r.lp;
    }
}

// A drum bus of two: a kick (a low tone falling in pitch, 120 ms) on every beat of 500 ms
// and a hi-hat (bright noise, 8 ms) on the off-beats, mono at 44100 Hz.
struct KickAndHat {
    std::vector<float> mix;
    std::vector<std::size_t> kicks, hats;
};

KickAndHat KickAndHatBus(std::size_t frames)
{
    KickAndHat bus{std::vector<float>(frames), {}, {}};
    std::mt19937 noise(11);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    for (std::size_t at = 2205; at + 22050 <= frames; at += 22050) {
        bus.kicks.push_back(at);
        bus.hats.push_back(at + 11025);
        double phase = 0.0;
        for (std::size_t i = 0; i < 5292; ++i) {
            const double t = static_cast<double>(i) / 44100.0;
            phase += 2.0 * 3.141592653589793 * (50.0 + 100.0 * std::exp(-t / 0.03)) / 44100.0;
            bus.mix[at + i] += static_cast<float>(0.6 * std::exp(-t / 0.04) * std::sin(phase));
        }
        double last = 0.0;
        for (std::size_t i = 0; i < 353; ++i) {
            const double x = white(noise);
            // the difference of white noise: its energy lies high
            bus.mix[at + 11025 + i] += static_cast<float>(0.3 * std::exp(-static_cast<double>(i) / 80.0) * (x - last));
            last = x;
        }
    }
    return bus;
}

// The loudest sample over `frames` from `from`, in dB.
double PeakDb(const std::vector<float>& x, std::size_t from, std::size_t frames)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < from + frames && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    return 20.0 * std::log10(peak);
}

TEST(ProcessorExtras, LowPassFocusBringsTheKickForwardAndLeavesTheHats)
{
    const KickAndHat bus = KickAndHatBus(44100 * 4);
    const auto lookahead = static_cast<std::size_t>(Processor(1).Lookahead());
    ProcessorSettings forward;
    forward.attack = 64;
    // each hit's peak, in the first 10 ms after it, against the input's
    const auto change = [&](const std::vector<float>& out, const std::vector<std::size_t>& hits) {
        double lowest = 1e9, highest = -1e9;
        for (std::size_t at : hits) {
            const double d = PeakDb(out, at + lookahead, 441) - PeakDb(bus.mix, at, 441);
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        return std::pair{lowest, highest};
    };
    ProcessorSettings focused = forward;
    focused.focusLpHz = 150;
    const std::vector<float> out = Render(focused, bus.mix, 1);
    const auto [kickLowest, kickHighest] = change(out, bus.kicks);
    const auto [hatLowest, hatHighest] = change(out, bus.hats);
    EXPECT_GT(kickLowest, 6.0) << "every kick's attack comes forward: " << kickLowest << " to " << kickHighest << " dB";
    EXPECT_LT(std::max(std::fabs(hatLowest), std::fabs(hatHighest)), 0.5)
        << "the hats' peaks stay: " << hatLowest << " to " << hatHighest << " dB";
    // without the focus the hats drive the detector too, and come forward with the kicks
    const auto [plainHatLowest, plainHatHighest] = change(Render(forward, bus.mix, 1), bus.hats);
    EXPECT_GT(plainHatHighest, 6.0) << plainHatLowest << " to " << plainHatHighest << " dB";
}

// Random settings of every control, values out of range and NaN among them, in random
// blocks with tails between: every output finite, and the latency as the settings say.
TEST(ProcessorExtras, AnySettingsGiveFiniteOutput)
{
    std::mt19937 random(11);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto pick = [&](double lo, double hi) {
        const int k = static_cast<int>(random() % 8);
        return k == 0   ? nan
               : k == 1 ? hi * 10
               : k == 2 ? lo - 100
                        : std::uniform_real_distribution<double>(lo, hi)(random);
    };
    for (const int channels : {1, 2}) {
        Processor p(channels);
        const std::vector<float> in = Input(channels, 3 * 44100);
        std::vector<float> out(in.size());
        for (std::size_t at = 0; at < in.size() / channels;) {
            ProcessorSettings s = SettingsOf(RandomBytes(random));
            s.mixPercent = pick(0, 100);
            s.focusHpHz = pick(20, 20000);
            s.focusLpHz = pick(20, 20000);
            s.delta = random() % 3 == 0;
            s.listen = random() % 5 == 0;
            s.lookahead = random() % 3 != 0;
            s.stereoMode = static_cast<StereoMode>(random() % 4);
            p.SetSettings(s);
            const int n = static_cast<int>(std::min<std::size_t>(in.size() / channels - at, 1 + random() % 3000));
            if (random() % 10 == 0) {
                p.ProcessTailInterleaved(&out[at * channels], n);
            } else {
                p.ProcessInterleaved(&in[at * channels], &out[at * channels], n);
            }
            for (int i = 0; i < n * channels; ++i) ASSERT_TRUE(std::isfinite(out[at * channels + i])) << at;
            const ProcessorSettings settled = s.Settled();
            EXPECT_EQ(p.Latency(), settled.bypass == BypassMode::On || !settled.lookahead ? 0 : p.Lookahead());
            at += static_cast<std::size_t>(n);
        }
    }
}

// A NaN and an infinity in the input pass through as the machine passes them, and leave
// nothing behind: a second later every output is finite again.
TEST(ProcessorExtras, RecoverFromSamplesThatAreNotFinite)
{
    const struct {
        const char* name;
        void (*set)(ProcessorSettings&);
    } rows[] = {
        {"focus", [](ProcessorSettings& s) { s.focusHpHz = s.focusLpHz = 1000; }},
        {"mix", [](ProcessorSettings& s) { s.mixPercent = 40; }},
        {"unlinked", [](ProcessorSettings& s) { s.stereoMode = StereoMode::Unlinked; }},
        {"mid_side", [](ProcessorSettings& s) { s.stereoMode = StereoMode::MidSide; }},
        {"listen",
         [](ProcessorSettings& s) {
             s.listen = true;
             s.focusHpHz = 200;
         }},
    };
    std::vector<float> in = Input(2, 2 * 44100);
    in[2000] = std::numeric_limits<float>::quiet_NaN();
    in[3001] = std::numeric_limits<float>::infinity();
    for (const auto& r : rows) {
        ProcessorSettings s = Shaping();
        r.set(s);
        const std::vector<float> out = Render(s, in, 2);
        for (std::size_t i = 2 * 44100; i < out.size(); ++i)
            ASSERT_TRUE(std::isfinite(out[i])) << r.name << " at " << i;
    }
}

TEST(ProcessorExtras, SettlesTheirValuesIntoTheirRanges)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        ControlId id;
        double value, settled;
    } rows[] = {
        {ControlId::Mix, nan, 100},           {ControlId::Mix, -5, 0},          {ControlId::Mix, 250, 100},
        {ControlId::Mix, 37.5, 37.5},         {ControlId::FocusHp, nan, 20},    {ControlId::FocusHp, 1e9, 20000},
        {ControlId::FocusHp, 1000.5, 1000.5}, {ControlId::FocusLp, nan, 20000}, {ControlId::FocusLp, -1, 20},
        {ControlId::StereoMode, 7, 2},        {ControlId::StereoMode, nan, 0},  {ControlId::Lookahead, nan, 1},
        {ControlId::Ceiling, nan, -1},        {ControlId::Ceiling, 3, 0},       {ControlId::Ceiling, -30, -24},
        {ControlId::Ceiling, -6.55, -6.55},   {ControlId::Limiter, nan, 0},     {ControlId::Limiter, 0.7, 1},
    };
    for (const auto& r : rows) EXPECT_EQ(Settle(r.id, r.value), r.settled) << Control(r.id).symbol << " " << r.value;
    ProcessorSettings s;
    s.mixPercent = nan;
    s.focusLpHz = 1e9;
    s.stereoMode = static_cast<StereoMode>(-3);
    s.ceilingDb = nan;
    const ProcessorSettings settled = s.Settled();
    EXPECT_EQ(settled.ceilingDb, -1);
    EXPECT_EQ(settled.mixPercent, 100);
    EXPECT_EQ(settled.focusLpHz, 20000);
    EXPECT_EQ(settled.stereoMode, StereoMode::Linked);
    char buffer[32];
    EXPECT_EQ(OptionName(ControlId::StereoMode, buffer, sizeof buffer), "stereo");
    EXPECT_EQ(OptionName(ControlId::FocusHp, buffer, sizeof buffer), "focus-hp");
    // the ceiling's option turns the limiter on, which has none of its own
    EXPECT_EQ(OptionName(ControlId::Ceiling, buffer, sizeof buffer), "limit");
    EXPECT_EQ(OptionName(ControlId::Limiter, buffer, sizeof buffer), "");
    EXPECT_EQ(ParseValue(ControlId::Ceiling, "-1.5dBTP"), -1.5);
    EXPECT_FALSE(ParseValue(ControlId::Ceiling, "0.5"));
    EXPECT_EQ(ParseValue(ControlId::Lookahead, "off"), 0.0);
    EXPECT_EQ(ParseValue(ControlId::StereoMode, "mid-side"), 2.0);
    EXPECT_EQ(ParseValue(ControlId::FocusHp, "120.5 Hz"), 120.5);
    EXPECT_FALSE(ParseValue(ControlId::FocusHp, "10"));
}

// The focus filters read in hertz below 1 kHz and in kilohertz above, with a decimal where
// a knob's position tells values apart, and say "off" at the end where each is off; the
// rounding moves to the next unit where it would print 100.0 Hz or 1000 Hz.
TEST(ProcessorExtras, TextsOfTheirValues)
{
    const struct {
        ControlId id;
        double value;
        const char* text;
    } rows[] = {
        {ControlId::FocusHp, 20, "20 Hz (off)"},
        {ControlId::FocusHp, 10, "20 Hz (off)"},
        {ControlId::FocusHp, 20.46, "20.5 Hz"},
        {ControlId::FocusHp, 150, "150 Hz"},
        {ControlId::FocusHp, 99.94, "99.9 Hz"},
        {ControlId::FocusHp, 99.96, "100 Hz"},
        {ControlId::FocusHp, 999.4, "999 Hz"},
        {ControlId::FocusHp, 999.6, "1.0 kHz"},
        {ControlId::FocusHp, 6000, "6.0 kHz"},
        {ControlId::FocusHp, 20000, "20.0 kHz"},
        {ControlId::FocusLp, 20000, "20 kHz (off)"},
        {ControlId::FocusLp, 19990, "20.0 kHz"},
        {ControlId::FocusLp, 12345, "12.3 kHz"},
        {ControlId::FocusLp, 20, "20.0 Hz"},
        {ControlId::Mix, 100, "100 %"},
        {ControlId::Mix, 37.5, "37.5 %"},
        {ControlId::Mix, 0, "0 %"},
        {ControlId::Ceiling, -1, "-1 dBTP"},
        {ControlId::Ceiling, -12.5, "-12.5 dBTP"},
        {ControlId::Limiter, 1, "On"},
    };
    for (const auto& r : rows) {
        char buffer[32];
        EXPECT_STREQ(FormatValue(r.id, r.value, buffer, sizeof buffer), r.text)
            << Control(r.id).symbol << " " << r.value;
    }
    // Cut short to fit, as every text is.
    char small[6];
    EXPECT_STREQ(FormatValue(ControlId::FocusLp, 20000, small, sizeof small), "20 kH");
}

} // namespace

namespace {

// Every row of the table reaches its own field: what a face sets by the table it reads back,
// and no other control moves.
TEST(ProcessorSettingsByTable, EachControlSetsAndReadsItsOwnValue)
{
    for (const ControlSpec& c : AllControls()) {
        EXPECT_EQ(ProcessorSettings{}.Value(c.id), c.defaultValue) << c.symbol;
        for (const double v : {c.minimum, c.maximum}) {
            const ProcessorSettings before;
            ProcessorSettings s;
            s.Set(c.id, v);
            EXPECT_EQ(s.Value(c.id), v) << c.symbol;
            for (const ControlSpec& other : AllControls()) {
                if (other.id == c.id) continue;
                EXPECT_EQ(s.Value(other.id), before.Value(other.id)) << c.symbol << " moved " << other.symbol;
            }
        }
    }
}

} // namespace
