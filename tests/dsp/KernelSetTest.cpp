// Every kernel set against the scalar one, the model, bit for bit: output buffers,
// results, every piece of running state and the analyzer history, on drums, noise, sweeps
// and long silences, for every host buffer size and parameter setting the kernel sets
// treat differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/kernels/KernelSet.h"
#include "host/HostConventions.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/ScopedKernelSet.h"
#include "tests/support/ShaperState.h"
#include "tests/support/TestSignals.h"

namespace {

enum class Layout { Mono, Stereo };

struct Settings {
    const char* name;
    int attack, sustain, gain, bypass, attackShape, sustainShape;
};

// Neutral amounts skip both powers; one amount at 0 skips one; the rest use both.
const Settings Neutral{"neutral", 64, 64, 64, 0, 64, 64};
const Settings Generic{"generic", 118, 36, 64, 0, 64, 64};
const Settings AllSettings[] = {
    Neutral,
    Generic,
    {"attack_only", 118, 64, 70, 0, 30, 64},
    {"sustain_only", 64, 20, 58, 0, 64, 100},
    {"extreme_boost", 127, 127, 80, 0, 0, 127},
    {"extreme_cut", 0, 0, 40, 0, 127, 0},
    {"left_unshaped", 118, 36, 72, 2, 64, 64},
    {"left_unshaped_neutral", 64, 64, 50, 2, 64, 64},
};
// Bytes beyond the published maxima: gains beyond the float range, saturated outputs.
const Settings BeyondMaxima[] = {
    {"beyond_maxima", 200, 254, 254, 0, 64, 128},
    {"beyond_maxima_left_unshaped", 254, 254, 254, 2, 128, 64},
};

std::vector<float> Sweep(int length, double level)
{
    // Exponential sine sweep from 20 Hz to 20 kHz at 44.1 kHz.
    std::vector<float> out(length);
    const double f0 = 20.0 / 44100.0;
    const double rate = std::log(1000.0) / length;
    for (int i = 0; i < length; ++i) {
        const double phase = 6.283185307179586 * f0 * (std::exp(rate * i) - 1.0) / rate;
        out[i] = static_cast<float>(std::sin(phase) * level * HostFullScale);
    }
    return out;
}

std::vector<float> WhiteNoise(int length, double level, std::uint32_t seed)
{
    Noise noise(seed);
    std::vector<float> out(length);
    for (float& s : out) s = static_cast<float>(noise.Next() * level * HostFullScale);
    return out;
}

std::vector<float> Concatenate(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Hex(float f)
{
    char text[32];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
    return text;
}

template <typename T>
bool SameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Two machines driven alike: one through the kernel set under test, one through the
// scalar set.
class MachinePair {
public:
    MachinePair(Layout l, KernelChoice set) : layout(l), kernels(set) {}

    void Start(const Settings& s)
    {
        for (TestMachine* m : {&tested, &scalar})
            m->Start(s.attack, s.sustain, s.gain, s.bypass, s.attackShape, s.sustainShape);
    }

    void Deliver(std::initializer_list<std::pair<int, int>> bytes)
    {
        tested.Deliver(bytes);
        scalar.Deliver(bytes);
    }

    int Channels() const { return layout == Layout::Mono ? 1 : 2; }

    // One host call on both; `input` holds count frames (ignored by the tail).
    bool Call(const float* input, int count, int mode)
    {
        const std::size_t floats = static_cast<std::size_t>(count) * Channels();
        testedBuffer.assign(input, input + floats);
        scalarBuffer = testedBuffer;
        const bool a = Process(tested, kernels, testedBuffer, count, mode);
        const bool b = Process(scalar, KernelChoice::Scalar, scalarBuffer, count, mode);
        ++calls;
        EXPECT_EQ(a, b) << "result of call " << calls;
        for (std::size_t i = 0; i < floats; ++i) {
            if (!SameBits(testedBuffer[i], scalarBuffer[i])) {
                ADD_FAILURE() << "call " << calls << " (count " << count << ", mode " << mode << "), float " << i
                              << ": " << Hex(testedBuffer[i]) << " instead of " << Hex(scalarBuffer[i]);
                ++mismatches;
                break;
            }
        }
        EXPECT_EQ(tested->shaper.tailCounter, scalar->shaper.tailCounter);
        EXPECT_EQ(tested->shaper.analyzer.analyzerCountdown, scalar->shaper.analyzer.analyzerCountdown);
        EXPECT_EQ(tested->shaper.analyzer.ringWrite.load(), scalar->shaper.analyzer.ringWrite.load());
        if (calls % 97 == 0) ExpectSameState();
        return a;
    }

    // One call on m through the given kernel set.
    bool Process(TestMachine& m, KernelChoice set, std::vector<float>& buffer, int count, int mode)
    {
        EXPECT_TRUE(SelectKernelSet(set));
        if (key != nullptr)
            return layout == Layout::Mono ? m->shaper.ProcessMono(buffer.data(), count, mode, key)
                                          : m->shaper.ProcessStereo(buffer.data(), count, mode, key);
        return layout == Layout::Mono ? m->ProcessMono(buffer.data(), count, mode)
                                      : m->ProcessStereo(buffer.data(), count, mode);
    }

    // Feeds a whole signal in calls of `block` frames (0 in the list: an empty call), the
    // detector hearing keySignal's frames alongside when it is given.
    void Feed(const std::vector<float>& signal, std::vector<int> blocks, int mode = 3,
              const std::vector<float>* keySignal = nullptr)
    {
        const int frames = static_cast<int>(signal.size()) / Channels();
        for (int done = 0, k = 0; done < frames && mismatches == 0; ++k) {
            const int n = std::min(blocks[k % blocks.size()], frames - done);
            key = keySignal != nullptr ? keySignal->data() + static_cast<std::size_t>(done) * Channels() : nullptr;
            Call(signal.data() + static_cast<std::size_t>(done) * Channels(), n, mode);
            done += n;
        }
    }

    // Tail calls until the tail reports silence; returns the frames it emitted.
    int Tail(int block)
    {
        std::vector<float> garbage(static_cast<std::size_t>(block) * Channels(), 12345.0f);
        int emitted = 0;
        for (int guard = 0; guard < 200000 && mismatches == 0; ++guard) {
            if (!Call(garbage.data(), block, 2)) return emitted;
            emitted += block;
        }
        ADD_FAILURE() << "the tail never ended";
        return emitted;
    }

    // Every member of the shapers, the blocks' output buffers too: they are part of what
    // the machine leaves behind.
    void ExpectSameState()
    {
        EXPECT_EQ(ShaperDifference(tested->shaper, scalar->shaper), "") << "after call " << calls;
    }

    Layout layout;
    KernelChoice kernels;
    TestMachine tested;
    TestMachine scalar;
    std::vector<float> testedBuffer;
    std::vector<float> scalarBuffer;
    const float* key = nullptr;
    int calls = 0;
    int mismatches = 0;
};

// A signal for the layout: the two channels differ, so the link has work to do.
std::vector<float> ForLayout(Layout layout, const std::vector<float>& left, const std::vector<float>& right)
{
    return layout == Layout::Mono ? left : Interleave(left, right);
}

constexpr int Second = 44100;

struct Case {
    Layout layout;
    int block;
    KernelChoice kernels;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << (c.layout == Layout::Mono ? "mono" : "stereo") << ", host buffers of " << c.block << ", "
        << KernelChoiceName(c.kernels) << " kernels";
}

std::string CaseName(const testing::TestParamInfo<Case>& info)
{
    return std::string(info.param.layout == Layout::Mono ? "mono" : "stereo") + "_block" +
           std::to_string(info.param.block) + "_" + KernelChoiceName(info.param.kernels);
}

class KernelSets : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!guard.Selected()) GTEST_SKIP() << "this CPU lacks " << KernelChoiceName(GetParam().kernels);
    }

    // Puts back the set the process started with (QUENVAR_KERNELS's, or the best), for
    // what follows.
    const ScopedKernelSet guard{GetParam().kernels};
};

