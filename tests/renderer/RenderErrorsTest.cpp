// What goes wrong must leave nothing behind: no output, no temporary file, an existing
// output untouched, one line on stderr, and the documented exit code (1 failure, 2 usage).
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RendererFixture.h"

namespace {

// In the cases below, 2 goes with a command line that has to be typed differently, such as --float
// into a .flac, and 1 with a well-formed one that the files, their audio or the folders stop, such
// as an output folder that does not exist.
constexpr int Failure = 1;
constexpr int Usage = 2;
// Written to out.wav before a run and compared after it. The text is not audio, so a render that
// replaced the file could not leave the same content by chance.
const std::string Precious = "an earlier render the user wants to keep";

// The defaults give an input the renderer accepts. A case overrides one property (91904, 700000 or
// 200 Hz, 3 channels, 0 frames), so that the refusal can only come from that one.
Sound SmallInput(int rate = 44100, int channels = 2, std::int64_t frames = 4000)
{
    return Bursts(rate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames, 1000, 100, 0.3);
}

// Nine seconds of mono 16-bit audio at 8000 Hz, with the file cut where 5.67 s of it end:
// the last 3.33 s of samples (53280 bytes) are gone, the header is as written.
void WriteCutShort(const std::string& path, int format)
{
    // The full 72000 frames go through the encoder first, so the header promises 9.00 s before
    // anything is cut away.
    WriteSound(path, Bursts(8000, 1, format, 9 * 8000, 800, 80, 0.3));
    const std::string whole = ReadText(path);
    // The cut counts bytes from the end: (72000 - 45360) * 2 = 53280, which leaves 45360 frames,
    // or 5.67 s, when the 16-bit samples are stored plainly and come last in the file. FLAC packs
    // its samples, so there the same bytes hold another number of frames, and its case checks only
    // the total of 72000. The file must be longer than 53280 bytes, as the subtraction is
    // unsigned.
    WriteText(path, whole.substr(0, whole.size() - (9 * 8000 - 45360) * 2));
}

// Files the renderer has open for writing in the folder, named (hidden temporary files)
// or not (unnamed temporary files show as the folder's path and "#inode (deleted)").
int OpenTemporaryFiles(pid_t pid, const ScratchFolder& dir)
{
    int count = 0;
    // Each entry in this folder is a link from a descriptor number to the file it has open, which
    // shows files without a name in any folder too.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    // A process that has ended has no descriptors to list, so the result is 0 and a caller waiting
    // for files runs on to its time limit.
    if (DIR* d = opendir(fds.c_str())) {
        while (dirent* e = readdir(d)) {
            char target[4096];
            // readlink writes no terminating zero, so the string is built from the length it
            // returns.
            const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
            // "." and ".." are no links and fail here, as does a descriptor closed since the
            // folder was read.
            if (n <= 0) continue;
            const std::string path(target, static_cast<std::size_t>(n));
            // The slash keeps out a folder whose name merely begins with this one's. The open mode
            // is not looked at, so the input, which the renderer only reads, is left out by its
            // name.
            if (path.rfind(dir.Folder() + "/", 0) == 0 && path.find("in.wav") == std::string::npos) ++count;
        }
        closedir(d);
    }
    return count;
}

// One command that must fail. The input and the arguments are functions because their paths exist
// only once the test has made the case's folder; prepare runs first, then args.
struct ErrorCase {
    const char* name;
    std::function<void(ScratchFolder&)> prepare;
    std::function<std::vector<std::string>(ScratchFolder&)> args;
    int exitCode;
    const char* says; // a piece of the message
};

const std::vector<ErrorCase>& Cases()
{
    // For cases where only the command line is wrong: with a sound input, no other error can come
    // first.
    const auto good = [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput()); };
    // Returns a function that puts the extra words after "render IN OUT". It holds them by value,
    // since it is called long after this call's argument is gone.
    const auto render = [](const std::vector<std::string>& extra) {
        return [extra](ScratchFolder& d) {
            std::vector<std::string> a{"render", d.Path("in.wav"), d.Path("out.wav")};
            a.insert(a.end(), extra.begin(), extra.end());
            return a;
        };
    };
    // Built on the first call and kept. The std::function members hold copies of the lambdas, so
    // nothing refers to the locals above once this function returns.
    static const std::vector<ErrorCase> cases{
        {"missing input", [](ScratchFolder&) {}, render({}), Failure, "cannot find"},
        {"input that is not audio", [](ScratchFolder& d) { WriteText(d.Path("in.wav"), "not a sound at all\n"); },
         render({}), Failure, "cannot read"},
        {"input of no frames", [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput(44100, 2, 0)); },
         render({}), Failure, "holds no frames"},
        {"FLAC whose frames stop before its header's count",
         [](ScratchFolder& d) {
             // The header of this complete file counts 20000 frames; with no audio frame left
             // after the cut, the message has to say 0 of 20000.
             WriteSound(d.Path("in.flac"), Bursts(44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 20000, 1000, 100, 0.3));
             // Keep the header and drop every audio frame. The decoder then ends the stream
             // without an error, so only the header's frame count tells.
             const std::string whole = ReadText(d.Path("in.flac"));
             // Each block starts with four bytes: a flag and type byte, then the length of its
             // body, high byte first. With 00 00 00 22 at offset 4, the body is 34 bytes, so end
             // moves to 4 + 4 + 34 = 42, where the next block or the first audio frame starts.
             std::size_t end = 4; // after "fLaC": metadata blocks, the last one flagged
             // The bound keeps the reads at end to end + 3 inside the file, even if no block
             // carries the last flag.
             for (bool last = false; !last && end + 4 <= whole.size();) {
                 // Through unsigned char, a byte of 0x80 or more stays positive; sign-extended, it
                 // would spoil the length put together below.
                 const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(whole[i]); };
                 last = (byte(end) & 0x80) != 0;
                 end += 4 + ((byte(end + 1) << 16) | (byte(end + 2) << 8) | byte(end + 3));
             }
             WriteText(d.Path("in.flac"), whole.substr(0, end));
         },
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.flac"), d.Path("out.wav")};
         },
         Failure, "stops after 0 of 20000 frames"},
        // Headers that promise 9.00 s over files cut off at 5.67 s: libsndfile reads what
        // is there without an error, and only its log tells the chunk runs past the end.
        {"WAV cut short of its header's length",
         [](ScratchFolder& d) { WriteCutShort(d.Path("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16); }, render({}),
         Failure, "to its end (it stops after 45360 of 72000 frames: 5.67 s of 9.00 s)"},
        {"AIFF cut short of its header's length",
         [](ScratchFolder& d) { WriteCutShort(d.Path("in.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16); },
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.aiff"), d.Path("out.wav")};
         },
         Failure, "to its end (it stops after 45360 of 72000 frames: 5.67 s of 9.00 s)"},
        {"W64 cut short of its header's length",
         [](ScratchFolder& d) { WriteCutShort(d.Path("in.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16); },
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.w64"), d.Path("out.wav")};
         },
         Failure, "to its end (it stops after 45360 of 72000 frames: 5.67 s of 9.00 s)"},
        {"FLAC cut short of its header's length",
         [](ScratchFolder& d) { WriteCutShort(d.Path("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16); },
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.flac"), d.Path("out.wav")};
         },
         Failure, "of 72000 frames:"},
        {"FLAC at a rate its streamable form cannot hold",
         [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput(91904)); },
         [](ScratchFolder& d) {
             // The WAV input can hold this rate; the output cannot. A FLAC frame header gives a
             // rate in whole kHz up to 255, in Hz up to 65535 or in tens of Hz up to 655350, and
             // 91904 fits none of them.
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("out.flac")};
         },
         Failure, "FLAC files cannot hold this audio (2 channels at 91904 Hz)"},
        {"three channels", [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput(44100, 3)); }, render({}),
         Failure, "has 3 channels"},
        {"rate above the machine's", [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput(700000)); },
         render({}), Failure, "700000 Hz"},
        {"rate below a lookahead of one frame", [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput(200)); },
         render({}), Failure, "200 Hz"},
        {"attack beyond its range", good, render({"--attack", "65"}), Usage, "-64 (cut) to 64 (boost)"},
        {"attack that is no number", good, render({"--attack=loud"}), Usage, "-64 (cut) to 64 (boost)"},
        {"attack between whole numbers", good, render({"--attack", "1.5"}), Usage, "whole number"},
        {"master gain beyond its range", good, render({"--master-gain", "24.5"}), Usage, "-24 to 24 dB"},
        {"master gain that is no number", good, render({"--master-gain", "nan"}), Usage, "-24 to 24 dB"},
        {"shape below its range", good, render({"--sustain-shape", "-1"}), Usage, "0 (soft) to 128 (hard)"},
        {"bypass word it does not know", good, render({"--bypass", "maybe"}), Usage, "off, on or left-right"},
        {"unknown option", good, render({"--louder"}), Usage, "unknown option '--louder'"},
        {"option without its value", good, render({"--attack"}), Usage, "needs a value"},
        {"master gain in hexadecimal", good, render({"--master-gain", "0x10"}), Usage, "not '0x10'"},
        {"option with one dash", good, render({"-a", "40"}), Usage, "unknown option '-a': options are spelt out"},
        {"option whose value is missing before the next option", good, render({"--plot", "--quiet"}), Usage,
         "--plot needs a value before '--quiet'"},
        {"a third file", good, render({"more.wav"}), Usage, "'more.wav' is a third"},
        {"a third file after --", good, render({"--", "-more.wav"}), Usage, "'-more.wav' is a third"},
        {"flag given a value", good, render({"--raw=1"}), Usage, "--raw takes no value"},
        {"batch into a format it cannot write", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.wav"), "-o", d.Path("dir"), "--format", "xyz"};
         },
         Usage, "--format takes an extension"},
        {"batch on no worker", good,
         [](ScratchFolder& d) {
             // The short -j is typed, yet the message must name the option by its long spelling.
             return std::vector<std::string>{"render", d.Path("in.wav"), "-o", d.Path("dir"), "-j", "0"};
         },
         Usage, "--jobs"},
        {"picture in a batch", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render",      d.Path("in.wav"), "-o",
                                             d.Path("dir"), "--plot",         d.Path("p.png")};
         },
         Usage, "leave them out of a batch"},
        {"batch options without an output folder", good, render({"--format", "flac"}), Usage, "give --out-dir DIR too"},
        {"a folder without -r", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Folder(), "-o", d.Path("dir")};
         },
         Usage, "give -r (--recursive)"},
        {"setting whose value is missing before the next option", good, render({"--attack", "--quiet"}), Usage,
         "--attack needs a value before '--quiet'"},
        {"option of render given to params", [](ScratchFolder&) {},
         [](ScratchFolder&) {
             return std::vector<std::string>{"params", "--attack", "3"};
         },
         Usage, "unknown option '--attack'"},
        {"argument to params", [](ScratchFolder&) {},
         [](ScratchFolder&) {
             return std::vector<std::string>{"params", "more"};
         },
         Usage, "params takes no argument"},
        {"option before the command", good,
         [](ScratchFolder& d) {
             // Written out in full, because the render helper puts the command first.
             return std::vector<std::string>{"--attack", "3", "render", d.Path("in.wav")};
         },
         Usage, "unknown option '--attack' before the command"},
        {"MP3 at a rate it cannot hold", [](ScratchFolder& d) { WriteSound(d.Path("in.wav"), SmallInput(96000)); },
         [](ScratchFolder& d) {
             // 96000 Hz is fine for the WAV input but not in the list MP3 allows. The expected
             // text includes the newline, so nothing may follow the advice.
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("out.mp3")};
         },
         Failure,
         "MP3 files cannot hold this audio (MPEG-1/2/2.5 only supports sample rates of 8000, 11025, 12000, "
         "16000, 22050, 24000, 32000, 44100, and 48000): write a .wav or .flac file instead\n"},
        {"no output named", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.wav")};
         },
         Usage, "quenvar render IN OUT"},
        {"output is the input", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("in.wav")};
         },
         Usage, "is the input file"},
        {"output is the input by another name", good,
         [](ScratchFolder& d) {
             // The two paths differ as text and lead to the same file, so comparing the strings
             // would not catch it.
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Folder() + "/./in.wav"};
         },
         Usage, "is the input file"},
        {"output format unknown", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("out.xyz")};
         },
         Usage, "cannot tell the format"},
        {"float into FLAC", good,
         [](ScratchFolder& d) {
             // An explicit --float that FLAC cannot honour is refused. Float input without the
             // option is no error: it is written as 24-bit with a note, as RenderTest.cpp checks.
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("out.flac"), "--float"};
         },
         Usage, "--float"},
        {"plot that is not a PNG", good, render({"--plot", "plot.jpg"}), Usage, ".png"},
        {"output folder missing", good,
         [](ScratchFolder& d) {
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("none/out.wav")};
         },
         Failure, "cannot write in the folder"},
        {"output folder is a file", good,
         [](ScratchFolder& d) {
             // The folder part of this path is the input itself, a regular file, so nothing can be
             // created beneath it.
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("in.wav/out.wav")};
         },
         Failure, "cannot write in the folder"},
        {"plot folder missing", good,
         [](ScratchFolder& d) {
             // out.wav could be written here and only the picture could not. The earlier out.wav
             // must still survive, so the render may not replace it before the picture's folder is
             // known to be usable.
             return std::vector<std::string>{"render", d.Path("in.wav"), d.Path("out.wav"), "--plot",
                                             d.Path("none/plot.png")};
         },
         Failure, "cannot write in the folder"},
        {"unknown command", [](ScratchFolder&) {}, [](ScratchFolder&) { return std::vector<std::string>{"shape"}; },
         Usage, "unknown command"},
        {"no command", [](ScratchFolder&) {}, [](ScratchFolder&) { return std::vector<std::string>{}; }, Usage,
         "--help"},
    };
    return cases;
}

