// The mono and stereo paths: modes, lookahead, linking, tails and piece boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/ShaperFixture.h"
#include "tests/support/TestSignals.h"

namespace {

// Feeds known signals through a shaper and checks the result against values worked out from the
// input, the lookahead delay and the master gain, or against a second run. RunCalls pushes a
// signal through in place with mode 3, and Tail then asks for the remainder with mode 2 until the
// shaper answers false. Tail therefore depends on the state left by the calls before it. Most
// tests run in both layouts, and since stereo buffers are interleaved, a delay in frames has to be
// doubled to index them.
enum class Layout { Mono, Stereo };

int Channels(Layout layout)
{
    return layout == Layout::Mono ? 1 : 2;
}

bool Process(TestShaper& m, Layout layout, float* samples, int count, int mode)
{
    // `count` is in frames, so a stereo buffer must hold twice that many floats.
    return layout == Layout::Mono ? m->ProcessMono(samples, count, mode) : m->ProcessStereo(samples, count, mode);
}

// Processes `samples` in place, in host calls of the given lengths (repeated as needed).
void RunCalls(TestShaper& m, Layout layout, std::vector<float>& samples, std::vector<int> calls)
{
    const int channels = Channels(layout);
    const int frames = static_cast<int>(samples.size()) / channels;
    // The list of lengths is cycled and the last call shortened: 1000 frames with {256} become
    // 256, 256, 256 and 232. At least one length must be positive, or `done` would never advance.
    for (int done = 0, k = 0; done < frames; ++k) {
        const int n = std::min(calls[k % calls.size()], frames - done);
        // A failed ASSERT returns from this helper only; the calling test carries on with a partly
        // processed buffer.
        ASSERT_TRUE(Process(m, layout, samples.data() + done * channels, n, 3));
        done += n;
    }
}

// Runs the tail in calls of `block` frames until it reports silence; returns its output.
std::vector<float> Tail(TestShaper& m, Layout layout, int block)
{
    const int channels = Channels(layout);
    std::vector<float> out;
    std::vector<float> buffer(block * channels);
    for (int guard = 0; guard < 100000; ++guard) {
        // The marker value is written anew before each call, so that a write by the ending call
        // can be told from output left by the call before.
        std::fill(buffer.begin(), buffer.end(), 12345.0f);
        if (!Process(m, layout, buffer.data(), block, 2)) {
            for (float s : buffer) EXPECT_EQ(s, 12345.0f) << "the ending call leaves the buffer alone";
            return out;
        }
        // Whole blocks are appended, so the result can run past the lookahead by part of a block;
        // callers check for a minimum length.
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    ADD_FAILURE() << "the tail never ended";
    return out;
}

std::vector<float> Channel(const std::vector<float>& frames, int channel)
{
    // Expects interleaved stereo frames; `channel` is 0 for left and 1 for right.
    std::vector<float> out(frames.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = frames[2 * i + channel];
    return out;
}

TEST(Processing, NeutralAmountsDelayAndScale)
{
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        for (int rate : {44100, 48000}) {
            for (int gain : {64, 70, 0}) {
                TestShaper m(rate);
                m.Start(64, 64, gain);
                const int frames = 1000;
                std::vector<float> in = DrumHits(frames * Channels(layout), 300, 40.0);
                std::vector<float> out = in;
                RunCalls(m, layout, out, {256});
                // Counted in floats, not frames, because the loop below walks the interleaved
                // buffer directly.
                const int d = m->delaySamples * Channels(layout);
                for (int i = 0; i < static_cast<int>(out.size()); ++i) {
                    // With both amounts at 64 no shaping is left, so the output is the input `d`
                    // floats earlier times the gain. The comparison is exact: even a gain that
                    // differs from 1 by rounding would fail.
                    const float expected = i < d ? 0.0f : static_cast<float>(in[i - d] * m->masterGain);
                    ASSERT_EQ(out[i], expected) << "sample " << i << " gain byte " << gain << " rate " << rate;
                }
            }
        }
    }
}

TEST(Processing, CallsThatKeepThePiecesGiveTheSameBits)
{
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        TestShaper whole, split;
        whole.Start(118, 36);
        split.Start(118, 36);
        std::vector<float> a = DrumHits(100 * Channels(layout), 60, 20.0);
        std::vector<float> b = a;
        RunCalls(whole, layout, a, {100});
        // These calls end at frames 32, 64, 96 and 100. The test claims equality for cuts at
        // multiples of 32 only, not for arbitrary ones.
        RunCalls(split, layout, b, {32, 32, 32, 4});
        EXPECT_EQ(a, b);
        EXPECT_EQ(std::memcmp(&whole->analyzer.analyzerRing, &split->analyzer.analyzerRing, sizeof(AnalyzerRing)), 0);
    }
}

TEST(Processing, StereoMatchesMonoForEqualOrLeftOnlyChannels)
{
    const std::vector<float> signal = DrumHits(4000, 700, 150.0);
    TestShaper mono;
    mono.Start(118, 36);
    std::vector<float> expected = signal;
    RunCalls(mono, Layout::Mono, expected, {256});

    const std::vector<float> silence(signal.size(), 0.0f);
    // In the left-only round the left channel must still equal the mono run, so a silent partner
    // may not weaken what the detector hears, as averaging the two channels would.
    for (bool equal : {true, false}) {
        TestShaper stereo;
        stereo.Start(118, 36);
        std::vector<float> frames = Interleave(signal, equal ? signal : silence);
        RunCalls(stereo, Layout::Stereo, frames, {256});
        EXPECT_EQ(Channel(frames, 0), expected) << (equal ? "equal channels" : "left only");
        EXPECT_EQ(Channel(frames, 1), equal ? expected : silence);
    }
}

// The first frame at which two runs differ, or -1.
int FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // Walks the length of `a`, so `b` must be at least as long. The index is a frame number only
    // for single-channel vectors.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return static_cast<int>(i);
    return -1;
}

