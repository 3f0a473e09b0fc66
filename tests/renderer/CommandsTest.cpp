// params, --help and the demo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/AnalyzerPicture.h"

namespace {

// Reads the listing in three ways: table rows by pieces, so column widths may change; sample texts
// and option readings as whole lines, so there each space counts; and finally a count of rows,
// which catches a control that was added or dropped without this test being told.
TEST(Params, ListsTheControlsFromTheTableWithTheTextsTheHostShows)
{
    const RunResult r = RunQuenvar({"params"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Returns the first line that begins with `start`, or an empty string. The first match
    // matters: "Attack " also begins the "Attack Shape" row and the sample lines further down, so
    // the lookup relies on the Attack row of the table being printed before them.
    const auto lineOf = [&](const std::string& start) {
        for (const std::string& line : lines)
            if (line.rfind(start, 0) == 0) return line;
        return std::string();
    };
    // one row a control: name, option, range with unit, default and its text, step
    const struct {
        const char* name;
        std::vector<const char*> says;
    } rows[] = {
        {"Master Gain ", {"--master-gain DB", "-24 to 24 dB", "0: \"0.00 dB\"", "0.375 dB"}},
        {"Bypass ", {"--bypass MODE", "off, on or left-right", "off: \"Off\"", " -"}},
        {"Attack ", {"--attack N", "-64 to 64", "0: \"0\"", " 1"}},
        {"Sustain ", {"--sustain N", "-64 to 64", "0: \"0\"", " 1"}},
        {"Attack Shape ", {"--attack-shape N", "0 to 128", "64: \"64 (Medium)\"", " 1"}},
        {"Sustain Shape ", {"--sustain-shape N", "0 to 128", "64: \"64 (Medium)\"", " 1"}},
        {"Mix ", {"--mix PERCENT", "0 to 100 %", "100: \"100 %\""}},
        {"Delta ", {"--delta ", "a flag", "off: \"Off\""}},
        {"Focus High-Pass ", {"--focus-hp HZ", "20 to 20000 Hz", "20: \"20 Hz (off)\""}},
        {"Focus Low-Pass ", {"--focus-lp HZ", "20 to 20000 Hz", "20000: \"20 kHz (off)\""}},
        {"Listen ", {"--listen ", "a flag", "off: \"Off\""}},
        {"Stereo Mode ", {"--stereo MODE", "linked, unlinked or mid-side", "linked: \"Linked\""}},
        {"Look-ahead ", {"--lookahead on|off", "off or on", "on: \"On\""}},
    };
    for (const auto& row : rows) {
        const std::string line = lineOf(row.name);
        // Without this stop a missing row would come back as an empty line and report each of its
        // pieces as missing too.
        ASSERT_NE(line, "") << row.name;
        for (const char* piece : row.says) EXPECT_NE(line.find(piece), std::string::npos) << line << ": " << piece;
    }
    // the sample texts: the ends, the quarters, the default, and the shapes' class edges
    const struct {
        // The name is padded to 16 characters and the texts follow after two spaces. The focus
        // values are a quarter and three quarters of the range: 20 + 19980 / 4 = 5015 and 20 + 3 *
        // 19980 / 4 = 15005. The shapes show both sides of each class edge: 32 is Soft and 33
        // Medium, 95 is Medium and 96 Hard.
        const char* name;
        const char* texts;
    } samples[] = {
        {"Master Gain     ", "  -24: \"-24.00 dB\"  -12: \"-12.00 dB\"  -0.375: \"-0.38 dB\"  0: \"0.00 dB\"  0.375: "
                             "\"0.38 dB\"  12: \"12.00 dB\"  24: \"24.00 dB\""},
        {"Bypass          ", "  off: \"Off\"  on: \"On\"  left-right: \"Left/Right\""},
        {"Attack          ", "  -64: \"-64\"  -32: \"-32\"  0: \"0\"  32: \"32\"  64: \"64\""},
        {"Sustain         ", "  -64: \"-64\"  -32: \"-32\"  0: \"0\"  32: \"32\"  64: \"64\""},
        {"Attack Shape    ", "  0: \"0 (Soft)\"  32: \"32 (Soft)\"  33: \"33 (Medium)\"  64: \"64 (Medium)\"  95: \"95 "
                             "(Medium)\"  96: \"96 (Hard)\"  128: \"128 (Hard)\""},
        {"Sustain Shape   ", "  0: \"0 (Soft)\"  32: \"32 (Soft)\"  33: \"33 (Medium)\"  64: \"64 (Medium)\"  95: \"95 "
                             "(Medium)\"  96: \"96 (Hard)\"  128: \"128 (Hard)\""},
        {"Focus Low-Pass  ", "  20: \"20.0 Hz\"  5015: \"5.0 kHz\"  15005: \"15.0 kHz\"  20000: \"20 kHz (off)\""},
        {"Stereo Mode     ", "  linked: \"Linked\"  unlinked: \"Unlinked\"  mid-side: \"Mid/Side\""},
    };
    // Compares entire lines, so a sample value too many at the end of a line fails as surely as a
    // wrong text.
    for (const auto& sample : samples)
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(sample.name) + sample.texts), lines.end())
            << sample.name << sample.texts << "\n"
            << r.out;
    // how option values are read: what each option takes, as its errors say
    for (const char* reads :
         {"  --master-gain DB      a level from -24 to 24 dB (in steps of 0.375 dB) (default 0)",
          "  --bypass MODE         off, on or left-right, in any case (default off)",
          "  --attack N            a whole number from -64 (cut) to 64 (boost) (default 0)",
          "  --sustain-shape N     a whole number from 0 (soft) to 128 (hard) (default 64)",
          "  --mix PERCENT         a percentage from 0 to 100 (default 100)",
          "  --stereo MODE         linked, unlinked or mid-side, in any case (default linked)",
          "  --lookahead on|off    on or off, in any case (default on)",
          "Ceiling          --limit DB            -24 to 0 dBTP                 -1: \"-1 dBTP\"         -",
          "Limiter          (on with --limit)     off or on                     off: \"Off\"            -"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), reads), lines.end()) << reads << "\n" << r.out;
    EXPECT_NE(r.out.find("a value between steps goes to the nearest one"), std::string::npos);
    // the host's six controls and the processor's own nine (the limiter by --limit, whose
    // reading is listed once), and nothing of the host's unpublished parameters
    int options = 0, limits = 0;
    for (const std::string& line : lines) {
        // An option together with a quoted text marks a table row. Sample lines have the quoted
        // text but no option, and the lines on how values are read have the option but no quoted
        // text, so neither is counted. The 13 rows above plus Ceiling and Limiter make 15.
        if (line.find(" --") != std::string::npos && line.find(": \"") != std::string::npos) ++options;
        // Ceiling and Limiter both depend on --limit, so listing a reading for each control would
        // print this line twice.
        if (line.find("  --limit DB ") == 0) ++limits;
    }
    EXPECT_EQ(options, 15);
    EXPECT_EQ(limits, 1);
    for (const char* hidden : {"EnvFollower", "A HP", "TC1a", "TC1r", "Delay", "Hilbert"})
        EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
}

