// --version, --no-clobber, --dry-run and the latency that --raw tells.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// Checks the options that make the command line easier to live with: version, keeping existing
// outputs, dry runs and encoder quality. Each test works in scratch folders and compares what the
// program says with what is on disk afterwards. This text stands in for an existing output; it is
// no sound file, so any render written over it shows at once when the file is read back as text.
// The latency is read from the printed lines as a number, so that a dry run and a raw render can
// be held against each other.
const std::string Precious = "an earlier render the user wants to keep";

// 6000 frames of 16-bit stereo; the tests below expect that length back from a normal render.
Sound Input(int rate = 44100)
{
    return Bursts(rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6000, 1500, 200, 0.3);
}

// The number after the text in the line, or -1.
long NumberAfter(const std::string& text, const std::string& key)
{
    // stol skips leading blanks and stops at the first character after the digits, so a unit may
    // follow the number.
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

TEST(Conveniences, VersionNamesTheProjectsAndLibsndfilesVersions)
{
    const RunResult r = RunQuenvar({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind from position 0 can match only at the very start, so this asks whether the output
    // begins with the text. Just the major version is fixed, and later minor ones pass.
    EXPECT_EQ(r.out.rfind("quenvar 2.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("libsndfile-1."), std::string::npos) << r.out;
    EXPECT_NE(RunQuenvar({"--help"}).out.find("--version"), std::string::npos);
}

TEST(Conveniences, NoClobberKeepsOutputsThatExistAndRendersTheOthers)
{
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), Input());
    WriteSound(dir.Path("b.wav"), Input());
    WriteText(dir.Path("kept.wav"), Precious);
    for (const char* flag : {"-n", "--no-clobber"}) {
        const RunResult r = RunQuenvar({"render", dir.Path("a.wav"), dir.Path("kept.wav"), flag});
        // Skipping an output is no error, even when it leaves nothing to render.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("kept '" + dir.Path("kept.wav") + "', which exists (--no-clobber)"), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadText(dir.Path("kept.wav")), Precious) << flag;
    }
    // a batch renders only what is missing
    mkdir(dir.Path("out").c_str(), 0755);
    // Only one of the two outputs exists beforehand, so the batch has one to keep and one to make.
    WriteText(dir.Path("out/a.wav"), Precious);
    const RunResult r = RunQuenvar({"render", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "-n"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(dir.Path("out/a.wav")), Precious);
    EXPECT_EQ(ReadSound(dir.Path("out/b.wav")).Frames(), 6000);
    // A kept file leaves the total as well: two inputs were given, yet the count is 1 of 1.
    EXPECT_NE(r.out.find("rendered 1 of 1 file"), std::string::npos) << r.out;
    // and without -n an output is replaced
    ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("kept.wav")}).exitCode, 0);
    EXPECT_EQ(ReadSound(dir.Path("kept.wav")).Frames(), 6000);
}

TEST(Conveniences, DryRunTellsTheSettingsTheLatencyAndTheOutputsAndWritesNothing)
{
    // The latency is pinned as a number at 44100 Hz only. At 96000 Hz the test asks that the
    // milliseconds and the raw render agree with whatever is printed.
    for (const int rate : {44100, 96000}) {
        ScratchFolder dir;
        WriteSound(dir.Path("in.wav"), Input(rate));
        // Taken after the input is written, so any difference later comes from the dry run.
        const std::vector<std::string> before = dir.Entries();
        const RunResult r =
            RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.flac"), "--attack", "12", "--dry-run"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(dir.Entries(), before) << "nothing is written";
        EXPECT_NE(r.out.find("Attack 12"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("would write '" + dir.Path("out.flac") + "' from '" + dir.Path("in.wav") +
                             "': " + std::to_string(rate) + " Hz, stereo, 16-bit"),
                  std::string::npos)
            << r.out;
        const long latency = NumberAfter(r.out, "latency ");
        if (rate == 44100) {
            EXPECT_EQ(latency, 145) << "the documented lookahead";
        }
        char ms[32];
        // Worked out from the printed sample count and the file's own rate: 145 samples at 44100
        // Hz give 3.29 ms.
        std::snprintf(ms, sizeof ms, "(%.2f ms)", 1000.0 * static_cast<double>(latency) / rate);
        EXPECT_NE(r.out.find(ms), std::string::npos) << r.out;

        // --raw tells the same latency, and its output is the input delayed by it
        const RunResult raw =
            RunQuenvar({"render", dir.Path("in.wav"), dir.Path("raw.wav"), "--raw", "--bypass", "off"});
        ASSERT_EQ(raw.exitCode, 0) << raw.err;
        EXPECT_EQ(NumberAfter(raw.out, "delayed by a latency of "), latency) << raw.out;
        const Sound out = ReadSound(dir.Path("raw.wav"));
        // A raw render is not trimmed back to the input's length: it is longer by more than the
        // latency. This also keeps the frames read below inside the file.
        EXPECT_GT(out.Frames(), 6000 + latency);
        // The delay must be exact digital silence, so the comparison has no tolerance.
        for (long f = 0; f < latency; ++f) EXPECT_EQ(out.At(f, 0), 0.0) << "the lookahead's delay at frame " << f;
    }
    // a batch lists each output
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), Input());
    WriteSound(dir.Path("b.wav"), Input());
    const RunResult r =
        RunQuenvar({"render", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "--dry-run"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("would write '" + dir.Path("out/a.wav") + "'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("would write '" + dir.Path("out/b.wav") + "'"), std::string::npos) << r.out;
    // The same holds for a batch: the folder lists just the two inputs afterwards.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// --quality: FLAC keeps every sample whatever its effort, and the files shrink from 10 to 0;
// WAV has no such setting, and libsndfile's MP3 encoder takes none.
TEST(Conveniences, QualitySetsFlacsEffortAndTheLossyEncodersQuality)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Bursts(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 88200, 4000, 2000, 0.5));
    // Gives a file's size in bytes; st starts zeroed, so a name that stat cannot find counts as 0.
    const auto size = [&](const std::string& name) {
        struct stat st {};
        stat(dir.Path(name).c_str(), &st);
        return static_cast<long long>(st.st_size);
    };
    for (const char* type : {"flac", "ogg", "opus"}) {
        const std::string ext = type;
        const bool opus = ext == "opus";
        // Opus takes 48 kHz only
        const std::string in = opus ? dir.Path("in48.wav") : dir.Path("in.wav");
        // The same bursts at 48 kHz; 96000 frames here and 88200 at 44.1 kHz are both two seconds.
        if (opus) WriteSound(in, Bursts(48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 96000, 4000, 2000, 0.5));
        for (const char* q : {"0", "10"})
            ASSERT_EQ(
                RunQuenvar({"render", "-q", in, dir.Path(std::string("q") + q + "." + ext), "--quality", q}).exitCode,
                0)
                << type << " " << q;
        EXPECT_LT(size("q0." + ext), size("q10." + ext)) << type << ": quality 0 makes the smaller file";
        // Quality must not change the length, which is all that can be compared for the lossy
        // types.
        EXPECT_EQ(ReadSound(dir.Path("q0." + ext)).Frames(), ReadSound(dir.Path("q10." + ext)).Frames()) << type;
    }
    // Needs the files the loop above left in the folder.
    EXPECT_EQ(ReadSound(dir.Path("q0.flac")).samples, ReadSound(dir.Path("q10.flac")).samples) << "FLAC stays lossless";
    // The value 3 is in range and is refused for the output type, first for the .wav name and then
    // for MP3. The values 11, -1 and high are no valid quality for any type.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--quality", "3"},
          {"--quality", "11"},
          {"--quality", "3", "--type", "mp3"},
          {"--quality", "-1"},
          {"--quality", "high"}}) {
        std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("out.wav")};
        args.insert(args.end(), wrong.begin(), wrong.end());
        const RunResult r = RunQuenvar(args);
        // back() is the last argument of the case, so the third one is labelled mp3 in a failure.
        EXPECT_EQ(r.exitCode, 2) << wrong.back();
        EXPECT_NE(r.err.find("--quality"), std::string::npos) << r.err;
    }
}

} // namespace