TEST(Processing, ATransientInOneChannelShapesBothAheadOfTime)
{
    const int frames = 6000, onset = 3000;
    const std::vector<float> tone = Sine(frames, 0.01, 0.1);
    std::vector<float> hit = tone;
    const std::vector<float> burst = DrumHits(frames - onset, frames, 200.0, 0.8, 7);
    // Both runs have identical input up to frame 3000, so any earlier difference in output would
    // be an error.
    for (int i = onset; i < frames; ++i) hit[i] += burst[i - onset];

    TestShaper plain, struck;
    plain.Start(128, 0);
    struck.Start(128, 0);
    std::vector<float> a = Interleave(tone, tone);
    std::vector<float> b = Interleave(hit, tone);
    RunCalls(plain, Layout::Stereo, a, {256});
    RunCalls(struck, Layout::Stereo, b, {256});
    // the gain moves at the same frame in both channels, soon after the burst enters and
    // well before the burst itself reaches the output, delaySamples frames later
    const int moved = FirstDifference(Channel(a, 0), Channel(b, 0));
    // The right channel's input is the same tone in both runs, so a difference there can only come
    // from a gain driven by the left channel. Had nothing changed at all, both searches would give
    // -1 and agree; the lower bound on `moved` catches that.
    EXPECT_EQ(FirstDifference(Channel(a, 1), Channel(b, 1)), moved);
    EXPECT_GE(moved, onset);
    EXPECT_LT(moved, onset + struck->delaySamples / 2);
    for (int i = onset; i < onset + struck->delaySamples; ++i) {
        // before the burst arrives, both channels still carry the same tone, so one gain
        ASSERT_EQ(b[2 * i], b[2 * i + 1]) << i;
    }
}

TEST(Processing, LeftRightBypassLeavesTheLeftChannelUnshaped)
{
    const int frames = 3000;
    const std::vector<float> left = DrumHits(frames, 500, 120.0, 0.5, 3);
    const std::vector<float> right = DrumHits(frames, 500, 120.0, 0.5, 4);
    TestShaper m;
    m.Start(128, 0, 80, 2);
    std::vector<float> out = Interleave(left, right);
    RunCalls(m, Layout::Stereo, out, {256});
    const int d = m->delaySamples;
    int shaped = 0;
    for (int i = 0; i < frames; ++i) {
        // Unshaped does not mean untouched: while input flows, the left channel is still delayed
        // and scaled by the master gain.
        const float l = i < d ? 0.0f : static_cast<float>(left[i - d] * m->masterGain);
        const float r = i < d ? 0.0f : static_cast<float>(right[i - d] * m->masterGain);
        ASSERT_EQ(out[2 * i], l) << i;
        // Counts the right samples that differ from a plain delayed and scaled copy. Single
        // samples may coincide, so the test asks for more than half of the frames, not all.
        shaped += out[2 * i + 1] != r;
    }
    EXPECT_GT(shaped, frames / 2) << "the right channel is shaped";

    // in the tail, the left channel's remainder comes back as it went in
    const std::vector<float> tail = Tail(m, Layout::Stereo, 64);
    ASSERT_GE(static_cast<int>(tail.size()), 2 * d);
    int tailShaped = 0;
    for (int i = 0; i < d; ++i) {
        // The tail starts with input frame 3000 - d, the oldest one still in the delay. No master
        // gain is applied to the left channel here, unlike in the loop above and in the right
        // channel's comparison below.
        ASSERT_EQ(tail[2 * i], left[frames - d + i]) << i;
        tailShaped += tail[2 * i + 1] != static_cast<float>(right[frames - d + i] * m->masterGain);
    }
    EXPECT_GT(tailShaped, 0);
}

