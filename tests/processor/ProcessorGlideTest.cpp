// The glides of the attack, the sustain and the shapes: a change reaches the gain over
// Processor::GlideSeconds, with no step of the gain and nothing heard above the tone, from
// wherever the glide is; once it has ended, an amount's glide leaves the machine's bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dsp/kernels/KernelSet.h"
#include "processor/Processor.h"
#include "signals/DrumLoop.h"
#include "tests/support/ScopedKernelSet.h"

namespace {

constexpr int Rate = 44100;
constexpr double Pi = 3.141592653589793;
constexpr double Nan = std::numeric_limits<double>::quiet_NaN();

// 220 Hz at -6 dBFS under a slow tremolo (1 Hz, the amplitude from 0.25 to 0.75), both
// channels alike. A steady tone's ratios settle at 1, and then no control moves the gain at
// all; the tremolo keeps the detector from rest while moving the gain by itself by less than
// 0.01 dB a frame: as it swells the attack ratio lies above 1, as it fades the sustain ratio.
std::vector<float> Tone(int channels, int frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / Rate;
        const auto x = static_cast<float>(0.5 * (1.0 + 0.5 * std::sin(2.0 * Pi * t)) * std::sin(2.0 * Pi * 220.0 * t));
        for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(i) * channels + c] = x;
    }
    return out;
}

// A control set to a value at the first block starting at or after `frame`.
struct Move {
    int frame;
    ControlId id;
    double value;
};

// The input through a processor that starts at `settings`, in blocks of `block` frames,
// interleaved, with the moves made between blocks.
std::vector<float> Render(const std::vector<float>& in, int channels, ProcessorSettings settings,
                          const std::vector<Move>& moves, int block)
{
    Processor p(channels);
    p.SetSettings(settings);
    EXPECT_TRUE(p.Prepare(Rate));
    std::vector<float> out(in.size());
    const int frames = static_cast<int>(in.size()) / channels;
    std::size_t next = 0;
    for (int at = 0; at < frames; at += block) {
        bool moved = false;
        for (; next < moves.size() && moves[next].frame <= at; ++next) {
            settings.Set(moves[next].id, moves[next].value);
            moved = true;
        }
        if (moved) p.SetSettings(settings);
        const int n = std::min(block, frames - at);
        p.ProcessInterleaved(&in[static_cast<std::size_t>(at) * channels],
                             &out[static_cast<std::size_t>(at) * channels], n);
    }
    return out;
}

int Lookahead()
{
    return Processor(1).Lookahead();
}

// The largest change of the gain (the output over the input the look-ahead earlier) from one
// frame to the next over output frames [from, to), in dB, on every channel. Frames whose
// input lies near a zero crossing are left out: there the quotient says little.
double LargestStepDb(const std::vector<float>& in, const std::vector<float>& out, int channels, int from, int to)
{
    const int delay = Lookahead();
    double largest = 0.0;
    for (int c = 0; c < channels; ++c) {
        double previous = Nan;
        for (int i = from; i < to; ++i) {
            const double x = in[static_cast<std::size_t>(i - delay) * channels + c];
            if (std::fabs(x) < 0.05) {
                previous = Nan;
                continue;
            }
            const double gain = 20.0 * std::log10(std::fabs(out[static_cast<std::size_t>(i) * channels + c] / x));
            if (!std::isnan(previous)) largest = std::max(largest, std::fabs(gain - previous));
            previous = gain;
        }
    }
    return largest;
}

// The loudest component above 5 kHz, in dBFS (a full-scale sine reads 0), in the first
// channel's output over 4096 frames centred on `centre`, through a Hann window. The input
// has nothing there: what shows is what a change of the gain made.
double LoudestAbove5kHz(const std::vector<float>& out, int channels, int centre)
{
    constexpr int N = 4096;
    std::vector<double> x(N), cosine(N), sine(N);
    double windowSum = 0.0;
    for (int i = 0; i < N; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * Pi * i / N);
        windowSum += w;
        x[i] = w * out[static_cast<std::size_t>(centre - N / 2 + i) * channels];
        cosine[i] = std::cos(2.0 * Pi * i / N);
        sine[i] = std::sin(2.0 * Pi * i / N);
    }
    double loudest = 0.0;
    for (int k = static_cast<int>(std::ceil(5000.0 * N / Rate)); k <= N / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < N; ++i) {
            const int j = static_cast<int>((static_cast<long>(k) * i) % N);
            re += x[i] * cosine[j];
            im -= x[i] * sine[j];
        }
        loudest = std::max(loudest, 2.0 * std::hypot(re, im) / windowSum);
    }
    return 20.0 * std::log10(loudest + 1e-300);
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b, std::size_t from)
{
    return a.size() == b.size() &&
           std::memcmp(a.data() + from, b.data() + from, (a.size() - from) * sizeof(float)) == 0;
}

