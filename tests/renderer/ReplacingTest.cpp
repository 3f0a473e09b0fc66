// What an output may replace and where it goes: write-protected files are refused as cp
// refuses them, named pipes and /dev/stdout are written into, and a batch into a full or
// unwritable folder names the output's own cause, never an input's.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RendererFixture.h"

namespace {

// By default this is four bursts of 1500 frames in stereo, 24000 bytes of 16-bit samples.
Sound Input(std::int64_t frames = 6000)
{
    return Bursts(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames, 1500, 200, 0.3);
}

// This is not audio, so finding it unchanged in an output file shows that nothing was rendered
// over it.
const std::string Precious = "an earlier render that is write-protected";

bool IsFifo(const std::string& path)
{
    // stat fails for a missing path, which therefore counts as no pipe, just like a regular file
    // put in the pipe's place.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A tmpfs of the given size mounted on a folder, where the test may mount one (as root).
class SmallFilesystem {
public:
    // A refused mount is not an error here: it leaves mounted false, and the test must ask
    // Mounted() before relying on the size limit.
    SmallFilesystem(const std::string& where, const std::string& options) : folder(where)
    {
        mkdir(folder.c_str(), 0755);
        mounted = mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFilesystem()
    {
        // Unmounts only what this object mounted. MNT_DETACH takes the mount out of the tree even
        // if it is still busy, so that the folder beneath can be removed.
        if (mounted) umount2(folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted; }

private:
    std::string folder;
    bool mounted = false;
};

// The permission bits decide, not access(): so this holds when the tests run as root too.
TEST(Replacing, AWriteProtectedOutputIsRefusedUnlessForced)
{
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), Input());
    WriteText(dir.Path("old.wav"), Precious);
    // With 0444 nobody has the write bit. Root could still open the file for writing, so the
    // refusal has to come from looking at the mode.
    chmod(dir.Path("old.wav").c_str(), 0444);
    RunResult r = RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("old.wav")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("'" + dir.Path("old.wav") + "' is write-protected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    // The old contents must survive as well: a refusal after the output had been opened and
    // truncated would still give the right message and exit code.
    EXPECT_EQ(ReadText(dir.Path("old.wav")), Precious);
    // -n keeps it without a word of failure
    r = RunQuenvar({"render", "-q", "-n", dir.Path("a.wav"), dir.Path("old.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadText(dir.Path("old.wav")), Precious);
    // --force replaces it, and the new file keeps the old one's permissions
    r = RunQuenvar({"render", "-q", "--force", dir.Path("a.wav"), dir.Path("old.wav")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.Path("old.wav")).Frames(), 6000);
    struct stat st {};
    // The next check reads st, so the test stops here if stat fails.
    ASSERT_EQ(stat(dir.Path("old.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    // in a batch too: the protected one fails, named, the other is written
    mkdir(dir.Path("out").c_str(), 0755);
    WriteSound(dir.Path("b.wav"), Input());
    WriteText(dir.Path("out/a.wav"), Precious);
    chmod(dir.Path("out/a.wav").c_str(), 0444);
    // With -o naming a folder, each output takes its input's file name, so a.wav meets the
    // protected out/a.wav and b.wav has a free name.
    r = RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("out")});
    // One failed output is enough to make the whole batch exit with 1, even though b.wav succeeds.
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("'" + dir.Path("out/a.wav") + "' is write-protected"), std::string::npos) << r.err;
    EXPECT_EQ(ReadText(dir.Path("out/a.wav")), Precious);
    EXPECT_EQ(ReadSound(dir.Path("out/b.wav")).Frames(), 6000);
    r = RunQuenvar({"render", "-q", "--force", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("out")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.Path("out/a.wav")).Frames(), 6000);
}

TEST(Replacing, ANamedPipeIsWrittenIntoNotReplaced)
{
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), Input());
    ASSERT_EQ(mkfifo(dir.Path("pipe").c_str(), 0644), 0);
    std::string received;
    // Opening a pipe blocks until the other end is opened too, so reading has to happen on a
    // thread beside the program. The reader collects bytes until the writing end is closed.
    std::thread reader([&] {
        std::ifstream in(dir.Path("pipe"), std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    const RunResult r = RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("pipe")});
    // The thread fills `received`, so it must have finished before the string is used below.
    reader.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(IsFifo(dir.Path("pipe"))) << "the pipe is still a pipe";
    // A pipe cannot be rewound to correct a header, so the bytes are saved and opened as a WAV
    // file to check that they give all 6000 frames. The listing at the end includes this file and
    // would also reveal a leftover temporary one.
    WriteText(dir.Path("received.wav"), received);
    EXPECT_EQ(ReadSound(dir.Path("received.wav")).Frames(), 6000);
    // -n does not take a pipe for an output that exists
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.wav", "pipe", "received.wav"}));
}

TEST(Replacing, DevStdoutIntoAPipeWorksAsDashDoes)
{
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), Input());
    // The command passes through a shell, hence the quotes around the paths. Messages go to
    // err.txt to keep them out of the audio, and -q is left out because the last check looks for
    // one of them.
    const std::string command = std::string(QUENVAR_PROGRAM) + " render '" + dir.Path("a.wav") + "' /dev/stdout 2>'" +
                                dir.Path("err.txt") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string bytes;
    char block[65536];
    // Reads to the end before pclose, since the program would block once the pipe was full.
    // Appending by length keeps the zero bytes in the audio.
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;) bytes.append(block, n);
    // pclose waits for the command and returns a wait status, from which the exit code still has
    // to be extracted.
    const int status = pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadText(dir.Path("err.txt"));
    WriteText(dir.Path("got.wav"), bytes);
    EXPECT_EQ(ReadSound(dir.Path("got.wav")).Frames(), 6000) << "only the audio on standard output";
    EXPECT_NE(ReadText(dir.Path("err.txt")).find("wrote '/dev/stdout'"), std::string::npos) << "said on stderr";
}

// The descriptor of an output that libsndfile failed to open was closed twice, the second
// time closing another worker's input: intact inputs were reported as unreadable.
TEST(Replacing, ABatchIntoAFullFilesystemNamesTheOutputsCauseAtAnyJobs)
{
    ScratchFolder dir;
    // Declared after dir, so it is destroyed first: the unmount has to come before ScratchFolder
    // removes the mount point.
    SmallFilesystem full(dir.Path("full"), "size=256k");
    if (!full.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (it needs root)";
    std::vector<std::string> args{"render", "-q"};
    // Each input holds 11025 * 4 = 44100 bytes of samples, 1764000 for all 40, against 262144
    // bytes of room. The inputs lie outside the small filesystem and stay intact.
    for (int i = 0; i < 40; ++i) {
        const std::string name = dir.Path("in" + std::to_string(i) + ".wav");
        WriteSound(name, Input(11025));
        args.push_back(name);
    }
    for (const char* format : {"wav", "flac"}) {
        for (const char* jobs : {"1", "8"}) {
            // A fresh copy for each run keeps the options of one combination out of the next.
            std::vector<std::string> run = args;
            run.insert(run.end(), {"-o", dir.Path("full"), "--format", format, "-j", jobs});
            const RunResult r = RunQuenvar(run);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            // Every failure line must carry the cause, so the two counts have to be equal; finding
            // the message once would not prove that.
            const std::size_t failed = Count(r.err, "quenvar: failed: ");
            EXPECT_GT(failed, 0u) << r.err;
            EXPECT_EQ(Count(r.err, "No space left on device"), failed) << format << " -j " << jobs << ": " << r.err;
            // The inputs are readable, so a complaint about reading would blame the wrong file.
            EXPECT_EQ(r.err.find("cannot read"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Bad file descriptor"), std::string::npos) << r.err;
            // This is libsndfile's text when it has no error recorded, which would hide the real
            // cause.
            EXPECT_EQ(r.err.find("No Error"), std::string::npos) << r.err;
            // Empties the filesystem so that the next combination starts with the same room. The
            // asterisk stands outside the quotes for the shell to expand it.
            std::system(("rm -f '" + dir.Path("full") + "'/*").c_str());
        }
    }
}

TEST(Replacing, AnOutputFolderThatCannotBeWrittenFailsOnceBeforeAnyWork)
{
    ScratchFolder dir;
    WriteSound(dir.Path("a.wav"), Input());
    WriteSound(dir.Path("b.wav"), Input());
    WriteText(dir.Path("file"), "not a folder");
    RunResult r = RunQuenvar({"render", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("file")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // Two inputs but a single message: the folder is checked once for the batch, not once for each
    // input.
    EXPECT_EQ(Count(r.err, "quenvar: "), 1u) << r.err;
    EXPECT_NE(r.err.find("'" + dir.Path("file") + "' is a file"), std::string::npos) << r.err;
    // Here the folder would have to be created beneath a regular file, so the system's own reason
    // is expected.
    r = RunQuenvar({"render", dir.Path("a.wav"), dir.Path("b.wav"), "-o", dir.Path("file/sub")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(Count(r.err, "quenvar: "), 1u) << r.err;
    EXPECT_NE(r.err.find("Not a directory"), std::string::npos) << r.err;

    SmallFilesystem readOnly(dir.Path("ro"), "size=64k");
    // The checks above need no mount and have already run when the test is skipped here.
    if (!readOnly.Mounted()) GTEST_SKIP() << "cannot mount a read-only tmpfs here (it needs root)";
    // The tmpfs is mounted writable and then remounted read-only. Unlike permission bits, a
    // read-only mount also stops root, which the tests must be to get this far.
    ASSERT_EQ(mount("tmpfs", dir.Path("ro").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0);
    // Covers a folder that exists but takes no files, and one that cannot be created; both must
    // give the same cause.
    for (const std::string& out : {dir.Path("ro"), dir.Path("ro/missing")}) {
        r = RunQuenvar({"render", dir.Path("a.wav"), dir.Path("b.wav"), "-o", out});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(Count(r.err, "quenvar: "), 1u) << r.err;
        EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
    }
}

} // namespace
