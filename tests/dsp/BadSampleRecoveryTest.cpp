// One sample that is not a finite number, in either channel, must not poison the shaper:
// it comes out once, in its own frame and channel, the gain stays a number all along, the
// tail still ends, and the reset at its end leaves the shaper as good as new.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/ShaperFixture.h"
#include "tests/support/TestSignals.h"

namespace {

struct Layout {
    const char* name;
    int channels;
    int badChannel; // where the bad sample goes
};

const Layout Layouts[] = {{"mono", 1, 0}, {"stereo, left", 2, 0}, {"stereo, right", 2, 1}};
const float BadValues[] = {INFINITY, -INFINITY, NAN};

bool Process(TestShaper& m, int channels, float* samples, int count, int mode)
{
    return channels == 1 ? m->ProcessMono(samples, count, mode) : m->ProcessStereo(samples, count, mode);
}

// Processes the whole buffer in place, in host calls of `block` frames.
void ProcessAll(TestShaper& m, int channels, std::vector<float>& samples, int block)
{
    const int frames = static_cast<int>(samples.size()) / channels;
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        ASSERT_TRUE(Process(m, channels, samples.data() + done * channels, n, 3));
    }
}

// The tail, in calls of 256 frames, until it reports that it has ended. The slowest
// decay (the sustain follower's 3700-sample release through the slow smoother at
// 1.5 Hz) takes a tail from full scale below the quiet threshold in about 2.5 s; the
// bound is four times that. Returns the frames emitted, or -1 when the tail did not end.
int TailFrames(TestShaper& m, int channels, std::vector<float>* out = nullptr)
{
    const int block = 256;
    const long bound = static_cast<long>(10.0 * m->highPass[0].sampleRate);
    std::vector<float> buffer(block * channels);
    for (long emitted = 0; emitted <= bound; emitted += block) {
        if (!Process(m, channels, buffer.data(), block, 2)) return static_cast<int>(emitted);
        if (out != nullptr) out->insert(out->end(), buffer.begin(), buffer.end());
    }
    return -1;
}

std::string Describe(const Layout& layout, float bad, int at)
{
    return std::string(layout.name) + ", " + std::to_string(bad) + " at frame " + std::to_string(at);
}

bool SameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(BadSample, ComesOutOnceInItsOwnFrameAndChannel)
{
    // Places around the 32-frame pieces and the 256-frame calls.
    const int places[] = {0, 31, 32, 255, 256, 1000};
    for (const Layout& layout : Layouts) {
        for (float bad : BadValues) {
            for (int at : places) {
                const std::string what = Describe(layout, bad, at);
                TestShaper m;
                m.Start(118, 36, 70); // strong attack boost, sustain cut, +2.25 dB
                const int c = layout.channels;
                const int frames = 6000;
                std::vector<float> io = DrumHits(frames * c, 700, 150.0);
                io[at * c + layout.badChannel] = bad;
                ProcessAll(m, c, io, 256);

                const int out = at + m->delaySamples; // the frame where it comes out
                for (int i = 0; i < frames * c; ++i) {
                    if (i == out * c + layout.badChannel) continue;
                    ASSERT_TRUE(std::isfinite(io[i])) << what << ": output sample " << i;
                }
                // The gain is positive, so an infinity keeps its sign.
                const float emerged = io[out * c + layout.badChannel];
                if (std::isnan(bad)) {
                    EXPECT_TRUE(std::isnan(emerged)) << what;
                } else {
                    EXPECT_EQ(emerged, bad) << what;
                }

                std::vector<float> tail;
                EXPECT_GE(TailFrames(m, c, &tail), m->delaySamples) << what << ": the tail ends";
                for (float s : tail) ASSERT_TRUE(std::isfinite(s)) << what;
            }
        }
    }
}