// Drums, noise and a sweep with a tail after them, then a restart; per setting.
TEST_P(KernelSets, MatchesScalarOnMusic)
{
    const Layout layout = GetParam().layout;
    const int block = GetParam().block;
    const auto drums =
        ForLayout(layout, DrumHits(Second, 11025, 2000.0, 0.5, 1), DrumHits(Second, 7000, 1500.0, 0.4, 2));
    const auto noise = ForLayout(layout, WhiteNoise(Second / 2, 0.3, 3), WhiteNoise(Second / 2, 0.25, 4));
    const auto sweep = ForLayout(layout, Sweep(Second, 0.5), Sweep(Second, 0.3));
    for (const Settings& s : AllSettings) {
        SCOPED_TRACE(s.name);
        MachinePair pair(layout, GetParam().kernels);
        pair.Start(s);
        pair.Feed(Concatenate({drums, noise, sweep}), {block});
        EXPECT_GT(pair.Tail(block), 0);
        pair.Feed(drums, {block});
        pair.ExpectSameState();
    }
}

// What the processor asks of the shaper beyond the machine: a detector that hears another
// signal than it shapes, no look-ahead, and the history recorded in mono.
TEST_P(KernelSets, MatchesScalarWithKeyNoLookaheadAndMonoHistory)
{
    const Layout layout = GetParam().layout;
    const int block = GetParam().block;
    const auto drums =
        ForLayout(layout, DrumHits(Second, 11025, 2000.0, 0.5, 1), DrumHits(Second, 7000, 1500.0, 0.4, 2));
    const auto keySignal = ForLayout(layout, DrumHits(Second, 5000, 3000.0, 0.8, 7), WhiteNoise(Second, 0.2, 8));
    const struct {
        const char* name;
        bool key, noLookahead, monoHistory;
    } variants[] = {
        {"key", true, false, false},
        {"key_without_lookahead", true, true, false},
        {"without_lookahead", false, true, false},
        {"mono_history", false, false, true},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        MachinePair pair(layout, GetParam().kernels);
        pair.Start(Generic);
        for (TestMachine* m : {&pair.tested, &pair.scalar}) {
            if (v.noLookahead) (*m)->shaper.delayMono.delay = (*m)->shaper.delayStereo.delay = NoDelay;
            (*m)->shaper.monoHistory = v.monoHistory;
        }
        pair.Feed(drums, {block}, 3, v.key ? &keySignal : nullptr);
        EXPECT_GT(pair.Tail(block), 0);
        pair.ExpectSameState();
        if (v.monoHistory) {
            EXPECT_GT(pair.tested->shaper.analyzer.ringWrite.load(), 0);
        }
    }
}

