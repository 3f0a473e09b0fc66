// --limit DB: the ceiling's option, which turns the limiter on. Read by the table, said by
// --dry-run and the report with the latency it adds, handed to the processor as it is, and
// on drums boosted far over it the written file's true peak stays at the ceiling; --ceiling
// beside it picks the master gain first, without the limiter, so that both hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/Loudness.h"
#include "signals/DrumLoop.h"

namespace {

const std::string HostDefaults =
    "Master Gain 0.00 dB, Bypass Off, Attack 0, Sustain 0, Attack Shape 64 (Medium), Sustain Shape 64 (Medium)";

// The project's drum loop, twice over, as a float stereo file.
Sound Drums()
{
    const DrumLoop loop = SynthesizeDrumLoop();
    Sound s;
    s.sampleRate = loop.sampleRate;
    s.channels = 2;
    s.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    for (int twice = 0; twice < 2; ++twice)
        for (float x : loop.frames) s.samples.push_back(x);
    return s;
}

double TruePeakDb(const Sound& s)
{
    LoudnessMeter meter(s.channels, s.sampleRate);
    const std::vector<float> frames(s.samples.begin(), s.samples.end());
    meter.Add(frames.data(), static_cast<std::size_t>(s.Frames()));
    return meter.Figures().truePeakDb;
}

TEST(Limit, ReadByTheTableAndSaidWithItsLatency)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Drums());
    const struct {
        std::vector<std::string> options;
        const char* says; // what the settings line adds to the host's; null when refused
        const char* latency;
        const char* error;
    } cases[] = {
        {{"--limit", "-1"}, ", Ceiling -1 dBTP, Limiter On", "latency 223 frames (5.06 ms)", nullptr},
        {{"--limit", "-6.5dBTP"}, ", Ceiling -6.5 dBTP, Limiter On", "latency 223 frames", nullptr},
        {{"--limit", "0"}, ", Ceiling 0 dBTP, Limiter On", "latency 223 frames", nullptr},
        {{"--limit", "-24", "--lookahead", "off"},
         ", Look-ahead Off, Ceiling -24 dBTP, Limiter On",
         "latency 78 frames",
         nullptr},
        {{}, "", "latency 145 frames", nullptr},
        {{"--limit", "1"}, nullptr, nullptr, "--limit takes a true peak from -24 to 0 dBTP, not '1'"},
        {{"--limit", "-25"}, nullptr, nullptr, "--limit takes a true peak from -24 to 0 dBTP, not '-25'"},
        {{"--limit", "-1 dB"}, nullptr, nullptr, "--limit takes a true peak from -24 to 0 dBTP, not '-1 dB'"},
        {{"--limit", "nan"}, nullptr, nullptr, "--limit takes a true peak from -24 to 0 dBTP, not 'nan'"},
        {{"--limit"}, nullptr, nullptr, "--limit needs a value"},
        {{"--limit", "--delta"}, nullptr, nullptr, "--limit needs a value before '--delta'"},
        // the limiter has no option of its own
        {{"--limiter"}, nullptr, nullptr, "unknown option '--limiter'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--dry-run"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunQuenvar(args);
        std::string what;
        for (const std::string& o : c.options) what += o + " ";
        if (c.says != nullptr) {
            ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
            EXPECT_NE(r.out.find("quenvar: " + HostDefaults + c.says + "\n"), std::string::npos) << what << r.out;
            EXPECT_NE(r.out.find(c.latency), std::string::npos) << what << r.out;
        } else {
            EXPECT_EQ(r.exitCode, 2) << what;
            EXPECT_NE(r.err.find(std::string("quenvar: ") + c.error), std::string::npos) << what << ": " << r.err;
        }
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"}) << "--dry-run writes nothing";
}

// The render is the processor's output with the limiter on, bit for bit, its tail included
// (--raw), and the report says the settings.
TEST(Limit, ReachesTheProcessor)
{
    ScratchFolder dir;
    const Sound in = Drums();
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--raw", "--attack", "64",
                                    "--master-gain", "12", "--limit", "-3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Master Gain 12.00 dB, Bypass Off, Attack 64, Sustain 0, Attack Shape 64 (Medium), Sustain "
                         "Shape 64 (Medium), Ceiling -3 dBTP, Limiter On\n"),
              std::string::npos)
        << r.out;
    ProcessorSettings s;
    s.attack = 64;
    s.masterGainDb = 12;
    s.ceilingDb = -3;
    s.limiter = true;
    const Sound out = ReadSound(dir.Path("out.wav"));
    const std::vector<double> expected = ProcessorOutput(in, s);
    ASSERT_EQ(out.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out.samples[i], expected[i]) << "sample " << i;
}

// Drums boosted far over the ceiling: the file written keeps its true peak at the limit,
// alone or with --ceiling lower (its gain measured without the limiter) or higher; without
// the limiter the same drums go far over. The drum kits' samples where Debian's are installed.
TEST(Limit, HoldsTheTruePeakOfBoostedDrums)
{
    ScratchFolder dir;
    std::vector<std::string> inputs = {dir.Path("loop.wav")};
    WriteSound(inputs[0], Drums());
    const std::filesystem::path kits = "/usr/share/hydrogen/data/drumkits";
    std::error_code error;
    if (std::filesystem::is_directory(kits, error)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kits, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && entry.path().extension() == ".wav" &&
                (name.find("Kick") != std::string::npos || name.find("Snare") != std::string::npos))
                inputs.push_back(entry.path().string());
            if (inputs.size() >= 5) break;
        }
    }
    const struct {
        std::vector<std::string> options;
        double highestDb;
    } cases[] = {
        {{"--limit", "-1"}, -0.9},
        {{"--limit", "-1", "--ceiling", "-3", "--true-peak"}, -2.9},
        {{"--limit", "-6", "--ceiling", "-1"}, -5.9},
    };
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        const RunResult loud = RunQuenvar(
            {"render", input, dir.Path("loud.wav"), "--float", "-q", "--attack", "64", "--master-gain", "12"});
        ASSERT_EQ(loud.exitCode, 0) << loud.err;
        ASSERT_GT(TruePeakDb(ReadSound(dir.Path("loud.wav"))), 3.0) << "the drums must go far over";
        for (const auto& c : cases) {
            std::vector<std::string> args{"render",   input, dir.Path("out.wav"), "--float", "-q",
                                          "--attack", "64",  "--master-gain",     "12"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const RunResult r = RunQuenvar(args);
            ASSERT_EQ(r.exitCode, 0) << c.options[1] << ": " << r.err;
            EXPECT_LE(TruePeakDb(ReadSound(dir.Path("out.wav"))), c.highestDb) << c.options.size();
        }
    }
}

} // namespace
