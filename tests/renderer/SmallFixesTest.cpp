// Small things said right: one clipped sample in the singular, -j without -o refused as
// the usage says, a master gain between its steps named with the step it became, a full
// device named as one, and -q folding a batch's clip warnings into its summary.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// Counts occurrences of what in text. Each search resumes one character after the last hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Silence with one loud sample, which --master-gain 6 takes past full scale.
Sound OneLoudSample()
{
    // A gain of 6 dB is a factor of about 1.995, so the 0.9 peak becomes about 1.8 and clips,
    // while the zeros around it stay at zero. That leaves exactly one sample over full scale.
    Sound s;
    s.samples.assign(4000, 0.0);
    s.samples[1000] = 0.9;
    Quantise(s);
    return s;
}

TEST(SmallFixes, OneClippedSampleIsSaidInTheSingular)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    // The loud sample is the only one that can clip, so the count in the warning is 1 and the
    // message needs its singular form.
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("1 sample went past full scale and was clipped"), std::string::npos) << r.err;
}

TEST(SmallFixes, JobsWithoutAnOutputFolderIsAWrongCommandLine)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "-j", "2"});
    // Exit code 2 marks a command line that was refused; a render that starts and then fails gives
    // 1, as the /dev/full test expects.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("give --out-dir DIR too"), std::string::npos) << r.err;
    // With in.wav as the sole entry, the refusal must have come before any output file was
    // created.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

TEST(SmallFixes, AMasterGainBetweenStepsNamesTheStepItBecame)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 0.1 / 0.375 is about 0.27 of a step, nearer to step 0 than to step 1, hence 0.000 dB in the
    // message.
    EXPECT_NE(r.err.find("--master-gain 0.1 is not one of its steps of 0.375 dB, so it renders at 0.000 dB"),
              std::string::npos)
        << r.err;
    // 0.375 dB is exactly one step, so nothing is rounded and the notice must stay away.
    r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--master-gain", "0.375"});
    EXPECT_EQ(r.err.find("is not one of its steps"), std::string::npos) << r.err;
    // in a batch, once
    WriteSound(dir.Path("b.wav"), OneLoudSample());
    // Two inputs share one gain setting, so the notice belongs to the command and not to each
    // file; a count of 2 would mean it was repeated per file.
    r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "--master-gain", "0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Count(r.err, "is not one of its steps"), 1u) << r.err;
}

TEST(SmallFixes, DevFullGetsNoSpaceAdvice)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), OneLoudSample());
    // On Linux /dev/full can be opened, but writes to it fail with ENOSPC, which gives a full disk
    // without filling one.
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), "/dev/full"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the device '/dev/full' has no space"), std::string::npos) << r.err;
}

