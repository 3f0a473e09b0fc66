// --dither: TPDF noise of ±1 step before integer outputs are rounded, the same on every run;
// float and lossy outputs are left as they are, with a note.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

constexpr int Rate = 48000;
constexpr double Pi = 3.14159265358979323846;

// A second of a quiet 997 Hz sine, a few steps of the format's resolution high.
Sound QuietSine(int format, double level)
{
    Sound s;
    s.sampleRate = Rate;
    s.format = format;
    s.samples.resize(Rate);
    for (std::size_t i = 0; i < s.samples.size(); ++i)
        s.samples[i] = level * std::sin(2 * Pi * 997 * static_cast<double>(i) / Rate);
    Quantise(s);
    return s;
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(Dither, MovesIntegerSamplesByAtMostOneStepWithAMeanErrorNearZero)
{
    const struct {
        const char* name;
        int format;
        // the fixture's BitsOf knows no 8-bit samples
        int bits;
    } cases[] = {
        {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
        {"16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
        {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
        {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const double step = std::ldexp(1.0, 1 - c.bits);
        const std::string in = dir.Path("in.wav");
        WriteSound(in, QuietSine(c.format, 5 * step));
        // -9 dB puts the shaped samples between the steps, so the rounding has work to do
        const auto render = [&](const std::string& name, std::vector<std::string> extra) {
            std::vector<std::string> args{"render", "-q", in, dir.Path(name), "--master-gain", "-9"};
            args.insert(args.end(), extra.begin(), extra.end());
            const RunResult r = RunQuenvar(args);
            EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
            EXPECT_EQ(r.err.find("--dither does nothing"), std::string::npos) << c.name << ": " << r.err;
            return ReadSound(dir.Path(name));
        };
        const Sound plain = render("plain.wav", {});
        const Sound dithered = render("dithered.wav", {"--dither"});
        const std::string first = ReadText(dir.Path("dithered.wav"));
        // the noise's seed is the output's name: the same name, the same file
        const Sound again = render("dithered.wav", {"--dither"});
        // the shaped samples before any rounding, as a float file holds them
        const Sound exact = render("exact.wav", {"--float"});
        ASSERT_EQ(dithered.format, c.format) << c.name;
        ASSERT_EQ(dithered.samples.size(), plain.samples.size()) << c.name;
        ASSERT_EQ(exact.samples.size(), plain.samples.size()) << c.name;

        EXPECT_EQ(ReadText(dir.Path("dithered.wav")) == first, true) << c.name << ": repeatable";
        EXPECT_EQ(dithered.samples, again.samples) << c.name;
        std::size_t moved = 0;
        double sumError = 0;
        for (std::size_t i = 0; i < plain.samples.size(); ++i) {
            const double fromPlain = (dithered.samples[i] - plain.samples[i]) / step;
            // The noise is under a step either way and each rounding moves a sample by at
            // most half a step, so the two renders lie under 2 steps apart, on the same
            // grid: at most 1 step. From the exact sample: the noise's 1 and the half step.
            ASSERT_LE(std::fabs(fromPlain), 1.0) << c.name << ": sample " << i;
            const double fromExact = (dithered.samples[i] - exact.samples[i]) / step;
            ASSERT_LE(std::fabs(fromExact), 1.5 + 1e-6) << c.name << ": sample " << i;
            if (fromPlain != 0) ++moved;
            sumError += fromExact;
        }
        // TPDF dither moves about a third of the samples off the nearest step
        EXPECT_GT(moved, plain.samples.size() / 10) << c.name << ": " << moved << " samples moved";
        // The error's spread is half a step (the noise's variance of 1/6 and the rounding's
        // 1/12), so its mean over 48000 samples strays by about 0.002 steps: 0.02 is far.
        EXPECT_LT(std::fabs(sumError / static_cast<double>(plain.samples.size())), 0.02) << c.name;
    }
}

// Each file's noise comes from a seed made of its output's name: two files of a batch get
// noise of their own (every file had the same noise once, a correlation of 0.669), and a
// command writes the same files every time, alone or in a batch.
TEST(Dither, EachFileOfABatchGetsNoiseOfItsOwnAndTheSameEveryRun)
{
    ScratchFolder dir;
    const double step = 1.0 / 32768;
    for (const char* name : {"a.wav", "b.wav"})
        WriteSound(dir.Path(name), QuietSine(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 5 * step));
    const std::vector<std::string> batch{
        "render",        "-q", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "-j", "2",
        "--master-gain", "-9", "--dither"};
    ASSERT_EQ(RunQuenvar(batch).exitCode, 0);
    const std::string a = ReadText(dir.Path("out/a.wav")), b = ReadText(dir.Path("out/b.wav"));
    // the shaped samples before any rounding: each file's error from them is its noise
    ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("plain.wav"), "--master-gain", "-9", "--float"})
                  .exitCode,
              0);
    const Sound plain = ReadSound(dir.Path("plain.wav"));
    const Sound da = ReadSound(dir.Path("out/a.wav")), db = ReadSound(dir.Path("out/b.wav"));
    ASSERT_EQ(da.samples.size(), plain.samples.size());
    ASSERT_EQ(db.samples.size(), plain.samples.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < plain.samples.size(); ++i) {
        const double na = da.samples[i] - plain.samples[i], nb = db.samples[i] - plain.samples[i];
        ab += na * nb;
        aa += na * na;
        bb += nb * nb;
    }
    ASSERT_GT(aa, 0);
    EXPECT_LT(std::fabs(ab / std::sqrt(aa * bb)), 0.1) << "the two files' noise is not alike";
    // again: the same files
    ASSERT_EQ(RunQuenvar(batch).exitCode, 0);
    EXPECT_EQ(ReadText(dir.Path("out/a.wav")), a);
    EXPECT_EQ(ReadText(dir.Path("out/b.wav")), b);
    // alone, under the same name: the same file as in the batch
    ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("out/a.wav"), "--master-gain", "-9", "--dither"})
                  .exitCode,
              0);
    EXPECT_EQ(ReadText(dir.Path("out/a.wav")), a);
}

