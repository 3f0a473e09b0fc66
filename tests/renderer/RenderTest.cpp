// The renderer end to end: files in, files out, checked against what the machine is
// designed to do. Expected values come from the parameter conversion's closed forms and
// the lookahead rule fs * 145 / 44100, not from earlier runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

constexpr int Rates[] = {22050, 44100, 48000, 96000};
constexpr int SampleTypes[] = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};

int Lookahead(int rate)
{
    return rate * 145 / 44100;
}

// The master gain of a parameter byte: 10 ^ ((v - 64) * 0.375 / 20), the factor as stored.
double MasterGain(int byte)
{
    return std::pow(10.0, (byte - 64) * 0.018750000000000003);
}

std::string Describe(const Sound& s)
{
    return std::to_string(s.sampleRate) + " Hz, " + std::to_string(s.channels) + " ch, format " +
           std::to_string(s.format & SF_FORMAT_SUBMASK);
}

// A fifth of a second of bursts, not a whole number of host buffers long.
Sound TestInput(int rate, int channels, int format, double level = 0.25)
{
    return Bursts(rate, channels, format, rate / 5 + 37, rate / 20, rate / 200.0, level);
}

// Output sample = input sample times the gain, the product rounded to float on the host
// scale and then to the file's grid.
void ExpectScaledCopy(const Sound& in, const Sound& out, double gain, const std::string& what)
{
    ASSERT_EQ(out.Frames(), in.Frames()) << what;
    ASSERT_EQ(out.channels, in.channels) << what;
    ASSERT_EQ(out.sampleRate, in.sampleRate) << what;
    const int bits = BitsOf(in.format);
    int mismatches = 0;
    for (std::size_t i = 0; i < in.samples.size() && mismatches < 5; ++i) {
        const double host = static_cast<float>(in.samples[i] * 32768.0);
        const double product = static_cast<float>(host * gain);
        if (bits == 0) {
            if (out.samples[i] != static_cast<float>(product / 32768.0)) {
                ++mismatches;
                ADD_FAILURE() << what << " sample " << i << ": " << out.samples[i] << " for " << in.samples[i];
            }
        } else if (gain == 1.0) {
            if (out.samples[i] != in.samples[i]) {
                ++mismatches;
                ADD_FAILURE() << what << " sample " << i << ": " << out.samples[i] << " for " << in.samples[i];
            }
        } else {
            // half a step for the file's rounding, plus the float rounding of the product
            const double steps = std::ldexp(1.0, bits - 1);
            const double exact = in.samples[i] * gain * steps;
            const double bound = 0.5 + std::fabs(exact) * std::ldexp(1.0, -24) + 1e-9;
            if (std::fabs(out.samples[i] * steps - exact) > bound) {
                ++mismatches;
                ADD_FAILURE() << what << " sample " << i << ": " << out.samples[i] * steps << " steps for " << exact;
            }
        }
    }
}

struct GainCase {
    const char* option; // as typed
    int byte;           // the parameter byte it must become
};

TEST(Render, NeutralAmountsGiveTheInputTimesTheMasterGain)
{
    // 0 dB must be bit exact; -6 dB is a whole number of steps, 3.2 dB lies between steps
    // and goes to the nearest one, 3.375 dB (byte 73)
    const GainCase gains[] = {{"0", 64}, {"-6", 48}, {"3.2", 73}};
    for (int rate : Rates)
        for (int channels : {1, 2})
            for (int type : SampleTypes)
                for (const GainCase& g : gains) {
                    ScratchFolder dir;
                    const Sound in = TestInput(rate, channels, SF_FORMAT_WAV | type);
                    WriteSound(dir.Path("in.wav"), in);
                    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet",
                                                    std::string("--master-gain=") + g.option});
                    const std::string what = Describe(in) + ", --master-gain " + g.option;
                    ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
                    EXPECT_EQ(r.err, "") << what;
                    const Sound out = ReadSound(dir.Path("out.wav"));
                    EXPECT_EQ(out.format, in.format) << what << ": the sample type follows the input";
                    ExpectScaledCopy(in, out, MasterGain(g.byte), what);
                }
}