// Checks that a message is one complete line that starts with the program's name.
void ExpectOneLine(const std::string& text, const std::string& what)
{
    // Ends only this function, not the calling test, and keeps back() below from being called on
    // an empty string.
    ASSERT_FALSE(text.empty()) << what;
    EXPECT_EQ(text.back(), '\n') << what;
    // The first newline must also be the last character: in "quenvar: x\n", of 11 characters, it
    // is at 10. A second line would put it earlier.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << what << ": " << text;
    EXPECT_EQ(text.rfind("quenvar: ", 0), 0u) << what << ": " << text;
}

// Runs each case in a folder of its own and compares the folder before and after. The checks are
// EXPECTs, so one failing case does not hide those after it.
TEST(RenderErrors, LeaveNothingBehindAndSayWhatToDo)
{
    for (const ErrorCase& c : Cases()) {
        ScratchFolder dir;
        c.prepare(dir);
        // an earlier output, which a failed render must not touch
        WriteText(dir.Path("out.wav"), Precious);
        // Taken after the input and the earlier output are written, so that any difference comes
        // from the renderer.
        const std::vector<std::string> before = dir.Entries();
        const RunResult r = RunQuenvar(c.args(dir));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        ExpectOneLine(r.err, c.name);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(dir.Entries(), before) << c.name << ": no file appears or goes";
        // The listing compares names only; an output overwritten in place shows up only in its
        // content.
        EXPECT_EQ(ReadText(dir.Path("out.wav")), Precious) << c.name;
    }
}

