// The plug-ins loaded as an LV2 host loads them: found by URI, reporting the look-ahead as
// latency, giving the machine's own output bit for bit (a new master gain gliding there),
// and bypassed, the input as late as the latency says, switched without a click; what they
// tell hosts about themselves, and their presets.
#include <ebur128.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "lv2/Controls.h"
#include "processor/Processor.h"
#include "signals/DrumLoop.h"
#include "tests/support/MachineFixture.h"
#ifndef QUENVAR_INSTRUMENTED_PLUGIN
#include "AllocationCounter.h"
#endif
#include "tests/support/TestSignals.h"

namespace {

struct Settings {
    float gainDb = 0, bypass = 0, attack = 0, sustain = 0, attackShape = 64, sustainShape = 64, enabled = 1;
    float mix = 100, delta = 0, focusHp = 20, focusLp = 20000, listen = 0, stereoMode = 0, lookahead = 1;
    float ceiling = -1, limiter = 0;
};

constexpr int ControlCount = 16;
const char* const ControlSymbols[ControlCount] = {
    "master_gain", "bypass",   "attack",   "sustain", "attack_shape", "sustain_shape", "enabled", "mix",
    "delta",       "focus_hp", "focus_lp", "listen",  "stereo_mode",  "lookahead",     "ceiling", "limiter"};

float* Fields(Settings& s, int k)
{
    float* fields[ControlCount] = {&s.gainDb,     &s.bypass,    &s.attack,  &s.sustain, &s.attackShape, &s.sustainShape,
                                   &s.enabled,    &s.mix,       &s.delta,   &s.focusHp, &s.focusLp,     &s.listen,
                                   &s.stereoMode, &s.lookahead, &s.ceiling, &s.limiter};
    return fields[k];
}

// A control the host moves before the block that starts at `frame`.
struct Move {
    // Must be a multiple of the block length passed to Apply, which fails the test otherwise. A
    // frame at or past the end of the input falls in no block, so that move has no effect.
    std::size_t frame;
    const char* symbol;
    float value;
};

// Runs one plug-in over planar channels in host blocks of `block` frames; in place, each
// output port shares its input's buffer. A key channel given (not empty) is connected to
// its side-chain input, the others are left unconnected.
struct PluginRun {
    std::vector<std::vector<float>> out;
    float latency = -1;
    std::vector<float> latencies; // after each run
    long allocations = 0;         // during run(), which must not allocate
};

PluginRun Apply(Lv2Host& host, bool stereo, double rate, const std::vector<std::vector<float>>& in, int block,
                const Settings& s, const std::vector<Move>& moves = {}, bool inPlace = false,
                const std::vector<std::vector<float>>& key = {})
{
    const LilvPlugin* plugin = host.Find(stereo ? "urn:quenvar:stereo" : "urn:quenvar:mono");
    EXPECT_NE(plugin, nullptr);
    PluginRun r;
    if (plugin == nullptr) return r;
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, nullptr);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return r;

    Settings given = s;
    float controls[ControlCount];
    for (int k = 0; k < ControlCount; ++k) {
        controls[k] = *Fields(given, k);
        // one channel has no stereo mode
        if (!stereo && std::string(ControlSymbols[k]) == "stereo_mode") continue;
        lilv_instance_connect_port(instance, host.Port(plugin, ControlSymbols[k]), &controls[k]);
    }
    lilv_instance_connect_port(instance, lilv_plugin_get_latency_port_index(plugin), &r.latency);
    const char* keySymbols[2] = {stereo ? "key_l" : "key", "key_r"};
    std::vector<std::vector<float>> keyBlock(key.size(), std::vector<float>(block));
    for (std::size_t c = 0; c < key.size(); ++c)
        if (!key[c].empty()) lilv_instance_connect_port(instance, host.Port(plugin, keySymbols[c]), keyBlock[c].data());

    const std::size_t frames = in[0].size();
    r.out.assign(in.size(), std::vector<float>(frames));
    std::vector<std::vector<float>> inBlock(in.size(), std::vector<float>(block));
    std::vector<std::vector<float>> outBlock(in.size(), std::vector<float>(block));
    std::vector<std::vector<float>>& outBuffers = inPlace ? inBlock : outBlock;
    const char* inSymbols[2] = {stereo ? "in_l" : "in", "in_r"};
    const char* outSymbols[2] = {stereo ? "out_l" : "out", "out_r"};
    for (std::size_t c = 0; c < in.size(); ++c) {
        lilv_instance_connect_port(instance, host.Port(plugin, inSymbols[c]), inBlock[c].data());
        lilv_instance_connect_port(instance, host.Port(plugin, outSymbols[c]), outBuffers[c].data());
    }
    lilv_instance_activate(instance);
    for (std::size_t done = 0; done < frames; done += block) {
        const std::size_t n = std::min<std::size_t>(block, frames - done);
        for (const Move& m : moves) {
            if (m.frame < done || m.frame >= done + n) continue;
            EXPECT_EQ(m.frame, done) << "moves go at block starts";
            for (int k = 0; k < ControlCount; ++k)
                if (std::string(ControlSymbols[k]) == m.symbol) controls[k] = m.value;
        }
        for (std::size_t c = 0; c < in.size(); ++c) std::copy_n(in[c].data() + done, n, inBlock[c].data());
        for (std::size_t c = 0; c < key.size(); ++c)
            if (!key[c].empty()) std::copy_n(key[c].data() + done, n, keyBlock[c].data());
#ifndef QUENVAR_INSTRUMENTED_PLUGIN
        ArmAllocationCounter(true);
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        ArmAllocationCounter(false);
        r.allocations += CountedAllocations();
#else
        lilv_instance_run(instance, static_cast<uint32_t>(n));
#endif
        for (std::size_t c = 0; c < in.size(); ++c) std::copy_n(outBuffers[c].data(), n, r.out[c].data() + done);
        r.latencies.push_back(r.latency);
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return r;
}

// The machine driven directly as the Windows host drives it: host scale, mode 3, the same blocks.
std::vector<std::vector<float>> Direct(bool stereo, int rate, const std::vector<std::vector<float>>& in, int block,
                                       int gainByte, int bypass, int attack, int sustain)
{
    TestMachine m(rate);
    // Start takes attack and sustain before the gain byte and bypass, while Direct takes the gain
    // byte and bypass first. All are ints, so a mix-up would compile.
    m.Start(attack, sustain, gainByte, bypass);
    const std::size_t frames = in[0].size();
    const int channels = stereo ? 2 : 1;
    std::vector<float> buffer(frames * channels);
    // Interleaves the channels and scales up: 0.5 becomes 16384. The factor is a power of two, so
    // for ordinary sample values neither this nor the scaling back rounds, and results can be
    // compared exactly.
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) buffer[i * channels + c] = in[c][i] * 32768.0f;
    for (std::size_t done = 0; done < frames; done += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, frames - done));
        if (stereo) {
            // The count is in frames but the pointer moves in floats, hence 2 * done: with blocks
            // of 256 the second stereo block starts at float 512.
            m->ProcessStereo(buffer.data() + 2 * done, n, 3);
        } else {
            m->ProcessMono(buffer.data() + done, n, 3);
        }
    }
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) out[c][i] = buffer[i * channels + c] * (1.0f / 32768.0f);
    return out;
}

// Trains of hits at full scale 1.0, each channel its own: the spacing and the noise's seed
// move on by channel.
std::vector<std::vector<float>> Hits(int channels, int frames, int spacing, int spacingStep, double decay, double level,
                                     int seed)
{
    std::vector<std::vector<float>> in;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> hits = DrumHits(frames, spacing + spacingStep * c, decay, level, seed + c);
        for (float& s : hits) s /= 32768.0f;
        in.push_back(hits);
    }
    return in;
}

std::vector<std::vector<float>> Input(int channels, int frames)
{
    return Hits(channels, frames, 9000, 1000, 800.0, 0.6, 3);
}

TEST(Lv2Plugin, LatencyIsTheLookahead)
{
    Lv2Host host;
    // The look-ahead is 145 frames at 44100 Hz and scales with the rate, rounded down: 48000 * 145
    // / 44100 is 157.8, giving 157, and 96000 Hz gives 315.6, so 315.
    const struct {
        double rate;
        float latency;
    } rows[] = {{44100, 145}, {48000, 157}, {96000, 315}};
    for (bool stereo : {false, true}) {
        for (const auto& r : rows) {
            const PluginRun run = Apply(host, stereo, r.rate, Input(stereo ? 2 : 1, 64), 64, Settings{});
            EXPECT_EQ(run.latency, r.latency) << r.rate;
        }
    }
}

TEST(Lv2Plugin, SameBitsAsTheMachine)
{
    Lv2Host host;
    const struct {
        Settings s;
        int gainByte, bypass, attack, sustain;
    } rows[] = {
        {{}, 64, 0, 64, 64},
        {{3.0f, 0, 54, -28}, 72, 0, 118, 36},
        {{-1.5f, 2, 64, -64}, 60, 2, 128, 0},
    };
    for (bool stereo : {false, true}) {
        for (const auto& r : rows) {
            if (!stereo && r.bypass == 2) continue;
            for (int block : {256, 100, 4096}) {
                const auto in = Input(stereo ? 2 : 1, 20000);
                const PluginRun run = Apply(host, stereo, 44100, in, block, r.s);
                const auto expected = Direct(stereo, 44100, in, block, r.gainByte, r.bypass, r.attack, r.sustain);
                ASSERT_EQ(run.out, expected) << "block " << block << " attack " << r.attack;
                EXPECT_EQ(run.allocations, 0) << "run() allocated";
            }
        }
    }
}

// Port values off the controls' grids play as the table settles them: on the grid, within
// the range, and NaN as the control's default.
TEST(Lv2Plugin, PortValuesPlayAsTheTableSettlesThem)
{
    Lv2Host host;
    const struct {
        Settings given, settled;
    } rows[] = {
        // the master gain and the bypass on their grids; the amounts and shapes as they are
        {{0.2f, 0.4f, 40.4f, -19.6f, 63.5f, 0.49f}, {0.375f, 0, 40.4f, -19.6f, 63.5f, 0.49f}},
        {{NAN, NAN, 30, -30, NAN, NAN}, {0, 0, 30, -30, 64, 64}},
        {{3, 0, NAN, NAN, 20, 100}, {3, 0, 0, 0, 20, 100}},
        {{1e9f, 0, INFINITY, -INFINITY, 1e9f, -1e9f}, {24, 0, 64, -64, 128, 0}},
        {{-30, -1, -70, 70, -INFINITY, 200}, {-24, 0, -64, 64, 0, 128}},
    };
    for (bool stereo : {false, true}) {
        for (const auto& r : rows) {
            const auto in = Input(stereo ? 2 : 1, 20000);
            const PluginRun given = Apply(host, stereo, 44100, in, 256, r.given);
            const PluginRun settled = Apply(host, stereo, 44100, in, 256, r.settled);
            ASSERT_EQ(given.out, settled.out)
                << (stereo ? "stereo" : "mono") << ", attack " << r.given.attack << ", attack shape "
                << r.given.attackShape;
        }
        // between whole units, as a host's automation goes, is not rounded
        const auto in = Input(stereo ? 2 : 1, 20000);
        EXPECT_NE(Apply(host, stereo, 44100, in, 256, rows[0].given).out,
                  Apply(host, stereo, 44100, in, 256, {0.375f, 0, 40, -20, 64, 0}).out);
    }
}

