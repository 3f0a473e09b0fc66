#pragma once

#include <cstdint>

#include "host/HostMixer.h"

// The host side of a machine run outside the Windows host, shared by the renderer and the
// LV2 plug-ins: the callback object a machine asks for its mixer, and the mixer that the
// machine's Work calls go to. The mixer prepares the machine for the sample rate in the
// timing record in its Init and feeds buffers to the machine's mono or stereo
// processing, in place.
class NativeMixer final : public HostMixer {
public:
    void* Destroy(unsigned int flags) override;
    std::intptr_t Operation1(std::intptr_t, std::intptr_t) override { return 0; }
    std::intptr_t Operation2(std::intptr_t) override { return 0; }
    std::intptr_t Operation3(std::intptr_t, std::intptr_t) override { return 0; }
    std::intptr_t Operation4(std::intptr_t, std::intptr_t) override { return 0; }
    std::intptr_t Operation5(std::intptr_t, std::intptr_t, std::intptr_t) override { return 0; }
    // Mono: count samples in place.
    bool Work(float* samples, int count, int mode) override;
    // Stereo: count interleaved frames from in (null during a tail) into out.
    bool WorkToStereo(float* in, float* out, int count, int mode) override;
    void Init(HostDataInput* input) override;
    void Save(HostDataOutput*) override {}

private:
    ~NativeMixer() = default;
};

class NativeCallbacks final : public HostCallbacks {
public:
    NativeCallbacks() = default;
    NativeCallbacks(const NativeCallbacks&) = delete;
    NativeCallbacks& operator=(const NativeCallbacks&) = delete;
    ~NativeCallbacks() = default;

    // Hands out a new mixer, which the machine then owns; null when memory runs out.
    HostMixer* GetHostMixer(std::int32_t a, std::int32_t b) override;
    std::intptr_t RegisterExtension(MachineExtension* extension) override;

    MachineExtension* extension = nullptr;
};
