#pragma once

#include <cstdint>

#include "dsp/Shaper.h"
#include "host/MixingMachineBase.h"

// The machine the host loads: the shaper core held by value, the parameter record the
// host writes and the analyzer window's state. Created by CreateMachine, destroyed by the
// host through slot 0. Processing, parameter and setup operations run on the host's
// processing thread and must not overlap one another; they forward to the shaper.
class TransientMachine final : public MixingMachineBase {
public:
    TransientMachine();
    TransientMachine(const TransientMachine&) = delete;
    TransientMachine& operator=(const TransientMachine&) = delete;

    // Slot 0 in the host's form: destroys the machine, and frees it if bit 0 is set.
    void* Destroy(unsigned int flags) override;
    void ApplyParameters() override;
    void Command(int number) override;
    const char* DescribeValue(int index, int value) override;

    MachineExtension* GetExtension() override;
    void OnOutputModeChanged(std::intptr_t a) override;
    bool ProcessMono(float* samples, int count, int mode) override;
    bool ProcessStereo(float* samples, int count, int mode) override;
    void InitProcessing(std::intptr_t unused) override;
    void SaveProcessingState(std::intptr_t a) override;

    // The host's sample rates the machine runs at; InitProcessing refuses the others.
    static constexpr std::int32_t LowestSampleRate = Shaper::LowestSampleRate;
    static constexpr std::int32_t HighestSampleRate = Shaper::HighestSampleRate;
    static bool IsSupportedSampleRate(std::int32_t samplesPerSecond)
    {
        return Shaper::IsSupportedSampleRate(samplesPerSecond);
    }

    // Opens the analyzer window on the calling thread (or brings an open one forward).
    void OpenAnalyzerWindow();

    Shaper shaper;
    GlobalValues globals{};
    std::int32_t analyzerFlags = 3; // the analyzer window's key toggles
    void* analyzerWindow = nullptr;

private:
    ~TransientMachine();
    void CloseAnalyzerWindow();
};

// Factory used by the library's entry point: null when memory runs out.
TransientMachine* NewTransientMachine() noexcept;