TEST(Render, TheEndsOfTheMasterGainRange)
{
    // the documented factors of the bytes 0 and 128; a quiet input so +24 dB does not clip
    const struct {
        const char* option;
        double gain;
    } ends[] = {{"-24", 0.0630957344480193}, {"24dB", 15.848931924611142}, {"-24 dB", 0.0630957344480193}};
    for (const auto& end : ends) {
        ScratchFolder dir;
        const Sound in = TestInput(44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.02);
        WriteSound(dir.Path("in.wav"), in);
        const RunResult r =
            RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--master-gain", end.option});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ExpectScaledCopy(in, ReadSound(dir.Path("out.wav")), end.gain, end.option);
    }
}

TEST(Render, RawOutputIsTheInputDelayedByTheLookaheadThenTheTail)
{
    for (int rate : Rates)
        for (int channels : {1, 2}) {
            ScratchFolder dir;
            const Sound in = TestInput(rate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            WriteSound(dir.Path("in.wav"), in);
            const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--raw", "--quiet"});
            const std::string what = Describe(in);
            ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
            const Sound out = ReadSound(dir.Path("out.wav"));
            const std::int64_t d = Lookahead(rate);
            ASSERT_GE(out.Frames(), in.Frames() + d) << what << ": the tail brings out the last input frames";
            // the tail then runs on until the detector is quiet: a few seconds at most
            EXPECT_LT(out.Frames(), in.Frames() + 5 * rate) << what;
            for (std::int64_t f = 0; f < out.Frames(); ++f)
                for (int c = 0; c < channels; ++c) {
                    const double expected = f >= d && f < d + in.Frames() ? in.At(f - d, c) : 0.0;
                    ASSERT_EQ(out.At(f, c), expected) << what << " frame " << f << " channel " << c;
                }
        }
}

TEST(Render, BypassHandsTheInputBackUnchangedAndUndelayed)
{
    // a bypassed machine returns each buffer as it came, so neither mode delays or adds a tail
    for (int type : {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT})
        for (int channels : {1, 2})
            for (const char* mode : {"--quiet", "--raw"}) {
                ScratchFolder dir;
                const Sound in = TestInput(48000, channels, SF_FORMAT_WAV | type);
                WriteSound(dir.Path("in.wav"), in);
                const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), mode, "--quiet",
                                                "--bypass", "on", "--attack", "64", "--sustain", "-64"});
                ASSERT_EQ(r.exitCode, 0) << r.err;
                ExpectScaledCopy(in, ReadSound(dir.Path("out.wav")), 1.0, Describe(in) + " " + mode);
            }
}

