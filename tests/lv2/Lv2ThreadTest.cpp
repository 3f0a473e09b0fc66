// Two plug-in instances on two threads at once, as a host with a processing thread per
// track runs them: the library loaded, the instances made, activated and run at the same
// moments. Built with ThreadSanitizer (the native-tsan preset runs the tests labelled
// threads), this watches everything the instances share: the process-wide choice of
// kernels and every table. The library is driven through its descriptor, since lilv's
// world is not for several threads.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Lv2Host.h"
#include "tests/support/TestSignals.h"

namespace {

struct Move {
    std::size_t frame;
    int control; // index into Job::controls
    float value;
};

// One instance's whole life: what it is, its ports, its input and what it gave.
struct Job {
    const char* uri;
    double rate;
    int channels;
    std::vector<uint32_t> inPorts, outPorts, controlPorts;
    uint32_t latencyPort = 0;
    std::vector<float> controls;
    std::vector<Move> moves;
    std::vector<std::vector<float>> in, out;
    float latency = -1;
};

constexpr const char* Symbols[] = {"master_gain",  "bypass",        "attack", "sustain",
                                   "attack_shape", "sustain_shape", "enabled"};
constexpr int Block = 256;

Job MakeJob(Lv2Host& host, const char* uri, double rate, std::vector<float> controls, std::vector<Move> moves,
            std::uint32_t seed)
{
    Job job{uri,
            rate,
            std::strcmp(uri, "urn:quenvar:stereo") == 0 ? 2 : 1,
            {},
            {},
            {},
            0,
            std::move(controls),
            std::move(moves),
            {},
            {},
            -1};
    const LilvPlugin* plugin = host.Find(uri);
    EXPECT_NE(plugin, nullptr) << uri;
    if (plugin == nullptr) return job;
    const char* ins[] = {job.channels == 2 ? "in_l" : "in", "in_r"};
    const char* outs[] = {job.channels == 2 ? "out_l" : "out", "out_r"};
    for (int c = 0; c < job.channels; ++c) {
        job.inPorts.push_back(host.Port(plugin, ins[c]));
        job.outPorts.push_back(host.Port(plugin, outs[c]));
        std::vector<float> hits = DrumHits(static_cast<int>(rate * 0.5), 5000 + 700 * c, 900.0, 0.6, seed + c);
        for (float& s : hits) s /= 32768.0f;
        job.in.push_back(hits);
    }
    for (const char* symbol : Symbols) job.controlPorts.push_back(host.Port(plugin, symbol));
    job.latencyPort = lilv_plugin_get_latency_port_index(plugin);
    return job;
}

// Loads the library, and runs the job's instance from instantiation to cleanup, meeting
// the other threads at `together` before each stage so that the stages overlap.
void RunJob(const std::string& library, Job& job, std::barrier<>* together)
{
    // A thread that stops early (a failed assertion) leaves the barrier, so the other goes on.
    struct Leave {
        std::barrier<>* barrier;
        ~Leave()
        {
            if (barrier != nullptr) barrier->arrive_and_drop();
        }
    } leave{together};
    const auto meet = [&] {
        if (together != nullptr) together->arrive_and_wait();
    };
    meet();
    void* lib = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2_Descriptor* d = nullptr;
    for (uint32_t i = 0; (d = entry(i)) != nullptr; ++i)
        if (std::strcmp(d->URI, job.uri) == 0) break;
    ASSERT_NE(d, nullptr) << job.uri;
    const LV2_Feature* const features[] = {nullptr};

    meet();
    LV2_Handle h = d->instantiate(d, job.rate, QUENVAR_LV2_BUNDLE, features);
    ASSERT_NE(h, nullptr);
    std::vector<std::vector<float>> inBlock(job.channels, std::vector<float>(Block)), outBlock = inBlock;
    for (int c = 0; c < job.channels; ++c) {
        d->connect_port(h, job.inPorts[c], inBlock[c].data());
        d->connect_port(h, job.outPorts[c], outBlock[c].data());
    }
    for (std::size_t k = 0; k < job.controls.size(); ++k) d->connect_port(h, job.controlPorts[k], &job.controls[k]);
    d->connect_port(h, job.latencyPort, &job.latency);

    meet();
    d->activate(h);

    meet();
    const std::size_t frames = job.in[0].size();
    job.out.assign(job.channels, std::vector<float>(frames));
    for (std::size_t done = 0; done < frames; done += Block) {
        const std::size_t n = std::min<std::size_t>(Block, frames - done);
        for (const Move& m : job.moves)
            if (m.frame == done) job.controls[m.control] = m.value;
        for (int c = 0; c < job.channels; ++c) std::copy_n(job.in[c].data() + done, n, inBlock[c].data());
        d->run(h, static_cast<uint32_t>(n));
        for (int c = 0; c < job.channels; ++c) std::copy_n(outBlock[c].data(), n, job.out[c].data() + done);
    }

    meet();
    d->deactivate(h);
    d->cleanup(h);
    dlclose(lib);
}

TEST(Lv2Threads, TwoInstancesRunAtOnceAsEachDoesAlone)
{
    Lv2Host host;
    const std::string library = host.LibraryPath(host.Find("urn:quenvar:stereo"));
    ASSERT_FALSE(library.empty());
    // Each job moves the gain, the bypass and the host's enable control on the way, so
    // that the glide and the crossfade run too.
    const std::vector<Move> moves = {
        {Block * 20, 0, -6.0f},
        {Block * 30, 1, 1.0f},
        {Block * 45, 1, 0.0f},
        {Block * 55, 6, 0.0f},
        {Block * 70, 6, 1.0f}};
    const struct {
        const char* first;
        double firstRate;
        const char* second;
        double secondRate;
    } pairs[] = {
        {"urn:quenvar:stereo", 44100, "urn:quenvar:stereo", 44100},
        {"urn:quenvar:mono", 44100, "urn:quenvar:stereo", 96000},
        {"urn:quenvar:mono", 48000, "urn:quenvar:mono", 48000},
    };
    for (const auto& pair : pairs) {
        std::vector<Job> alone = {
            MakeJob(host, pair.first, pair.firstRate, {0, 0, 40, -20, 100, 30, 1}, moves, 3),
            MakeJob(host, pair.second, pair.secondRate, {3, 0, -30, 10, 20, 110, 1}, moves, 9),
        };
        std::vector<Job> together = alone;
        for (Job& job : alone) RunJob(library, job, nullptr);

        std::barrier<> sync(2);
        std::thread other([&] { RunJob(library, together[1], &sync); });
        RunJob(library, together[0], &sync);
        other.join();

        for (std::size_t k = 0; k < alone.size(); ++k) {
            EXPECT_EQ(together[k].latency, alone[k].latency);
            EXPECT_GT(alone[k].latency, 0);
            ASSERT_EQ(together[k].out, alone[k].out) << together[k].uri << " at " << together[k].rate << " Hz";
        }
    }
}

} // namespace