#ifndef QUENVAR_INSTRUMENTED_PLUGIN
// The premise of the allocation checks above: the plug-in's allocations reach the counter.
TEST(Lv2Plugin, TheCounterSeesThePluginAllocate)
{
    Lv2Host host;
    const LilvPlugin* plugin = host.Find("urn:quenvar:mono");
    ASSERT_NE(plugin, nullptr);
    ArmAllocationCounter(true);
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 44100, nullptr);
    ArmAllocationCounter(false);
    ASSERT_NE(instance, nullptr);
    EXPECT_GE(CountedAllocations(), 1);
    lilv_instance_free(instance);
}
#endif

TEST(Lv2Plugin, RefusesRatesTheMachineCannotHold)
{
    Lv2Host host;
    const LilvPlugin* plugin = host.Find("urn:quenvar:stereo");
    ASSERT_NE(plugin, nullptr);
    // A plug-in refuses by returning null from its instantiate function, which lilv passes on, so
    // there is no instance to free here.
    EXPECT_EQ(lilv_plugin_instantiate(plugin, 700000.0, nullptr), nullptr);
}

// Returns void because ASSERT_NE needs it. A failure there leaves just this function; the calling
// test carries on.
void WriteFloatWav(const std::string& path, const std::vector<std::vector<float>>& in)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = static_cast<int>(in.size());
    // Float samples keep the file identical to the vectors handed to the plug-in. An integer
    // format would round them, and the exact comparison with the renderer would fail.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    std::vector<float> frames(in.size() * in[0].size());
    // WAV frames are interleaved: channel c of frame i goes to i * channels + c, so in stereo
    // frame 3 takes places 6 and 7.
    for (std::size_t i = 0; i < in[0].size(); ++i)
        for (std::size_t c = 0; c < in.size(); ++c) frames[i * in.size() + c] = in[c][i];
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(in[0].size()));
    sf_close(f);
}

// Gives planar channels, or an empty result when the file cannot be opened; the caller notices
// that through its check of the channel count.
std::vector<std::vector<float>> ReadWav(const std::string& path)
{
    // libsndfile wants the format field zero when it opens a file for reading; it then fills in
    // the frame and channel counts used below.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<std::vector<float>> out(info.channels, std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c) out[c][i] = frames[i * info.channels + c];
    return out;
}

// The plug-in and the offline renderer are two hosts of the same machine: with the host's
// buffer size, the plug-in gives the frames of the renderer's raw output (which goes on
// with the tail), bit for bit.
TEST(Lv2Plugin, SameBitsAsTheRenderersRawOutput)
{
    Lv2Host host;
    const std::string dir = ::testing::TempDir();
    for (bool stereo : {false, true}) {
        const auto in = Input(stereo ? 2 : 1, 30000);
        const std::string inPath = dir + "quenvar-lv2-render-in.wav", outPath = dir + "quenvar-lv2-render-out.wav";
        WriteFloatWav(inPath, in);
        // These options must name the same settings as the Settings built below: gain 3, attack
        // 54, sustain -28 and attack shape 100. What is left out relies on the defaults of both
        // sides agreeing.
        const std::string command =
            std::string(QUENVAR_RENDERER) + " render '" + inPath + "' '" + outPath +
            "' --raw --float --quiet --master-gain 3 --attack 54 --sustain -28 --attack-shape 100";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto rendered = ReadWav(outPath);
        ASSERT_EQ(rendered.size(), in.size());
        // The renderer adds the tail, so its output must be strictly longer than the input. This
        // also makes it valid to cut the head from it below.
        ASSERT_GT(rendered[0].size(), in[0].size());

        Settings s;
        s.gainDb = 3.0f;
        s.attack = 54;
        s.sustain = -28;
        s.attackShape = 100;
        const PluginRun run = Apply(host, stereo, 44100, in, 256, s);
        for (std::size_t c = 0; c < in.size(); ++c) {
            const std::vector<float> head(rendered[c].data(), rendered[c].data() + in[0].size());
            EXPECT_EQ(run.out[c], head) << "channel " << c;
        }
        std::remove(inPath.c_str());
        std::remove(outPath.c_str());
    }
}

// lv2apply, the stock command-line host, renders a file through the stereo plug-in. It
// feeds the file's channels to every audio input in order, the side-chain's too, so the
// file holds the key's two channels after the input's, silent: the detector hears the input.
// Boosted drums through the limiter keep under its ceiling.
TEST(Lv2Plugin, RendersAFileWithLv2apply)
{
#ifdef QUENVAR_INSTRUMENTED_PLUGIN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; lv2apply is not instrumented";
#endif
    const std::string dir = ::testing::TempDir();
    const std::string inPath = dir + "quenvar-lv2-in.wav", outPath = dir + "quenvar-lv2-out.wav";
    const auto in = Input(2, 22050);
    std::vector<std::vector<float>> withKey = in;
    withKey.resize(4, std::vector<float>(in[0].size(), 0.0f));
    WriteFloatWav(inPath, withKey);

    const std::string command = "LV2_PATH='" + BundleParent() + "' lv2apply -c attack 40 -i '" + inPath + "' -o '" +
                                outPath + "' urn:quenvar:stereo";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    SF_INFO outInfo{};
    SNDFILE* g = sf_open(outPath.c_str(), SFM_READ, &outInfo);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(outInfo.channels, 2);
    EXPECT_EQ(outInfo.frames, static_cast<sf_count_t>(in[0].size()));
    std::vector<float> out(2 * in[0].size());
    sf_readf_float(g, out.data(), outInfo.frames);
    sf_close(g);
    // the look-ahead: the first 145 frames are silent, the hit follows shaped
    for (int i = 0; i < 2 * 145; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    double energy = 0;
    for (float s : out) {
        ASSERT_TRUE(std::isfinite(s));
        energy += double(s) * s;
    }
    EXPECT_GT(energy, 1.0);

    // The drum loop boosted far over full scale, the limiter on at -1 dBTP: the file's true
    // peak, as libebur128 reads it, stays under the ceiling (within the meters' 0.1 dB).
    const DrumLoop loop = SynthesizeDrumLoop();
    std::vector<std::vector<float>> drums(4, std::vector<float>(loop.frames.size() / 2, 0.0f));
    for (std::size_t i = 0; i < drums[0].size(); ++i)
        for (int c = 0; c < 2; ++c) drums[c][i] = loop.frames[2 * i + c];
    WriteFloatWav(inPath, drums);
    for (const bool limiter : {false, true}) {
        const std::string limit =
            "LV2_PATH='" + BundleParent() + "' lv2apply -c attack 64 -c master_gain 12 -c ceiling -1 -c limiter " +
            (limiter ? "1" : "0") + " -i '" + inPath + "' -o '" + outPath + "' urn:quenvar:stereo";
        ASSERT_EQ(std::system(limit.c_str()), 0) << limit;
        SF_INFO info{};
        SNDFILE* f = sf_open(outPath.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(info.channels, 2);
        std::vector<float> frames(2 * static_cast<std::size_t>(info.frames));
        sf_readf_float(f, frames.data(), info.frames);
        sf_close(f);
        ebur128_state* meter = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(meter, nullptr);
        ebur128_add_frames_float(meter, frames.data(), static_cast<std::size_t>(info.frames));
        double peak = 0.0;
        for (unsigned c = 0; c < 2; ++c) {
            double value = 0.0;
            ASSERT_EQ(ebur128_true_peak(meter, c, &value), EBUR128_SUCCESS);
            peak = std::max(peak, value);
        }
        ebur128_destroy(&meter);
        const double peakDb = 20.0 * std::log10(peak);
        if (limiter) EXPECT_LE(peakDb, -0.9);
        else EXPECT_GT(peakDb, 6.0) << "the drums must go far over the ceiling without the limiter";
    }
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
}

// A steady tone in each channel, at the plug-ins' scale.
std::vector<std::vector<float>> Tones(int channels, int frames, double rate)
{
    std::vector<std::vector<float>> in;
    const double hz[2] = {440.0, 330.0};
    for (int c = 0; c < channels; ++c) {
        // The frequency is passed in cycles per frame, 440 / 44100 or about 0.01 for the left
        // channel. The second channel differs in pitch and level (0.4 rather than 0.5), so the two
        // cannot be confused.
        std::vector<float> tone = Sine(frames, hz[c] / rate, 0.5 - 0.1 * c);
        for (float& s : tone) s /= 32768.0f;
        in.push_back(tone);
    }
    return in;
}

// The input as the host's compensation expects it back: `latency` frames late.
std::vector<float> Delayed(const std::vector<float>& in, int latency)
{
    // Keeps the length: a latency of 2 turns a, b, c, d into 0, 0, a, b. The last `latency` input
    // frames fall off the end, and an input shorter than the latency gives nothing but zeros. The
    // latency must not be negative.
    std::vector<float> out(in.size(), 0.0f);
    for (std::size_t i = static_cast<std::size_t>(latency); i < in.size(); ++i) out[i] = in[i - latency];
    return out;
}

int LatencyAt(double rate)
{
    // Multiplies before dividing, in integers, so the fraction is dropped once at the end: 48000
    // gives 6960000 / 44100 = 157. Dividing first would give 1 * 145.
    return static_cast<int>(std::lround(rate)) * 145 / 44100;
}

// The largest change from one frame to the next over [from, to).
float LargestStep(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    // Frame 0 has no predecessor, so the scan starts at 1 at the earliest. The step into `from`
    // itself counts, and an empty range gives 0.
    float largest = 0;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < x.size(); ++i)
        largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
    return largest;
}

float Peak(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    // The largest absolute sample of [from, to), cut at the end of the signal; 0 for an empty
    // range.
    float peak = 0;
    for (std::size_t i = from; i < to && i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    return peak;
}

// Shaping that a listener hears on a steady tone: the level drops by 6 dB.
Settings Shaped()
{
    Settings s;
    // Lowers the level to about half, which the 1.5-fold difference demanded in
    // SwitchingBypassNeitherClicksNorJumps rests on. It is also an exact gain step, 16 times 0.375
    // dB.
    s.gainDb = -6.0f;
    s.attack = 30;
    s.sustain = -20;
    return s;
}

Settings With(Settings s, const char* symbol, float value)
{
    bool known = false;
    for (int k = 0; k < ControlCount; ++k) {
        if (std::string(ControlSymbols[k]) != symbol) continue;
        *Fields(s, k) = value;
        known = true;
    }
    EXPECT_TRUE(known) << symbol;
    return s;
}

TEST(Lv2Plugin, LatencyIsReportedFromActivation)
{
    Lv2Host host;
    for (const char* uri : {"urn:quenvar:mono", "urn:quenvar:stereo"}) {
        const LilvPlugin* plugin = host.Find(uri);
        ASSERT_NE(plugin, nullptr);
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            for (float lookahead : {1.0f, 0.0f}) {
                LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, nullptr);
                ASSERT_NE(instance, nullptr);
                Settings s;
                s.lookahead = lookahead;
                for (int k = 0; k < ControlCount; ++k) {
                    const LilvPort* port = host.PortBySymbol(plugin, ControlSymbols[k]);
                    if (port != nullptr)
                        lilv_instance_connect_port(instance, lilv_port_get_index(plugin, port), Fields(s, k));
                }
                float latency = -1;
                lilv_instance_connect_port(instance, lilv_plugin_get_latency_port_index(plugin), &latency);
                lilv_instance_activate(instance);
                EXPECT_EQ(latency, lookahead == 1.0f ? LatencyAt(rate) : 0)
                    << uri << " at " << rate << " Hz, look-ahead " << lookahead << ", before the first run";
                lilv_instance_deactivate(instance);
                lilv_instance_free(instance);
            }
        }
    }
}