ProcessorSettings With(ControlId id, double value, ControlId other, double otherValue, bool glide)
{
    ProcessorSettings s;
    s.glide = glide;
    s.Set(other, otherValue);
    s.Set(id, value);
    return s;
}

// A jump of one control on the tone, and another move halfway through its glide when `then`
// is not NaN; `other` at `otherValue` throughout (what makes a shape heard).
struct Jump {
    const char* name;
    int channels;
    StereoMode mode;
    ControlId id;
    double from, to, then;
    double seconds; // when, where the tremolo swells (attack) or fades (sustain)
    ControlId other;
    double otherValue;
};

const Jump Jumps[] = {
    {"attack_cut", 1, StereoMode::Linked, ControlId::Attack, 0, -64, Nan, 1.0, ControlId::Sustain, 0},
    {"attack_boost", 1, StereoMode::Linked, ControlId::Attack, 0, 64, Nan, 1.0, ControlId::Sustain, 0},
    {"sustain_cut", 1, StereoMode::Linked, ControlId::Sustain, 0, -64, Nan, 1.5, ControlId::Attack, 0},
    {"sustain_boost", 1, StereoMode::Linked, ControlId::Sustain, 0, 64, Nan, 1.5, ControlId::Attack, 0},
    {"attack_cut_stereo", 2, StereoMode::Linked, ControlId::Attack, 0, -64, Nan, 1.0, ControlId::Sustain, 0},
    {"sustain_cut_unlinked", 2, StereoMode::Unlinked, ControlId::Sustain, 0, -64, Nan, 1.5, ControlId::Attack, 0},
    {"attack_turned_back", 1, StereoMode::Linked, ControlId::Attack, 0, -64, 64, 1.0, ControlId::Sustain, 0},
    {"attack_shape", 1, StereoMode::Linked, ControlId::AttackShape, 0, 128, Nan, 1.0, ControlId::Attack, -64},
    {"sustain_shape", 1, StereoMode::Linked, ControlId::SustainShape, 0, 128, Nan, 1.5, ControlId::Sustain, -64},
    {"sustain_shape_stereo", 2, StereoMode::Linked, ControlId::SustainShape, 0, 128, Nan, 1.5, ControlId::Sustain, -64},
};

TEST(ProcessorGlide, AJumpReachesTheGainWithoutAStepOrAClick)
{
    const int block = 256;
    const int glide = static_cast<int>(std::lround(Rate * Processor::GlideSeconds));
    for (const Jump& r : Jumps) {
        const std::vector<float> in = Tone(r.channels, 2 * Rate);
        const int at = static_cast<int>(r.seconds * Rate) / block * block;
        std::vector<Move> moves = {{at, r.id, r.to}};
        const bool turned = !std::isnan(r.then);
        if (turned) moves.push_back({at + glide / 2 / block * block, r.id, r.then});
        const int last = moves.back().frame;
        const auto render = [&](bool on) {
            ProcessorSettings s = With(r.id, r.from, r.other, r.otherValue, on);
            s.stereoMode = r.mode;
            return Render(in, r.channels, s, moves, block);
        };
        const std::vector<float> gliding = render(true), atOnce = render(false);
        const int delay = Lookahead();
        // from before the change until well after the glide, all that the move's output holds
        const int from = at + delay - 2048, to = last + delay + glide + 4096;
        EXPECT_LE(LargestStepDb(in, gliding, r.channels, from, to), 0.05) << r.name;
        const double click = LoudestAbove5kHz(gliding, r.channels, at + delay + glide / 2);
        EXPECT_LE(click, -90.0) << r.name;
        if (r.id == ControlId::Attack || r.id == ControlId::Sustain) {
            // at once the same move steps and clicks, so the fixture shows what the glide removes
            EXPECT_GT(LargestStepDb(in, atOnce, r.channels, from, to), 0.3) << r.name;
            EXPECT_GT(LoudestAbove5kHz(atOnce, r.channels, at + delay), click + 25.0) << r.name;
            // and once the glide has ended the amounts are the machine's, and so are the bits
            const auto after = static_cast<std::size_t>(last + glide) * r.channels;
            EXPECT_FALSE(SameBits(gliding, atOnce, static_cast<std::size_t>(at) * r.channels)) << r.name;
            EXPECT_TRUE(SameBits(gliding, atOnce, after)) << r.name;
        } else {
            // a new cutoff leaves the smoother's state as it was, so even at once the gain
            // turns without a step; the glide spreads the turn over its pieces
            EXPECT_FALSE(SameBits(gliding, atOnce, static_cast<std::size_t>(at) * r.channels)) << r.name;
        }
    }
}

