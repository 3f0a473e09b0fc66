#pragma once

#include "host/HostMachineInterface.h"
#include "host/MachineExtension.h"

class HostMixer;

// Framework between the host and a machine that takes its input through a host mixer:
// Init fetches the mixer from the host and registers the extension; Work, WorkToStereo
// and Save go to the mixer, which calls back into the six operations added here.
class MixingMachineBase : public HostMachineInterface {
public:
    void Init(HostDataInput* input) override;
    bool Work(float* samples, int count, int mode) override;
    bool WorkToStereo(float* in, float* out, int count, int mode) override;
    void Save(HostDataOutput* output) override;

    virtual MachineExtension* GetExtension() = 0;          // 19
    virtual void OnOutputModeChanged(std::intptr_t a) = 0; // 20
    // In-place processing of a mono buffer of count samples; true when it holds output.
    virtual bool ProcessMono(float* samples, int count, int mode) = 0; // 21
    // In-place processing of count interleaved stereo frames; true when it holds output.
    virtual bool ProcessStereo(float* samples, int count, int mode) = 0; // 22
    virtual void InitProcessing(std::intptr_t unused) = 0;               // 23
    virtual void SaveProcessingState(std::intptr_t a) = 0;               // 24

    HostMixer* hostMixer = nullptr;
    MachineExtension extension;

protected:
    MixingMachineBase() = default;
    // Deletes the host mixer, which the machine owns from Init on.
    ~MixingMachineBase();
};
