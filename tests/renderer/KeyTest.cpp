// --key FILE: the detector hears another file. What it takes and refuses, the rule for a
// key shorter or longer than the input and for the tail, and a kick pattern keyed by a
// snare pattern from Debian's drum kits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

constexpr int Rate = 44100;

// Two files' sounds, sample for sample: a float WAV's PEAK chunk carries the time it was
// written, so the bytes of two renders can differ by a second.
std::vector<double> SamplesOf(const std::string& path)
{
    const Sound s = ReadSound(path);
    std::vector<double> all = {static_cast<double>(s.sampleRate), static_cast<double>(s.channels)};
    all.insert(all.end(), s.samples.begin(), s.samples.end());
    return all;
}

Sound Input(int channels, std::int64_t frames = 12000 + 77)
{
    return Bursts(Rate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, frames, 2205, 220.0, 0.3);
}

// Bursts at other times than the input's, so that a keyed render differs from an unkeyed one.
Sound Key(int channels, std::int64_t frames)
{
    return Bursts(Rate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT, frames, 3001, 150.0, 0.4);
}

// The key's samples as the processor takes them beside an input of `channels` channels and
// `frames` frames: each of a mono key's frames on every channel, silence past its end.
std::vector<float> KeyFrames(const Sound& key, int channels, std::int64_t frames)
{
    std::vector<float> out(static_cast<std::size_t>(frames * channels), 0.0f);
    for (std::int64_t f = 0; f < std::min(frames, key.Frames()); ++f)
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(f * channels + c)] = static_cast<float>(key.At(f, key.channels == 1 ? 0 : c));
    return out;
}

ProcessorSettings Shaping()
{
    ProcessorSettings s;
    s.attack = 48;
    s.sustain = -30;
    return s;
}

RunResult Render(const ScratchFolder& dir, const std::string& out, std::vector<std::string> options)
{
    std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path(out), "--attack", "48", "--sustain", "-30"};
    args.insert(args.end(), options.begin(), options.end());
    return RunQuenvar(args);
}

TEST(Key, RefusesKeysThatDoNotGoWithTheInput)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Input(1));
    WriteSound(dir.Path("other.wav"), Input(1));
    Sound fast = Key(1, 9000);
    fast.sampleRate = 48000;
    WriteSound(dir.Path("fast.wav"), fast);
    WriteSound(dir.Path("stereo.wav"), Key(2, 9000));
    WriteText(dir.Path("text.wav"), "not audio");
    const struct {
        std::vector<std::string> args;
        int code;
        std::string error;
    } cases[] = {
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("fast.wav")},
         1,
         "the key '" + dir.Path("fast.wav") + "' runs at 48000 Hz and '" + dir.Path("in.wav") +
             "' at 44100 Hz: resample the key to the input's rate first"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("stereo.wav")},
         1,
         "the key '" + dir.Path("stereo.wav") + "' has 2 channels and '" + dir.Path("in.wav") +
             "' is mono: give a key of one channel"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("fast.wav"), "--dry-run"},
         1,
         "runs at 48000 Hz and '" + dir.Path("in.wav") + "' at 44100 Hz"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("missing.wav")},
         1,
         "cannot find the key '" + dir.Path("missing.wav") + "': check the path given to --key"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Folder()},
         1,
         "the key '" + dir.Folder() + "' is a folder: give --key an audio file"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("text.wav")}, 1, dir.Path("text.wav")},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("out.wav")},
         2,
         "the key '" + dir.Path("out.wav") + "' would be written over: give the output another name"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", "-"},
         2,
         "--key reads a file alongside the input: give its name, not -"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key"}, 2, "--key needs a value"},
        {{"render", dir.Path("in.wav"), dir.Path("other.wav"), "-o", dir.Path("batch"), "--key", dir.Path("in.wav")},
         2,
         "--key is heard beside one input: render each file of a batch with its own key, without --out-dir"},
        {{"render", dir.Path("in.wav"), "-o", dir.Path("batch"), "--key", dir.Path("in.wav"), "--dry-run"},
         2,
         "--key is heard beside one input"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> before = dir.Entries();
        const RunResult r = RunQuenvar(c.args);
        EXPECT_EQ(r.exitCode, c.code) << c.error << ": " << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(dir.Entries(), before) << c.error << ": nothing is written";
    }
    // a stereo input takes a mono key or a stereo one, and names what it was given
    WriteSound(dir.Path("in.wav"), Input(2));
    WriteSound(dir.Path("three.wav"), Sound{Rate, 3, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<double>(300, 0.1)});
    const RunResult three =
        RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--key", dir.Path("three.wav")});
    EXPECT_EQ(three.exitCode, 1);
    EXPECT_NE(three.err.find("the key '" + dir.Path("three.wav") + "' has 3 channels and '" + dir.Path("in.wav") +
                             "' is stereo: give a key of one or two channels"),
              std::string::npos)
        << three.err;
}