// A WAV's text fields are mostly Latin-1; FLAC's and Ogg's are UTF-8.
TEST(SmallFixes, Latin1TextFieldsBecomeUtf8InFlacAndOgg)
{
    ScratchFolder dir;
    const Sound in = OneLoudSample();
    SF_INFO info{};
    info.samplerate = in.sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // The input is written through libsndfile directly because the test needs a title field; the
    // OneLoudSample sound lends only its sample rate.
    SNDFILE* file = sf_open(dir.Path("in.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    // In Latin-1 the bytes E9 and EF are é and ï. The title is set before the audio is written so
    // that it can go into the header ahead of the samples.
    ASSERT_EQ(sf_set_string(file, SF_STR_TITLE, "Caf\xE9 na\xEFve"), 0);
    const std::vector<short> samples(4000, 0);
    sf_writef_short(file, samples.data(), 4000);
    // Closing completes the WAV header, so it has to happen before the renderer opens the file.
    sf_close(file);
    for (const char* name : {"out.flac", "out.ogg"}) {
        const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        // A warning that mentions the title would mean that the field was dropped or altered on
        // the way.
        EXPECT_EQ(r.err.find("title"), std::string::npos) << name << ": the title is kept: " << r.err;
        SF_INFO back{};
        SNDFILE* out = sf_open(dir.Path(name).c_str(), SFM_READ, &back);
        ASSERT_NE(out, nullptr) << name;
        const char* title = sf_get_string(out, SF_STR_TITLE);
        // One Latin-1 byte becomes two in UTF-8: E9 turns into C3 A9 and EF into C3 AF. A missing
        // title is read as empty text, since a std::string must not be built from a null pointer.
        // The text is copied before sf_close releases it.
        EXPECT_EQ(std::string(title != nullptr ? title : ""), "Caf\xC3\xA9 na\xC3\xAFve") << name;
        sf_close(out);
    }
}

} // namespace

namespace {

TEST(SmallFixes, RecursiveFollowsLinkedFoldersAndNamesLoops)
{
    ScratchFolder dir;
    mkdir(dir.Path("elsewhere").c_str(), 0755);
    mkdir(dir.Path("kit").c_str(), 0755);
    WriteSound(dir.Path("elsewhere/snare.wav"), OneLoudSample());
    WriteSound(dir.Path("kit/kick.wav"), OneLoudSample());
    // A relative link target is resolved from the folder that holds the link, so this one leads
    // from kit to its sibling elsewhere.
    ASSERT_EQ(symlink("../elsewhere", dir.Path("kit/snares").c_str()), 0);
    // The link leads to the scratch folder, which contains kit again, so following it would go on
    // through up/kit/up/kit without end.
    ASSERT_EQ(symlink("..", dir.Path("kit/up").c_str()), 0); // a loop
    const RunResult r = RunQuenvar({"render", "-q", "-r", dir.Path("kit"), "-o", dir.Path("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.Path("out/kick.wav")).Frames(), 4000);
    // The output path uses the link's name, snares, and not the name of the folder it points to.
    EXPECT_EQ(ReadSound(dir.Path("out/snares/snare.wav")).Frames(), 4000) << "the linked folder is followed";
    // The loop is reported by its path, yet the run still exits with 0: a skipped link does not
    // fail the batch.
    EXPECT_NE(r.err.find("skipped '" + dir.Path("kit/up") + "'"), std::string::npos) << r.err;
}

} // namespace

namespace {

TEST(SmallFixes, QuietFoldsABatchsClipWarningsIntoOne)
{
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), OneLoudSample());
    WriteSound(dir.Path("b.wav"), OneLoudSample());
    const std::vector<std::string> batch{
        "render", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("out"), "--master-gain", "6"};
    RunResult r = RunQuenvar(batch);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One warning per clipped file. The count covers every kind of warning, so an unrelated one
    // would fail the test too.
    EXPECT_EQ(Count(r.err, "warning:"), 2u) << r.err;
    std::vector<std::string> quiet = batch;
    quiet.push_back("-q");
    r = RunQuenvar(quiet);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The same batch with -q must keep a single warning: quiet shortens the report of clipping but
    // does not hide it.
    EXPECT_EQ(Count(r.err, "warning:"), 1u) << r.err;
    EXPECT_NE(r.err.find("2 of 2 files went past full scale"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("brings every peak under 0 dBFS"), std::string::npos) << r.err;
}

} // namespace

namespace {

TEST(SmallFixes, AnImaAdpcmOutputsReportedFramesAreTheFilesOwn)
{
    ScratchFolder dir;
    Sound in = OneLoudSample();
    // IMA ADPCM stores audio in blocks of a fixed number of frames, so a file's length can be
    // rounded up to whole blocks and differ from the 4000 frames given.
    in.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string key = "wrote '" + dir.Path("out.wav") + "': ";
    const std::size_t at = r.out.find(key);
    ASSERT_NE(at, std::string::npos) << r.out;
    // The number follows the key directly, and stoll stops at the first character that is not a
    // digit. It is compared with the length read back from the file, not with 4000.
    EXPECT_EQ(std::stoll(r.out.substr(at + key.size())), ReadSound(dir.Path("out.wav")).Frames()) << r.out;
}

} // namespace

namespace {

TEST(SmallFixes, TheJsonReportStaysValidForNamesThatAreNotUtf8)
{
    ScratchFolder dir;
    WriteSound(dir.Path("caf\xE9.wav"), OneLoudSample());      // Latin-1
    WriteSound(dir.Path("na\xC3\xAFve.wav"), OneLoudSample()); // UTF-8
    const RunResult r = RunQuenvar({"render", "-q", dir.Path("caf\xE9.wav"), dir.Path("na\xC3\xAFve.wav"), "-o",
                                    dir.Path("out"), "--report", dir.Path("report.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string report = ReadText(dir.Path("report.json"));
    EXPECT_NE(report.find("caf\\u00e9.wav"), std::string::npos) << report;
    // A name that is already valid UTF-8 passes through with its bytes unchanged, neither escaped
    // nor encoded a second time.
    EXPECT_NE(report.find("na\xC3\xAFve.wav"), std::string::npos) << report;
    EXPECT_EQ(report.find('\xE9'), std::string::npos) << "no byte that is not UTF-8";
}

} // namespace
