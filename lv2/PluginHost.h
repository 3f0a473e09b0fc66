#pragma once

// The host side of one machine inside the plug-in: the callback object that hands out
// the mixer, and a mixer that passes work straight to the machine's processing, as the
// Windows host's own mixer does.

#include "host/HostMixer.h"
#include "machine/TransientMachine.h"

class PluginMixer final : public HostMixer {
public:
    void* Destroy(unsigned int flags) override
    {
        if ((flags & DestroyAndFree) != 0) delete this;
        return this;
    }
    std::intptr_t Operation1(std::intptr_t, std::intptr_t) override { return 0; }
    std::intptr_t Operation2(std::intptr_t) override { return 0; }
    std::intptr_t Operation3(std::intptr_t, std::intptr_t) override { return 0; }
    std::intptr_t Operation4(std::intptr_t, std::intptr_t) override { return 0; }
    std::intptr_t Operation5(std::intptr_t, std::intptr_t, std::intptr_t) override { return 0; }
    // Mono work: the buffer is processed in place.
    bool Work(float* samples, int count, int mode) override { return machine->ProcessMono(samples, count, mode); }
    // Stereo work: out holds the interleaved input frames and receives the output.
    bool WorkToStereo(float*, float* out, int count, int mode) override
    {
        return machine->ProcessStereo(out, count, mode);
    }
    void Init(HostDataInput*) override { machine->InitProcessing(0); }
    void Save(HostDataOutput*) override {}

private:
    ~PluginMixer() = default;
};

class PluginCallbacks final : public HostCallbacks {
public:
    explicit PluginCallbacks(HostMixer* hostMixer) : mixer(hostMixer) {}
    HostMixer* GetHostMixer(std::int32_t, std::int32_t) override { return mixer; }
    std::intptr_t RegisterExtension(MachineExtension*) override { return 0; }

private:
    HostMixer* mixer;
};