// Bypassed, through the plug-in's Bypass or the host's enable control, the output is the
// input exactly, as late as the latency says, whatever the shaping controls hold.
TEST(Lv2Plugin, BypassedOutputIsTheInputDelayedByTheLatency)
{
    Lv2Host host;
    // Settings well away from neutral, so that shaping or gain leaking into the bypassed output
    // would break the exact comparison.
    Settings shaping;
    shaping.gainDb = 3.0f;
    shaping.attack = 54;
    shaping.sustain = -28;
    shaping.attackShape = 100;
    // The last row combines the two controls: bypass 2 alone still shapes a channel, so the pure
    // delay there shows that enabled at 0 overrides it.
    const struct {
        bool stereo;
        Settings s;
        const char* how;
    } ways[] = {
        {false, With(shaping, "bypass", 1), "Bypass On"},
        {false, With(shaping, "enabled", 0), "enabled off"},
        {true, With(shaping, "bypass", 1), "Bypass On"},
        {true, With(shaping, "enabled", 0), "enabled off"},
        {true, With(With(shaping, "bypass", 2), "enabled", 0), "Left/Right with enabled off"},
    };
    for (const auto& w : ways) {
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            for (int block : {256, 100, 4096}) {
                const auto in = Input(w.stereo ? 2 : 1, 20000);
                const PluginRun run = Apply(host, w.stereo, rate, in, block, w.s);
                const int latency = LatencyAt(rate);
                EXPECT_EQ(run.latency, latency);
                for (std::size_t c = 0; c < in.size(); ++c)
                    ASSERT_EQ(run.out[c], Delayed(in[c], latency))
                        << w.how << (w.stereo ? " stereo" : " mono") << " at " << rate << " Hz, block " << block
                        << ", channel " << c;
                EXPECT_EQ(run.allocations, 0) << "run() allocated";
            }
        }
    }
}

// Hits of noise every `spacing` frames, each a sharp attack over a room that rings on.
// The room's share (0.3) leaves out, it is what close mics pick up of the same hits.
std::vector<float> RoomHits(std::size_t frames, std::size_t spacing, double rate, std::uint32_t seed, double room = 0.3)
{
    Noise noise(seed);
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i % spacing) / rate;
        out[i] = static_cast<float>(0.5 * noise.Next() * (std::exp(-t / 0.008) + room * std::exp(-t / 0.150)));
    }
    return out;
}

// Switches of the bypass, through either control and in either direction, from the
// state `before`.
struct Switch {
    bool stereo;
    double rate;
    // The state before the switch. The state after it is With(before, symbol, value), so a row
    // moves a single control and the rest of the settings stay the same.
    Settings before;
    const char* symbol;
    float value;
};

std::vector<Switch> Switches()
{
    // Both the tone test and the drum test run these rows. The stereo ones also enter and leave
    // bypass 2, where the channels are treated differently, so a switch can mean something else
    // for each channel.
    return {
        {false, 44100, Shaped(), "bypass", 1},
        {false, 44100, With(Shaped(), "bypass", 1), "bypass", 0},
        {false, 48000, Shaped(), "enabled", 0},
        {false, 48000, With(Shaped(), "enabled", 0), "enabled", 1},
        {true, 44100, Shaped(), "bypass", 1},
        {true, 44100, With(Shaped(), "bypass", 1), "bypass", 0},
        {true, 48000, With(Shaped(), "bypass", 2), "bypass", 1},
        {true, 48000, With(Shaped(), "bypass", 1), "bypass", 2},
        {true, 96000, Shaped(), "enabled", 0},
        {true, 96000, With(Shaped(), "enabled", 0), "enabled", 1},
        {true, 44100, With(Shaped(), "bypass", 2), "enabled", 0},
        {true, 44100, With(With(Shaped(), "bypass", 2), "enabled", 0), "enabled", 1},
    };
}

// Switching on a steady tone: the output moves no faster than the tone itself does (so
// no click, and no jump in time, which would break the tone's phase), and once the
// crossfade is over it is exactly the delayed input or exactly the shaped output.
// Bypassed, every sample comes out with its bits, also those far beyond the shaper's
// scale, the smallest subnormal and a signalling NaN.
TEST(Lv2Plugin, BypassKeepsTheBitsOfEverySample)
{
    Lv2Host host;
    const float extremes[] = {std::numeric_limits<float>::max(), -1e35f, std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::signaling_NaN(), -0.0f};
    for (bool stereo : {false, true}) {
        auto in = Input(stereo ? 2 : 1, 6000);
        for (std::size_t c = 0; c < in.size(); ++c)
            for (std::size_t k = 0; k < std::size(extremes); ++k) in[c][1000 + 700 * k + c] = extremes[k];
        const PluginRun run = Apply(host, stereo, 44100, in, 256, With(Settings{}, "bypass", 1));
        for (std::size_t c = 0; c < in.size(); ++c) {
            const std::vector<float> expected = Delayed(in[c], LatencyAt(44100));
            ASSERT_EQ(run.out[c].size(), expected.size());
            EXPECT_EQ(std::memcmp(run.out[c].data(), expected.data(), expected.size() * sizeof(float)), 0)
                << (stereo ? "stereo" : "mono") << ", channel " << c;
        }
    }
}

// Switching on a steady tone: the output moves no faster than the tone itself does (so
// no click, and no jump in time, which would break the tone's phase), and once the
// crossfade is over it is exactly the delayed input or exactly the shaped output.
TEST(Lv2Plugin, SwitchingBypassNeitherClicksNorJumps)
{
    // Each switch is rendered twice over the same tones, once with the move and once in the final
    // state from the start. The second run supplies the exact output expected after the crossfade
    // when the switch leads to shaping.
    Lv2Host host;
    for (const Switch& r : Switches()) {
        const int block = 256;
        // Rounded down to a block start, as Apply requires: at 44100 Hz, 13230 / 256 is 51.7, so
        // the switch comes at 51 * 256 = 13056.
        const std::size_t at = block * static_cast<std::size_t>(r.rate * 0.3 / block);
        // The length of the crossfade, 10 ms: 441 frames at 44100 Hz, 960 at 96000 Hz.
        const std::size_t fade = static_cast<std::size_t>(std::lround(r.rate * 0.010));
        const std::size_t frames = at + static_cast<std::size_t>(r.rate * 0.2);
        const auto in = Tones(r.stereo ? 2 : 1, static_cast<int>(frames), r.rate);
        const Settings after = With(r.before, r.symbol, r.value);
        const PluginRun run = Apply(host, r.stereo, r.rate, in, block, r.before, {{at, r.symbol, r.value}});
        const PluginRun steady = Apply(host, r.stereo, r.rate, in, block, after);
        EXPECT_EQ(run.allocations, 0) << "run() allocated while switching";
        const int latency = LatencyAt(r.rate);
        // Either control is enough for a full bypass. Bypass 2 does not count, as it still shapes
        // one channel; the steady run is the reference for it.
        const bool toBypass = after.bypass == 1 || after.enabled == 0;
        std::ostringstream what;
        what << (r.stereo ? "stereo" : "mono") << " at " << r.rate << " Hz: " << r.symbol << " to " << r.value;
        for (std::size_t c = 0; c < in.size(); ++c) {
            const std::vector<float>& out = run.out[c];
            // One frame past the end of the fade: 13056 + 441 + 1 = 13498 at 44100 Hz. From here
            // on the comparison is exact.
            const std::size_t settled = at + fade + 1;
            // The two states differ enough for a click or a jump to show.
            const float before = Peak(out, at - 4 * fade, at), later = Peak(out, settled, settled + 4 * fade);
            // A drop of 6 dB is a factor of about 2, which clears 1.5. With two equally loud
            // states an abrupt switch could go unnoticed by the step check, and the test would
            // show nothing.
            ASSERT_GT(std::max(before, later), 1.5f * std::min(before, later)) << what.str();
            // The yardstick is the steepest step of the settled tone, taken from 40 ms on either
            // side of the fade. That spans more than ten cycles of both tones, and the louder of
            // the two states sets the limit.
            const float tone =
                std::max(LargestStep(out, at - 4 * fade, at), LargestStep(out, settled, settled + 4 * fade));
            // The range reaches a frame beyond each end, so that a jump on entering or leaving the
            // fade is measured as well.
            const float largest = LargestStep(out, at - 1, settled + 1);
            EXPECT_LE(largest, 1.5f * tone) << what.str() << ", channel " << c;
            const std::vector<float> expected = toBypass ? Delayed(in[c], latency) : steady.out[c];
            for (std::size_t i = settled; i < frames; ++i)
                ASSERT_EQ(out[i], expected[i]) << what.str() << ", channel " << c << ", frame " << i;
        }
    }
}

