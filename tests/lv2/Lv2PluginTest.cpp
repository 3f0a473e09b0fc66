// The plug-ins loaded as an LV2 host loads them: found by URI, reporting the look-ahead as
// latency, and giving the machine's own output, bit for bit.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/MachineFixture.h"
#ifndef QUENVAR_INSTRUMENTED_PLUGIN
#include "AllocationCounter.h"
#endif
#include "tests/support/TestSignals.h"

namespace {

struct Settings {
    float gainDb = 0, bypass = 0, attack = 0, sustain = 0, attackShape = 64, sustainShape = 64;
};

class Lv2Host {
public:
    Lv2Host() : world(lilv_world_new())
    {
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, QUENVAR_LV2_BUNDLE);
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
    }
    ~Lv2Host() { lilv_world_free(world); }

    const LilvPlugin* Find(const char* uri)
    {
        LilvNode* node = lilv_new_uri(world, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
        lilv_node_free(node);
        return p;
    }

    uint32_t Port(const LilvPlugin* plugin, const char* symbol)
    {
        LilvNode* node = lilv_new_string(world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, node);
        lilv_node_free(node);
        EXPECT_NE(port, nullptr) << symbol;
        return port != nullptr ? lilv_port_get_index(plugin, port) : 0;
    }

    LilvWorld* world;
};

// Runs one plug-in over planar channels in host blocks of `block` frames.
struct PluginRun {
    std::vector<std::vector<float>> out;
    float latency = -1;
    long allocations = 0;  // during run(), which must not allocate
};

PluginRun Apply(Lv2Host& host, bool stereo, double rate, const std::vector<std::vector<float>>& in, int block,
          const Settings& s)
{
    const LilvPlugin* plugin = host.Find(stereo ? "urn:quenvar:stereo" : "urn:quenvar:mono");
    EXPECT_NE(plugin, nullptr);
    PluginRun r;
    if (plugin == nullptr) return r;
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, nullptr);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return r;

    float controls[6] = {s.gainDb, s.bypass, s.attack, s.sustain, s.attackShape, s.sustainShape};
    const char* symbols[6] = {"master_gain", "bypass", "attack", "sustain", "attack_shape", "sustain_shape"};
    for (int k = 0; k < 6; ++k) lilv_instance_connect_port(instance, host.Port(plugin, symbols[k]), &controls[k]);
    lilv_instance_connect_port(instance, lilv_plugin_get_latency_port_index(plugin), &r.latency);

    const std::size_t frames = in[0].size();
    r.out.assign(in.size(), std::vector<float>(frames));
    std::vector<std::vector<float>> inBlock(in.size(), std::vector<float>(block));
    std::vector<std::vector<float>> outBlock(in.size(), std::vector<float>(block));
    const char* inSymbols[2] = {stereo ? "in_l" : "in", "in_r"};
    const char* outSymbols[2] = {stereo ? "out_l" : "out", "out_r"};
    for (std::size_t c = 0; c < in.size(); ++c) {
        lilv_instance_connect_port(instance, host.Port(plugin, inSymbols[c]), inBlock[c].data());
        lilv_instance_connect_port(instance, host.Port(plugin, outSymbols[c]), outBlock[c].data());
    }
    lilv_instance_activate(instance);
    for (std::size_t done = 0; done < frames; done += block) {
        const std::size_t n = std::min<std::size_t>(block, frames - done);
        for (std::size_t c = 0; c < in.size(); ++c) std::copy_n(in[c].data() + done, n, inBlock[c].data());
#ifndef QUENVAR_INSTRUMENTED_PLUGIN
        ArmAllocationCounter(true);
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        ArmAllocationCounter(false);
        r.allocations += CountedAllocations();
#else
        lilv_instance_run(instance, static_cast<uint32_t>(n));
#endif
        for (std::size_t c = 0; c < in.size(); ++c) std::copy_n(outBlock[c].data(), n, r.out[c].data() + done);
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
    m.Start(attack, sustain, gainByte, bypass);
    const std::size_t frames = in[0].size();
    const int channels = stereo ? 2 : 1;
    std::vector<float> buffer(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) buffer[i * channels + c] = in[c][i] * 32768.0f;
    for (std::size_t done = 0; done < frames; done += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, frames - done));
        if (stereo) {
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

std::vector<std::vector<float>> Input(int channels, int frames)
{
    std::vector<std::vector<float>> in;
    for (int c = 0; c < channels; ++c) {
        std::vector<float> hits = DrumHits(frames, 9000 + 1000 * c, 800.0, 0.6, 3 + c);
        for (float& s : hits) s /= 32768.0f;
        in.push_back(hits);
    }
    return in;
}

TEST(Lv2Plugin, LatencyIsTheLookahead)
{
    Lv2Host host;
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
    EXPECT_EQ(lilv_plugin_instantiate(plugin, 700000.0, nullptr), nullptr);
}

void WriteFloatWav(const std::string& path, const std::vector<std::vector<float>>& in)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = static_cast<int>(in.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << path;
    std::vector<float> frames(in.size() * in[0].size());
    for (std::size_t i = 0; i < in[0].size(); ++i)
        for (std::size_t c = 0; c < in.size(); ++c) frames[i * in.size() + c] = in[c][i];
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(in[0].size()));
    sf_close(f);
}

std::vector<std::vector<float>> ReadWav(const std::string& path)
{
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
        const std::string command = std::string(QUENVAR_RENDERER) + " render '" + inPath + "' '" + outPath +
                                    "' --raw --float --quiet --master-gain 3 --attack 54 --sustain -28 --attack-shape 100";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto rendered = ReadWav(outPath);
        ASSERT_EQ(rendered.size(), in.size());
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

// lv2apply, the stock command-line host, renders a file through the stereo plug-in.
TEST(Lv2Plugin, RendersAFileWithLv2apply)
{
#ifdef QUENVAR_INSTRUMENTED_PLUGIN
    GTEST_SKIP() << "the sanitizer runtime must be loaded first; lv2apply is not instrumented";
#endif
    const std::string dir = ::testing::TempDir();
    const std::string inPath = dir + "quenvar-lv2-in.wav", outPath = dir + "quenvar-lv2-out.wav";
    const auto in = Input(2, 22050);
    WriteFloatWav(inPath, in);

    std::string bundleParent = QUENVAR_LV2_BUNDLE;
    bundleParent = bundleParent.substr(0, bundleParent.rfind('/', bundleParent.size() - 2));
    const std::string command = "LV2_PATH='" + bundleParent + "' lv2apply -c attack 40 -i '" + inPath + "' -o '" +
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
    std::remove(inPath.c_str());
    std::remove(outPath.c_str());
}

} // namespace
