// Two mono shapers in one pass (Unlinked, Mid/Side) against the same two shapers called one
// after the other, each over its channel alone: bit for bit, output and every piece of
// running state (the left one's analyzer history included), in every kernel set.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/ProcessingModes.h"
#include "dsp/Shaper.h"
#include "dsp/kernels/KernelSet.h"
#include "tests/support/ScopedKernelSet.h"
#include "tests/support/ShaperState.h"
#include "tests/support/TestSignals.h"

namespace {

// Each case builds four shapers with equal settings: two share an interleaved buffer through
// ProcessMonoPair, two get the same samples split into separate buffers through ProcessMono. All
// four advance together in calls of pseudo-random length, so running state has to survive call
// boundaries of many kinds. Output is compared after each call, full state at intervals and once
// more when the signal is used up.
struct PairCase {
    const char* name;
    double attack, sustain, gain;
    int bypass;
    bool keyed;
    // silence first, so that the detector starts settled in the subnormals
    bool silenceFirst;
};

const PairCase PairCases[] = {
    {"shaped", 0.7, -0.4, 1.3, 0, false, false},
    {"keyed", 0.7, -0.4, 1.0, 0, true, false},
    {"attack_only", 1.5, 0.0, 0.8, 0, false, false},
    {"neutral", 0.0, 0.0, 1.0, 0, false, false},
    // Left/Right means nothing to a mono shaper: both shape their channel
    {"left_right_bypass", 0.7, -0.4, 1.0, 2, false, false},
    {"after_silence", -0.9, 1.1, 1.0, 0, false, true},
    {"beyond_the_float_range", 40.0, 40.0, 1e30, 0, true, false},
};

// The settings go straight into the shaper's fields, so a case can use amounts such as 40.0.
// `history` turns on mono recording, which the test asks of the left shapers alone.
std::unique_ptr<Shaper> MakeShaper(const PairCase& c, bool history)
{
    auto s = std::make_unique<Shaper>();
    s->InitProcessing(44100);
    s->attackAmount = c.attack;
    s->sustainAmount = c.sustain;
    s->masterGain = c.gain;
    s->bypassMode = c.bypass;
    s->SetAttackSlowCutoff(30.0);
    s->monoHistory = history;
    return s;
}

class MonoPair : public testing::TestWithParam<KernelSetEntry> {};

TEST_P(MonoPair, GivesWhatEachMonoShaperGivesOverItsChannel)
{
    const ScopedKernelSet guard(GetParam().choice);
    if (!guard.Selected()) GTEST_SKIP() << "this CPU lacks " << GetParam().name;
    const int length = 3 * 44100;
    std::vector<float> left = DrumHits(length, 5000, 600.0, 0.7, 3);
    std::vector<float> right = WhiteNoiseSignal(length, 0.3, 9);
    for (int i = 0; i < length; i += 7000) right[i] = 0.9f * static_cast<float>(ShaperFullScale);
    const std::vector<float> frames = Interleave(left, right);
    // The left key is the right channel's signal, so a keyed detector hears something other than
    // what it shapes, and swapped key channels would show in the output.
    const std::vector<float> keyFrames = Interleave(right, DrumHits(length, 3100, 200.0, 0.5, 5));
    for (const PairCase& c : PairCases) {
        SCOPED_TRACE(c.name);
        auto pairLeft = MakeShaper(c, true), pairRight = MakeShaper(c, false);
        auto monoLeft = MakeShaper(c, true), monoRight = MakeShaper(c, false);
        // The fixed seed gives each case and kernel set the same draws, so a failing call number
        // can be reproduced.
        std::mt19937 random(17);
        std::vector<float> paired, channel[2], keyChannel[2];
        for (int at = c.silenceFirst ? length / 2 : 0, calls = 0; at < length; ++calls) {
            // Every third call, starting with call 0, has 1 to 40 frames and the others 1 to 1500;
            // the last is cut to what remains.
            const int n = std::min(length - at, static_cast<int>(1 + random() % (calls % 3 == 0 ? 40 : 1500)));
            // The signal starts at frame 66150 in this case, and calls starting before frame 88200
            // are zeroed whole, even if they reach past it.
            const bool silent = c.silenceFirst && at < length / 2 + 44100 / 2 && calls < 200;
            paired.assign(frames.begin() + 2 * at, frames.begin() + 2 * (at + n));
            if (silent) std::fill(paired.begin(), paired.end(), 0.0f);
            // The channels must be copied out before ProcessMonoPair runs, because it overwrites
            // `paired` in place.
            for (int ch = 0; ch < 2; ++ch) {
                channel[ch].resize(n);
                keyChannel[ch].resize(n);
                for (int i = 0; i < n; ++i) {
                    channel[ch][i] = paired[2 * i + ch];
                    keyChannel[ch][i] = keyFrames[2 * (at + i) + ch];
                }
            }
            pairLeft->ProcessMonoPair(*pairRight, paired.data(), n, c.keyed ? &keyFrames[2 * at] : nullptr);
            monoLeft->ProcessMono(channel[0].data(), n, ModeProcess, c.keyed ? keyChannel[0].data() : nullptr);
            monoRight->ProcessMono(channel[1].data(), n, ModeProcess, c.keyed ? keyChannel[1].data() : nullptr);
            // Comparing bytes tells -0 from +0 and accepts a NaN that has the same bits in both,
            // where == would do neither.
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_TRUE(std::memcmp(&paired[2 * i + ch], &channel[ch][i], sizeof(float)) == 0)
                        << "channel " << ch << " frame " << at + i << " in call " << calls;
            if (calls % 13 == 0) {
                ASSERT_EQ(ShaperDifference(*pairLeft, *monoLeft), "") << "call " << calls;
                ASSERT_EQ(ShaperDifference(*pairRight, *monoRight), "") << "call " << calls;
            }
            at += n;
        }
        // The last call seldom falls on a multiple of 13, so the final state needs its own check.
        EXPECT_EQ(ShaperDifference(*pairLeft, *monoLeft), "");
        EXPECT_EQ(ShaperDifference(*pairRight, *monoRight), "");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryKernelSet, MonoPair, testing::ValuesIn(KernelSetTable().begin(), KernelSetTable().end()),
                         [](const testing::TestParamInfo<KernelSetEntry>& i) { return std::string(i.param.name); });

} // namespace