// Over the same switches with drum hits, where the shaped signal differs from the dry one
// hit by hit: before the switch the output is the first state's, during the crossfade it
// lies between the two, and after it the second state's, exactly.
TEST(Lv2Plugin, CrossfadeGoesFromOneOutputToTheOther)
{
    Lv2Host host;
    // Taken by value because the settings are changed for this test. That has to happen before
    // `after` is derived, or the two states would differ in more than the switched control.
    for (Switch r : Switches()) {
        r.before.attack = 60;
        r.before.sustain = -50;
        const int block = 128;
        // At 44100 Hz this gives 68 * 128 = 8704. Hits come every 2205 frames, so the one at 8820,
        // heard 145 frames later at 8965, falls inside the crossfade, which runs to 9145.
        const std::size_t at = block * static_cast<std::size_t>(r.rate * 0.2 / block);
        const std::size_t frames = at + static_cast<std::size_t>(r.rate * 0.1);
        std::vector<std::vector<float>> in;
        in.reserve(2);
        for (int c = 0; c < (r.stereo ? 2 : 1); ++c)
            in.push_back(RoomHits(frames, static_cast<std::size_t>(r.rate * 0.05), r.rate, 3 + c));
        const Settings after = With(r.before, r.symbol, r.value);
        const PluginRun run = Apply(host, r.stereo, r.rate, in, block, r.before, {{at, r.symbol, r.value}});
        // Two reference runs, one staying in the old state and one in the new state throughout.
        // With the same input and blocks they can be compared with the switched run frame by
        // frame.
        const PluginRun first = Apply(host, r.stereo, r.rate, in, block, r.before);
        const PluginRun second = Apply(host, r.stereo, r.rate, in, block, after);
        const std::size_t settled = at + static_cast<std::size_t>(std::lround(r.rate * 0.010)) + 1;
        std::ostringstream what;
        what << (r.stereo ? "stereo" : "mono") << " at " << r.rate << " Hz: " << r.symbol << " to " << r.value;
        for (std::size_t c = 0; c < in.size(); ++c) {
            const std::vector<float>&out = run.out[c], &a = first.out[c], &b = second.out[c];
            float apart = 0;
            for (std::size_t i = 0; i < frames; ++i) {
                if (i < at) {
                    ASSERT_EQ(out[i], a[i]) << what.str() << ", frame " << i;
                } else if (i >= settled) {
                    ASSERT_EQ(out[i], b[i]) << what.str() << ", frame " << i;
                } else {
                    // Allows for rounding in the mix of the two signals, in proportion to the
                    // louder one. Outside the crossfade no slack is given.
                    const float slack = 1e-6f * std::max(std::fabs(a[i]), std::fabs(b[i]));
                    ASSERT_GE(out[i], std::min(a[i], b[i]) - slack)
                        << what.str() << ", channel " << c << ", frame " << i;
                    ASSERT_LE(out[i], std::max(a[i], b[i]) + slack)
                        << what.str() << ", channel " << c << ", frame " << i;
                    // Keeps the largest distance between the references within the fade. Were they
                    // equal there, lying between them would say little.
                    apart = std::max(apart, std::fabs(a[i] - b[i]));
                }
            }
            // the two outputs differ over the crossfade, so that the checks above have bite
            EXPECT_GT(apart, 0.01f) << what.str() << ", channel " << c;
        }
    }
}

// A host that processes in place, each output on its input's buffer, hears the same bits
// as one with buffers apart: shaped, gliding, crossfading and bypassed, in blocks smaller
// and larger than the plug-in's chunks.
TEST(Lv2Plugin, ProcessingInPlaceGivesTheSameBits)
{
    Lv2Host host;
    Settings s;
    s.attack = 40;
    s.sustain = -20;
    for (bool stereo : {false, true}) {
        for (int block : {100, 256, 1500}) {
            const auto b = static_cast<std::size_t>(block);
            // Moves are 20 blocks apart. Even with blocks of 100 that is 2000 frames, more than
            // the 882 of a gain glide or the 441 of a crossfade at 44100 Hz, so one change ends
            // before the next. The gain move at block 60 comes while the plug-in is bypassed.
            const std::vector<Move> moves = {
                {20 * b, "master_gain", -9}, {40 * b, "bypass", 1},   {60 * b, "master_gain", 3},
                {80 * b, "bypass", 0},       {100 * b, "enabled", 0}, {120 * b, "enabled", 1}};
            const auto in = Input(stereo ? 2 : 1, 140 * block);
            const PluginRun apart = Apply(host, stereo, 44100, in, block, s, moves);
            const PluginRun inPlace = Apply(host, stereo, 44100, in, block, s, moves, true);
            ASSERT_EQ(inPlace.out, apart.out) << (stereo ? "stereo" : "mono") << ", block " << block;
            EXPECT_EQ(inPlace.allocations, 0) << "run() allocated";
        }
    }
}

// A new master gain reaches the output in equal steps of decibels over 20 ms: no frame
// changes by more than the glide's step, and then the output is exactly the new setting's.
TEST(Lv2Plugin, MasterGainGlides)
{
    Lv2Host host;
    const struct {
        bool stereo;
        double rate;
        float from, to;
        float then; // a second move halfway through the glide, when not NaN
    } rows[] = {
        {false, 44100, 0.0f, 6.0f, NAN},  {true, 44100, 0.0f, -24.0f, NAN},   {true, 48000, 24.0f, -24.0f, NAN},
        {false, 96000, -1.5f, 1.5f, NAN}, {true, 44100, 0.0f, 12.0f, -12.0f}, {false, 48000, -6.0f, 0.375f, NAN},
    };
    for (const auto& r : rows) {
        const int block = 64;
        const int glide = static_cast<int>(std::lround(r.rate * 0.020));
        const std::size_t at = block * 100;
        // Half the glide, rounded down to a block start: at 44100 Hz, 882 / 2 / 64 is 6 blocks, so
        // the second move comes 384 frames after the first, at 6784, while the first glide is
        // still under way.
        const std::size_t second = at + block * static_cast<std::size_t>(glide / 2 / block);
        const float last = std::isnan(r.then) ? r.to : r.then;
        const std::size_t lastMove = std::isnan(r.then) ? at : second;
        // Leaves two glide lengths of settled output after the last glide, where the result must
        // match the steady run exactly.
        const std::size_t frames = lastMove + 3 * static_cast<std::size_t>(glide);
        std::vector<std::vector<float>> in;
        for (int c = 0; c < (r.stereo ? 2 : 1); ++c) {
            Noise noise(7 + c);
            std::vector<float> x(frames);
            // Kept low so that high gains have room: +24 dB multiplies by about 15.8, which takes
            // 0.05 to 0.79.
            for (float& v : x) v = static_cast<float>(0.05 * noise.Next());
            in.push_back(x);
        }
        Settings s;
        s.gainDb = r.from;
        s.attack = 20;
        std::vector<Move> moves = {{at, "master_gain", r.to}};
        if (!std::isnan(r.then)) moves.push_back({second, "master_gain", r.then});
        const PluginRun run = Apply(host, r.stereo, r.rate, in, block, s, moves);
        EXPECT_EQ(run.allocations, 0) << "run() allocated while gliding";
        // Changed only after the first run, so that the steady run uses the final gain from its
        // first frame. With the other settings equal, the two outputs differ by the gain alone.
        s.gainDb = last;
        const PluginRun steady = Apply(host, r.stereo, r.rate, in, block, s);
        // the step the glides allow, in dB per frame, and where the second starts from
        const float heardAtSecond =
            r.from + (r.to - r.from) * static_cast<float>(second - at) / static_cast<float>(glide);
        // The steeper of the two glides sets the limit. From 0 to 12 and then to -12 dB, the
        // second move comes at 12 * 384 / 882 = 5.2 dB and has 17.2 dB to cover, about 0.0195 dB
        // per frame against 0.0136 for the first.
        const float allowed =
            std::max(std::fabs(r.to - r.from), std::isnan(r.then) ? 0.0f : std::fabs(r.then - heardAtSecond)) /
            static_cast<float>(glide);
        for (std::size_t c = 0; c < in.size(); ++c) {
            // The output over the steady one is the glide's factor alone.
            double previous = NAN;
            std::size_t previousAt = 0;
            // Starts at the latency, because the output before that is silence and gives no ratio.
            for (std::size_t i = static_cast<std::size_t>(LatencyAt(r.rate)); i < lastMove + glide; ++i) {
                // Near zero the ratio is mostly rounding error, so quiet frames are passed over.
                // That leaves gaps, which is why the allowed change below is multiplied by the
                // frames since the last one used.
                if (std::fabs(steady.out[c][i]) < 1e-4f) continue;
                const double db = 20.0 * std::log10(run.out[c][i] / steady.out[c][i]);
                if (i < at) {
                    // Up to the move the ratio is the old gain over the final one, -6 dB in the
                    // first row. The gain acts on the output, so the change is timed from the move
                    // itself and not from the latency later.
                    ASSERT_NEAR(db, r.from - last, 1e-4) << i;
                }
                if (!std::isnan(previous)) {
                    ASSERT_LE(std::fabs(db - previous), allowed * (i - previousAt) + 1e-4)
                        << "from " << r.from << " to " << r.to << " dB, frame " << i;
                }
                previous = db;
                previousAt = i;
            }
            // A glide that stopped slightly short of its target would pass the decibel tolerance
            // but not this exact comparison.
            for (std::size_t i = lastMove + glide; i < frames; ++i)
                ASSERT_EQ(run.out[c][i], steady.out[c][i]) << "the glide is over by frame " << i;
        }
    }
}

LilvNode* Uri(Lv2Host& host, const char* uri)
{
    // The caller owns the node and frees it with lilv_node_free while the host's world still
    // exists.
    return lilv_new_uri(host.world, uri);
}

