#pragma once

#include <cstdint>

#include "host/HostMixer.h"
#include "host/HostRecords.h"
#include "tools/MachineSettings.h"

class TransientMachine;

// The renderer's own host side: the callback object a machine asks for its mixer, and the
// mixer that the machine's Work calls go to. The mixer prepares the machine for the
// host's sample rate in its Init and feeds its buffers to the machine's mono or stereo
// processing, in place.
class RendererMixer final : public HostMixer {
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
    ~RendererMixer() = default;
};

class RendererCallbacks final : public HostCallbacks {
public:
    RendererCallbacks() = default;
    RendererCallbacks(const RendererCallbacks&) = delete;
    RendererCallbacks& operator=(const RendererCallbacks&) = delete;
    ~RendererCallbacks() = default;

    // Hands out a new mixer, which the machine then owns.
    HostMixer* GetHostMixer(std::int32_t a, std::int32_t b) override;
    std::intptr_t RegisterExtension(MachineExtension* extension) override;

    MachineExtension* extension = nullptr;
};

// One machine for one render, driven as a host drives it: created, initialised through
// the host side at the file's sample rate, given its parameters once, fed through Work
// (mono) or WorkToStereo (stereo), and destroyed with its mixer at the end.
class MachineSession {
public:
    MachineSession(std::int32_t sampleRate, const MachineSettings& settings);
    ~MachineSession();
    MachineSession(const MachineSession&) = delete;
    MachineSession& operator=(const MachineSession&) = delete;

    // One host buffer, frames interleaved when stereo; true when it holds output.
    bool Process(float* frames, int frameCount, int channels, int mode);
    // Frames by which the output trails the input: the lookahead, or none while bypassed
    // (a bypassed machine hands its buffers back as they came).
    int Latency() const;
    // The text the host would show for a parameter value.
    const char* Describe(int index, int value);
    TransientMachine& Machine() { return *machine; }

private:
    HostTimingInfo timing{};
    RendererCallbacks callbacks;
    TransientMachine* machine = nullptr;
    bool bypassed = false;
};

// Processing modes the host passes with a buffer.
inline constexpr int ModeTail = 2;
inline constexpr int ModeProcess = 3;
// The host's buffer size.
inline constexpr int HostBufferFrames = 256;