// `bypass` is the value delivered after the warm-up, and `result` is what the call in `mode` must
// return.
struct ModeCase {
    const char* what;
    int mode;
    int bypass;
    bool result;
};

TEST(Processing, ModesThatResetLeaveTheBufferAndRecordNothing)
{
    // Mode 0 returns false even while bypassed, whereas bypass returns true for other modes,
    // including the unknown 17.
    const ModeCase cases[] = {
        {"mode 0", 0, 0, false}, {"mode 0 while bypassed", 0, 1, false}, {"mode 1", 1, 0, true},
        {"bypass", 3, 1, true},  {"bypass, unknown mode", 17, 1, true},
    };
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        for (const ModeCase& c : cases) {
            TestShaper m;
            // A bypass of 1 is held back until the warm-up is over; otherwise the warm-up would
            // process nothing and leave no state for the reset to clear.
            m.Start(118, 36, 64, c.bypass == 1 ? 0 : c.bypass);
            std::vector<float> warm = DrumHits(500 * Channels(layout), 200, 50.0);
            RunCalls(m, layout, warm, {256});
            m.Deliver({{ControlId::Bypass, c.bypass}});
            const int ringWrite = m->analyzer.ringWrite.load();
            const int countdown = m->analyzer.analyzerCountdown;

            std::vector<float> buffer = DrumHits(64 * Channels(layout), 64, 10.0);
            const std::vector<float> before = buffer;
            EXPECT_EQ(Process(m, layout, buffer.data(), 64, c.mode), c.result) << c.what;
            EXPECT_EQ(buffer, before) << c.what;
            EXPECT_EQ(m->tailCounter, IdleTailCounter) << c.what;
            EXPECT_EQ(m->analyzer.ringWrite.load(), ringWrite) << c.what;
            EXPECT_EQ(m->analyzer.analyzerCountdown, countdown) << c.what;
            EXPECT_EQ(m->smoothers[3].state, 0.0) << c.what;

            // everything was cleared: the next processed buffer starts with the lookahead's zeros
            m.Deliver({{ControlId::Bypass, 0}});
            // Input of 1000s makes leftovers visible: warm-up samples still in the delay would
            // come out during the first delaySamples frames, where zeros are required. The nonzero
            // last sample then shows that processing has really resumed.
            std::vector<float> next(200 * Channels(layout), 1000.0f);
            RunCalls(m, layout, next, {200});
            for (int i = 0; i < m->delaySamples * Channels(layout); ++i) ASSERT_EQ(next[i], 0.0f) << c.what << i;
            EXPECT_NE(next.back(), 0.0f);
        }
    }
}

TEST(Processing, CountZeroAndNegativeCounts)
{
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        TestShaper m;
        m.Start();
        float guard[4] = {1, 2, 3, 4};
        EXPECT_TRUE(Process(m, layout, guard, 0, 3));
        // The counter goes to 0 and not to IdleTailCounter, the value that stands for no tail
        // pending.
        EXPECT_EQ(m->tailCounter, 0) << "input is flowing, even with no samples";
        EXPECT_EQ(m->analyzer.ringWrite.load(), 0);
        // a negative count touches nothing and is taken as no samples
        EXPECT_TRUE(Process(m, layout, guard, -5, 3));
        // In tail mode a negative count still returns true, and the counter must stay at 0 rather
        // than move back by 5.
        EXPECT_TRUE(Process(m, layout, guard, -5, 2));
        EXPECT_EQ(m->tailCounter, 0);
        EXPECT_EQ(guard[0], 1.0f);
        EXPECT_EQ(guard[3], 4.0f);
        EXPECT_EQ(m->analyzer.ringWrite.load(), 0);
        EXPECT_EQ(m->delayMono.writePos + m->delayStereo.writePos, 0);
    }
}