TEST(Dither, LeavesFloatOutputsAsTheyAreWithOneNote)
{
    const struct {
        const char* name;
        int format;
        std::vector<std::string> extra;
        const char* type;
    } cases[] = {
        {"32-bit float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, "32-bit float"},
        {"64-bit float", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, {}, "64-bit float"},
        {"16-bit with --float", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--float"}, "32-bit float"},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        WriteSound(dir.Path("in.wav"), QuietSine(c.format, 0.001));
        std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("plain.wav"), "--master-gain", "-9"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult plain = RunQuenvar(args);
        ASSERT_EQ(plain.exitCode, 0) << c.name << ": " << plain.err;
        EXPECT_EQ(plain.err.find("--dither"), std::string::npos) << c.name << ": " << plain.err;
        args[2] = dir.Path("dithered.wav");
        args.push_back("--dither");
        const RunResult dithered = RunQuenvar(args);
        ASSERT_EQ(dithered.exitCode, 0) << c.name << ": " << dithered.err;
        EXPECT_EQ(Count(dithered.err, "--dither does nothing for '" + args[2] + "': its " + c.type +
                                          " samples are not rounded to integer steps"),
                  1)
            << c.name << ": " << dithered.err;
        // the samples, not the bytes: a float WAV's PEAK chunk carries the time it was written
        const Sound dSound = ReadSound(dir.Path("dithered.wav"));
        const Sound pSound = ReadSound(dir.Path("plain.wav"));
        EXPECT_EQ(dSound.format, pSound.format) << c.name;
        EXPECT_EQ(dSound.samples, pSound.samples) << c.name;
    }
}

TEST(Dither, IsInTheHelp)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"render", "--help"}}) {
        const RunResult r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("--dither"), std::string::npos) << args.back() << ": " << r.out;
    }
}

} // namespace