// Master Gain is declared in the steps it moves in: each of them, and any value nearer to
// it than to the next, gives exactly the machine's output at that gain byte.
TEST(Lv2Plugin, MasterGainStepsAreTheAppliedGains)
{
    Lv2Host host;
    const LilvPlugin* plugin = host.Find("urn:quenvar:mono");
    ASSERT_NE(plugin, nullptr);
    const LilvPort* port = host.PortBySymbol(plugin, "master_gain");
    ASSERT_NE(port, nullptr);
    LilvNode* steps = Uri(host, "http://lv2plug.in/ns/ext/port-props#rangeSteps");
    LilvNode* count = lilv_port_get(plugin, port, steps);
    ASSERT_NE(count, nullptr);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    const int n = lilv_node_as_int(count);
    const float lo = lilv_node_as_float(min), hi = lilv_node_as_float(max);
    // n settings have n - 1 intervals between them. With 0 dB at byte 64, this step puts byte 0 at
    // -24 dB, so k below serves both as the step number and as the gain byte given to Direct.
    EXPECT_EQ((hi - lo) / static_cast<float>(n - 1), 0.375f);
    const auto in = Input(1, 3000);
    for (int k = 0; k < n; ++k) {
        const float value = lo + (hi - lo) * static_cast<float>(k) / static_cast<float>(n - 1);
        const auto expected = Direct(false, 44100, in, 256, k, 0, 64, 64);
        // 0.18 is just under half a step, 0.1875, so the neighbours must still round to step k.
        // One more hundredth would pass the midpoint and give the next step.
        for (float nearby : {value, value + 0.18f, value - 0.18f}) {
            // The first step has no neighbour below the declared range and the last has none above
            // it.
            if (nearby < lo || nearby > hi) continue;
            Settings s;
            s.gainDb = nearby;
            ASSERT_EQ(Apply(host, false, 44100, in, 256, s).out, expected) << "step " << k << ", value " << nearby;
        }
    }
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    lilv_node_free(count);
    lilv_node_free(steps);
}

// What a host shows about the plug-ins: a release version taken from the project's, who
// maintains them, under which licence, the host's bypass control and the stereo groups.
TEST(Lv2Plugin, DescribesItselfToHosts)
{
    Lv2Host host;
    LilvNode* minor = Uri(host, LV2_CORE__minorVersion);
    LilvNode* micro = Uri(host, LV2_CORE__microVersion);
    LilvNode* project = Uri(host, LV2_CORE__project);
    LilvNode* license = Uri(host, "http://usefulinc.com/ns/doap#license");
    LilvNode* description = Uri(host, "http://usefulinc.com/ns/doap#description");
    LilvNode* label = Uri(host, LILV_NS_RDFS "label");
    LilvNode* enabled = Uri(host, LV2_CORE__enabled);
    LilvNode* toggled = Uri(host, LV2_CORE__toggled);
    LilvNode* input = Uri(host, LV2_CORE__InputPort);
    LilvNode* control = Uri(host, LV2_CORE__ControlPort);
    LilvNode* group = Uri(host, "http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode* designation = Uri(host, LV2_CORE__designation);
    for (const char* uri : {"urn:quenvar:mono", "urn:quenvar:stereo"}) {
        SCOPED_TRACE(uri);
        const LilvPlugin* plugin = host.Find(uri);
        ASSERT_NE(plugin, nullptr);
        const auto one = [&](LilvNode* predicate) {
            LilvNodes* values = lilv_plugin_get_value(plugin, predicate);
            LilvNode* first = values != nullptr ? lilv_node_duplicate(lilv_nodes_get_first(values)) : nullptr;
            lilv_nodes_free(values);
            return first;
        };
        LilvNode* minorValue = one(minor);
        LilvNode* microValue = one(micro);
        ASSERT_NE(minorValue, nullptr);
        ASSERT_NE(microValue, nullptr);
        EXPECT_EQ(lilv_node_as_int(minorValue), QUENVAR_VERSION_MAJOR);
        EXPECT_EQ(lilv_node_as_int(microValue), QUENVAR_VERSION_MINOR);
        EXPECT_TRUE(lilv_node_as_int(minorValue) > 0 && lilv_node_as_int(minorValue) % 2 == 0)
            << "hosts take an odd or zero minorVersion for a development version";

        LilvNode* author = lilv_plugin_get_author_name(plugin);
        ASSERT_NE(author, nullptr);
        EXPECT_STREQ(lilv_node_as_string(author), "The Quenvar team");
        lilv_node_free(author);
        LilvNode* licence = one(license);
        ASSERT_NE(licence, nullptr);
        LilvNode* licenceLabel = lilv_world_get(host.world, licence, label, nullptr);
        EXPECT_NE(licenceLabel, nullptr) << "the licence says what it is";
        LilvNode* projectNode = one(project);
        ASSERT_NE(projectNode, nullptr);
        LilvNode* text = lilv_world_get(host.world, projectNode, description, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::string(lilv_node_as_string(text)).find("transients"), std::string::npos);

        const LilvPort* enable = lilv_plugin_get_port_by_designation(plugin, input, enabled);
        ASSERT_NE(enable, nullptr) << "a port for the host's bypass";
        EXPECT_TRUE(lilv_port_is_a(plugin, enable, control));
        EXPECT_TRUE(lilv_port_has_property(plugin, enable, toggled));
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, enable, &def, &min, &max);
        ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
        EXPECT_EQ(lilv_node_as_float(def), 1.0f);
        EXPECT_EQ(lilv_node_as_float(min), 0.0f);
        EXPECT_EQ(lilv_node_as_float(max), 1.0f);
        for (LilvNode* n : {def, min, max, minorValue, microValue, licence, licenceLabel, projectNode, text})
            lilv_node_free(n);
    }

    const LilvPlugin* stereo = host.Find("urn:quenvar:stereo");
    ASSERT_NE(stereo, nullptr);
    const struct {
        const char* symbol;
        const char* group;
        const char* side;
    } channels[] = {
        {"in_l", "urn:quenvar:stereo#in", "http://lv2plug.in/ns/ext/port-groups#left"},
        {"in_r", "urn:quenvar:stereo#in", "http://lv2plug.in/ns/ext/port-groups#right"},
        {"out_l", "urn:quenvar:stereo#out", "http://lv2plug.in/ns/ext/port-groups#left"},
        {"out_r", "urn:quenvar:stereo#out", "http://lv2plug.in/ns/ext/port-groups#right"},
    };
    for (const auto& ch : channels) {
        const LilvPort* port = host.PortBySymbol(stereo, ch.symbol);
        ASSERT_NE(port, nullptr) << ch.symbol;
        LilvNode* g = lilv_port_get(stereo, port, group);
        LilvNode* d = lilv_port_get(stereo, port, designation);
        ASSERT_NE(g, nullptr) << ch.symbol;
        ASSERT_NE(d, nullptr) << ch.symbol;
        EXPECT_STREQ(lilv_node_as_uri(g), ch.group) << ch.symbol;
        EXPECT_STREQ(lilv_node_as_uri(d), ch.side) << ch.symbol;
        lilv_node_free(g);
        lilv_node_free(d);
    }
    // The machine's Bypass is Shaping here, and the value that shapes one channel says which.
    LilvScalePoints* points = lilv_port_get_scale_points(stereo, host.PortBySymbol(stereo, "bypass"));
    ASSERT_NE(points, nullptr);
    std::string leftRight;
    LILV_FOREACH(scale_points, i, points)
    {
        const LilvScalePoint* p = lilv_scale_points_get(points, i);
        if (lilv_node_as_float(lilv_scale_point_get_value(p)) == 2.0f)
            leftRight = lilv_node_as_string(lilv_scale_point_get_label(p));
    }
    lilv_scale_points_free(points);
    EXPECT_EQ(leftRight, "Right Only");

    for (LilvNode* n :
         {minor, micro, project, license, description, label, enabled, toggled, input, control, group, designation})
        lilv_node_free(n);
}

struct PresetValue {
    // A copy, because the symbol lilv passes to the callback belongs to the state, which Presets
    // frees before it returns.
    std::string symbol;
    float value;
};

// The port values of each preset lilv lists for the plug-in, by label.
std::vector<std::pair<std::string, std::vector<PresetValue>>> Presets(Lv2Host& host, const LilvPlugin* plugin)
{
    std::vector<std::pair<std::string, std::vector<PresetValue>>> found;
    UridMap urids;
    LilvNode* preset = Uri(host, LV2_PRESETS__Preset);
    LilvNode* label = Uri(host, LILV_NS_RDFS "label");
    LilvNodes* related = lilv_plugin_get_related(plugin, preset);
    LILV_FOREACH(nodes, i, related)
    {
        const LilvNode* uri = lilv_nodes_get(related, i);
        // The plug-in's data may do no more than point to a preset; its values and label must be
        // loaded into the world before a state can be built or the label read.
        EXPECT_GE(lilv_world_load_resource(host.world, uri), 0) << lilv_node_as_uri(uri);
        LilvState* state = lilv_state_new_from_world(host.world, &urids.map, uri);
        EXPECT_NE(state, nullptr) << lilv_node_as_uri(uri);
        if (state == nullptr) continue;
        // lilv takes a plain C callback, so the lambda can capture nothing. The collected values
        // and the expected type travel through the user data pointer in this struct.
        struct Sink {
            std::vector<PresetValue> values;
            LV2_URID floatType;
        } sink{{}, urids.map.map(&urids, LV2_ATOM__Float)};
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
                Sink& into = *static_cast<Sink*>(data);
                EXPECT_EQ(type, into.floatType) << symbol << ": a float, as every host takes";
                // The value is read through a float pointer, so type and size must match first.
                // Anything else is left out of the result after the expectation above has failed.
                if (type == into.floatType && size == sizeof(float))
                    into.values.push_back({symbol, *static_cast<const float*>(value)});
            },
            &sink);
        LilvNode* name = lilv_world_get(host.world, uri, label, nullptr);
        EXPECT_NE(name, nullptr) << lilv_node_as_uri(uri);
        EXPECT_STREQ(lilv_state_get_label(state), name != nullptr ? lilv_node_as_string(name) : "");
        // Name and values are copied into the result here, before the node and the state they came
        // from are freed.
        found.push_back({name != nullptr ? lilv_node_as_string(name) : "", sink.values});
        lilv_node_free(name);
        lilv_state_free(state);
    }
    lilv_nodes_free(related);
    lilv_node_free(label);
    lilv_node_free(preset);
    // lilv's order is not one to rely on. Sorting by label lets the mono and stereo lists be
    // compared by index at the end of PresetsDoWhatTheyAreNamedFor.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// Over each hit (onset every `spacing` frames, from `first`): the peak of its first 3 ms
// over its RMS, and the share of its energy that comes 100 ms or more after the onset.
struct HitShape {
    // Both are means over the hits measured and are meant for comparing one signal with another,
    // not as absolute figures.
    double crest = 0, tail = 0;
};

