// An interrupted batch tells the truth: how many files it wrote (each complete) and how
// many are left, a report of the ones written, and -n as the way to go on; then it dies of
// the signal as a single render does.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RendererFixture.h"

namespace {

// The visible files of a folder: the outputs that are in place.
std::vector<std::string> Written(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::size_t Lines(const std::string& text)
{
    std::size_t n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

TEST(InterruptedBatch, SaysWhatWasWrittenAndWhatIsLeftAndWritesTheReport)
{
    ScratchFolder dir;
    constexpr int Files = 40;
    std::vector<std::string> args{"render", "-j", "2", "-o", dir.Path("out"), "--report", dir.Path("report.csv")};
    for (int i = 0; i < Files; ++i) {
        const std::string name = dir.Path("in" + std::to_string(i) + ".wav");
        WriteSound(name, Bursts(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100 * 6, 11025, 2000, 0.3));
        args.push_back(name);
    }
    ScratchFolder logs;
    const pid_t pid = StartQuenvar(args, logs.Folder());
    const auto begun = std::chrono::steady_clock::now();
    while (Written(dir.Path("out")).size() < 3 && std::chrono::steady_clock::now() - begun < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string err = ReadText(logs.Path("stderr"));
    const std::size_t written = Written(dir.Path("out")).size();
    if (WIFEXITED(status)) GTEST_SKIP() << "the batch was done before it could be interrupted";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    ASSERT_GE(written, 3u);
    ASSERT_LT(written, static_cast<std::size_t>(Files)) << err;
    const std::string summary =
        "interrupted: " + std::to_string(written) + " of " + std::to_string(Files) + " files written into '" +
        dir.Path("out") + "' (each complete), " + std::to_string(Files - written) + " left";
    EXPECT_NE(err.find(summary), std::string::npos) << err;
    EXPECT_NE(err.find("-n"), std::string::npos) << err;
    EXPECT_EQ(err.find("nothing was written"), std::string::npos) << err;
    EXPECT_EQ(err.find("failed"), std::string::npos) << "the files left did not fail: " << err;
    // the report holds a row for each file written, after its header
    EXPECT_EQ(Lines(ReadText(dir.Path("report.csv"))), written + 1);
    for (const std::string& name : Written(dir.Path("out")))
        EXPECT_EQ(ReadSound(dir.Path("out/" + name)).Frames(), 44100 * 6) << name;

    // -n renders only the ones left
    args.push_back("-n");
    args.push_back("-q");
    const RunResult r = RunQuenvar(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Written(dir.Path("out")).size(), static_cast<std::size_t>(Files));
}

} // namespace
