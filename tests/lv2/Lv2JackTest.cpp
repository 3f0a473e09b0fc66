// The plug-ins in a real host: jalv under a JACK server of the test's own (the dummy driver,
// so no audio hardware and no D-Bus are needed), with jack_iodelay measuring the round
// trip through the plug-in. JACK delays a loop by one period, so the round trip must be
// the period plus the latency the plug-in reports, bypassed or not: with the look-ahead
// off, the period alone. Every process the test
// starts is stopped again, also when it fails, and each wait is bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Lv2Host.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int Rate = 48000;
constexpr int Period = 256;
constexpr int Latency = Rate * 145 / 44100; // the plug-ins' look-ahead at this rate

// A program the test started, in a process group of its own, so that it and anything it
// starts can be stopped together. It dies with the test, should the test die first.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log,
          bool pipeStdin, bool pipeStdout)
    {
        std::vector<std::string> environment = env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string key = entry.substr(0, entry.find('=') + 1);
            bool overridden = false;
            for (const std::string& mine : env) overridden = overridden || mine.rfind(key, 0) == 0;
            if (!overridden) environment.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);

        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (pipeStdin && pipe2(in, O_CLOEXEC) != 0) return;
        if (pipeStdout && pipe2(out, O_CLOEXEC) != 0) return;
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            const int nothing = open("/dev/null", O_RDONLY);
            dup2(pipeStdin ? in[0] : nothing, 0);
            dup2(pipeStdout ? out[1] : logFd, 1);
            dup2(logFd, 2);
            execvpe(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        if (pid > 0) setpgid(pid, pid); // so that the group exists before anything signals it
        if (logFd >= 0) close(logFd);
        if (pipeStdin) {
            close(in[0]);
            input = in[1];
        }
        if (pipeStdout) {
            close(out[1]);
            output = out[0];
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    bool Started() const { return pid > 0; }

    bool Running()
    {
        if (pid <= 0 || exited) return false;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            exitStatus = status;
        }
        return !exited;
    }

    // Waits at most `limit` for the program to end; its exit code, or nothing.
    std::optional<int> Wait(Clock::duration limit)
    {
        const auto deadline = Clock::now() + limit;
        while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        if (Running()) return std::nullopt;
        return WIFEXITED(exitStatus) ? WEXITSTATUS(exitStatus) : 128 + WTERMSIG(exitStatus);
    }

    // Asks the group to end, then makes it.
    void Stop()
    {
        if (input >= 0) close(input);
        input = -1;
        if (pid > 0 && Running()) {
            kill(-pid, SIGTERM);
            if (!Wait(5s)) {
                kill(-pid, SIGKILL);
                waitpid(pid, &exitStatus, 0);
                exited = true;
            }
        }
        if (pid > 0) kill(-pid, SIGKILL); // whatever of the group outlived its leader
        if (output >= 0) close(output);
        output = -1;
    }

    bool Send(const std::string& line)
    {
        const std::string text = line + "\n";
        return input >= 0 && write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next line of the program's output, if one comes before the deadline.
    std::optional<std::string> ReadLine(Clock::time_point deadline)
    {
        for (;;) {
            const std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (output < 0 || left <= 0) return std::nullopt;
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buffer[4096];
            const ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) return std::nullopt;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    pid_t pid = -1;
    int input = -1, output = -1;
    bool exited = false;
    int exitStatus = 0;
    std::string pending;
};

bool OnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string Tail(const std::string& path)
{
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// The JACK server of one test, its clients and the tools that talk to it.
class JackSession {
public:
    JackSession()
        : server("quenvar-test-" + std::to_string(getpid())),
          dir(::testing::TempDir() + server + "/"), env{"JACK_NO_AUDIO_RESERVATION=1", "JACK_DEFAULT_SERVER=" + server,
                                                        "LV2_PATH=" + BundleParent()}
    {
        std::filesystem::create_directories(dir);
    }
    ~JackSession()
    {
        jackd.reset();
        // the server's semaphores, should a client have been killed before it could close
        std::error_code ignored;
        const std::string prefix = "jack_sem." + std::to_string(getuid()) + "_" + server + "_";
        for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ignored))
            if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path(), ignored);
        std::filesystem::remove_all(dir, ignored);
    }

    // Starts the server; an empty string when it runs, or why it does not.
    std::string Start()
    {
        jackd =
            std::make_unique<Child>(std::vector<std::string>{"jackd", "-n", server, "--no-realtime", "-d", "dummy",
                                                             "-r", std::to_string(Rate), "-p", std::to_string(Period)},
                                    env, dir + "jackd.log", false, false);
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            if (!jackd->Running()) return "jackd exited: " + Tail(dir + "jackd.log");
            if (Tool({"jack_lsp"}) == 0) return "";
            std::this_thread::sleep_for(100ms);
        }
        return "jackd did not answer within 20 s: " + Tail(dir + "jackd.log");
    }

    // Runs a JACK tool to its end (at most 10 s); its exit code, -1 when it did not end.
    int Tool(const std::vector<std::string>& args, std::string* output = nullptr)
    {
        const std::string log = dir + "tool.log";
        Child tool(args, env, log, false, false);
        const std::optional<int> code = tool.Wait(10s);
        if (output != nullptr) *output = Tail(log);
        return code.value_or(-1);
    }

    bool WaitForPort(const std::string& port)
    {
        const auto deadline = Clock::now() + 15s;
        while (Clock::now() < deadline) {
            std::string ports;
            if (Tool({"jack_lsp"}, &ports) == 0 && ports.find(port + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    const std::string server, dir;
    const std::vector<std::string> env;

private:
    std::unique_ptr<Child> jackd;
};

// The round trip jack_iodelay settles on: three readings in a row that agree, after
// `skip` readings, within 30 s.
std::optional<double> SettledRoundTrip(Child& iodelay, int skip)
{
    const auto deadline = Clock::now() + 30s;
    std::vector<double> readings;
    while (auto line = iodelay.ReadLine(deadline)) {
        double frames = 0;
        // "???" marks a reading jack_iodelay itself does not trust
        if (line->find("total roundtrip latency") == std::string::npos || line->find("???") != std::string::npos ||
            std::sscanf(line->c_str(), "%lf frames", &frames) != 1) {
            continue;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        readings.push_back(frames);
        const std::size_t n = readings.size();
        if (n >= 3 && std::fabs(readings[n - 1] - readings[n - 2]) < 0.01 &&
            std::fabs(readings[n - 2] - readings[n - 3]) < 0.01)
            return readings.back();
    }
    return std::nullopt;
}

TEST(Lv2RealHost, RoundTripThroughJalvIsThePeriodPlusTheLatency)
{
#ifdef QUENVAR_INSTRUMENTED_PLUGIN
    GTEST_SKIP() << "jalv is not instrumented, so it cannot load the sanitizer build of the plug-ins";
#endif
    for (const char* tool : {"jackd", "jalv", "jack_iodelay", "jack_connect", "jack_lsp", "stdbuf"})
        if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs jackd2 and jalv)";
    JackSession jack;
    const std::string failure = jack.Start();
    if (!failure.empty()) GTEST_SKIP() << "no JACK server could start here: " << failure;

    // Each row starts jalv with some controls set, measures, then moves controls while it
    // plays and measures after each move; each state with the plug-in's latency it expects
    // (the key inputs stay unconnected, which JACK feeds silence).
    struct Move {
        std::string move;
        int latency;
    };
    const struct {
        const char* uri;
        std::vector<std::string> start;
        int latency;
        std::vector<Move> moves;
    } rows[] = {
        {"urn:quenvar:mono",
         {},
         Latency,
         {{"bypass 1", Latency}, {"bypass 0", Latency}, {"enabled 0", Latency}, {"enabled 1", Latency}}},
        {"urn:quenvar:stereo",
         {"bypass=1"},
         Latency,
         {{"bypass 2", Latency}, {"enabled 0", Latency}, {"bypass 0", Latency}, {"enabled 1", Latency}}},
        {"urn:quenvar:mono", {"enabled=0", "attack=40"}, Latency, {}},
        {"urn:quenvar:stereo", {"enabled=0", "bypass=2"}, Latency, {}},
        {"urn:quenvar:mono", {"lookahead=0"}, 0, {{"bypass 1", 0}, {"lookahead 1", Latency}, {"lookahead 0", 0}}},
        {"urn:quenvar:stereo",
         {"lookahead=0", "attack=40", "mix=50"},
         0,
         {{"lookahead 1", Latency}, {"enabled 0", Latency}, {"lookahead 0", 0}}},
    };
    const std::string client = "quenvar-rt";
    for (const auto& row : rows) {
        const bool stereo = std::strcmp(row.uri, "urn:quenvar:stereo") == 0;
        // line-buffered, so that its confirmations arrive as it prints them
        std::vector<std::string> args = {"stdbuf", "-oL", "jalv", "-n", client, "-x"};
        for (const std::string& c : row.start) args.insert(args.end(), {"-c", c});
        args.push_back(row.uri);
        Child jalv(args, jack.env, jack.dir + "jalv.log", true, true);
        ASSERT_TRUE(jalv.Started());
        const std::string out = client + (stereo ? ":out_l" : ":out");
        ASSERT_TRUE(jack.WaitForPort(out)) << "jalv's ports did not appear: " << Tail(jack.dir + "jalv.log");

        Child iodelay({"stdbuf", "-oL", "jack_iodelay"}, jack.env, jack.dir + "iodelay.log", false, true);
        ASSERT_TRUE(iodelay.Started());
        ASSERT_TRUE(jack.WaitForPort("jack_delay:in")) << Tail(jack.dir + "iodelay.log");
        for (const std::string& in :
             stereo ? std::vector<std::string>{":in_l", ":in_r"} : std::vector<std::string>{":in"})
            ASSERT_EQ(jack.Tool({"jack_connect", "jack_delay:out", client + in}), 0);
        ASSERT_EQ(jack.Tool({"jack_connect", out, "jack_delay:in"}), 0);

        std::string state = row.uri;
        for (const std::string& c : row.start) state += " " + c;
        const std::optional<double> first = SettledRoundTrip(iodelay, 0);
        ASSERT_TRUE(first.has_value()) << state << ": no steady reading from jack_iodelay";
        std::printf("%s: %.3f frames\n", state.c_str(), *first);
        EXPECT_NEAR(*first, Period + row.latency, 0.01) << state;

        for (const auto& [move, latency] : row.moves) {
            ASSERT_TRUE(jalv.Send("set " + move));
            // jalv confirms a control it has set: "bypass = 1.000000"
            const std::size_t space = move.find(' ');
            char confirmation[64];
            std::snprintf(confirmation, sizeof confirmation, "%s = %f", move.substr(0, space).c_str(),
                          std::stod(move.substr(space + 1)));
            const auto deadline = Clock::now() + 10s;
            bool confirmed = false;
            while (auto line = jalv.ReadLine(deadline)) {
                if ((confirmed = line->find(confirmation) != std::string::npos)) break;
            }
            ASSERT_TRUE(confirmed) << "jalv did not take '" << move << "': " << Tail(jack.dir + "jalv.log");
            state += ", then " + move;
            // readings still made over the time before the move are left out
            const std::optional<double> after = SettledRoundTrip(iodelay, 4);
            ASSERT_TRUE(after.has_value()) << state << ": no steady reading from jack_iodelay";
            std::printf("%s: %.3f frames\n", state.c_str(), *after);
            EXPECT_NEAR(*after, Period + latency, 0.01) << state;
        }
    }
}

} // namespace
