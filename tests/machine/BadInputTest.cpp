// Host calls outside the documented values: modes beyond 0 to 3, bypass values beyond 2,
// parameter bytes beyond their maxima and unknown command numbers. None of them is an
// error; each has one defined meaning.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/HostConventions.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ScopedKernelSet.h"
#include "tests/support/TestSignals.h"

namespace {

bool Process(TestMachine& m, int channels, float* samples, int count, int mode)
{
    return channels == 1 ? m->ProcessMono(samples, count, mode) : m->ProcessStereo(samples, count, mode);
}

// The whole buffer, in calls of 256 frames with the given mode; false if a call said so.
bool ProcessAll(TestMachine& m, int channels, std::vector<float>& samples, int mode)
{
    const int frames = static_cast<int>(samples.size()) / channels;
    for (int done = 0; done < frames; done += 256)
        if (!Process(m, channels, samples.data() + done * channels, std::min(256, frames - done), mode)) return false;
    return true;
}

TEST(BadInput, UnknownModesProcessLikeMode3)
{
    for (int channels : {1, 2}) {
        const std::vector<float> in = DrumHits(3000 * channels, 800, 120.0);
        TestMachine reference;
        reference.Start(110, 30, 66);
        std::vector<float> expected = in;
        ASSERT_TRUE(ProcessAll(reference, channels, expected, 3));
        for (int mode : {4, 17, 255, -1, -3, INT_MAX, INT_MIN}) {
            TestMachine m;
            m.Start(110, 30, 66);
            std::vector<float> out = in;
            EXPECT_TRUE(ProcessAll(m, channels, out, mode)) << mode;
            EXPECT_EQ(out, expected) << channels << " channels, mode " << mode;
            EXPECT_EQ(m->shaper.tailCounter, 0) << mode << ": input is flowing";
        }
    }
}

TEST(BadInput, BypassValuesBeyondTwoProcessLikeOff)
{
    // Only 1 bypasses and only 2 leaves the left channel unshaped; every other byte is Off.
    for (int channels : {1, 2}) {
        const std::vector<float> in = DrumHits(3000 * channels, 700, 90.0, 0.4, 3);
        TestMachine reference;
        reference.Start(20, 100, 64, 0);
        std::vector<float> expected = in;
        ASSERT_TRUE(ProcessAll(reference, channels, expected, 3));
        ASSERT_NE(expected, in);
        for (int bypass : {3, 7, 128, 254}) {
            TestMachine m;
            m.Start(20, 100, 64, bypass);
            std::vector<float> out = in;
            EXPECT_TRUE(ProcessAll(m, channels, out, 3));
            EXPECT_EQ(out, expected) << channels << " channels, bypass " << bypass;
        }
    }
}

// Bytes beyond the published maxima (128) that take the gain past the float range: the
// sustain exponent and its slow smoother at 254 hold a ratio of about 1e9 to the power 12.5
// after a loud burst.
struct OutOfRangeBytes {
    const char* name;
    std::initializer_list<std::pair<int, int>> bytes;
};

const OutOfRangeBytes BeyondMaxima[] = {
    {"sustain and its shape", {{SustainParam, 254}, {SustainShapeParam, 254}}},
    {"with the master gain", {{SustainParam, 254}, {SustainShapeParam, 254}, {MasterGainParam, 254}}},
    {"every byte",
     {{SustainParam, 254},
      {SustainShapeParam, 254},
      {MasterGainParam, 254},
      {AttackParam, 254},
      {AttackShapeParam, 254}}},
};

// A burst at 1e6, then quiet noise (at most 1 in magnitude) for a second and a half: from
// about 0.9 s on, the detector still holds the burst while the lookahead delivers the quiet
// part, and the gain is beyond the float range.
constexpr int BurstFrames = 2000;
constexpr int BurstThenQuietFrames = 66150;

std::vector<float> BurstThenQuiet(int channels)
{
    std::vector<float> out = DrumHits(BurstThenQuietFrames * channels, 1 << 30, 300.0, 1e6 / HostFullScale, 21);
    Noise quiet(22);
    for (std::size_t i = static_cast<std::size_t>(BurstFrames) * static_cast<std::size_t>(channels); i < out.size();
         ++i)
        out[i] = static_cast<float>(quiet.Next());
    return out;
}

TEST(BadInput, FiniteInputGivesFiniteOutputWhateverBytesWereApplied)
{
    for (KernelChoice set : CompiledKernelChoices()) {
        const ScopedKernelSet guard(set);
        if (!guard.Selected()) continue;
        for (int channels : {1, 2}) {
            for (const OutOfRangeBytes& c : BeyondMaxima) {
                SCOPED_TRACE(testing::Message()
                             << KernelChoiceName(set) << ", " << channels << " channels, " << c.name);
                TestMachine m;
                m.Start();
                m.Deliver(c.bytes);
                std::vector<float> out = BurstThenQuiet(channels);
                ASSERT_TRUE(ProcessAll(m, channels, out, 3));
                long notFinite = 0;
                long saturated = 0;
                for (const float x : out) {
                    notFinite += !std::isfinite(x);
                    saturated += std::fabs(x) == FLT_MAX;
                }
                EXPECT_EQ(notFinite, 0);
                // The case does what it is here for: the gain went past the float range.
                EXPECT_GT(saturated, 0);
            }
        }
    }
}

TEST(BadInput, InfiniteInputSamplesStayInfiniteUnderGainsBeyondTheFloatRange)
{
    // An infinite sample in the quiet part, while the gain is beyond the float range: it
    // comes out as before, infinite with its sign, in its own frame and channel.
    for (KernelChoice set : CompiledKernelChoices()) {
        const ScopedKernelSet guard(set);
        if (!guard.Selected()) continue;
        for (int channels : {1, 2}) {
            for (const OutOfRangeBytes& c : BeyondMaxima) {
                SCOPED_TRACE(testing::Message()
                             << KernelChoiceName(set) << ", " << channels << " channels, " << c.name);
                TestMachine m;
                m.Start();
                m.Deliver(c.bytes);
                std::vector<float> out = BurstThenQuiet(channels);
                const std::size_t at = static_cast<std::size_t>(50000 * channels + channels - 1);
                out[at] = -std::numeric_limits<float>::infinity();
                ASSERT_TRUE(ProcessAll(m, channels, out, 3));
                const std::size_t delayed = at + static_cast<std::size_t>(m->shaper.delaySamples * channels);
                EXPECT_EQ(out[delayed], -std::numeric_limits<float>::infinity());
                long others = 0;
                for (std::size_t i = 0; i < out.size(); ++i) others += i != delayed && !std::isfinite(out[i]);
                EXPECT_EQ(others, 0) << "samples not finite but the infinite one";
            }
        }
    }
}

TEST(BadInput, CommandsOtherThanZeroAndOneChangeNothing)
{
    TestMachine m;
    m.Start(100, 20);
    std::vector<float> warm = DrumHits(2 * 1000, 300, 50.0);
    ASSERT_TRUE(ProcessAll(m, 2, warm, 3));
    // The object's bytes, compared whole: nothing in the machine may move.
    std::vector<unsigned char> before(sizeof(TransientMachine));
    std::memcpy(before.data(), static_cast<const void*>(&*m), before.size());
    for (int number : {2, 3, -1, 255, INT_MAX, INT_MIN}) {
        m->Command(number);
        EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&*m), before.size()), 0) << number;
    }
}

} // namespace