// A loud passage, then silence long enough for the states to reach the subnormals, then
// input again: in full processing, not as a tail.
TEST_P(KernelSets, MatchesScalarThroughLongSilence)
{
    const Layout layout = GetParam().layout;
    const int block = GetParam().block;
    const int silence = (block == 1 ? 4 : 30) * Second;
    const auto loud = ForLayout(layout, DrumHits(Second, 4000, 3000.0, 1.0, 5), DrumHits(Second, 5000, 3000.0, 1.0, 6));
    const std::vector<float> quiet(static_cast<std::size_t>(silence) * (layout == Layout::Mono ? 1 : 2), 0.0f);
    MachinePair pair(layout, GetParam().kernels);
    pair.Start(Generic);
    pair.Feed(loud, {block});
    pair.Feed(quiet, {block});
    pair.ExpectSameState();
    // The silence did what it is here for: the detector's state went subnormal, the
    // high-pass filter's down to a double subnormal that its decay keeps (the vector sets
    // reuse the product there).
    bool floatSubnormal = false;
    for (const HilbertTransformer& h : pair.tested->shaper.hilbert)
        for (const AllpassSection& s : h.pathA)
            floatSubnormal = floatSubnormal || std::fpclassify(s.y1) == FP_SUBNORMAL;
    EXPECT_TRUE(floatSubnormal);
    bool doubleSubnormal = false;
    for (const HighPassFilter& h : pair.tested->shaper.highPass)
        doubleSubnormal = doubleSubnormal || std::fpclassify(h.prevOut) == FP_SUBNORMAL;
    EXPECT_TRUE(doubleSubnormal);
    pair.Feed(loud, {block});
    pair.ExpectSameState();
}

// Parameter changes, mode changes and odd call lengths in between; mono and stereo calls
// on one machine share the detector.
TEST_P(KernelSets, MatchesScalarAcrossModesAndChanges)
{
    const Layout layout = GetParam().layout;
    const int block = GetParam().block;
    const auto drums =
        ForLayout(layout, DrumHits(Second / 2, 5000, 1500.0, 0.6, 7), DrumHits(Second / 2, 3000, 800.0, 0.2, 8));
    MachinePair pair(layout, GetParam().kernels);
    pair.Start(Generic);
    pair.Feed(drums, {block, 0, block / 2 + 1, 3});
    pair.Deliver({{AttackParam, 64}});
    pair.Feed(drums, {block});
    pair.Deliver({{SustainParam, 64}, {AttackParam, 20}, {MasterGainParam, 90}});
    pair.Feed(drums, {block});
    pair.Deliver({{BypassParam, 2}, {SustainParam, 110}, {AttackShapeParam, 0}});
    pair.Feed(drums, {block});
    pair.Tail(block);
    pair.Tail(block); // ended: false at once
    pair.Feed(drums, {block});
    pair.Call(drums.data(), 5, 0);
    pair.Feed(drums, {block});
    pair.Call(drums.data(), 5, 1);
    pair.Deliver({{BypassParam, 1}});
    pair.Feed(drums, {block});
    pair.Deliver({{BypassParam, 0}});
    pair.Feed(drums, {block});
    pair.Call(drums.data(), 0, 3);
    pair.Tail(block);

    // The other layout on the same pair of machines, with buffers of its own length.
    pair.layout = layout == Layout::Mono ? Layout::Stereo : Layout::Mono;
    const auto other =
        ForLayout(pair.layout, DrumHits(Second / 4, 2000, 500.0, 0.5, 9), DrumHits(Second / 4, 2500, 500.0, 0.5, 10));
    pair.Feed(other, {block});
    pair.Tail(block);
    pair.ExpectSameState();
}