TEST(RenderErrors, ReadOnlyFolder)
{
    // Permission bits do not hold root back, so the render would succeed there and the test would
    // fail.
    if (geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), SmallInput());
    // 0500 lets the owner list and enter the folder but create nothing in it.
    mkdir(dir.Path("locked").c_str(), 0500);
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("locked/out.wav")});
    EXPECT_EQ(r.exitCode, Failure) << r.err;
    ExpectOneLine(r.err, "read-only folder");
    EXPECT_NE(r.err.find("cannot write in the folder"), std::string::npos) << r.err;
}

// Stops the renderer while it works (SIGSTOP holds it wherever it is), then sends it the
// signal. A render that finished before it could be caught is tried again, longer. It
// cleans up and then dies of the signal, so that a shell loop around it stops too.
TEST(RenderErrors, InterruptionLeavesNoPartialOutput)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        bool caught = false;
        // Tries 2, 4, 8, 16 and 32 minutes of audio until one render is caught. The inputs grow
        // from about 21 MB to 339 MB, so the long ones are written only when a shorter one was too
        // quick.
        for (int minutes = 2; minutes <= 32 && !caught; minutes *= 2) {
            ScratchFolder dir;
            const int rate = 44100;
            WriteSound(dir.Path("in.wav"), Bursts(rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                  static_cast<std::int64_t>(minutes) * 60 * rate, rate / 4, 2000, 0.3));
            WriteText(dir.Path("out.wav"), Precious);
            // The renderer's stderr goes to a second folder, so that the log does not turn up in
            // the listing of the first.
            ScratchFolder logs;
            // The sound, the plot and the analyzer picture make three outputs, hence the three
            // open files awaited below.
            const pid_t pid = StartQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--plot",
                                            dir.Path("plot.png"), "--analyzer", dir.Path("view.png")},
                                           logs.Folder());
            // wait until it has begun to render: its temporary files are open
            const auto begun = std::chrono::steady_clock::now();
            while (OpenTemporaryFiles(pid, dir) < 3 &&
                   std::chrono::steady_clock::now() - begun < std::chrono::seconds(30))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Harmless if the renderer has already ended: until waitpid collects it, its process
            // number is not given to another process.
            kill(pid, SIGSTOP);
            int status = 0;
            // WUNTRACED makes waitpid report a stopped child as well; without it the call would
            // wait for an end that a stopped process never reaches.
            const pid_t seen = waitpid(pid, &status, WUNTRACED);
            ASSERT_EQ(seen, pid);
            if (WIFEXITED(status)) continue; // it was done already: try a longer file
            ASSERT_TRUE(WIFSTOPPED(status));
            // Sent while the process is stopped, the signal stays pending and arrives as it
            // resumes. With SIGCONT first, the render could run to its end in between.
            kill(pid, signal);
            kill(pid, SIGCONT);
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A program that catches the signal and then exits with a code of its own fails here:
            // the shell must see a death by signal.
            ASSERT_TRUE(WIFSIGNALED(status)) << signal << ": it dies of the signal, after cleaning up";
            EXPECT_EQ(WTERMSIG(status), signal);
            const std::string err = ReadText(logs.Path("stderr"));
            EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
            EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "out.wav"})) << signal;
            EXPECT_EQ(ReadText(dir.Path("out.wav")), Precious) << signal;
            caught = true;
        }
        EXPECT_TRUE(caught) << signal << ": every render finished before it could be interrupted";
    }
}

