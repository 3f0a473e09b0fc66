// Standard input and output as files: "-" reads a whole file from a pipe and writes one to
// a pipe, in every container, with nothing but the audio on standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "RendererFixture.h"

namespace {

// Runs the renderer with pipes as its standard streams and checks what comes out against a render
// between named files. RunPiped starts the program, feeds it from a second thread while it
// collects the output, and returns the exit code and both streams in a PipedRun. The code is -1
// when the program did not exit by itself. The tests compare those bytes and messages, and the
// last one renders to /dev/null through RunQuenvar instead.
struct PipedRun {
    int exitCode = -1;
    std::string out; // the bytes on standard output
    std::string err;
};

// Runs quenvar with the bytes fed through a pipe as its standard input and its standard
// output read from a pipe, so that neither can be sought.
PipedRun RunPiped(const std::vector<std::string>& args, const std::string& in)
{
    int toChild[2], fromChild[2];
    EXPECT_EQ(pipe(toChild), 0);
    EXPECT_EQ(pipe(fromChild), 0);
    ScratchFolder logs;
    // Errors go to a file, not to a third pipe, so the parent has one stream to drain and a long
    // message cannot block the program.
    const std::string errPath = logs.Path("stderr");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        // After dup2 the originals must go. A copy of toChild[1] left open here would keep
        // standard input from ever reaching its end, and the program would wait for itself.
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1], err}) close(fd);
        std::vector<char*> argv{const_cast<char*>(QUENVAR_PROGRAM)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUENVAR_PROGRAM, argv.data());
        _exit(127);
    }
    // The parent gives up the child's ends: with its own fromChild[1] open, the read loop below
    // would not see the end of the output.
    close(toChild[0]);
    close(fromChild[1]);
    // A thread of its own does the writing, because the program may fill the output pipe before it
    // has read all its input; writing first and reading afterwards could then leave both sides
    // waiting.
    std::thread feeder([&] {
        for (std::size_t at = 0; at < in.size();) {
            const ssize_t n = write(toChild[1], in.data() + at, in.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        // This is the end of file for the program. With empty input the loop does not run and the
        // end comes at once.
        close(toChild[1]);
    });
    PipedRun run;
    char block[65536];
    for (ssize_t n; (n = read(fromChild[0], block, sizeof block)) > 0;)
        run.out.append(block, static_cast<std::size_t>(n));
    close(fromChild[0]);
    feeder.join();
    int status = 0;
    // Waiting comes after the draining, since a program blocked on a full pipe would not exit.
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadText(errPath);
    return run;
}

TEST(Pipes, StandardInAndOutGiveTheBytesOfAFileRenderInEveryContainer)
{
    const struct {
        const char* input;
        int inputFormat;
        const char* type;
    } cases[] = {
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},   {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "flac"},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "wav"}, {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff"},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "caf"},    {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "w64"},
        {"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "au"},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        WriteSound(dir.Path(c.input), Bursts(44100, 2, c.inputFormat, 9000, 1500, 200, 0.4));
        const std::string file = dir.Path(std::string("file.") + c.type);
        ASSERT_EQ(RunQuenvar({"render", "-q", dir.Path(c.input), file, "--attack", "25"}).exitCode, 0);

        // No -q here, unlike the file render: the message must be written for its place to be
        // checked.
        const PipedRun r =
            RunPiped({"render", "-", "-", "--type", c.type, "--attack", "25"}, ReadText(dir.Path(c.input)));
        EXPECT_EQ(r.exitCode, 0) << c.type << ": " << r.err;
        EXPECT_EQ(r.out, ReadText(file)) << c.input << " to " << c.type << ": the very bytes of the file render";
        // what it says goes to stderr, never among the audio
        EXPECT_NE(r.err.find("quenvar: wrote '-'"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("quenvar:"), std::string::npos) << c.type;
    }
}

TEST(Pipes, StandardOutputNeedsItsTypeAndStaysEmptyOnAnError)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Bursts(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, 1000, 100, 0.3));
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string in;
        int exitCode;
        const char* says;
    } cases[] = {
        {"no type", {"render", dir.Path("in.wav"), "-"}, "", 2, "give --type EXT"},
        {"a type it cannot write", {"render", dir.Path("in.wav"), "-", "--type", "xyz"}, "", 2, "--type takes"},
        {"no audio coming in", {"render", "-", "-", "--type", "wav"}, "", 1, "cannot read '-' as audio"},
        {"text coming in", {"render", "-", "-", "--type", "wav"}, "not a sound\n", 1, "cannot read '-' as audio"},
        {"standard input in a batch", {"render", "-", "-o", dir.Path("out")}, "", 2, "not standard input"},
    };
    for (const auto& c : cases) {
        const PipedRun r = RunPiped(c.args, c.in);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(Pipes, DevNullIsAnOutputForMeasuring)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Bursts(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4000, 1000, 100, 0.3));
    // The path has no extension, so one pass leaves the type open and the other names it.
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--type", "flac"}}) {
        std::vector<std::string> args{"render", dir.Path("in.wav"), "/dev/null"};
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = RunQuenvar(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("wrote '/dev/null': 4000 frames"), std::string::npos) << r.out;
        struct stat st {};
        ASSERT_EQ(stat("/dev/null", &st), 0);
        // Renaming a finished temporary file over the path would turn the device into a regular
        // file.
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null stays the device";
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

} // namespace
