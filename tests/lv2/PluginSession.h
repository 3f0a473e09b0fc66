#pragma once

// One plug-in instance run as a host runs it, with every port connected: audio in blocks,
// the controls, and its atom ports, whose events the test reads and writes. The URID map
// is the test's, shared with any UI it opens.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "lv2/Controls.h"
#ifdef QUENVAR_COUNT_ALLOCATIONS
#include "AllocationCounter.h"
#endif

class PluginSession {
public:
    using Events = std::vector<std::vector<std::uint64_t>>;

    PluginSession(Lv2Host& host, UridMap& uridMap, bool isStereo, double rate, std::uint32_t notifyBytes = 65536,
                  std::vector<const LV2_Feature*> extra = {})
        : map(uridMap), stereo(isStereo), control(8192), notify(notifyBytes)
    {
        plugin = host.Find(stereo ? quenvar_lv2::StereoUri : quenvar_lv2::MonoUri);
        EXPECT_NE(plugin, nullptr);
        if (plugin == nullptr) return;
        std::vector<const LV2_Feature*> features = {&map.mapFeature, &map.unmapFeature};
        features.insert(features.end(), extra.begin(), extra.end());
        features.push_back(nullptr);
        instance = lilv_plugin_instantiate(plugin, rate, features.data());
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr) return;
        for (int k = 0; k < quenvar_lv2::AllControlCount; ++k) {
            const auto c = static_cast<ControlId>(k);
            if (!quenvar_lv2::HasControl(stereo, c)) continue;
            controls[k] = static_cast<float>(Control(c).defaultValue);
            lilv_instance_connect_port(instance, quenvar_lv2::ControlPort(stereo, c), &controls[k]);
        }
        lilv_instance_connect_port(instance, quenvar_lv2::LatencyPort(stereo), &latency);
        lilv_instance_connect_port(instance, quenvar_lv2::EnabledPort(stereo), &enabled);
        const int channels = stereo ? 2 : 1;
        for (int c = 0; c < channels; ++c) {
            lilv_instance_connect_port(instance, static_cast<uint32_t>(c), in[c].data());
            lilv_instance_connect_port(instance, static_cast<uint32_t>(channels + c), out[c].data());
        }
        control.ClearInput(map.Map(LV2_ATOM__Sequence));
        lilv_instance_connect_port(instance, quenvar_lv2::ControlAtomPort(stereo), control.Get());
        lilv_instance_connect_port(instance, quenvar_lv2::NotifyAtomPort(stereo), notify.Get());
        lilv_instance_activate(instance);
        active = true;
    }
    ~PluginSession() { Free(); }
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    void Free()
    {
        if (instance == nullptr) return;
        if (active) lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
        instance = nullptr;
    }
    void Deactivate()
    {
        lilv_instance_deactivate(instance);
        active = false;
    }
    void Activate()
    {
        lilv_instance_activate(instance);
        active = true;
    }

    // An event for the control port, delivered at the next run.
    bool Queue(const LV2_Atom* atom) { return control.Append(atom); }

    // Runs over n interleaved frames (mono: one sample a frame) in one block, keeping the
    // output; returns the events of the notify port.
    Events Run(const float* frames, std::size_t n)
    {
        const int channels = stereo ? 2 : 1;
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) in[c][i] = frames[i * channels + c];
        notify.PrepareOutput(map.Map(LV2_ATOM__Chunk));
#ifdef QUENVAR_COUNT_ALLOCATIONS
        ArmAllocationCounter(true);
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        ArmAllocationCounter(false);
        allocations += CountedAllocations();
#else
        lilv_instance_run(instance, static_cast<uint32_t>(n));
#endif
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) output.push_back(out[c][i]);
        Events events = notify.Events(map.Map(LV2_ATOM__Sequence));
        control.ClearInput(map.Map(LV2_ATOM__Sequence));
        return events;
    }

    static constexpr std::size_t MaxBlock = 8192;

    UridMap& map;
    bool stereo;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    float controls[quenvar_lv2::AllControlCount] = {};
    float latency = -1, enabled = 1;
    std::vector<float> in[2] = {std::vector<float>(MaxBlock), std::vector<float>(MaxBlock)};
    std::vector<float> out[2] = {std::vector<float>(MaxBlock), std::vector<float>(MaxBlock)};
    std::vector<float> output; // interleaved, everything run so far
    long allocations = 0;      // in run(), where there must be none (counted where it can be)
    AtomSequence control, notify;
};