// Values the detector must survive: NaN and infinity in the input, and samples so loud that
// the ratios overflow and the powers leave the normal range, also with bytes beyond their
// maxima.
TEST_P(KernelSets, MatchesScalarOnExtremeInput)
{
    const Layout layout = GetParam().layout;
    const int block = GetParam().block;
    std::vector<float> left = DrumHits(Second / 2, 4000, 1000.0, 0.5, 11);
    std::vector<float> right = DrumHits(Second / 2, 3000, 1000.0, 0.5, 12);
    left[1000] = std::numeric_limits<float>::quiet_NaN();
    right[5000] = std::numeric_limits<float>::infinity();
    left[9000] = -std::numeric_limits<float>::infinity();
    std::vector<float> huge = DrumHits(Second / 4, 3000, 200.0, 1.0, 13);
    for (float& s : huge) s *= 3e34f;
    std::vector<float> big = DrumHits(Second / 4, 3000, 200.0, 1.0, 14);
    for (float& s : big) s *= 1e4f;
    const std::vector<float> silence(Second / 2, 0.0f);
    for (const Settings& s : {Generic, AllSettings[4], AllSettings[5], BeyondMaxima[0], BeyondMaxima[1]}) {
        SCOPED_TRACE(s.name);
        MachinePair pair(layout, GetParam().kernels);
        pair.Start(s);
        pair.Feed(ForLayout(layout, left, right), {block});
        pair.Call(left.data(), 1, 1); // a reset clears the NaN from the transformers
        pair.Feed(ForLayout(layout, Concatenate({big, silence}), Concatenate({silence, big})), {block});
        pair.Feed(ForLayout(layout, Concatenate({huge, silence}), Concatenate({silence, huge})), {block});
        pair.Tail(block);
        pair.ExpectSameState();
    }
}

// The set in use before any test switches (each puts back the one it found): the one
// QUENVAR_KERNELS names, if this build has it and the CPU runs it, else the best; and the
// table the shapers call is that set's. The runs with the variable set (kernel_choice_* in
// tests/CMakeLists.txt) check that a forced set really is the one in use.
TEST(KernelChoiceAtStart, IsTheOneQuenvarKernelsNamesOrElseTheBest)
{
    const KernelChoice active = ActiveKernelChoice();
    const KernelSet* const activeSet = &ActiveKernelSet();
    const char* const named = std::getenv("QUENVAR_KERNELS");
    KernelChoice expected = KernelChoice::Best;
    for (KernelChoice k : CompiledKernelChoices()) {
        if (named != nullptr && std::string(named) == KernelChoiceName(k) && SelectKernelSet(k)) expected = k;
    }
    if (expected == KernelChoice::Best)
        expected = SelectKernelSet(KernelChoice::Avx2) ? KernelChoice::Avx2 : KernelChoice::Sse2;
    ASSERT_TRUE(SelectKernelSet(active));
    // For the runs with the variable set, which look for this line.
    std::printf("QUENVAR_KERNELS=%s: %s kernels\n", named != nullptr ? named : "(not set)", KernelChoiceName(active));
    EXPECT_EQ(KernelChoiceName(active), std::string(KernelChoiceName(expected)));
    // The table the shapers call is that set's.
    if (expected == KernelChoice::Scalar) {
        EXPECT_EQ(activeSet, &ScalarKernelSet);
    } else if (expected == KernelChoice::Sse2) {
        EXPECT_EQ(activeSet, &Sse2KernelSet);
    } else {
        EXPECT_NE(activeSet, &ScalarKernelSet);
        EXPECT_NE(activeSet, &Sse2KernelSet);
    }
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const KernelSetEntry& set : KernelSetTable()) {
        if (set.choice == KernelChoice::Scalar) continue;
        for (Layout layout : {Layout::Mono, Layout::Stereo})
            for (int block : {1, 31, 32, 100, 256, 2048}) cases.push_back({layout, block, set.choice});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, KernelSets, testing::ValuesIn(AllCases()), CaseName);

} // namespace