// The options are first looked for one by one, wherever they stand. The block after them is
// matched as one text, which also fixes the order of the controls, the wrapping of the long
// --bypass entry and that --ceiling follows directly.
TEST(Help, PrintsTheUsageAndSucceeds)
{
    const RunResult r = RunQuenvar({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* option :
         {"--master-gain",   "--attack",           "--sustain",     "--attack-shape",
          "--sustain-shape", "--bypass",           "--raw",         "--float",
          "--plot",          "--analyzer",         "--quiet",       "exit codes",
          "--out-dir",       "--format",           "--recursive",   "--jobs",
          "--type",          "--report",           "analyze",       "--mix PERCENT",
          "--delta ",        "--focus-hp HZ",      "--focus-lp HZ", "--listen ",
          "--stereo MODE",   "--lookahead on|off", "--key FILE",    "--limit DB"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // the controls' lines come from the table, in its order, each in the option column
    for (const char* line :
         {"\n  --master-gain DB     a level from -24 to 24 dB (in steps of 0.375 dB) (default 0)\n"
          "  --bypass MODE        off, on or left-right, in any case, or the texts the host shows: Off, On,\n"
          "                       Left/Right (default off). On passes the input unshaped; Left/Right leaves\n"
          "                       the left channel unshaped\n"
          "  --attack N           a whole number from -64 (cut) to 64 (boost) (default 0)\n"
          "  --sustain N          a whole number from -64 (cut) to 64 (boost) (default 0)\n"
          "  --attack-shape N     a whole number from 0 (soft) to 128 (hard) (default 64)\n"
          "  --sustain-shape N    a whole number from 0 (soft) to 128 (hard) (default 64)\n"
          "  --ceiling DB "})
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
}

// Each command has a help of its own, on standard output, which is no error.
TEST(Help, EachCommandHasItsOwnOptions)
{
    // Help has to win over the rest of the command line: `render --attack 3 --help` names no files
    // and still succeeds. The bare `help` and `-h` lead to the general usage, while a command's
    // own help lists that command's options.
    const struct {
        std::vector<std::string> args;
        std::vector<const char*> says;
    } cases[] = {
        {{"render", "--help"},
         {"--master-gain DB", "--attack N", "--sustain N", "--attack-shape N", "--sustain-shape N", "--bypass", "--raw",
          "--float", "--plot FILE.png", "--analyzer FILE.png", "-q,--quiet", "-- ends the options", "--mix PERCENT",
          "--delta ", "--stereo MODE", "--lookahead on|off", "--key FILE"}},
        {{"render", "-h"}, {"--master-gain DB", "--bypass"}},
        {{"render", "--attack", "3", "--help"}, {"--master-gain DB"}},
        {{"params", "--help"}, {"quenvar params"}},
        {{"analyze", "--help"}, {"--attack N", "--report", "writes no audio", "--focus-hp HZ", "--key FILE"}},
        {{"demo", "--help"}, {"FOLDER"}},
        {{"help"}, {"usage: quenvar render", "exit codes"}},
        {{"-h"}, {"usage: quenvar render", "exit codes"}},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQuenvar(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        // Help that was asked for goes to standard output alone, so it can be piped; text on
        // standard error would make it look like a complaint about usage.
        EXPECT_EQ(r.err, "") << c.args[0];
        for (const char* piece : c.says) EXPECT_NE(r.out.find(piece), std::string::npos) << c.args[0] << ": " << piece;
    }
    // render's help is no params' help
    EXPECT_EQ(RunQuenvar({"params", "--help"}).out.find("--attack"), std::string::npos);
}

// Peak over RMS in dB, taken across all channels together. One sample of 1.0 among 99 zeros has a
// peak of 1 and an RMS of 0.1, so 20 dB. A plain change of level cancels out, so a rise means a
// sharper shape and not a louder one. A silent or empty stretch gives 0 / 0, hence NaN, which
// fails the comparisons below.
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
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"analyzer.png", "demo-in.wav", "demo-out.wav", "demo.png"}));
    const Sound in = ReadSound(dir.Path("demo-in.wav"));
    const Sound out = ReadSound(dir.Path("demo-out.wav"));
    EXPECT_EQ(in.channels, 2);
    // Equal lengths allow the same frame window to be used for a hit in both files; a render
    // delayed against its input would put part of one hit into the next one's window.
    EXPECT_EQ(out.Frames(), in.Frames()) << "aligned with the loop";
    EXPECT_EQ(ReadPng(dir.Path("analyzer.png")).width, AnalyzerPictureWidth);
    EXPECT_EQ(ReadPng(dir.Path("analyzer.png")).height, AnalyzerPictureHeight);
    EXPECT_GT(ReadPng(dir.Path("demo.png")).width, 0);

    // a row per hit: sixteen eighth notes at 120 BPM, each one sharper after the attack
    // boost and the sustain cut, the hits together by some dB
    const std::int64_t step = in.sampleRate / 4;
    // Asserted before the loop, since CrestDb reads up to frame 16 * step and a shorter file would
    // send it past the end of the samples.
    ASSERT_EQ(in.Frames(), 16 * step);
    double rise = 0;
    for (int h = 0; h < 16; ++h) {
        const double change = CrestDb(out, h * step, (h + 1) * step) - CrestDb(in, h * step, (h + 1) * step);
        EXPECT_GT(change, 0.0) << "hit " << h + 1;
        // Adds a sixteenth of each change, so `rise` ends as the mean over the hits. The mean has
        // to exceed 2 dB, while a single hit need only gain something, which leaves room for hits
        // that respond less.
        rise += change / 16;
        std::ostringstream row;
        // The number is right-aligned in three columns, "  9" and then " 10", so the padding
        // shrinks from the tenth hit on. The newline before it and the space after it keep "1"
        // from matching inside "10" or in the middle of a row.
        row << "\n" << (h < 9 ? "  " : " ") << h + 1 << " ";
        EXPECT_NE(r.out.find(row.str()), std::string::npos) << "summary row " << h + 1;
    }
    EXPECT_GT(rise, 2.0);
    EXPECT_NE(r.out.find("crest"), std::string::npos);
}

} // namespace