HitShape MeasureHits(const std::vector<float>& x, std::size_t first, std::size_t spacing, double rate)
{
    HitShape m;
    int hits = 0;
    // 132 and 4410 frames at 44100 Hz. `spacing` must be longer than the second, or no frame would
    // count as tail.
    const auto early = static_cast<std::size_t>(rate * 0.003), late = static_cast<std::size_t>(rate * 0.100);
    // Only whole hits are counted, and at least one must fit, since the sums are divided by their
    // number. Of 176400 frames with hits 22050 apart, starting at 22050 gives 7 hits and starting
    // 145 frames later gives 6; the means stay comparable.
    for (std::size_t t = first; t + spacing <= x.size(); t += spacing, ++hits) {
        double peak = 0, energy = 0, tail = 0;
        for (std::size_t i = 0; i < spacing; ++i) {
            const double v = x[t + i];
            if (i < early) peak = std::max(peak, std::fabs(v));
            energy += v * v;
            if (i >= late) tail += v * v;
        }
        // Peak over RMS does not depend on level, so a plain gain change leaves it alone, and only
        // a change in the shape of the hit moves it. The same holds for the share of energy in the
        // tail.
        m.crest += peak / std::sqrt(energy / static_cast<double>(spacing));
        m.tail += tail / energy;
    }
    m.crest /= hits;
    m.tail /= hits;
    return m;
}

// The factory presets load through lilv for both plug-ins, set every control but the
// bypass within its range, and do to drum hits what their names promise (the room mic's
// with the close mics on the key input, as its comment asks).
TEST(Lv2Plugin, PresetsDoWhatTheyAreNamedFor)
{
    enum class Measure { Crest, Tail };
    const struct {
        const char* label;
        Measure measure;
        double atLeast, atMost; // the measure with the preset over the measure of the input
        bool keyed;
    } promises[] = {
        {"Punchier Drums", Measure::Crest, 1.122, 1e9, false}, // +1 dB or more, as a listener hears it
        {"Softer Attacks", Measure::Crest, 0.0, 0.891, false}, // -1 dB or less
        {"Tighter Room", Measure::Tail, 0.0, 0.5, false},      // -3 dB or less
        {"Kick Forward", Measure::Crest, 1.122, 1e9, false},
        {"Hats Forward", Measure::Crest, 1.122, 1e9, false},
        {"Room Tamed by the Close Mics", Measure::Tail, 0.0, 0.5, true},
        {"Parallel Punch", Measure::Crest, 1.122, 1e9, false},
    };
    Lv2Host host;
    std::vector<std::pair<std::string, std::vector<PresetValue>>> first;
    for (bool stereo : {false, true}) {
        const LilvPlugin* plugin = host.Find(stereo ? "urn:quenvar:stereo" : "urn:quenvar:mono");
        ASSERT_NE(plugin, nullptr);
        const auto presets = Presets(host, plugin);
        ASSERT_EQ(presets.size(), std::size(promises));
        if (!stereo) first = presets;
        for (const auto& preset : presets) {
            const std::string& label = preset.first;
            const std::vector<PresetValue>& values = preset.second;
            SCOPED_TRACE(label);
            const auto promise =
                std::find_if(std::begin(promises), std::end(promises), [&](const auto& p) { return label == p.label; });
            ASSERT_NE(promise, std::end(promises)) << "a preset this test does not know";
            Settings s;
            bool differs = false;
            // every control but the bypass, so that nothing set before stays
            std::vector<std::string> set, expected;
            for (const PresetValue& v : values) set.push_back(v.symbol);
            for (const ControlSpec& c : AllControls())
                if (c.id != ControlId::Bypass && quenvar_lv2::HasControl(stereo, c.id)) expected.push_back(c.symbol);
            std::sort(set.begin(), set.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(set, expected);
            for (const PresetValue& v : values) {
                const LilvPort* port = host.PortBySymbol(plugin, v.symbol.c_str());
                ASSERT_NE(port, nullptr) << v.symbol;
                EXPECT_TRUE(v.symbol != "bypass" && v.symbol != "enabled") << "a preset does not bypass";
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(plugin, port, &def, &min, &max);
                ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr) << v.symbol;
                EXPECT_GE(v.value, lilv_node_as_float(min)) << v.symbol;
                EXPECT_LE(v.value, lilv_node_as_float(max)) << v.symbol;
                differs = differs || v.value != lilv_node_as_float(def);
                lilv_node_free(def);
                lilv_node_free(min);
                lilv_node_free(max);
                s = With(s, v.symbol.c_str(), v.value);
            }
            EXPECT_TRUE(differs) << "a preset that changes nothing";
            const double rate = 44100;
            const std::size_t spacing = 22050;
            std::vector<std::vector<float>> in;
            in.reserve(2);
            std::vector<std::vector<float>> closeMics;
            for (int c = 0; c < (stereo ? 2 : 1); ++c) {
                in.push_back(RoomHits(8 * spacing, spacing, rate, 11 + c));
                if (promise->keyed) closeMics.push_back(RoomHits(8 * spacing, spacing, rate, 11 + c, 0.0));
            }
            const PluginRun run = Apply(host, stereo, rate, in, 512, s, {}, false, closeMics);
            for (std::size_t c = 0; c < in.size(); ++c) {
                // the first hit's onset is frame 0 in the input, the latency later in the output
                const HitShape dry = MeasureHits(in[c], spacing, spacing, rate);
                const HitShape wet = MeasureHits(run.out[c], spacing + LatencyAt(rate), spacing, rate);
                // the crest is a ratio of amplitudes, the tail one of energies
                const bool crest = promise->measure == Measure::Crest;
                const double ratio = crest ? wet.crest / dry.crest : wet.tail / dry.tail;
                const double db = (crest ? 20 : 10) * std::log10(ratio);
                EXPECT_GE(ratio, promise->atLeast) << "channel " << c << ": " << db << " dB";
                EXPECT_LE(ratio, promise->atMost) << "channel " << c << ": " << db << " dB";
            }
        }
    }
    // the mono and stereo plug-ins have the same presets; the stereo ones link the channels
    const auto stereoPresets = Presets(host, host.Find("urn:quenvar:stereo"));
    ASSERT_EQ(first.size(), stereoPresets.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k].first, stereoPresets[k].first);
        std::vector<PresetValue> shared;
        for (const PresetValue& v : stereoPresets[k].second) {
            if (v.symbol == "stereo_mode") EXPECT_EQ(v.value, 0.0f) << first[k].first;
            else shared.push_back(v);
        }
        ASSERT_EQ(first[k].second.size(), shared.size()) << first[k].first;
        for (std::size_t i = 0; i < first[k].second.size(); ++i) {
            EXPECT_EQ(first[k].second[i].symbol, shared[i].symbol) << first[k].first;
            EXPECT_EQ(first[k].second[i].value, shared[i].value) << first[k].first;
        }
    }
}

// The processor run directly, as the plug-in should run it: the port values as settings, the
// same blocks, and for each block the key the detector should hear (none where `keys` is
// empty or a block's key is null).
using BlockKeys = std::vector<std::vector<const float*>>;

ProcessorSettings SettingsOf(const Settings& s)
{
    Settings given = s;
    ProcessorSettings p;
    for (const ControlSpec& c : AllControls())
        for (int k = 0; k < ControlCount; ++k)
            if (std::string(ControlSymbols[k]) == c.symbol) p.Set(c.id, *Fields(given, k));
    return p;
}

// The latency the plug-in reports for settings: the processor's, whose bypass the plug-in
// keeps in its own layer (the latency stays).
int LatencyOf(double rate, Settings s)
{
    s.bypass = 0;
    Processor p(1);
    p.SetSettings(SettingsOf(s));
    p.Prepare(rate);
    return p.Latency();
}

// The port's value in settings.
float ValueOf(Settings s, const char* symbol)
{
    for (int k = 0; k < ControlCount; ++k)
        if (std::string(ControlSymbols[k]) == symbol) return *Fields(s, k);
    ADD_FAILURE() << symbol;
    return 0;
}

std::vector<std::vector<float>> Processed(double rate, const std::vector<std::vector<float>>& in, int block,
                                          const Settings& s, const BlockKeys& keys = {})
{
    Processor p(static_cast<int>(in.size()));
    p.SetSettings(SettingsOf(s));
    p.Prepare(rate);
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(in[0].size()));
    for (std::size_t done = 0, b = 0; done < in[0].size(); done += block, ++b) {
        const int n = static_cast<int>(std::min<std::size_t>(block, in[0].size() - done));
        const float* from[2] = {in[0].data() + done, in.size() == 2 ? in[1].data() + done : nullptr};
        float* to[2] = {out[0].data() + done, in.size() == 2 ? out[1].data() + done : nullptr};
        const bool keyed = b < keys.size() && keys[b][0] != nullptr;
        const float* key[2] = {keyed ? keys[b][0] + done : nullptr,
                               keyed && in.size() == 2 ? keys[b][1] + done : nullptr};
        p.Process(from, to, n, keyed ? key : nullptr);
    }
    return out;
}

// Each of the processor's own controls reaches it from its port: the plug-in's output is
// the processor's with the same settings, bit for bit, in blocks shorter and longer than
// its chunks.
TEST(Lv2Controls, EachPortReachesTheProcessor)
{
    Lv2Host host;
    Settings shaping;
    shaping.attack = 50;
    shaping.sustain = -30;
    shaping.gainDb = -3;
    const struct {
        Settings s;
        bool stereoOnly;
    } rows[] = {
        {With(shaping, "mix", 50), false},
        {With(shaping, "mix", 0), false},
        {With(shaping, "mix", 12.5f), false},
        {With(shaping, "delta", 1), false},
        {With(With(shaping, "delta", 1), "mix", 70), false},
        {With(shaping, "focus_hp", 2000), false},
        {With(shaping, "focus_lp", 150), false},
        {With(With(shaping, "focus_hp", 300), "focus_lp", 5000), false},
        {With(With(shaping, "focus_hp", 1000), "listen", 1), false},
        {With(shaping, "lookahead", 0), false},
        {With(With(shaping, "lookahead", 0), "mix", 40), false},
        {With(shaping, "stereo_mode", 1), true},
        {With(shaping, "stereo_mode", 2), true},
        {With(With(With(shaping, "stereo_mode", 2), "focus_lp", 800), "lookahead", 0), true},
        {With(With(shaping, "stereo_mode", 1), "bypass", 2), true},
        // the input is far over the ceiling at this gain
        {With(With(With(shaping, "master_gain", 12), "attack", 64), "limiter", 1), false},
        {With(With(With(shaping, "master_gain", 12), "ceiling", -6), "limiter", 1), false},
        {With(With(With(With(shaping, "master_gain", 12), "lookahead", 0), "ceiling", -3), "limiter", 1), false},
    };
    for (bool stereo : {false, true}) {
        for (const auto& r : rows) {
            if (r.stereoOnly && !stereo) continue;
            for (int block : {256, 100, 4096}) {
                const auto in = Input(stereo ? 2 : 1, 20000);
                const PluginRun run = Apply(host, stereo, 44100, in, block, r.s);
                const auto expected = Processed(44100, in, block, r.s);
                const auto neutral = Processed(44100, in, block, shaping);
                std::ostringstream what;
                what << (stereo ? "stereo" : "mono") << ", block " << block << ", mix " << r.s.mix << ", delta "
                     << r.s.delta << ", focus " << r.s.focusHp << "-" << r.s.focusLp << ", listen " << r.s.listen
                     << ", stereo mode " << r.s.stereoMode << ", look-ahead " << r.s.lookahead << ", limiter "
                     << r.s.limiter << " at " << r.s.ceiling;
                ASSERT_NE(expected, neutral) << what.str() << ": the setting must change the output";
                ASSERT_EQ(run.out, expected) << what.str();
                EXPECT_EQ(run.latency, LatencyOf(44100, r.s)) << what.str();
                if (r.s.limiter == 1) {
                    EXPECT_GT(run.latency, r.s.lookahead == 1 ? LatencyAt(44100) : 0);
                }
                EXPECT_EQ(run.allocations, 0) << "run() allocated";
            }
        }
    }
}