// The input as its own key gives the bits of no key, whatever the controls.
TEST(Key, TheInputAsItsOwnKeyGivesTheUnkeyedBits)
{
    const std::vector<std::string> settings[] = {
        {},
        {"--stereo", "unlinked"},
        {"--stereo", "mid-side", "--mix", "60"},
        {"--focus-hp", "400", "--listen"},
        {"--lookahead", "off"},
        {"--raw"}};
    for (const int channels : {1, 2})
        for (const auto& options : settings) {
            ScratchFolder dir;
            WriteSound(dir.Path("in.wav"), Input(channels));
            std::string what = std::to_string(channels) + " ch";
            for (const std::string& o : options) what += " " + o;
            ASSERT_EQ(Render(dir, "plain.wav", options).exitCode, 0) << what;
            std::vector<std::string> keyed = options;
            keyed.insert(keyed.end(), {"--key", dir.Path("in.wav")});
            const RunResult r = Render(dir, "keyed.wav", keyed);
            ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err.find("the key"), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(SamplesOf(dir.Path("keyed.wav")), SamplesOf(dir.Path("plain.wav"))) << what;
        }
}

// The key reaches the detector frame by frame, in the input's buffers: the raw render is
// what a processor makes of the input with the key beside it and then its tail, in which
// the key has ended as the input has. A mono key is heard on both channels.
TEST(Key, TheDetectorHearsTheKeyAndTheTailSilence)
{
    const struct {
        int channels;
        int keyChannels;
    } layouts[] = {{1, 1}, {2, 2}, {2, 1}};
    for (const auto& l : layouts) {
        const std::string what = std::to_string(l.keyChannels) + " ch key, " + std::to_string(l.channels) + " ch input";
        ScratchFolder dir;
        const Sound in = Input(l.channels);
        const Sound key = Key(l.keyChannels, in.Frames());
        WriteSound(dir.Path("in.wav"), in);
        WriteSound(dir.Path("key.wav"), key);
        const RunResult r = Render(dir, "raw.wav", {"--raw", "--key", dir.Path("key.wav"), "--stereo", "unlinked"});
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
        EXPECT_NE(r.out.find(", Stereo Mode Unlinked, Key '" + dir.Path("key.wav") + "'\n"), std::string::npos)
            << r.out;
        ProcessorSettings s = Shaping();
        s.stereoMode = StereoMode::Unlinked;
        const std::vector<float> heard = KeyFrames(key, l.channels, in.Frames());
        const std::vector<double> expected = ProcessorOutput(in, s, &heard);
        EXPECT_TRUE(ReadSound(dir.Path("raw.wav")).samples == expected) << what;
        EXPECT_NE(expected, ProcessorOutput(in, s)) << what << ": the key changes the output";
    }
}

