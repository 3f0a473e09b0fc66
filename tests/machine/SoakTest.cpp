// A host's traffic over a long session, compressed: parameter automation on every buffer,
// mono and stereo calls in turn, buffers of every size, unknown modes, resets by mode 0
// and mode 1, bypass, tails run until they end, and sample-rate changes. After every call
// the machine's positions must be in range, its detector state finite and the output
// finite; every tail must end.
//
// QUENVAR_SOAK_SECONDS sets how much audio it covers, in seconds of 44.1 kHz frames
// (default 120: a second of CPU natively, a few under the sanitizers). The full soak is an hour:
//   QUENVAR_SOAK_SECONDS=3600 build/native/tests/quenvar_tests --gtest_filter='Soak.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "host/HostConventions.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/TestSignals.h"

namespace {

constexpr long DefaultSeconds = 120;
const std::int32_t Rates[] = {44100, 48000, 22050, 88200, 96000, 32000, 192000, 8000};
const int BufferSizes[] = {256, 256, 512, 64, 1, 31, 32, 33, 100, 441, 1024, 4096};

long SoakFrames()
{
    const char* text = std::getenv("QUENVAR_SOAK_SECONDS");
    const long seconds = text != nullptr ? std::atol(text) : DefaultSeconds;
    return (seconds > 0 ? seconds : DefaultSeconds) * 44100;
}

// Uniform integers from a fixed generator, so that every run replays the same session.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : noise(seed) {}
    int Below(int n) { return static_cast<int>((noise.Next() + 1.0) * 0.5 * n) % n; }
    bool OneIn(int n) { return Below(n) == 0; }
    double Unit() { return (noise.Next() + 1.0) * 0.5; }

private:
    Noise noise;
};

// Program material that runs on across buffers: drum hits, a gliding tone, noise or
// silence, at a level from -60 dB to full scale.
class Source {
public:
    explicit Source(std::uint32_t seed) : noise(seed) {}

    void Change(Dice& dice)
    {
        kind = dice.Below(4);
        level = std::pow(10.0, -3.0 * dice.Unit()) * HostFullScale;
        spacing = 2000 + dice.Below(20000);
        decay = 20.0 + 2000.0 * dice.Unit();
        glide = 1.0 + 1e-5 * (dice.Unit() - 0.5);
    }

    void Fill(float* samples, int count)
    {
        for (int i = 0; i < count; ++i) {
            double x = 0.0;
            switch (kind) {
            case 0:
                x = noise.Next() * std::exp(static_cast<double>(-(position % spacing)) / decay);
                break;
            case 1:
                phase += cycles;
                cycles = std::fmin(0.45, std::fmax(0.0005, cycles * glide));
                x = std::sin(6.283185307179586 * phase);
                break;
            case 2:
                x = noise.Next();
                break;
            default:
                break;
            }
            samples[i] = static_cast<float>(x * level);
            ++position;
        }
    }

private:
    Noise noise;
    int kind = 0;
    double level = HostFullScale;
    long position = 0;
    int spacing = 10000;
    double decay = 200.0;
    double phase = 0.0;
    double cycles = 0.01;
    double glide = 1.0;
};

class Soak {
public:
    Soak() : dice(2024), source(17) { machine.Start(); }

    void Run(long target)
    {
        for (int segment = 0; frames < target && !::testing::Test::HasFailure(); ++segment) {
            source.Change(dice);
            const int channelsOfSegment = segment % 2 == 0 ? 2 : 1;
            const bool interleaveLayouts = dice.OneIn(8);
            const int block = BufferSizes[dice.Below(static_cast<int>(std::size(BufferSizes)))];
            const long length = static_cast<long>((0.2 + 3.0 * dice.Unit()) * machine->shaper.highPass[0].sampleRate);
            for (long done = 0; done < length && frames < target && !::testing::Test::HasFailure(); done += block) {
                Automate();
                const int channels = interleaveLayouts ? 1 + static_cast<int>((done / block) % 2) : channelsOfSegment;
                Input(channels, block);
            }
            Event(channelsOfSegment, block);
        }
    }

    void Report() const
    {
        std::printf("soak: %ld frames (%.0f s at 44.1 kHz), %ld mono and %ld stereo calls, %d tails "
                    "(longest %ld frames), %d mode-0 and %d mode-1 resets, %d bypassed calls, %d rate changes\n",
                    frames, static_cast<double>(frames) / 44100.0, monoCalls, stereoCalls, tails, longestTail,
                    silentResets, throughResets, bypassedCalls, rateChanges);
    }

    int tails = 0, silentResets = 0, throughResets = 0, bypassedCalls = 0, rateChanges = 0;
    long monoCalls = 0, stereoCalls = 0;

private:
    // Every buffer moves one to three parameters, as a host's automation lanes do; the
    // bypass switch is thrown now and then.
    void Automate()
    {
        const int changes = 1 + dice.Below(3);
        std::uint8_t* bytes = machine->globals.bytes;
        std::fill(bytes, bytes + ParameterCount, NoNewValue);
        for (int k = 0; k < changes; ++k) {
            const int p = dice.Below(6);
            if (p == BypassParam) {
                bypass = dice.OneIn(10) ? dice.Below(3) : 0;
                bytes[p] = static_cast<std::uint8_t>(bypass);
            } else {
                values[p] = std::min(128, std::max(0, values[p] + dice.Below(33) - 16));
                bytes[p] = static_cast<std::uint8_t>(values[p]);
            }
        }
        machine->ApplyParameters();
    }

