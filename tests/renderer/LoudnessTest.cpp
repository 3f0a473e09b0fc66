// Loudness and true peak: analyze's figures against the closed form of BS.1770 and, where
// ffmpeg is installed, its ebur128 filter; --ceiling --true-peak, --loudness and
// --common-gain through the renderer, measured on the files they write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

constexpr int Rate = 44100;

// A sine of the given frequency and peak (dBFS) in every channel, with a phase that
// puts its samples off its crests.
Sound Sine(double hz, double peakDb, int channels, double seconds, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_24)
{
    Sound s;
    s.channels = channels;
    s.format = format;
    const auto frames = static_cast<std::size_t>(seconds * Rate);
    const double a = std::pow(10.0, peakDb / 20.0);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s.samples.push_back(a * std::sin(2 * M_PI * hz * static_cast<double>(i) / Rate + M_PI / 4));
    Quantise(s);
    return s;
}

struct Whole {
    double lufsBefore = NAN, lufsAfter = NAN, truePeakBefore = NAN, truePeakAfter = NAN;
};

// The whole file's line of analyze: "loudness A -> B LUFS, range ... LU, true peak C -> D dBTP".
Whole Analyze(const std::string& path)
{
    const RunResult r = RunQuenvar({"analyze", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Whole w;
    const std::size_t at = r.out.find("\nloudness ");
    if (at == std::string::npos) {
        ADD_FAILURE() << r.out;
        return w;
    }
    if (std::sscanf(r.out.c_str() + at, "\nloudness %lf -> %lf LUFS", &w.lufsBefore, &w.lufsAfter) != 2)
        ADD_FAILURE() << r.out;
    const std::size_t peak = r.out.find("true peak ", at);
    if (peak == std::string::npos ||
        std::sscanf(r.out.c_str() + peak, "true peak %lf -> %lf dBTP", &w.truePeakBefore, &w.truePeakAfter) != 2)
        ADD_FAILURE() << r.out;
    return w;
}

double PeakDb(const Sound& s)
{
    double peak = 0;
    for (double x : s.samples) peak = std::max(peak, std::fabs(x));
    return 20.0 * std::log10(peak);
}

TEST(Loudness, MatchesTheClosedFormOfASine)
{
    // BS.1770: a full-scale 997 Hz sine in one channel reads -3.01 LUFS; each channel more
    // of the same adds 3.01 LU, and the level counts dB for dB
    const struct {
        int channels;
        double peakDb, lufs;
    } cases[] = {{1, -20.0, -23.01}, {2, -20.0, -20.0}, {1, -6.0, -9.01}};
    for (const auto& c : cases) {
        ScratchFolder dir;
        WriteSound(dir.Path("sine.wav"), Sine(997, c.peakDb, c.channels, 5.0));
        const Whole w = Analyze(dir.Path("sine.wav"));
        EXPECT_NEAR(w.lufsBefore, c.lufs, 0.1) << c.channels << " channels at " << c.peakDb;
        EXPECT_NEAR(w.lufsAfter, c.lufs, 0.1) << "a neutral render";
        EXPECT_NEAR(w.truePeakBefore, c.peakDb, 0.05);
    }
}

// The figures of ffmpeg's ebur128 filter for a file, from the summary it prints.
bool FfmpegFigures(const std::string& path, const std::string& log, double& lufs, double& truePeak)
{
    if (std::system(("ffmpeg -nostats -hide_banner -i '" + path + "' -af ebur128=peak=true -f null - 2>'" + log + "'")
                        .c_str()) != 0)
        return false;
    const std::string text = ReadText(log);
    const std::size_t summary = text.rfind("Integrated loudness:");
    return summary != std::string::npos &&
           std::sscanf(text.c_str() + text.find("I:", summary), "I: %lf LUFS", &lufs) == 1 &&
           std::sscanf(text.c_str() + text.find("Peak:", summary), "Peak: %lf dBFS", &truePeak) == 1;
}

TEST(Loudness, AgreesWithFfmpegsEbur128)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed: the comparison with its ebur128 filter is skipped";
    ScratchFolder dir;
    // decaying noise bursts for the loudness, and partials from 100 Hz to 5 kHz that swell
    // and fade for the true peak (full-band noise is where two interpolators differ most)
    WriteSound(dir.Path("hits.wav"), Bursts(Rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6 * Rate, Rate / 3, 3000, 0.4));
    Sound tones = Sine(997, -12.0, 2, 6.0);
    for (std::size_t i = 0; i < tones.samples.size(); ++i) {
        const std::size_t frame = i / 2;
        const double t = static_cast<double>(frame) / Rate;
        tones.samples[i] = (tones.samples[i] + 0.2 * std::sin(2 * M_PI * 100 * t) +
                            0.15 * std::sin(2 * M_PI * 5000 * t + static_cast<double>(i % 2))) *
                           (0.6 + 0.4 * std::sin(2 * M_PI * 0.7 * t));
    }
    Quantise(tones);
    WriteSound(dir.Path("tones.wav"), tones);
    double lufs = NAN, peak = NAN;
    ASSERT_TRUE(FfmpegFigures(dir.Path("hits.wav"), dir.Path("hits.txt"), lufs, peak))
        << ReadText(dir.Path("hits.txt"));
    EXPECT_NEAR(Analyze(dir.Path("hits.wav")).lufsBefore, lufs, 0.1);
    ASSERT_TRUE(FfmpegFigures(dir.Path("tones.wav"), dir.Path("tones.txt"), lufs, peak))
        << ReadText(dir.Path("tones.txt"));
    const Whole w = Analyze(dir.Path("tones.wav"));
    EXPECT_NEAR(w.lufsBefore, lufs, 0.1);
    EXPECT_NEAR(w.truePeakBefore, peak, 0.1);
}

TEST(Loudness, TheCeilingHoldsTheTruePeakOfTheFileAsItDecodes)
{
    // a quarter-rate sine sampled off its crests: its true peak is 3 dB above its samples'
    const Sound hat = Sine(Rate / 4.0, -3.0, 2, 1.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const struct {
        const char* name;
        bool truePeak;
    } cases[] = {{"out.wav", false}, {"out.wav", true}, {"out.ogg", false}, {"out.mp3", false}, {"out.ogg", true}};
    for (const auto& c : cases) {
        ScratchFolder dir;
        WriteSound(dir.Path("in.wav"), hat);
        std::vector<std::string> args{
            "render", dir.Path("in.wav"), dir.Path(c.name), "--ceiling", "-1", "--master-gain", "6"};
        if (c.truePeak) args.emplace_back("--true-peak");
        const RunResult r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const Sound decoded = ReadSound(dir.Path(c.name));
        EXPECT_LE(PeakDb(decoded), -1.0 + 1e-3) << c.name << ": the decoded samples stay under the ceiling";
        const Whole w = Analyze(dir.Path(c.name));
        if (c.truePeak) {
            EXPECT_LE(w.truePeakBefore, -1.0 + 1e-3) << c.name << ": " << r.err;
            EXPECT_GT(w.truePeakBefore, -1.0 - 0.375 - 0.3) << c.name << ": one step more would pass it";
            EXPECT_NE(r.err.find("dBTP"), std::string::npos) << r.err;
        } else if (c.name == std::string("out.wav")) {
            EXPECT_GT(w.truePeakBefore, 0.0) << "the samples' peak leaves the true peak above the ceiling";
        }
    }
}

TEST(Loudness, TheMasterGainMeetsALoudnessPerFileOrOneForABatch)
{
    ScratchFolder dir;
    WriteSound(dir.Path("loud.wav"), Sine(997, -10.0, 1, 4.0));
    WriteSound(dir.Path("soft.wav"), Sine(997, -22.0, 1, 4.0));
    // one file, with and without a ceiling that holds it back
    ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path("soft.wav"), dir.Path("one.wav"), "--loudness", "-16"}).exitCode, 0);
    EXPECT_NEAR(Analyze(dir.Path("one.wav")).lufsBefore, -16.0, 0.375 / 2 + 0.02) << "the nearest step";
    const RunResult held =
        RunQuenvar({"render", dir.Path("soft.wav"), dir.Path("held.wav"), "--loudness", "-16", "--ceiling", "-12"});
    ASSERT_EQ(held.exitCode, 0) << held.err;
    EXPECT_LE(PeakDb(ReadSound(dir.Path("held.wav"))), -12.0 + 1e-3) << held.err;
    EXPECT_NE(held.err.find("under the ceiling"), std::string::npos) << held.err;

    // a batch: each file to the loudness, or with --common-gain one gain, the loudest file's
    for (const bool common : {false, true}) {
        const std::string out = dir.Path(common ? "common" : "each");
        std::vector<std::string> args{"render", "-q", dir.Path("loud.wav"), dir.Path("soft.wav"),
                                      "-o",     out,  "--loudness",         "-16"};
        if (common) args.insert(args.end(), {"--common-gain", "--ceiling", "-1", "--true-peak"});
        const RunResult r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const double loud = Analyze(out + "/loud.wav").lufsBefore, soft = Analyze(out + "/soft.wav").lufsBefore;
        EXPECT_NEAR(loud, -16.0, 0.375 / 2 + 0.02) << (common ? "common" : "each");
        if (common) {
            EXPECT_NEAR(loud - soft, 12.0, 0.05) << "the kit keeps its balance";
        } else {
            EXPECT_NEAR(soft, -16.0, 0.375 / 2 + 0.02);
        }
    }
    EXPECT_EQ(
        RunQuenvar({"render", dir.Path("soft.wav"), dir.Path("x.wav"), "--loudness", "-16", "--common-gain"}).exitCode,
        2)
        << "--common-gain needs a batch";
    const RunResult alone = RunQuenvar({"render", dir.Path("soft.wav"), dir.Path("x.wav"), "--true-peak"});
    EXPECT_EQ(alone.exitCode, 2);
    EXPECT_NE(alone.err.find("give --ceiling DB too"), std::string::npos) << alone.err;
    for (const char* wrong : {"3", "-71", "loud"}) {
        const RunResult bad = RunQuenvar({"render", dir.Path("soft.wav"), dir.Path("x.wav"), "--loudness", wrong});
        EXPECT_EQ(bad.exitCode, 2) << wrong;
        EXPECT_NE(bad.err.find("--loudness takes an integrated loudness from -70 to 0 LUFS"), std::string::npos)
            << bad.err;
    }
}

} // namespace
