// The analyzer history: one column in every 128 emitted stereo frames, whatever the calls.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/MachineFixture.h"
#include "tests/support/TestSignals.h"

namespace {

// Drives a whole machine with test signals, then reads the analyzer's ring, write index and
// countdown directly. Columns fall on frames 0, 128, 256 and so on, and the countdown holds the
// frames left until the next one. This helper feeds one interleaved buffer through a list of call
// lengths, stepping two floats per frame; its assertion ends only the helper, not the calling
// test.
void Stereo(TestMachine& m, std::vector<float>& frames, const std::vector<int>& calls)
{
    int done = 0;
    for (int n : calls) {
        ASSERT_TRUE(m->ProcessStereo(frames.data() + 2 * done, n, 3));
        done += n;
    }
}

TEST(AnalyzerRing, ColumnsFallEvery128FramesWhateverTheCalls)
{
    // Each split adds up to 300 frames. Only {300} and {128, 172} cut the signal at no place but a
    // multiple of 32, so only those two rings are compared byte for byte.
    const std::vector<std::vector<int>> splits = {{300}, {75, 75, 75, 75}, {1, 127, 1, 171}, {128, 172}, {299, 1}};
    std::vector<AnalyzerRing> rings;
    for (const auto& calls : splits) {
        TestMachine m;
        m.Start(118, 36);
        std::vector<float> frames = DrumHits(600, 90, 30.0);
        Stereo(m, frames, calls);
        // Columns fall on frames 0, 128 and 256, which makes 3; the next is due at 384, and 384 -
        // 300 leaves 84.
        EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), 3);
        EXPECT_EQ(m->shaper.analyzer.analyzerCountdown, 84);
        rings.push_back(m->shaper.analyzer.analyzerRing);
    }
    // calls that keep the 32-frame pieces in place record the very same columns
    EXPECT_EQ(std::memcmp(&rings[0], &rings[3], sizeof(AnalyzerRing)), 0);
}

TEST(AnalyzerRing, TheSecondColumnIsFrame128)
{
    // Frame 128 opens a piece both in a call of 129 and in one of 300, so both record
    // the same second column; a call of 128 frames has not reached it yet.
    const std::vector<float> signal = DrumHits(600, 90, 30.0);
    auto columnsAfter = [&](int frames, AnalyzerColumn* second) {
        TestMachine m;
        m.Start(118, 36);
        // Each run gets its own copy, because processing writes into the buffer and the signal is
        // shared by the three runs.
        std::vector<float> f(signal.begin(), signal.begin() + 2 * frames);
        m->ProcessStereo(f.data(), frames, 3);
        *second = m->shaper.analyzer.analyzerRing.columns[1];
        return m->shaper.analyzer.ringWrite.load();
    };
    AnalyzerColumn a{}, b{}, c{};
    EXPECT_EQ(columnsAfter(128, &a), 1);
    EXPECT_EQ(columnsAfter(129, &b), 2);
    EXPECT_EQ(columnsAfter(300, &c), 3);
    EXPECT_EQ(std::memcmp(&b, &c, sizeof b), 0);
    EXPECT_NE(b.sustainEnvelope, 0.0f);
}

TEST(AnalyzerRing, WrapsAfter1024Columns)
{
    TestMachine m;
    m.Start();
    std::vector<float> frames(2 * 2048, 100.0f);
    for (int k = 0; k < 64; ++k) m->ProcessStereo(frames.data(), 2048, 3); // 1024 columns
    EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), 0);
    // A copy, not a reference: the next frame overwrites column 0.
    const AnalyzerColumn first = m->shaper.analyzer.analyzerRing.columns[0];
    std::vector<float> loud(2, 30000.0f);
    m->ProcessStereo(loud.data(), 1, 3);
    EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), 1);
    EXPECT_NE(std::memcmp(&first, &m->shaper.analyzer.analyzerRing.columns[0], sizeof first), 0);
}

TEST(AnalyzerRing, ValuesKeepTheirBounds)
{
    TestMachine m;
    m.Start(0, 128);
    std::vector<float> frames =
        Interleave(DrumHits(131072, 5000, 800.0, 0.7, 5), DrumHits(131072, 3000, 300.0, 0.2, 9));
    // Calls of 256 frames give two columns each, 1024 over the 131072 frames, so the whole ring is
    // filled before it is checked.
    for (std::size_t i = 0; i < frames.size(); i += 2 * 256) m->ProcessStereo(frames.data() + i, 256, 3);
    const float floor = static_cast<float>(0.001);
    for (const AnalyzerColumn& c : m->shaper.analyzer.analyzerRing.columns) {
        ASSERT_GE(c.attackRatio, 1.0f);
        ASSERT_GE(c.sustainRatio, 1.0f);
        // The floor holds for attackSlow and sustainFast, the two divisors, so neither ratio
        // divides by zero.
        ASSERT_GE(c.attackSlow, floor);
        ASSERT_GE(c.sustainFast, floor);
        ASSERT_GE(c.attackFast, 0.0f);
        ASSERT_GE(c.sustainSlow, 0.0f);
        // a ratio is the quotient of its two smoothings, where it is above 1
        if (c.attackRatio > 1.0f) {
            ASSERT_EQ(c.attackRatio, static_cast<float>(double(c.attackFast) / c.attackSlow));
        }
        if (c.sustainRatio > 1.0f) {
            ASSERT_EQ(c.sustainRatio, static_cast<float>(double(c.sustainSlow) / c.sustainFast));
        }
    }
}

TEST(AnalyzerRing, TailKeepsTheSpacingAndItsEndRecordsNothing)
{
    TestMachine m;
    m.Start(118, 36);
    std::vector<float> frames = DrumHits(2 * 1000, 400, 100.0);
    m->ProcessStereo(frames.data(), 1000, 3);
    int emitted = 1000;
    std::vector<float> buffer(2 * 100);
    while (m->ProcessStereo(buffer.data(), 100, 2)) emitted += 100;
    // The call that answered false is not added to emitted, so a frame counted during it would
    // upset the countdown below.
    ASSERT_GT(emitted, 1000 + m->shaper.delaySamples);
    // Rounded up, because a column falls on the first frame of each 128: 1000 frames would give
    // 1127 / 128 = 8 columns and a countdown of 128 - 104 = 24. The outer remainder turns 128 into
    // 0 at an exact multiple.
    EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), ((emitted + 127) / 128) % RingColumns);
    EXPECT_EQ(m->shaper.analyzer.analyzerCountdown, (128 - emitted % 128) % 128);
    // nothing else moves the countdown: resets, mono and idle calls
    const int w = m->shaper.analyzer.ringWrite.load(), countdown = m->shaper.analyzer.analyzerCountdown;
    m->ProcessStereo(buffer.data(), 100, 0);
    m->ProcessStereo(buffer.data(), 100, 1);
    m->ProcessMono(buffer.data(), 100, 3);
    m->ProcessStereo(buffer.data(), 0, 3);
    m.SetRate(48000);
    EXPECT_EQ(m->shaper.analyzer.ringWrite.load(), w);
    EXPECT_EQ(m->shaper.analyzer.analyzerCountdown, countdown);
}

} // namespace