TEST(BadSample, InASilentChannelChangesNothingElse)
{
    // The silent channel's followers stay at 0 whatever its Hilbert transformer and
    // high-pass make of the bad sample, so the linked detector follows the other channel
    // alone, exactly as with a silent channel that never held it.
    for (int badChannel : {0, 1}) {
        for (float bad : BadValues) {
            const int frames = 5000, at = 777;
            const std::vector<float> signal = DrumHits(frames, 600, 120.0);
            const std::vector<float> silence(frames, 0.0f);
            std::vector<float> clean = badChannel == 1 ? Interleave(signal, silence) : Interleave(silence, signal);
            std::vector<float> poisoned = clean;
            poisoned[2 * at + badChannel] = bad;

            TestShaper reference, m;
            reference.Start(110, 20, 60);
            m.Start(110, 20, 60);
            ProcessAll(reference, 2, clean, 256);
            ProcessAll(m, 2, poisoned, 256);
            std::vector<float> referenceTail, tail;
            const int referenceLength = TailFrames(reference, 2, &referenceTail);
            EXPECT_EQ(TailFrames(m, 2, &tail), referenceLength);
            clean.insert(clean.end(), referenceTail.begin(), referenceTail.end());
            poisoned.insert(poisoned.end(), tail.begin(), tail.end());
            ASSERT_EQ(poisoned.size(), clean.size());

            const std::size_t emerged = 2 * (at + m->delaySamples) + badChannel;
            for (std::size_t i = 0; i < clean.size(); ++i) {
                if (i == emerged) continue;
                ASSERT_TRUE(SameBits(poisoned[i], clean[i])) << "channel " << badChannel << ", " << bad << ": " << i;
            }
            EXPECT_TRUE(std::isnan(bad) ? std::isnan(poisoned[emerged]) : poisoned[emerged] == bad);
            EXPECT_EQ(std::memcmp(&m->analyzer.analyzerRing, &reference->analyzer.analyzerRing,
                                  sizeof m->analyzer.analyzerRing),
                      0)
                << "the analyzer saw the same detector";
        }
    }
}

TEST(BadSample, MonoDetectorGoesQuietAndTheGainReturnsToTheMasterGain)
{
    // The bad sample leaves the Hilbert transformer yielding NaN until the next reset or
    // tail, and the followers take NaN as a release step: the detector decays to rest,
    // both ratios become 1 and the output is the delayed input times the master gain.
    for (float bad : BadValues) {
        TestShaper m;
        m.Start(118, 100, 70);
        const int rate = 44100, at = 3000, frames = 6 * rate;
        const std::vector<float> in = DrumHits(frames, 2000, 300.0);
        std::vector<float> io = in;
        io[at] = bad;
        ProcessAll(m, 1, io, 256);
        // Six seconds are ample for the slowest decay (about 2.5 s, see TailFrames);
        // the last second must be the plain delay.
        const int d = m->delaySamples;
        for (int i = frames - rate; i < frames; ++i)
            ASSERT_EQ(io[i], static_cast<float>(in[i - d] * m->masterGain)) << bad << ": " << i;
        EXPECT_GT(TailFrames(m, 1), 0);
    }
}

TEST(BadSample, AfterTheTailEndsTheShaperIsAsNew)
{
    // The tail's final reset clears what the bad sample left in the Hilbert transformer
    // and the high-pass filter, so the next input is shaped exactly as by a new shaper.
    for (const Layout& layout : Layouts) {
        for (float bad : BadValues) {
            const std::string what = Describe(layout, bad, 100);
            const int c = layout.channels;
            TestShaper m, fresh;
            m.Start(30, 110, 64, 0, 96, 20);
            fresh.Start(30, 110, 64, 0, 96, 20);
            std::vector<float> first = DrumHits(3000 * c, 500, 100.0, 0.5, 7);
            first[100 * c + layout.badChannel] = bad;
            ProcessAll(m, c, first, 512);
            ASSERT_GT(TailFrames(m, c), 0) << what;

            std::vector<float> second = DrumHits(4000 * c, 900, 200.0, 0.3, 8);
            std::vector<float> expected = second;
            ProcessAll(m, c, second, 300);
            ProcessAll(fresh, c, expected, 300);
            for (std::size_t i = 0; i < second.size(); ++i)
                ASSERT_TRUE(SameBits(second[i], expected[i])) << what << ": " << i;
        }
    }
}

} // namespace
