// Host calls outside the documented values: modes beyond 0 to 3, bypass values beyond 2
// and unknown command numbers. None of them is an error; each has one defined meaning.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "tests/support/MachineFixture.h"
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