// Out of range, off the grid or NaN, the new ports play as the table settles them, and
// nothing that is not finite comes out.
TEST(Lv2Controls, PortValuesPlayAsTheTableSettlesThem)
{
    Lv2Host host;
    Settings shaping;
    shaping.attack = 50;
    shaping.sustain = -30;
    const struct {
        const char* symbol;
        float given, settled;
    } rows[] = {
        {"mix", NAN, 100},         {"mix", 250, 100},        {"mix", -5, 0},
        {"mix", -INFINITY, 0},     {"delta", NAN, 0},        {"delta", 0.7f, 1},
        {"delta", 9, 1},           {"delta", -2, 0},         {"focus_hp", NAN, 20},
        {"focus_hp", 1e9f, 20000}, {"focus_hp", -40, 20},    {"focus_hp", INFINITY, 20000},
        {"focus_lp", NAN, 20000},  {"focus_lp", 3, 20},      {"focus_lp", 1e30f, 20000},
        {"listen", NAN, 0},        {"listen", 5, 1},         {"stereo_mode", NAN, 0},
        {"stereo_mode", 7, 2},     {"stereo_mode", 1.4f, 1}, {"stereo_mode", -3, 0},
        {"lookahead", NAN, 1},     {"lookahead", -1, 0},     {"lookahead", 0.3f, 0},
        {"lookahead", 40, 1},
    };
    for (bool stereo : {false, true}) {
        for (const auto& r : rows) {
            if (!stereo && std::string(r.symbol) == "stereo_mode") continue;
            const auto in = Input(stereo ? 2 : 1, 12000);
            const PluginRun given = Apply(host, stereo, 44100, in, 256, With(shaping, r.symbol, r.given));
            const PluginRun settled = Apply(host, stereo, 44100, in, 256, With(shaping, r.symbol, r.settled));
            ASSERT_EQ(given.out, settled.out) << (stereo ? "stereo" : "mono") << ", " << r.symbol << " " << r.given;
            EXPECT_EQ(given.latency, settled.latency) << r.symbol << " " << r.given;
            for (const std::vector<float>& channel : given.out)
                for (float v : channel) ASSERT_TRUE(std::isfinite(v)) << r.symbol << " " << r.given;
        }
    }
}

// A key for the detector: a train of hits apart from the input's, so that the gain it
// gives differs.
std::vector<std::vector<float>> KeyHits(int channels, int frames)
{
    return Hits(channels, frames, 5000, 700, 300.0, 0.8, 17);
}

// Unconnected or silent over a run, the side-chain leaves the detector on the input: the
// bits of today's plug-in, which has no key.
TEST(Lv2Key, UnconnectedOrSilentKeyListensToTheInput)
{
    Lv2Host host;
    Settings s;
    s.attack = 60;
    s.sustain = -40;
    for (bool stereo : {false, true}) {
        const int channels = stereo ? 2 : 1;
        const auto in = Input(channels, 20000);
        const std::vector<float> silence(in[0].size(), 0.0f);
        const auto expected = Processed(44100, in, 256, s);
        const std::vector<std::vector<std::vector<float>>> keys = {
            {},
            std::vector<std::vector<float>>(channels, silence),
            {silence},
            {{}, silence},
        };
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (!stereo && k == 3) continue;
            const PluginRun run = Apply(host, stereo, 44100, in, 256, s, {}, false, keys[k]);
            ASSERT_EQ(run.out, expected) << (stereo ? "stereo" : "mono") << ", keys " << k;
            EXPECT_EQ(run.allocations, 0) << "run() allocated";
        }
        // and today's output is the machine's
        ASSERT_EQ(expected, Direct(stereo, 44100, in, 256, 64, 0, 124, 24));
    }
}

// A key that sounds drives the detector: the output is the processor's with that key, and
// not the unkeyed one. In stereo a key on one side alone serves both; a key silent over a
// run gives that run to the input.
TEST(Lv2Key, ASoundingKeyDrivesTheGain)
{
    Lv2Host host;
    Settings s;
    s.attack = 60;
    s.sustain = -40;
    const int frames = 20000, block = 256;
    const std::size_t blocks = (frames + block - 1) / block;
    const auto unkeyed = [&](bool stereo) { return Processed(44100, Input(stereo ? 2 : 1, frames), block, s); };
    for (bool stereo : {false, true}) {
        const int channels = stereo ? 2 : 1;
        const auto in = Input(channels, frames);
        auto key = KeyHits(channels, frames);
        // silent until block 20
        auto late = key;
        for (auto& c : late) std::fill_n(c.begin(), 20 * block, 0.0f);
        const std::vector<const float*> both = {key[0].data(), key[channels - 1].data()};
        struct Row {
            const char* what;
            std::vector<std::vector<float>> connected;
            BlockKeys heard;
        };
        std::vector<Row> rows = {{"key", key, BlockKeys(blocks, both)}};
        BlockKeys lateHeard(blocks, {late[0].data(), late[channels - 1].data()});
        for (std::size_t b = 0; b < 20; ++b) lateHeard[b] = {nullptr, nullptr};
        rows.push_back({"key silent for 20 runs", late, lateHeard});
        if (stereo) {
            rows.push_back({"left key alone", {key[0]}, BlockKeys(blocks, {key[0].data(), key[0].data()})});
            rows.push_back({"right key alone", {{}, key[1]}, BlockKeys(blocks, {key[1].data(), key[1].data()})});
            const std::vector<float> silence(frames, 0.0f);
            rows.push_back({"right key silent", {key[0], silence}, BlockKeys(blocks, {key[0].data(), key[0].data()})});
        }
        for (const Row& r : rows) {
            for (float mode : {0.0f, 1.0f}) {
                if (!stereo && mode != 0) continue;
                const Settings t = With(s, "stereo_mode", mode);
                const PluginRun run = Apply(host, stereo, 44100, in, block, t, {}, false, r.connected);
                const auto expected = Processed(44100, in, block, t, r.heard);
                const std::string what = std::string(stereo ? "stereo, " : "mono, ") + r.what;
                ASSERT_NE(expected, unkeyed(stereo)) << what << ": the key must change the gain";
                ASSERT_EQ(run.out, expected) << what << ", stereo mode " << mode;
                EXPECT_EQ(run.allocations, 0) << "run() allocated";
            }
        }
    }
}

// A host's key may carry anything: samples that are not finite, or far beyond full scale,
// still leave every output sample finite.
TEST(Lv2Key, AKeyThatIsNotFiniteLeavesTheOutputFinite)
{
    Lv2Host host;
    Settings s;
    s.attack = 60;
    s.sustain = 40;
    for (bool stereo : {false, true}) {
        const int channels = stereo ? 2 : 1;
        for (float bad : {NAN, INFINITY, -INFINITY, 1e30f}) {
            const auto in = Input(channels, 12000);
            auto key = KeyHits(channels, 12000);
            for (auto& c : key) std::fill_n(c.begin() + 3000, 40, bad);
            const PluginRun run = Apply(host, stereo, 44100, in, 256, s, {}, false, key);
            for (const std::vector<float>& channel : run.out)
                for (float v : channel) ASSERT_TRUE(std::isfinite(v)) << (stereo ? "stereo" : "mono") << ", " << bad;
        }
    }
}

// Look-ahead Off: no latency, reported before the first run and after each, and the input
// undelayed, also bypassed (the dry signal as late as the latency says: not at all).
TEST(Lv2Lookahead, OffAddsNoLatency)
{
    Lv2Host host;
    for (bool stereo : {false, true}) {
        for (double rate : {44100.0, 96000.0}) {
            const auto in = Input(stereo ? 2 : 1, 12000);
            const Settings off = With(Shaped(), "lookahead", 0);
            for (const Settings& s : {With(off, "bypass", 1), With(off, "enabled", 0)}) {
                const PluginRun run = Apply(host, stereo, rate, in, 256, s);
                EXPECT_EQ(run.latency, 0);
                for (float l : run.latencies) ASSERT_EQ(l, 0.0f);
                ASSERT_EQ(run.out, in) << (stereo ? "stereo" : "mono") << " at " << rate << " Hz";
            }
            // shaped, the gain meets each frame as it comes in
            const PluginRun shaped = Apply(host, stereo, rate, in, 256, off);
            for (float l : shaped.latencies) ASSERT_EQ(l, 0.0f);
            ASSERT_EQ(shaped.out, Processed(rate, in, 256, off));
        }
    }
}