    bool Call(int channels, std::vector<float>& buffer, int count, int mode)
    {
        (channels == 1 ? monoCalls : stereoCalls) += 1;
        const bool result = channels == 1 ? machine->ProcessMono(buffer.data(), count, mode)
                                          : machine->ProcessStereo(buffer.data(), count, mode);
        CheckMachine();
        if (result) {
            for (int i = 0; i < count * channels; ++i)
                if (!std::isfinite(buffer[i])) {
                    ADD_FAILURE() << "output sample " << i << " of a " << channels << "-channel call with mode " << mode
                                  << " after " << frames << " frames is " << buffer[i];
                    return result;
                }
        }
        return result;
    }

    void Input(int channels, int count)
    {
        std::vector<float> buffer(count * channels);
        source.Fill(buffer.data(), count * channels);
        // Hosts pass modes 3 and up alike; all of them process.
        const int mode = dice.OneIn(50) ? 3 + dice.Below(100) : 3;
        const std::vector<float> in = buffer;
        ASSERT_TRUE(Call(channels, buffer, count, mode));
        if (bypass == 1) {
            ASSERT_EQ(buffer, in) << "bypass passes the buffer unchanged";
            ++bypassedCalls;
        }
        frames += count;
    }

    // What happens between two passages: nothing, the input stops and the tail runs out,
    // a reset by mode 0 or 1, or a new sample rate.
    void Event(int channels, int block)
    {
        const int pick = dice.Below(20);
        if (pick < 7) {
            Tail(channels, block);
        } else if (pick < 10) {
            std::vector<float> buffer(block * channels, 1.0f);
            ASSERT_FALSE(Call(channels, buffer, block, 0));
            ++silentResets;
        } else if (pick < 12) {
            std::vector<float> buffer(block * channels, 1.0f);
            ASSERT_TRUE(Call(channels, buffer, block, 1));
            ++throughResets;
        } else if (pick < 14) {
            const std::int32_t rate = Rates[dice.Below(static_cast<int>(std::size(Rates)))];
            machine.SetRate(rate);
            ASSERT_EQ(machine->shaper.delaySamples, rate * 145 / 44100);
            CheckMachine();
            ++rateChanges;
        }
    }

    // The slowest decay (the sustain follower's release through the slowest smoother)
    // brings a full-scale tail below the quiet threshold in about 2.5 s; a tail that runs
    // for four times that does not end.
    void Tail(int channels, int block)
    {
        const long bound = static_cast<long>(10.0 * machine->shaper.highPass[0].sampleRate);
        std::vector<float> buffer(block * channels);
        long emitted = 0;
        while (Call(channels, buffer, block, 2)) {
            emitted += block;
            frames += block;
            if (::testing::Test::HasFailure()) return;
            if (emitted > bound) {
                ADD_FAILURE() << "a tail ran for " << emitted << " frames without ending";
                return;
            }
        }
        EXPECT_FALSE(Call(channels, buffer, block, 2)) << "an ended tail stays ended";
        longestTail = std::max(longestTail, emitted);
        ++tails;
    }

    void CheckMachine()
    {
        const TransientMachine& m = *machine;
        bool ok = m.shaper.analyzer.ringWrite.load() >= 0 && m.shaper.analyzer.ringWrite.load() < RingColumns &&
                  m.shaper.analyzer.ringRead.load() == 0 && m.shaper.analyzer.analyzerCountdown >= 0 &&
                  m.shaper.analyzer.analyzerCountdown < ColumnSpacing && m.shaper.delayMono.writePos >= 0 &&
                  m.shaper.delayMono.writePos < DelayCapacity && m.shaper.delayStereo.writePos >= 0 &&
                  m.shaper.delayStereo.writePos < DelayCapacity && m.shaper.delayMono.delay == m.shaper.delaySamples &&
                  m.shaper.delayStereo.delay == m.shaper.delaySamples && m.shaper.tailCounter >= 0;
        for (const PeakFollower& f : m.shaper.followers) ok = ok && std::isfinite(f.level);
        for (const OnePoleSmoother& s : m.shaper.smoothers) ok = ok && std::isfinite(s.state);
        if (!ok) ADD_FAILURE() << "machine state out of range after " << frames << " frames";
    }

    TestMachine machine;
    Dice dice;
    Source source;
    int values[6] = {64, 0, 64, 64, 64, 64};
    int bypass = 0;
    long frames = 0;
    long longestTail = 0;
};

TEST(Soak, HostTrafficWithAutomationResetsTailsAndRateChanges)
{
    Soak soak;
    const long target = SoakFrames();
    soak.Run(target);
    soak.Report();
    // The session must really have exercised what it claims to.
    EXPECT_GT(soak.monoCalls, 0);
    EXPECT_GT(soak.stereoCalls, 0);
    EXPECT_GT(soak.tails, 0);
    EXPECT_GT(soak.silentResets + soak.throughResets, 0);
    EXPECT_GT(soak.rateChanges, 0);
}

} // namespace