// The attack automated from -64 to 64 over three seconds, a new value at every host block:
// at once it steps at each block; gliding, the gain moves by less than 0.01 dB a frame.
TEST(ProcessorGlide, AutomationBetweenWholeUnitsMovesTheGainSmoothly)
{
    const struct {
        int channels, block;
    } rows[] = {{1, 256}, {1, 1024}, {2, 256}, {2, 1024}};
    const int start = Rate / 5, length = 3 * Rate;
    for (const auto& r : rows) {
        const std::vector<float> in = Tone(r.channels, start + length + Rate / 5);
        std::vector<Move> moves;
        for (int at = start; at <= start + length; at += r.block)
            moves.push_back({at, ControlId::Attack, -64.0 + 128.0 * (at - start) / length});
        ProcessorSettings s;
        s.attack = -64;
        const std::vector<float> gliding = Render(in, r.channels, s, moves, r.block);
        s.glide = false;
        const std::vector<float> atOnce = Render(in, r.channels, s, moves, r.block);
        const int frames = static_cast<int>(in.size()) / r.channels;
        EXPECT_LE(LargestStepDb(in, gliding, r.channels, start, frames), 0.01) << r.channels << " " << r.block;
        EXPECT_GT(LargestStepDb(in, atOnce, r.channels, start, frames), 0.015) << r.channels << " " << r.block;
    }
}

// A value between whole units is applied as it is: its gain lies between those of the units
// on either side, frame by frame, and is neither of them.
TEST(ProcessorGlide, ValuesBetweenWholeUnitsAreAppliedAsTheyAre)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    const std::vector<float> in(loop.frames.begin(), loop.frames.begin() + 2 * Rate);
    const struct {
        ControlId id;
        double below, value, above;
    } rows[] = {
        {ControlId::Attack, 12, 12.25, 13},
        {ControlId::Attack, -31, -30.5, -30},
        {ControlId::Sustain, 40, 40.75, 41},
        {ControlId::Sustain, -8, -7.5, -7},
    };
    for (const auto& r : rows) {
        const auto render = [&](double v) {
            ProcessorSettings s;
            s.Set(r.id, v);
            return Render(in, 2, s, {}, 256);
        };
        const std::vector<float> low = render(r.below), mid = render(r.value), high = render(r.above);
        EXPECT_FALSE(SameBits(mid, low, 0)) << r.value;
        EXPECT_FALSE(SameBits(mid, high, 0)) << r.value;
        for (std::size_t i = 0; i < mid.size(); ++i) {
            ASSERT_GE(mid[i], std::min(low[i], high[i])) << r.value << " at " << i;
            ASSERT_LE(mid[i], std::max(low[i], high[i])) << r.value << " at " << i;
        }
    }
}

// Before the first call since Prepare or Reset nothing has been heard, so nothing glides:
// settings given then, and a glide under way at a Reset, land at once.
TEST(ProcessorGlide, NothingGlidesBeforeTheFirstCall)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    const std::vector<float> in(loop.frames.begin(), loop.frames.begin() + 2 * Rate);
    ProcessorSettings s;
    s.attack = 50;
    s.sustain = -40.5;
    s.attackShape = 100;
    s.sustainShape = 10;
    const std::vector<float> expected = Render(in, 2, s, {}, 512);
    std::vector<float> out(in.size());
    const auto run = [&](Processor& p) {
        for (int at = 0; at < Rate; at += 512)
            p.ProcessInterleaved(&in[2 * static_cast<std::size_t>(at)], &out[2 * static_cast<std::size_t>(at)],
                                 std::min(512, Rate - at));
    };
    Processor afterPrepare(2);
    afterPrepare.SetSettings(s);
    run(afterPrepare);
    EXPECT_TRUE(SameBits(out, expected, 0));
    Processor reset(2);
    run(reset);
    reset.SetSettings(s);
    float scratch[2 * 64];
    reset.ProcessInterleaved(in.data(), scratch, 64); // the glide starts
    reset.Reset();
    run(reset);
    EXPECT_TRUE(SameBits(out, expected, 0));
}

// Every kernel set glides to the scalar set's bits, mono and stereo, the amounts and the
// cutoffs at once and a glide turned back, in blocks that end inside pieces.
TEST(ProcessorGlide, EveryKernelSetGlidesAlike)
{
    const std::vector<Move> moves = {
        {4000, ControlId::Attack, -40.5}, {4100, ControlId::SustainShape, 120}, {4200, ControlId::Attack, 63.25},
        {4300, ControlId::Sustain, -64},  {9000, ControlId::AttackShape, 3},    {9000, ControlId::Sustain, 30.5},
    };
    for (const int channels : {1, 2}) {
        const std::vector<float> in = Tone(channels, Rate / 2);
        std::vector<float> scalar;
        {
            ScopedKernelSet set(KernelChoice::Scalar);
            scalar = Render(in, channels, ProcessorSettings{}, moves, 100);
        }
        for (const KernelSetEntry& e : KernelSetTable()) {
            ScopedKernelSet set(e.choice);
            if (!set.Selected()) continue;
            EXPECT_TRUE(SameBits(Render(in, channels, ProcessorSettings{}, moves, 100), scalar, 0))
                << e.name << ", " << channels << " channels";
        }
    }
}

} // namespace