TEST(Processing, TailEndsAtOnceAfterAReset)
{
    // The last entry is an ordinary processing call that becomes a reset because the shaper is
    // started with bypass 1; -1 makes no call at all.
    const int resets[] = {-1, 0, 1, 3}; // new shaper, mode 0, mode 1, bypassed call
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        for (int how : resets) {
            TestShaper m;
            m.Start(64, 64, 64, how == 3 ? 1 : 0);
            if (how >= 0) {
                std::vector<float> b(32 * Channels(layout), 500.0f);
                Process(m, layout, b.data(), 32, how);
            }
            std::vector<float> buffer(64 * Channels(layout), 7.0f);
            EXPECT_FALSE(Process(m, layout, buffer.data(), 64, 2)) << how;
            EXPECT_EQ(buffer, std::vector<float>(64 * Channels(layout), 7.0f)) << how;
            EXPECT_EQ(m->tailCounter, IdleTailCounter) << how;
            EXPECT_EQ(m->analyzer.ringWrite.load(), 0) << how;
        }
    }
}

TEST(Processing, TailEmitsTheLookaheadThenEnds)
{
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        const int channels = Channels(layout);
        TestShaper m;
        m.Start(64, 64, 70);
        const std::vector<float> in = DrumHits(1000 * channels, 400, 80.0);
        std::vector<float> out = in;
        RunCalls(m, layout, out, {256});
        const std::vector<float> tail = Tail(m, layout, 64);
        const int d = m->delaySamples * channels;
        ASSERT_GE(static_cast<int>(tail.size()), d);
        for (int i = 0; i < static_cast<int>(tail.size()); ++i) {
            // The first `d` floats are the end of the input, scaled by the gain. The rest are the
            // zeros that fill up the last blocks of 64 frames.
            const float expected = i < d ? static_cast<float>(in[in.size() - d + i] * m->masterGain) : 0.0f;
            ASSERT_EQ(tail[i], expected) << i;
        }
        // The counter advances by the frames emitted, so it must match the length of the collected
        // tail.
        EXPECT_EQ(m->tailCounter, static_cast<int>(tail.size()) / channels) << "the ending call adds nothing";
        std::vector<float> again(64 * channels, 3.0f);
        EXPECT_FALSE(Process(m, layout, again.data(), 64, 2));
    }
}

TEST(Processing, TailRunsThroughTheLookaheadEvenWhenQuiet)
{
    // Silent input leaves every smoother at rest, yet the tail must still run until the
    // lookahead has drained: with one-sample calls, exactly delaySamples + 2 of them.
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        TestShaper m;
        m.Start();
        std::vector<float> silence(64 * Channels(layout), 0.0f);
        RunCalls(m, layout, silence, {64});
        // The call that returns false is not counted. The limit of 1000 only keeps a tail that
        // never ends from hanging the test.
        int emitted = 0;
        float frame[2];
        while (Process(m, layout, frame, 1, 2) && emitted < 1000) ++emitted;
        EXPECT_EQ(emitted, m->delaySamples + 2);
    }
}

TEST(Processing, MonoRecordsNoColumns)
{
    TestShaper m;
    m.Start();
    std::vector<float> in = DrumHits(3000, 500, 50.0);
    RunCalls(m, Layout::Mono, in, {256});
    // The tail is run as well, since it too must leave the history alone in mono.
    Tail(m, Layout::Mono, 256);
    EXPECT_EQ(m->analyzer.ringWrite.load(), 0);
    EXPECT_EQ(m->analyzer.analyzerCountdown, 0);
}

TEST(Processing, ASingleBadSampleDoesNotPoisonTheShaper)
{
    const float bad[] = {INFINITY, -INFINITY, NAN};
    for (Layout layout : {Layout::Mono, Layout::Stereo}) {
        for (int channel = 0; channel < Channels(layout); ++channel) {
            for (float b : bad) {
                TestShaper m;
                m.Start(118, 36);
                const int frames = 4000, at = 1000;
                std::vector<float> in = DrumHits(frames * Channels(layout), 700, 150.0);
                in[at * Channels(layout) + channel] = b;
                RunCalls(m, layout, in, {256});
                // The bad sample enters at frame 1000 and leaves the delay at frame 1000 +
                // delaySamples, where the output may itself be bad. From the next frame on
                // everything must be finite, which fails if the value lingers in a filter or
                // smoother.
                const int clean = (at + m->delaySamples + 1) * Channels(layout);
                for (int i = clean; i < static_cast<int>(in.size()); ++i) ASSERT_TRUE(std::isfinite(in[i])) << i;
                // The tail has no fresh input to hide behind, so it shows whether the state left
                // at the end is finite too.
                const std::vector<float> tail = Tail(m, layout, 256);
                for (float s : tail) ASSERT_TRUE(std::isfinite(s));
            }
        }
    }
}

} // namespace
