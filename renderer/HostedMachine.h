#pragma once

#include <cstdint>

#include "host/HostRecords.h"
#include "nativehost/NativeHost.h"
#include "renderer/MachineSettings.h"

class TransientMachine;

// One machine for one render, driven as a host drives it: created, initialised through
// the host side at the file's sample rate, given its parameters once, fed through Work
// (mono) or WorkToStereo (stereo), and destroyed with its mixer at the end.
class HostedMachine {
public:
    HostedMachine(std::int32_t sampleRate, const MachineSettings& settings);
    ~HostedMachine();
    HostedMachine(const HostedMachine&) = delete;
    HostedMachine& operator=(const HostedMachine&) = delete;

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
    NativeCallbacks callbacks;
    TransientMachine* machine = nullptr;
    bool bypassed = false;
};