// Switching the look-ahead or the limiter while running: the latency reported after the run
// in which the port moved is the new one; the output mutes briefly over the switch, moving
// no faster than the tone does (no click), and once the mute is over it is exactly what
// that setting gives from the start (a limiter turned on starts from silence, and the rise
// waits for it). The dry signal of a bypass follows the latency too. Switched back one run
// later, while the mute still rises, the same holds for the way back.
TEST(Lv2LatencySwitch, LookaheadOrLimiterSwitchedWhileRunningNeitherClicksNorReadsAmiss)
{
    Lv2Host host;
    const struct {
        bool stereo;
        double rate;
        Settings before;
        float to;
        int block;
        bool back = false;
        const char* symbol = "lookahead";
    } rows[] = {
        {false, 44100, Shaped(), 0, 256},
        {false, 44100, With(Shaped(), "lookahead", 0), 1, 256},
        {true, 48000, Shaped(), 0, 512},
        {true, 48000, With(Shaped(), "lookahead", 0), 1, 64},
        {true, 96000, With(Shaped(), "mix", 50), 0, 1024},
        {true, 44100, With(Shaped(), "bypass", 1), 0, 256},
        {false, 44100, With(With(Shaped(), "bypass", 1), "lookahead", 0), 1, 32},
        {true, 48000, Shaped(), 0, 64, true},
        {false, 44100, With(Shaped(), "lookahead", 0), 1, 100, true},
        {false, 44100, Shaped(), 1, 256, false, "limiter"},
        {true, 48000, With(Shaped(), "limiter", 1), 0, 512, false, "limiter"},
        {true, 44100, With(Shaped(), "lookahead", 0), 1, 64, false, "limiter"},
        {true, 96000, With(Shaped(), "bypass", 1), 1, 1024, false, "limiter"},
        {false, 48000, Shaped(), 1, 100, true, "limiter"},
    };
    for (const auto& r : rows) {
        const std::size_t at = r.block * static_cast<std::size_t>(r.rate * 0.3 / r.block);
        const auto mute = static_cast<std::size_t>(std::lround(r.rate * 0.003));
        const std::size_t frames = at + static_cast<std::size_t>(r.rate * 0.2);
        const auto in = Tones(r.stereo ? 2 : 1, static_cast<int>(frames), r.rate);
        const Settings after = r.back ? r.before : With(r.before, r.symbol, r.to);
        std::vector<Move> moves = {{at, r.symbol, r.to}};
        if (r.back) moves.push_back({at + r.block, r.symbol, ValueOf(r.before, r.symbol)});
        const PluginRun run = Apply(host, r.stereo, r.rate, in, r.block, r.before, moves);
        const PluginRun steady = Apply(host, r.stereo, r.rate, in, r.block, after);
        const PluginRun unmoved = Apply(host, r.stereo, r.rate, in, r.block, r.before);
        std::ostringstream what;
        what << (r.stereo ? "stereo" : "mono") << " at " << r.rate << " Hz, block " << r.block << ": " << r.symbol
             << " to " << r.to << (r.before.bypass == 1 ? ", bypassed" : "") << (r.back ? " and back" : "");
        EXPECT_EQ(run.allocations, 0) << what.str();
        const std::size_t moved = at / r.block;
        const auto from = static_cast<float>(LatencyOf(r.rate, r.before));
        const auto to = static_cast<float>(LatencyOf(r.rate, With(r.before, r.symbol, r.to)));
        ASSERT_NE(from, to) << what.str();
        for (std::size_t b = 0; b < run.latencies.size(); ++b)
            ASSERT_EQ(run.latencies[b], b < moved || (r.back && b > moved) ? from : to)
                << what.str() << ", after run " << b;
        // The run where the port moved fades out over its last 3 ms (or all of it), so that
        // the host's move by the new latency, from its next cycle, falls in silence; the
        // next run rises over 3 ms. Moved back at once, it goes through it again.
        const std::size_t runs = r.back ? 2 : 1;
        const std::size_t fading = at + runs * r.block - std::min<std::size_t>(mute, r.block);
        // a limiter turned on starts from silence: the rise waits for its output
        const bool limiterOn = std::string(r.symbol) == "limiter" && r.to == 1;
        const auto hold = static_cast<std::size_t>(
            limiterOn
                ? LatencyOf(r.rate, With(r.before, "limiter", 1)) - LatencyOf(r.rate, With(r.before, "limiter", 0))
                : 0);
        const std::size_t settled = at + runs * r.block + hold + mute + 1;
        for (std::size_t c = 0; c < in.size(); ++c) {
            const std::vector<float>& out = run.out[c];
            for (float v : out) ASSERT_TRUE(std::isfinite(v)) << what.str();
            const float tone = std::max(LargestStep(out, at - 4 * mute, at), LargestStep(steady.out[c], at, frames));
            ASSERT_GT(tone, 0.0f) << what.str();
            EXPECT_LE(LargestStep(out, at - 1, settled + 1), 1.5f * tone) << what.str() << ", channel " << c;
            for (std::size_t i = 0; i < (r.back ? at : fading); ++i)
                ASSERT_EQ(out[i], unmoved.out[c][i]) << what.str() << ", frame " << i;
            EXPECT_EQ(out[at + runs * r.block - 1], 0.0f) << what.str() << ": silent as the run ends";
            for (std::size_t i = settled; i < frames; ++i)
                ASSERT_EQ(out[i], steady.out[c][i]) << what.str() << ", channel " << c << ", frame " << i;
        }
    }
}

// What hosts read of the new ports through lilv: each control of the table at the index the
// layout gives, with the table's range and default, its unit and its kind; the key inputs
// as optional side-chain audio inputs in a group of their own.
TEST(Lv2Controls, HostsReadTheNewPorts)
{
    Lv2Host host;
    LilvNode* unit = Uri(host, "http://lv2plug.in/ns/extensions/units#unit");
    LilvNode* logarithmic = Uri(host, "http://lv2plug.in/ns/ext/port-props#logarithmic");
    LilvNode* toggled = Uri(host, LV2_CORE__toggled);
    LilvNode* enumeration = Uri(host, LV2_CORE__enumeration);
    LilvNode* sideChain = Uri(host, LV2_CORE_PREFIX "isSideChain");
    LilvNode* optional = Uri(host, LV2_CORE__connectionOptional);
    LilvNode* audio = Uri(host, LV2_CORE__AudioPort);
    LilvNode* input = Uri(host, LV2_CORE__InputPort);
    LilvNode* group = Uri(host, "http://lv2plug.in/ns/ext/port-groups#group");
    LilvNode* sideChainOf = Uri(host, "http://lv2plug.in/ns/ext/port-groups#sideChainOf");
    for (bool stereo : {false, true}) {
        const LilvPlugin* plugin = host.Find(stereo ? "urn:quenvar:stereo" : "urn:quenvar:mono");
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(lilv_plugin_get_num_ports(plugin), quenvar_lv2::PortCount(stereo));
        for (const ControlSpec& c : AllControls()) {
            SCOPED_TRACE(std::string(stereo ? "stereo " : "mono ") + c.symbol);
            const LilvPort* port = host.PortBySymbol(plugin, c.symbol);
            if (!quenvar_lv2::HasControl(stereo, c.id)) {
                EXPECT_EQ(port, nullptr);
                continue;
            }
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(lilv_port_get_index(plugin, port), quenvar_lv2::ControlPort(stereo, c.id));
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
            EXPECT_EQ(lilv_node_as_float(def), static_cast<float>(c.defaultValue));
            EXPECT_EQ(lilv_node_as_float(min), static_cast<float>(c.minimum));
            EXPECT_EQ(lilv_node_as_float(max), static_cast<float>(quenvar_lv2::LargestValue(c.id, stereo)));
            for (LilvNode* n : {def, min, max}) lilv_node_free(n);
            if (static_cast<int>(c.id) < HostControlCount) continue;
            LilvNode* u = lilv_port_get(plugin, port, unit);
            const std::string units = u != nullptr ? lilv_node_as_uri(u) : "";
            lilv_node_free(u);
            const std::string_view tableUnit = c.unit;
            EXPECT_EQ(units, tableUnit == "%"      ? "http://lv2plug.in/ns/extensions/units#pc"
                             : tableUnit == "Hz"   ? "http://lv2plug.in/ns/extensions/units#hz"
                             : tableUnit == "dBTP" ? "urn:quenvar:dbtp"
                                                   : "");
            EXPECT_EQ(lilv_port_has_property(plugin, port, logarithmic), tableUnit == "Hz");
            const bool offOn = c.kind == ValueKind::Choice && c.labels.size() == 2;
            EXPECT_EQ(lilv_port_has_property(plugin, port, toggled), offOn);
            EXPECT_EQ(lilv_port_has_property(plugin, port, enumeration), c.id == ControlId::StereoMode);
            if (c.id == ControlId::StereoMode) {
                LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
                ASSERT_NE(points, nullptr);
                std::vector<std::string> labels(c.labels.size());
                LILV_FOREACH(scale_points, i, points)
                {
                    const LilvScalePoint* p = lilv_scale_points_get(points, i);
                    const int v = lilv_node_as_int(lilv_scale_point_get_value(p));
                    ASSERT_TRUE(v >= 0 && v < static_cast<int>(labels.size()));
                    labels[v] = lilv_node_as_string(lilv_scale_point_get_label(p));
                }
                lilv_scale_points_free(points);
                for (std::size_t v = 0; v < labels.size(); ++v) EXPECT_EQ(labels[v], c.labels[v]);
            }
        }
        const char* keys[2] = {stereo ? "key_l" : "key", "key_r"};
        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch) {
            SCOPED_TRACE(keys[ch]);
            const LilvPort* port = host.PortBySymbol(plugin, keys[ch]);
            ASSERT_NE(port, nullptr);
            EXPECT_EQ(lilv_port_get_index(plugin, port), quenvar_lv2::KeyPort(stereo, ch));
            EXPECT_TRUE(lilv_port_is_a(plugin, port, audio));
            EXPECT_TRUE(lilv_port_is_a(plugin, port, input));
            EXPECT_TRUE(lilv_port_has_property(plugin, port, sideChain));
            EXPECT_TRUE(lilv_port_has_property(plugin, port, optional));
            LilvNode* g = lilv_port_get(plugin, port, group);
            ASSERT_NE(g, nullptr);
            EXPECT_STREQ(lilv_node_as_uri(g), stereo ? "urn:quenvar:stereo#key" : "urn:quenvar:mono#key");
            if (stereo) {
                LilvNode* of = lilv_world_get(host.world, g, sideChainOf, nullptr);
                ASSERT_NE(of, nullptr);
                EXPECT_STREQ(lilv_node_as_uri(of), "urn:quenvar:stereo#in");
                lilv_node_free(of);
            }
            lilv_node_free(g);
        }
        // a host counts the main audio inputs apart from the side-chain
        int mainInputs = 0;
        for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            if (lilv_port_is_a(plugin, port, audio) && lilv_port_is_a(plugin, port, input) &&
                !lilv_port_has_property(plugin, port, sideChain))
                ++mainInputs;
        }
        EXPECT_EQ(mainInputs, stereo ? 2 : 1);
    }
    for (LilvNode* n : {unit, logarithmic, toggled, enumeration, sideChain, optional, audio, input, group, sideChainOf})
        lilv_node_free(n);
}

} // namespace
