// Many files in one command: each input into the output folder, on worker threads, a
// failure named in the summary without stopping the others, and clashing outputs refused.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// The default level leaves headroom: 6 dB of master gain roughly doubles 0.3 to 0.6, whereas the
// 0.9 used for the loud file would reach about 1.8 and clip.
Sound Input(int format, double level = 0.3, int channels = 2)
{
    return Bursts(44100, channels, format, 6000, 1500, 200, level);
}

// The first list is taken by value, so the caller's copy stays as it was and can be extended again
// for the next command. Calls can also be nested to join three lists.
std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// True for a folder as well as a file, which lets the tests also check that no output folder was
// made. Any failure of stat counts as absent.
bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The bad file stands second among the inputs, so the files after it show that a failure does not
// end the batch.
TEST(Batch, MixedGoodAndBadFilesRenderTheGoodOnesAndNameTheBad)
{
    ScratchFolder dir;
    WriteSound(dir.Path("good.wav"), Input(SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    WriteSound(dir.Path("mono.flac"), Input(SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0.3, 1));
    WriteText(dir.Path("bad.wav"), "no sound in here\n");
    WriteSound(dir.Path("loud.wav"), Input(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.9));
    const std::vector<std::string> names{"good.wav", "bad.wav", "mono.flac", "loud.wav"};
    const std::vector<std::string> settings{"--attack", "20", "--master-gain", "6"};
    std::vector<std::string> inputs{"render"};
    for (const std::string& n : names) inputs.push_back(dir.Path(n));

    // Runs once with a single worker and once with three, each into its own folder, so the second
    // run cannot pass on files left by the first.
    for (const char* jobs : {"1", "3"}) {
        const std::string out = dir.Path(std::string("out-") + jobs);
        const RunResult r = RunQuenvar(Args(Args(inputs, settings), {"--out-dir", out, "-j", jobs}));
        EXPECT_EQ(r.exitCode, 1) << "one file failed: " << r.err;
        EXPECT_NE(r.out.find("rendered 3 of 4 files into '" + out + "'"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("failed: '" + dir.Path("bad.wav") + "': cannot read"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("1 of 4 files failed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("'" + out + "/loud.wav': "), std::string::npos) << "the clipped file, named: " << r.err;
        EXPECT_NE(r.err.find("went past full scale and were clipped (peak +"), std::string::npos) << r.err;
        // The closing quote makes this match the output path as messages quote it. Only the
        // clipped file may be named that way.
        EXPECT_EQ(r.err.find("'" + out + "/good.wav'"), std::string::npos) << "no warning for a file that fits";
        // each output is what a render of that file alone gives
        for (const std::string n : {"good.wav", "mono.flac", "loud.wav"}) {
            const std::string alone = dir.Path("alone-" + n);
            ASSERT_EQ(RunQuenvar(Args({"render", "-q", dir.Path(n), alone}, settings)).exitCode, 0);
            const Sound a = ReadSound(alone), b = ReadSound(out + "/" + n);
            EXPECT_EQ(b.format, a.format) << n;
            // Exact equality, with no tolerance: neither the number of workers nor the other files
            // in the batch may change a single sample.
            EXPECT_EQ(b.samples, a.samples) << jobs << " jobs: " << n;
        }
        // A failed input must not leave an empty or partial output behind.
        EXPECT_FALSE(Exists(out + "/bad.wav"));
    }
}

TEST(Batch, RecursiveTreeKeepsItsFoldersUnderTheOutDir)
{
    ScratchFolder dir;
    // mkdir makes one level at a time, so parents come before their children.
    mkdir(dir.Path("kit").c_str(), 0755);
    mkdir(dir.Path("kit/toms").c_str(), 0755);
    mkdir(dir.Path("kit/toms/low").c_str(), 0755);
    WriteSound(dir.Path("kit/kick.wav"), Input(SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    WriteSound(dir.Path("kit/toms/hi.aiff"), Input(SF_FORMAT_AIFF | SF_FORMAT_PCM_24));
    WriteSound(dir.Path("kit/toms/low/floor.flac"), Input(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.3, 1));
    // A file that is not audio, put inside the tree. The walk must pass over it rather than count
    // it as a failure, or the exit code below would not be 0.
    WriteText(dir.Path("kit/drumkit.xml"), "<drumkit/>\n");
    const std::string out = dir.Path("shaped");

    const RunResult r =
        RunQuenvar({"render", "-r", dir.Path("kit"), "-o", out, "--format", "flac", "--sustain", "-30", "-q"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The folder given on the command line drops out of the output path, the folders below it
    // stay, and the extension follows --format: kit/toms/hi.aiff becomes toms/hi.flac.
    const struct {
        const char* in;
        const char* out;
    } files[] = {{"kit/kick.wav", "kick.flac"},
                 {"kit/toms/hi.aiff", "toms/hi.flac"},
                 {"kit/toms/low/floor.flac", "toms/low/floor.flac"}};
    for (const auto& f : files) {
        const Sound in = ReadSound(dir.Path(f.in)), written = ReadSound(out + "/" + f.out);
        // The mask keeps only the container type, so the sample format inside the FLAC file is not
        // checked here.
        EXPECT_EQ(written.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC) << f.out;
        EXPECT_EQ(written.Frames(), in.Frames()) << f.out;
        EXPECT_EQ(written.channels, in.channels) << f.out;
        EXPECT_NE(written.samples, in.samples) << f.out << " is shaped";
    }
    EXPECT_FALSE(Exists(out + "/drumkit.xml")) << "only audio files are rendered";
    // Had the XML file been taken for audio, --format would have renamed it, so both names are
    // checked.
    EXPECT_FALSE(Exists(out + "/drumkit.flac"));

    // a folder needs -r
    const RunResult flat = RunQuenvar({"render", dir.Path("kit"), "-o", dir.Path("flat")});
    // Refused as wrong usage before any work, so the output folder is not created either.
    EXPECT_EQ(flat.exitCode, 2);
    EXPECT_NE(flat.err.find("give -r"), std::string::npos) << flat.err;
    EXPECT_FALSE(Exists(dir.Path("flat")));
}

TEST(Batch, InputsThatWouldWriteOneOutputAreRefusedBeforeAnythingIsWritten)
{
    // Each case makes two inputs land on one output path. In the second, a.wav and a.flac would
    // stay apart by extension, and clash only because --format gives both the same one.
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::vector<std::string> more;
    } cases[] = {
        {"one name in two folders", {"one/a.wav", "two/a.wav"}, {}},
        {"one stem in two formats", {"one/a.wav", "one/a.flac"}, {"--format", "wav"}},
        {"one file twice", {"one/a.wav", "one/a.wav"}, {}},
        {"a file and the tree that holds it", {"one/a.wav", "one"}, {"-r"}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so an output folder made by an earlier case cannot affect
        // the last check.
        ScratchFolder dir;
        mkdir(dir.Path("one").c_str(), 0755);
        mkdir(dir.Path("two").c_str(), 0755);
        for (const char* n : {"one/a.wav", "two/a.wav"})
            WriteSound(dir.Path(n), Input(SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        WriteSound(dir.Path("one/a.flac"), Input(SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
        std::vector<std::string> args{"render"};
        for (const std::string& in : c.inputs) args.push_back(dir.Path(in));
        const RunResult r = RunQuenvar(Args(Args(args, {"-o", dir.Path("out")}), c.more));
        EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.err;
        // The expected text stops after "a." because the extension is not what is being tested;
        // one pattern then serves every case.
        EXPECT_NE(r.err.find("would both be written to '" + dir.Path("out") + "/a."), std::string::npos)
            << c.name << ": " << r.err;
        // Even the output folder must be missing, which shows that the clash is found before
        // rendering starts.
        EXPECT_FALSE(Exists(dir.Path("out"))) << c.name << ": nothing is written";
    }
}

} // namespace