TEST(Render, LeftRightBypassLeavesTheLeftChannelUnshaped)
{
    ScratchFolder dir;
    const Sound in = TestInput(44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet", "--bypass",
                                    "left-right", "--attack", "64", "--sustain", "-64"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Sound out = ReadSound(dir.Path("out.wav"));
    ASSERT_EQ(out.Frames(), in.Frames());
    std::int64_t rightChanged = 0;
    for (std::int64_t f = 0; f < in.Frames(); ++f) {
        ASSERT_EQ(out.At(f, 0), in.At(f, 0)) << "left, frame " << f;
        if (out.At(f, 1) != in.At(f, 1)) ++rightChanged;
    }
    EXPECT_GT(rightChanged, in.Frames() / 2) << "the right channel is shaped";
}

TEST(Render, OutputFormatFollowsTheExtensionAndTheSampleTypeTheInput)
{
    const struct {
        int inType;
        const char* name;
        const char* option;
        int format; // expected container and sample type
    } cases[] = {
        {SF_FORMAT_PCM_16, "out.flac", "--quiet", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {SF_FORMAT_PCM_24, "out.aiff", "--quiet", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {SF_FORMAT_PCM_24, "OUT.CAF", "--quiet", SF_FORMAT_CAF | SF_FORMAT_PCM_24},
        {SF_FORMAT_PCM_16, "out.wav", "--float", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {SF_FORMAT_PCM_24, "out.aif", "--float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        // FLAC holds no floats: the nearest it holds, with a note saying so
        {SF_FORMAT_FLOAT, "out.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        const Sound in = TestInput(44100, 2, SF_FORMAT_WAV | c.inType);
        WriteSound(dir.Path("in.wav"), in);
        std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path(c.name)};
        if (*c.option != '\0') args.push_back(c.option);
        const RunResult r = RunQuenvar(args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        Sound out = ReadSound(dir.Path(c.name));
        EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.format) << c.name;
        if ((c.format & SF_FORMAT_SUBMASK) != (c.inType & SF_FORMAT_SUBMASK) && std::string(c.option) != "--float") {
            EXPECT_NE(r.err.find("24-bit"), std::string::npos) << "a note names the sample type: " << r.err;
        }
        // every input value fits the output's grid, except floats, which go to the nearest 24-bit step
        Sound expected = in;
        expected.format = c.format;
        Quantise(expected);
        ASSERT_EQ(out.Frames(), in.Frames());
        for (std::size_t i = 0; i < in.samples.size(); ++i)
            ASSERT_EQ(out.samples[i], expected.samples[i]) << c.name << " " << i;
    }

    // An odd number of mono 8-bit frames, which AIFF would pad and read back one frame long:
    // the output gets 16-bit samples, every frame and no more.
    ScratchFolder dir;
    const Sound in = Bursts(8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 501, 200, 40, 0.5);
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.aiff")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("16-bit"), std::string::npos) << r.err;
    const Sound out = ReadSound(dir.Path("out.aiff"));
    EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    ASSERT_EQ(out.Frames(), in.Frames());
    const Sound back = ReadSound(dir.Path("in.wav"));
    for (std::size_t i = 0; i < back.samples.size(); ++i) ASSERT_EQ(out.samples[i], back.samples[i]) << i;
}

// --- a setting's effect, as the processing measures it -----------------------------

constexpr int EffectRate = 44100;
constexpr int HitSpacing = EffectRate / 4;
constexpr int Hits = 8;

int Ms(double ms)
{
    return static_cast<int>(ms * EffectRate / 1000.0);
}

double Energy(const Sound& s, int from, int to)
{
    double e = 0;
    for (int f = from; f < to; ++f)
        for (int c = 0; c < s.channels; ++c) e += s.At(f, c) * s.At(f, c);
    return e;
}

// Average change, in dB, of each hit's energy in [a, b) ms over its energy in [c, d) ms
// (or, with c = d = 0, over the same span of the input).
double Change(const Sound& in, const Sound& out, double a, double b, double c, double d)
{
    double sum = 0;
    for (int h = 0; h < Hits; ++h) {
        const int t = h * HitSpacing;
        const double before = Energy(in, t + Ms(a), t + Ms(b)) / (d > 0 ? Energy(in, t + Ms(c), t + Ms(d)) : 1.0);
        const double after = Energy(out, t + Ms(a), t + Ms(b)) / (d > 0 ? Energy(out, t + Ms(c), t + Ms(d)) : 1.0);
        sum += 10.0 * std::log10(after / before);
    }
    return sum / Hits;
}

Sound Shaped(const Sound& in, const std::vector<std::string>& options)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), in);
    std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet"};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = RunQuenvar(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadSound(dir.Path("out.wav"));
}

TEST(Render, AttackAndSustainSettingsMoveEnergyTheRightWay)
{
    for (int channels : {1, 2}) {
        // short hits for the attack, ringing ones for the sustain
        const Sound hits =
            Bursts(EffectRate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_24, Hits * HitSpacing, HitSpacing, Ms(40), 0.5);
        const Sound ringing =
            Bursts(EffectRate, channels, SF_FORMAT_WAV | SF_FORMAT_PCM_24, Hits * HitSpacing, HitSpacing, Ms(100), 0.5);
        // the onset's first 5 ms against the body from 15 to 40 ms
        EXPECT_GT(Change(hits, Shaped(hits, {"--attack", "64"}), 0, 5, 15, 40), 3.0) << channels;
        EXPECT_LT(Change(hits, Shaped(hits, {"--attack", "-64"}), 0, 5, 15, 40), -3.0) << channels;
        // the decay from 30 to 200 ms against the input's
        EXPECT_GT(Change(ringing, Shaped(ringing, {"--sustain", "64"}), 30, 200, 0, 0), 0.5) << channels;
        EXPECT_LT(Change(ringing, Shaped(ringing, {"--sustain", "-64"}), 30, 200, 0, 0), -0.5) << channels;
    }
}

} // namespace

namespace {

// No encoder may see a sample that is not a number: each such output sample is written as
// 0, in every format, and one warning per file tells how many and when the first came.
TEST(Render, NonFiniteSamplesAreWrittenAsZeroInEveryFormat)
{
    const int rate = 48000;
    Sound in = TestInput(rate, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const struct {
        std::int64_t frame;
        int channel;
        double value;
    } bad[] = {{1000, 0, std::numeric_limits<double>::quiet_NaN()},
               {2000, 1, std::numeric_limits<double>::infinity()},
               {2500, 0, -std::numeric_limits<double>::infinity()}};
    for (const auto& b : bad) in.samples[static_cast<std::size_t>(b.frame * 2 + b.channel)] = b.value;
    // a huge finite sample is no business of this rule, but must not upset an encoder either
    in.samples[3000 * 2] = 1e30;
    for (const char* name : {"out.wav", "out.aiff", "out.flac", "out.mp3", "out.ogg", "out.opus", "out.caf"}) {
        ScratchFolder dir;
        WriteSound(dir.Path("in.wav"), in);
        const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path(name), "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.wav", name})) << name;
        const Sound out = ReadSound(dir.Path(name));
        for (std::size_t i = 0; i < out.samples.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.samples[i])) << name << " " << i;
        // one warning for the file: the three samples, the first 1000 frames in
        const std::string warning = "quenvar: warning: '" + dir.Path(name) +
                                    "' got 3 samples that were not finite numbers (the first at 0.021 s)";
        EXPECT_NE(r.err.find(warning), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(r.err.find("not finite"), r.err.rfind("not finite")) << name << ": " << r.err;
    }
}

} // namespace

