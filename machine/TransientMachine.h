#pragma once

#include <atomic>
#include <cstdint>

#include "analyzer/AnalyzerRing.h"
#include "dsp/DelayLine.h"
#include "dsp/HighPassFilter.h"
#include "dsp/HilbertTransformer.h"
#include "dsp/OnePoleSmoother.h"
#include "dsp/PeakFollower.h"
#include "host/MixingMachineBase.h"

// Tail counter value after a reset: above any lookahead, so a tail call on a machine at
// rest ends at once.
inline constexpr std::int32_t IdleTailCounter = 32768;

// The shaper itself: every piece of state, held by value. Created by CreateMachine,
// destroyed by the host through slot 0. Processing, parameter and setup operations run on
// the host's processing thread and must not overlap one another.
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

    // Clears the running state of every block; coefficients and positions stay.
    void ResetState();
    bool ProcessMonoTail(float* samples, int count);
    bool ProcessStereoTail(float* samples, int count);
    void RecordAnalyzerFrame(float attackEnvelope, float sustainEnvelope, float attackFast, float attackSlow,
                             float sustainFast, float sustainSlow, float attackRatio, float sustainRatio);
    // Opens the analyzer window on the calling thread (or brings an open one forward).
    void OpenAnalyzerWindow();

    // The sample rates the detector and the delay lines can hold: the lookahead
    // fs * 145 / 44100 must be at least one sample and fit the delay buffers. (A
    // lookahead of 0 would delay by the whole buffer while the tail, which goes by
    // delaySamples, ended before it had drained.)
    static constexpr std::int32_t LowestSampleRate = 305;
    static constexpr std::int32_t HighestSampleRate = 623178;
    static bool IsSupportedSampleRate(std::int32_t samplesPerSecond);

    double masterGain = 1.0;
    std::int32_t bypassMode = 0;
    double attackAmount = 0.0;
    double sustainAmount = 0.0;
    double tuning[8] = {50, 20, 4, 0.6, 1000, 50, 3700, 50};
    std::int32_t delaySamples = 0;
    GlobalValues globals{};
    PeakFollower followers[4];
    HilbertTransformer hilbert[2];
    OnePoleSmoother smoothers[4];
    HighPassFilter highPass[2];
    DelayLine delayMono;
    StereoDelayLine delayStereo;
    std::int32_t tailCounter = IdleTailCounter;
    std::int32_t analyzerCountdown = 0;
    AnalyzerRing analyzerRing{};
    std::int32_t analyzerFlags = 3;
    std::atomic<std::int32_t> ringWrite{0};
    std::atomic<std::int32_t> ringRead{0};
    void* analyzerWindow = nullptr;

private:
    ~TransientMachine();
    void CloseAnalyzerWindow();
};

// Factory used by the library's entry point: null when memory runs out.
TransientMachine* NewTransientMachine() noexcept;