// A shorter key goes on as silence, so that past its end nothing is detected, and says so;
// a longer key is cut where the input ends. Both give the bits of the key made as long as
// the input.
TEST(Key, AShorterKeyGoesOnAsSilenceAndALongerOneIsCut)
{
    ScratchFolder dir;
    const Sound in = Input(2);
    WriteSound(dir.Path("in.wav"), in);
    const Sound key = Key(2, in.Frames() + 5000);
    const auto cut = [&](std::int64_t frames) {
        Sound s = key;
        s.samples.resize(static_cast<std::size_t>(frames * 2));
        return s;
    };
    WriteSound(dir.Path("long.wav"), key);
    WriteSound(dir.Path("exact.wav"), cut(in.Frames()));
    const std::int64_t shortFrames = 4410 + 13; // ends within a buffer
    WriteSound(dir.Path("short.wav"), cut(shortFrames));
    Sound padded = cut(shortFrames);
    padded.samples.resize(in.samples.size(), 0.0);
    WriteSound(dir.Path("padded.wav"), padded);

    for (const char* name : {"long.wav", "exact.wav", "short.wav", "padded.wav"}) {
        const RunResult r = Render(dir, std::string("out-") + name, {"--key", dir.Path(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        if (std::string(name) == "short.wav") {
            EXPECT_EQ(r.err, "quenvar: note: the key '" + dir.Path(name) +
                                 "' ends at 0.10 s, and the input at 0.27 s: past the key's end the detector hears "
                                 "silence, so the rest is not shaped\n");
        } else {
            EXPECT_EQ(r.err, "") << name;
        }
    }
    EXPECT_EQ(SamplesOf(dir.Path("out-long.wav")), SamplesOf(dir.Path("out-exact.wav")));
    EXPECT_EQ(SamplesOf(dir.Path("out-short.wav")), SamplesOf(dir.Path("out-padded.wav")));
    EXPECT_NE(SamplesOf(dir.Path("out-short.wav")), SamplesOf(dir.Path("out-exact.wav")));
    // and as the processor has it: the key's frames, then silence
    ASSERT_EQ(Render(dir, "raw.wav", {"--raw", "--key", dir.Path("short.wav")}).exitCode, 0);
    const std::vector<float> heard = KeyFrames(cut(shortFrames), 2, in.Frames());
    EXPECT_TRUE(ReadSound(dir.Path("raw.wav")).samples == ProcessorOutput(in, Shaping(), &heard));
}

// analyze takes the key as render does: the input as its own key gives the unkeyed table,
// another key another one.
TEST(Key, AnalyzeHearsTheKeyToo)
{
    ScratchFolder dir;
    const Sound in = Input(2);
    WriteSound(dir.Path("in.wav"), in);
    WriteSound(dir.Path("key.wav"), Key(2, in.Frames()));
    const auto table = [&](std::vector<std::string> options) {
        std::vector<std::string> args{"analyze", dir.Path("in.wav"), "-q", "--attack", "48"};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = RunQuenvar(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    const std::string plain = table({});
    EXPECT_NE(plain, "");
    EXPECT_EQ(table({"--key", dir.Path("in.wav")}), plain);
    EXPECT_NE(table({"--key", dir.Path("key.wav")}), plain);
}

// Real drums: a kick and hi-hat pattern keyed by a snare pattern, all from one of Debian's
// kits. The gain moves where the snare strikes, and stays put at the kicks that an unkeyed
// render shapes.
TEST(Key, AKickAndHiHatPatternKeyedBySnares)
{
    const std::string kit = "/usr/share/hydrogen/data/drumkits/Millo_MultiLayered3/";
    struct stat st {};
    for (const char* file : {"bd_01.flac", "hh_01.flac", "sd_01.flac"})
        if (stat((kit + file).c_str(), &st) != 0)
            GTEST_SKIP() << kit << file << " is missing: install Debian's hydrogen-drumkits (scripts/setup.sh does)";
    const Sound kick = ReadSound(kit + "bd_01.flac");
    const Sound hat = ReadSound(kit + "hh_01.flac");
    const Sound snare = ReadSound(kit + "sd_01.flac");
    ASSERT_EQ(kick.sampleRate, Rate);
    ASSERT_EQ(snare.sampleRate, Rate);
    const auto place = [](Sound& into, const Sound& hit, double seconds, double level) {
        const auto at = static_cast<std::int64_t>(seconds * Rate);
        for (std::int64_t f = 0; f < hit.Frames() && at + f < into.Frames(); ++f)
            into.samples[static_cast<std::size_t>(at + f)] += level * hit.At(f, 0);
    };
    // two bars at 120 bpm: kicks on the beats, hi-hats between them, snares on the
    // half-beats after each hi-hat, where only the hi-hat's ring is in the input
    Sound loop{Rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, std::vector<double>(4 * Rate, 0.0)};
    Sound key = loop;
    std::vector<double> kicks, snares;
    for (int beat = 0; beat < 8; ++beat) {
        kicks.push_back(beat * 0.5);
        place(loop, kick, beat * 0.5, 0.5);
        place(loop, hat, beat * 0.5 + 0.125, 0.3);
        snares.push_back(beat * 0.5 + 0.25);
        place(key, snare, beat * 0.5 + 0.25, 0.5);
    }
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), loop);
    WriteSound(dir.Path("snares.wav"), key);
    const std::vector<std::string> boost{"--attack", "64", "--sustain", "0"};
    std::vector<std::string> keyed = boost;
    keyed.insert(keyed.end(), {"--key", dir.Path("snares.wav")});
    ASSERT_EQ(Render(dir, "keyed.wav", keyed).exitCode, 0);
    ASSERT_EQ(Render(dir, "plain.wav", boost).exitCode, 0);
    const Sound byKey = ReadSound(dir.Path("keyed.wav"));
    const Sound plain = ReadSound(dir.Path("plain.wav"));
    // the gain over the first 10 ms after a strike, from the energy before and after
    const auto gainDb = [&](const Sound& out, double seconds) {
        const auto from = static_cast<std::int64_t>(seconds * Rate);
        double in = 0, shaped = 0;
        for (std::int64_t f = from; f < from + Rate / 100; ++f) {
            in += loop.At(f, 0) * loop.At(f, 0);
            shaped += out.At(f, 0) * out.At(f, 0);
        }
        return 10.0 * std::log10(shaped / in);
    };
    for (const double t : snares) EXPECT_GT(gainDb(byKey, t), 3.0) << "the key's snare at " << t << " s";
    for (const double t : kicks) {
        EXPECT_LT(std::fabs(gainDb(byKey, t)), 0.5) << "the input's kick at " << t << " s, which the key lacks";
        EXPECT_GT(gainDb(plain, t), 3.0) << "the kick at " << t << " s without a key";
    }
}

} // namespace
