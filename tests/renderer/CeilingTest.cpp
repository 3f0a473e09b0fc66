// --ceiling: a first pass measures the peak, and the master gain is lowered, if need be,
// to the highest step that keeps the written peak at or under the ceiling.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// Renders generated bursts with a peak ceiling and checks the gain that the program reports
// against the audio it writes. The reported gain is parsed out of the error text, and the written
// peak is measured from the output file in dB relative to 1.0. A second render with that gain set
// by hand must then give the same samples, which ties the note to the sound. The other test covers
// both limits, a gain that needs no lowering and a ceiling that cannot be reached, and then
// malformed values.
double PeakDb(const Sound& s)
{
    double peak = 0;
    for (double x : s.samples) peak = std::max(peak, std::fabs(x));
    return 20.0 * std::log10(peak);
}

// The master gain the note names, in dB, or NaN.
double ChosenGain(const std::string& err)
{
    // stod stops at the first character that is no part of the number, so the note may go on after
    // the gain.
    const std::string key = ": master gain ";
    const std::size_t at = err.find(key);
    return at == std::string::npos ? std::nan("") : std::stod(err.substr(at + key.size()));
}

TEST(Ceiling, PicksTheHighestStepThatKeepsThePeakUnderIt)
{
    // The settings are a flat list of option and value pairs. The loop that builds the plain
    // render steps through them by two, so an option without a value would break it.
    const struct {
        const char* name;
        std::vector<std::string> settings;
        double ceilingDb;
        int format;
    } cases[] = {
        {"boosted attacks to -1 dBFS",
         {"--attack", "40", "--master-gain", "6"},
         -1.0,
         SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"a neutral render to -6 dBFS", {}, -6.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"cut sustain to -0.5 dBFS in float",
         {"--sustain", "-30", "--master-gain", "12"},
         -0.5,
         SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"to -20 dBFS", {"--attack", "20"}, -20.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const bool flac = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        const std::string in = dir.Path(flac ? "in.flac" : "in.wav"), out = dir.Path(flac ? "out.flac" : "out.wav");
        WriteSound(in, Bursts(44100, 2, c.format, 20000, 2000, 300, 0.6));
        std::vector<std::string> args{"render", in, out, "--ceiling", std::to_string(c.ceilingDb)};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        const RunResult r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const double chosen = ChosenGain(r.err);
        // The test has to stop here without a number, as the chosen gain is passed on to the
        // second render below.
        ASSERT_FALSE(std::isnan(chosen)) << c.name << ": the note names the step: " << r.err;
        // 0.375 is 3/8, which a double holds exactly, so the remainder of a whole step is exactly
        // 0 and needs no tolerance.
        EXPECT_EQ(std::fmod(chosen, 0.375), 0.0) << c.name << ": a whole step";
        const double peak = PeakDb(ReadSound(out));
        EXPECT_LE(peak, c.ceilingDb + 0.001) << c.name;
        // With the check above this leaves a window one step wide: for a ceiling of -6 the peak
        // must lie above -6.376 and at most at -5.999. Each case must therefore be loud enough for
        // the ceiling to matter.
        EXPECT_GT(peak + 0.375, c.ceilingDb - 0.001) << c.name << ": one step more would pass the ceiling";
        EXPECT_NE(r.err.find("keeps the peak at"), std::string::npos) << r.err;

        // the second pass is exact: it is the render at that master gain
        std::vector<std::string> plain{"render", "-q", in, dir.Path(flac ? "plain.flac" : "plain.wav")};
        // The gain asked is left out, because the chosen one takes its place.
        for (std::size_t i = 0; i < c.settings.size(); i += 2)
            if (c.settings[i] != "--master-gain") plain.insert(plain.end(), {c.settings[i], c.settings[i + 1]});
        // to_string writes six decimals and a multiple of 0.375 needs three at most, so the gain
        // survives as text unchanged.
        plain.insert(plain.end(), {"--master-gain", std::to_string(chosen)});
        ASSERT_EQ(RunQuenvar(plain).exitCode, 0) << c.name;
        EXPECT_EQ(ReadSound(out).samples, ReadSound(plain[3]).samples) << c.name;
    }
}

TEST(Ceiling, OnlyEverLowersTheGainAsked)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Bursts(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 20000, 2000, 300, 0.6));
    // already under: the gain asked stays, and the note says so
    RunResult r =
        RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "-12", "--ceiling", "-1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("under the ceiling of -1.00 dBFS at the master gain asked (-12.000 dB)"), std::string::npos)
        << r.err;
    ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path("in.wav"), dir.Path("plain.wav"), "--master-gain", "-12"}).exitCode,
              0);
    EXPECT_EQ(ReadSound(dir.Path("out.wav")).samples, ReadSound(dir.Path("plain.wav")).samples);
    // out of reach: the lowest step, and a note that says what to do
    r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("low.wav"), "--ceiling", "-90"});
    // A ceiling that cannot be met is still a success: the file is written and only the note
    // tells.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("even --master-gain -24 leaves the peak at"), std::string::npos) << r.err;
    ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path("in.wav"), dir.Path("lowest.wav"), "--master-gain", "-24"}).exitCode,
              0);
    EXPECT_EQ(ReadSound(dir.Path("low.wav")).samples, ReadSound(dir.Path("lowest.wav")).samples);
    // values it refuses
    for (const char* wrong : {"3", "-97", "0x1", "loud", "-1e1"}) {
        // 3 and -97 lie just outside the range. 0x1 and -1e1 are numbers to strtod, and -1e1 would
        // even be in range as -10, so only plain decimals may pass.
        const RunResult bad = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("bad.wav"), "--ceiling", wrong});
        EXPECT_EQ(bad.exitCode, 2) << wrong;
        EXPECT_NE(bad.err.find("--ceiling takes a peak level from -96 to 0 dBFS"), std::string::npos) << bad.err;
    }
}

} // namespace
