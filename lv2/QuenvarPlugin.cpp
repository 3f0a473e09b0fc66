// Quenvar as an LV2 plug-in for Linux hosts: the same machine, driven as the Windows host
// drives it. Controls are shown in the units the machine's own value texts use and turned
// into parameter bytes; the look-ahead is reported as latency.

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "dsp/ProcessingModes.h"
#include "host/HostConventions.h"
#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "nativehost/NativeHost.h"

namespace {

constexpr const char* MonoUri = "urn:quenvar:mono";
constexpr const char* StereoUri = "urn:quenvar:stereo";

// The machine works on the host's 16-bit sample scale; in float, as the ports are.
constexpr float ToHostScale = static_cast<float>(HostFullScale);
constexpr float FromHostScale = 1.0f / ToHostScale;
// Host buffers are handed on in chunks of this many frames; a multiple of the machine's
// 32-frame pieces, so chunking never moves a piece boundary.
constexpr int ChunkFrames = 1024;
static_assert(ChunkFrames % PieceLength == 0);

constexpr int ControlCount = 6;

enum class Control : int { MasterGain, Bypass, Attack, Sustain, AttackShape, SustainShape };

struct Plugin {
    bool stereo = false;
    double sampleRate = 44100.0;
    HostTimingInfo timing{};
    NativeCallbacks callbacks;
    TransientMachine* machine = nullptr;

    const float* in[2] = {};
    float* out[2] = {};
    const float* controls[ControlCount] = {};
    float* latency = nullptr;
    std::uint8_t delivered[ControlCount] = {};

    float scratch[2 * ChunkFrames];
};

int Clamp(long v, int lo, int hi)
{
    return static_cast<int>(std::min<long>(std::max<long>(v, lo), hi));
}

// The parameter byte for a control value, in the units the controls are declared in.
std::uint8_t ToByte(Control c, float value, bool stereo)
{
    const float v = std::isfinite(value) ? value : 0.0f;
    switch (c) {
    case Control::MasterGain:
        return static_cast<std::uint8_t>(Clamp(std::lround(v / 0.375f) + 64, 0, 128));
    case Control::Bypass:
        return static_cast<std::uint8_t>(Clamp(std::lround(v), 0, stereo ? 2 : 1));
    case Control::Attack:
    case Control::Sustain:
        return static_cast<std::uint8_t>(Clamp(std::lround(v) + 64, 0, 128));
    case Control::AttackShape:
    case Control::SustainShape:
        return static_cast<std::uint8_t>(Clamp(std::lround(v), 0, 128));
    }
    return NoNewValue;
}

// Writes the bytes of the controls that moved and applies them; all of them when forced.
void DeliverControls(Plugin& p, bool all)
{
    bool changed = false;
    for (int k = 0; k < ControlCount; ++k) {
        const std::uint8_t b = p.controls[k] != nullptr ? ToByte(Control(k), *p.controls[k], p.stereo)
                                                        : static_cast<std::uint8_t>(Parameter(k).defaultValue);
        const bool moved = all || b != p.delivered[k];
        p.machine->globals.bytes[k] = moved ? b : NoNewValue;
        p.delivered[k] = b;
        changed = changed || moved;
    }
    if (changed) p.machine->ApplyParameters();
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char*, const LV2_Feature* const*)
{
    const auto fs = static_cast<std::int32_t>(std::lround(rate));
    if (!TransientMachine::IsSupportedSampleRate(fs)) return nullptr;

    Plugin* p = new (std::nothrow) Plugin();
    if (p == nullptr) return nullptr;
    p->stereo = std::strcmp(descriptor->URI, StereoUri) == 0;
    p->sampleRate = rate;
    p->timing.samplesPerSecond = fs;
    p->machine = NewTransientMachine();
    if (p->machine == nullptr) {
        delete p;
        return nullptr;
    }
    p->machine->timingInfo = &p->timing;
    p->machine->callbacks = &p->callbacks;
    // The mixer's Init runs the sample-rate setup.
    p->machine->Init(nullptr);
    if (p->machine->hostMixer == nullptr) {
        p->machine->Destroy(DestroyAndFree);
        delete p;
        return nullptr;
    }
    return p;
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    const uint32_t audio = p.stereo ? 4 : 2;
    const uint32_t channels = p.stereo ? 2 : 1;
    if (port < channels) {
        p.in[port] = static_cast<const float*>(data);
    } else if (port < audio) {
        p.out[port - channels] = static_cast<float*>(data);
    } else if (port < audio + ControlCount) {
        p.controls[port - audio] = static_cast<const float*>(data);
    } else if (port == audio + ControlCount) {
        p.latency = static_cast<float*>(data);
    }
}

// Starts from silence, as a host expects after activation.
void Activate(LV2_Handle instance)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    p.machine->InitProcessing(0);
    DeliverControls(p, true);
}

// Real-time: no allocation, no lock, no system call.
void Run(LV2_Handle instance, uint32_t frames)
{
    Plugin& p = *static_cast<Plugin*>(instance);
    DeliverControls(p, false);
    TransientMachine& m = *p.machine;
    for (uint32_t done = 0; done < frames;) {
        const int n = static_cast<int>(std::min<uint32_t>(frames - done, ChunkFrames));
        bool produced;
        if (p.stereo) {
            for (int i = 0; i < n; ++i) {
                p.scratch[2 * i] = p.in[0][done + i] * ToHostScale;
                p.scratch[2 * i + 1] = p.in[1][done + i] * ToHostScale;
            }
            produced = m.WorkToStereo(p.scratch, p.scratch, n, ModeProcess);
            for (int i = 0; i < n; ++i) {
                p.out[0][done + i] = produced ? p.scratch[2 * i] * FromHostScale : 0.0f;
                p.out[1][done + i] = produced ? p.scratch[2 * i + 1] * FromHostScale : 0.0f;
            }
        } else {
            for (int i = 0; i < n; ++i) p.scratch[i] = p.in[0][done + i] * ToHostScale;
            produced = m.Work(p.scratch, n, ModeProcess);
            for (int i = 0; i < n; ++i) p.out[0][done + i] = produced ? p.scratch[i] * FromHostScale : 0.0f;
        }
        done += static_cast<uint32_t>(n);
    }
    if (p.latency != nullptr) *p.latency = static_cast<float>(m.shaper.delaySamples);
}

void Deactivate(LV2_Handle) {}

void Cleanup(LV2_Handle instance)
{
    Plugin* p = static_cast<Plugin*>(instance);
    p->machine->Destroy(DestroyAndFree);  // deletes the mixer too
    delete p;
}

const void* ExtensionData(const char*)
{
    return nullptr;
}

const LV2_Descriptor Descriptors[] = {
    {MonoUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
    {StereoUri, Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData},
};

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < 2 ? &Descriptors[index] : nullptr;
}