// Killed outright, the renderer can clean nothing up: its unfinished files must vanish
// with it, so it writes them unnamed until they are complete.
TEST(RenderErrors, KillingItLeavesNoTemporaryFile)
{
    ScratchFolder dir;
    const int rate = 44100;
    // One length, with no second try: should eight minutes of audio be rendered before the kill,
    // the WIFSIGNALED check below fails.
    WriteSound(dir.Path("in.wav"),
               Bursts(rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8 * 60 * rate, rate / 4, 2000, 0.3));
    WriteText(dir.Path("out.wav"), Precious);
    ScratchFolder logs;
    const pid_t pid = StartQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--plot", dir.Path("plot.png"),
                                    "--analyzer", dir.Path("view.png")},
                                   logs.Folder());
    const auto begun = std::chrono::steady_clock::now();
    // The count takes in named and unnamed files alike, so reaching 3 shows only that work has
    // begun; the listing at the end tells whether any of them had a name.
    while (OpenTemporaryFiles(pid, dir) < 3 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // SIGKILL cannot be caught, so there is no cleaning up to wait for and no need to stop the
    // process first.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "it was still rendering";
    // The system frees a file without a name once its last descriptor closes, which the kill
    // brings about; a named temporary file would still be listed here.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
    EXPECT_EQ(ReadText(dir.Path("out.wav")), Precious);
}

} // namespace