namespace {

// Rendering over an earlier output replaces its content only: the file keeps its
// permissions, and a symbolic link stays a link, its target rewritten.
TEST(Render, AnEarlierOutputKeepsItsPermissionsAndItsLink)
{
    for (const mode_t mode : {0600, 0640, 0664}) {
        ScratchFolder dir;
        WriteSound(dir.Path("in.wav"), TestInput(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        WriteText(dir.Path("out.wav"), "earlier");
        ASSERT_EQ(chmod(dir.Path("out.wav").c_str(), mode), 0);
        const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(dir.Path("out.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(ReadSound(dir.Path("out.wav")).Frames(),
                  TestInput(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16).Frames());
    }
    // a link (relative, and through a second link) to a file in another folder
    ScratchFolder dir, elsewhere;
    WriteSound(dir.Path("in.wav"), TestInput(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    WriteText(elsewhere.Path("target.wav"), "earlier");
    ASSERT_EQ(symlink(elsewhere.Path("target.wav").c_str(), dir.Path("hop.wav").c_str()), 0);
    ASSERT_EQ(symlink("hop.wav", dir.Path("out.wav").c_str()), 0);
    const RunResult r = RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(dir.Path("out.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
    ASSERT_EQ(lstat(dir.Path("hop.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadSound(elsewhere.Path("target.wav")).Frames(),
              TestInput(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16).Frames());
    EXPECT_EQ(elsewhere.Entries(), std::vector<std::string>{"target.wav"});
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"hop.wav", "in.wav", "out.wav"}));
}

TEST(Render, LeftRightBypassOnAMonoFileSaysItShapesTheOnlyChannel)
{
    ScratchFolder dir;
    const Sound in = TestInput(44100, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r =
        RunQuenvar({"render", dir.Path("in.wav"), dir.Path("out.wav"), "--bypass", "left-right", "--attack", "64"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("note: '" + dir.Path("in.wav") + "' is mono, so --bypass left-right shapes its only channel"),
              std::string::npos)
        << r.err;
    // and it does: the output differs from the input
    const Sound out = ReadSound(dir.Path("out.wav"));
    ASSERT_EQ(out.Frames(), in.Frames());
    EXPECT_NE(out.samples, in.samples);
}

// "--" ends the options, so that a file whose name starts with dashes can be given.
TEST(Render, DoubleDashEndsTheOptions)
{
    ScratchFolder dir;
    WriteSound(dir.Path("--in.wav"), TestInput(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const std::string in = dir.Path("--in.wav");
    const RunResult r = RunQuenvar({"render", "--quiet", "--", in, dir.Path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadSound(dir.Path("out.wav")).Frames(), ReadSound(in).Frames());
}

// -q is --quiet, and of an option given twice the last one counts, as it always did.
TEST(Render, ShortQuietAndTheLastOfAnOptionCounts)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), TestInput(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_EQ(RunQuenvar({"render", "--quiet", dir.Path("in.wav"), dir.Path("neutral.wav")}).exitCode, 0);
    const RunResult r = RunQuenvar({"render", "-q", "--attack", "64", "--bypass=on", dir.Path("in.wav"),
                                    dir.Path("out.wav"), "--attack=0", "--bypass", "off"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadSound(dir.Path("out.wav")).samples, ReadSound(dir.Path("neutral.wav")).samples);
}

} // namespace

namespace {

// What the report of peaks beyond full scale must say, worked out from the input the way
// the neutral render scales it: the count, the peak in dBFS, and the master gain, in
// whole steps of 0.375 dB, that brings the peak under 0 dBFS.
struct Overs {
    int count = 0;
    double peakDb = 0;
    double fittingGainDb = 0;
};

Overs ExpectedOvers(const Sound& in, int masterByte, bool integerOutput)
{
    Overs o;
    double peak = 0;
    for (double x : in.samples) {
        const double host = static_cast<float>(x * 32768.0);
        const double product = static_cast<float>(host * MasterGain(masterByte));
        peak = std::max(peak, std::fabs(product));
        if (integerOutput ? (std::nearbyint(product) > 32767 || std::nearbyint(product) < -32768)
                          : std::fabs(product) > 32768)
            ++o.count;
    }
    o.peakDb = 20.0 * std::log10(peak / 32768.0);
    const double current = (masterByte - 64) * 0.375;
    const double ceilingDb = integerOutput ? 20.0 * std::log10(32767.0 / 32768.0) : 0.0;
    o.fittingGainDb = std::floor((current + ceilingDb - o.peakDb - 1e-4) / 0.375) * 0.375 + 0.0;
    return o;
}

std::string Decimals(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

TEST(Render, PeaksBeyondFullScaleAreReportedWithTheGainThatFitsThem)
{
    const int rate = 44100;
    Sound in;
    in.sampleRate = rate;
    in.channels = 2;
    in.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    for (int f = 0; f < rate / 5; ++f)
        for (int c = 0; c < 2; ++c) in.samples.push_back(0.9 * std::sin(0.013 * f * (c + 1)));
    Quantise(in);
    const int masterByte = 72; // +3 dB
    const struct {
        const char* name;
        bool integer;
        const char* says; // how the file holds what went beyond
    } outputs[] = {
        {"out.wav", false, "holds"},    // float, as the input
        {"out.flac", true, "clipped"},  // 24-bit
        {"out16.wav", true, "clipped"}, // 16-bit, by --raw's sibling below
        {"out.mp3", false, "encoded"},  {"out.ogg", false, "encoded"},
    };
    for (const auto& o : outputs) {
        ScratchFolder dir;
        Sound input = in;
        const bool sixteen = std::string(o.name) == "out16.wav";
        if (sixteen) {
            input.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            Quantise(input);
        }
        WriteSound(dir.Path("in.wav"), input);
        const RunResult r =
            RunQuenvar({"render", dir.Path("in.wav"), dir.Path(o.name), "--quiet", "--master-gain", "3"});
        ASSERT_EQ(r.exitCode, 0) << o.name << ": " << r.err;
        const Overs expected = ExpectedOvers(input, masterByte, o.integer);
        ASSERT_GT(expected.count, 0);
        const std::string counted = std::to_string(expected.count) + " samples";
        const std::string peak = "(peak " + Decimals("%+.2f", expected.peakDb) + " dBFS)";
        const std::string gain =
            "--master-gain " + Decimals("%.3f", expected.fittingGainDb) + " brings the peak under 0 dBFS";
        for (const std::string& piece :
             {"warning: '" + dir.Path(o.name) + "'", counted, peak, gain, std::string(o.says)})
            EXPECT_NE(r.err.find(piece), std::string::npos) << o.name << ": '" << piece << "' in " << r.err;
        // and that gain does
        const RunResult again = RunQuenvar({"render", dir.Path("in.wav"), dir.Path(o.name), "--quiet", "--master-gain",
                                            Decimals("%.3f", expected.fittingGainDb)});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.err, "") << o.name;
    }
}

} // namespace
