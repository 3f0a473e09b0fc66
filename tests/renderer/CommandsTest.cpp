// params, --help and the demo.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/AnalyzerPicture.h"

namespace {

// Runs the informational commands and the demo, and checks their exit codes and the text they
// print. The parameter and help tests search the output for fixed pieces, so the layout may change
// as long as those pieces stay. The demo test goes further: it reads back the sounds and pictures
// written to a scratch folder and measures whether each hit became sharper. That measure compares
// the same frame range in both files, so it depends on the output being aligned with the input.
TEST(Params, ListsEveryParameterWithTheTextsTheHostShows)
{
    const RunResult r = RunQuenvar({"params"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* name : {"MasterGain", "Bypass", "Attack", "Sustain", "Atck.Shape", "Sus.Shape", "EnvFollower",
                             "A HP", "TC1a", "TC1r", "Ra", "Rr", "Delay"})
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    // texts the machine's descriptions are documented to give
    for (const char* text :
         {"\"-24.00 dB\"", "\"24.00 dB\"", "\"0.00 dB\"", "\"Left/Right\"", "\"-64\"", "\"33 (Medium)\"",
          "\"95 (Medium)\"", "\"96 (Hard)\"", "\"392.42 Hz\"", "\"145\"", "\"Hilbert\""})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    // six published rows, seven fixed ones
    std::istringstream lines(r.out);
    int published = 0, fixed = 0;
    for (std::string line; std::getline(lines, line);) {
        // The blanks on both sides make this match a column of its own and not letters inside a
        // longer word. The two counts add up to the 13 names searched for above.
        if (line.find(" yes ") != std::string::npos) ++published;
        if (line.find(" no ") != std::string::npos) ++fixed;
    }
    EXPECT_EQ(published, 6);
    EXPECT_EQ(fixed, 7);
}

TEST(Help, PrintsTheUsageAndSucceeds)
{
    const RunResult r = RunQuenvar({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option : {"--master-gain", "--attack", "--sustain", "--attack-shape", "--sustain-shape",
                               "--bypass", "--raw", "--float", "--plot", "--analyzer", "--quiet", "exit codes",
                               "--out-dir", "--format", "--recursive", "--jobs", "--type", "--report", "analyze"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

// Each command has a help of its own, on standard output, which is no error.
TEST(Help, EachCommandHasItsOwnOptions)
{
    // Each case pairs a command line with pieces its help must contain. The third one puts --help
    // after a complete option, so help must win wherever it stands.
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> says;
    } cases[] = {
        {{"render", "--help"},
         {"--master-gain DB", "--attack N", "--sustain N", "--attack-shape N", "--sustain-shape N", "--bypass", "--raw",
          "--float", "--plot FILE.png", "--analyzer FILE.png", "-q,--quiet", "-- ends the options"}},
        {{"render", "-h"}, {"--master-gain DB", "--bypass"}},
        {{"render", "--attack", "3", "--help"}, {"--master-gain DB"}},
        {{"params", "--help"}, {"quenvar params"}},
        {{"analyze", "--help"}, {"--attack N", "--report", "writes no audio"}},
        {{"demo", "--help"}, {"FOLDER"}},
        {{"help"}, {"usage: quenvar render", "exit codes"}},
        {{"-h"}, {"usage: quenvar render", "exit codes"}},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQuenvar(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.args[0];
        for (const char* piece : c.says) EXPECT_NE(r.out.find(piece), std::string::npos) << c.args[0] << ": " << piece;
    }
    // render's help is no params' help
    EXPECT_EQ(RunQuenvar({"params", "--help"}).out.find("--attack"), std::string::npos);
}

// Peak over RMS in dB for the frames from `from` up to but not including `to`, with all channels
// pooled. A plain gain scales both parts alike and cancels out, so this measures shape and not
// loudness. Four mono samples 1, 0, 0, 0 have an RMS of 0.5 and give 6.02 dB. A silent range
// divides 0 by 0 and gives NaN.
double CrestDb(const Sound& s, std::int64_t from, std::int64_t to)
{
    double peak = 0, energy = 0;
    for (std::int64_t f = from; f < to; ++f)
        for (int c = 0; c < s.channels; ++c) {
            peak = std::max(peak, std::fabs(s.At(f, c)));
            energy += s.At(f, c) * s.At(f, c);
        }
    return 20.0 * std::log10(peak / std::sqrt(energy / static_cast<double>((to - from) * s.channels)));
}

TEST(Demo, WritesTheLoopItsRenderAndThePicturesAndSharpensEveryHit)
{
    ScratchFolder dir;
    const RunResult r = RunQuenvar({"demo", dir.Folder()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The whole list is compared, so a leftover or extra file fails too.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"analyzer.png", "demo-in.wav", "demo-out.wav", "demo.png"}));
    const Sound in = ReadSound(dir.Path("demo-in.wav"));
    const Sound out = ReadSound(dir.Path("demo-out.wav"));
    EXPECT_EQ(in.channels, 2);
    EXPECT_EQ(out.Frames(), in.Frames()) << "aligned with the loop";
    EXPECT_EQ(ReadPng(dir.Path("analyzer.png")).width, AnalyzerPictureWidth);
    EXPECT_EQ(ReadPng(dir.Path("analyzer.png")).height, AnalyzerPictureHeight);
    EXPECT_GT(ReadPng(dir.Path("demo.png")).width, 0);

    // a row per hit: sixteen eighth notes at 120 BPM, each one sharper after the attack
    // boost and the sustain cut, the hits together by some dB
    const std::int64_t step = in.sampleRate / 4;
    // An eighth note at 120 BPM lasts a quarter of a second, so the loop is four seconds long. The
    // check must come before the hits are measured, as it keeps the last range, which ends at 16 *
    // step, inside the samples.
    ASSERT_EQ(in.Frames(), 16 * step);
    double rise = 0;
    for (int h = 0; h < 16; ++h) {
        const double change = CrestDb(out, h * step, (h + 1) * step) - CrestDb(in, h * step, (h + 1) * step);
        EXPECT_GT(change, 0.0) << "hit " << h + 1;
        // Adds a sixteenth of each change, so the sum ends as the mean over the hits.
        rise += change / 16;
        std::ostringstream row;
        // Hit numbers are right-aligned to three columns. The line break ties the number to the
        // start of a row, and the blank after it keeps 1 from matching 10 to 16.
        row << "\n" << (h < 9 ? "  " : " ") << h + 1 << " ";
        EXPECT_NE(r.out.find(row.str()), std::string::npos) << "summary row " << h + 1;
    }
    EXPECT_GT(rise, 2.0);
    EXPECT_NE(r.out.find("crest"), std::string::npos);
}

} // namespace
