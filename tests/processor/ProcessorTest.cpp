// The processor against the host's machine: the same values as bytes, the same buffers,
// the same bits, whatever the settings, the block lengths and the moments of change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "processor/Processor.h"
#include "signals/DrumLoop.h"
#include "tests/support/MachineFixture.h"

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

TEST(Processor, SettlesValuesOntoTheControlsGrids)
{
    ProcessorSettings s;
    s.masterGainDb = 3.2;
    s.attack = 100;
    s.sustain = -7.4;
    s.attackShape = std::numeric_limits<double>::quiet_NaN();
    s.bypass = static_cast<BypassMode>(7);
    const ProcessorSettings settled = s.Settled();
    EXPECT_EQ(settled.masterGainDb, 3.375);
    EXPECT_EQ(settled.attack, 64);
    EXPECT_EQ(settled.sustain, -7);
    EXPECT_EQ(settled.attackShape, 64);
    EXPECT_EQ(settled.bypass, BypassMode::Off);
}

} // namespace
