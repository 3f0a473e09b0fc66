#include "host/MixingMachineBase.h"

#include "host/HostMixer.h"

void MixingMachineBase::Init(HostDataInput* input)
{
    hostMixer = callbacks->GetHostMixer(-1, -1);
    if (hostMixer != nullptr) hostMixer->machine = this;
    MachineExtension* ext = GetExtension();
    ext->hostMixer = hostMixer;
    callbacks->RegisterExtension(ext);
    // A host that yields no mixer gets a machine that does no work rather than one
    // that calls through a null pointer.
    if (hostMixer != nullptr) hostMixer->Init(input);
}

bool MixingMachineBase::Work(float* samples, int count, int mode)
{
    return hostMixer != nullptr && hostMixer->Work(samples, count, mode);
}

bool MixingMachineBase::WorkToStereo(float* in, float* out, int count, int mode)
{
    return hostMixer != nullptr && hostMixer->WorkToStereo(in, out, count, mode);
}

void MixingMachineBase::Save(HostDataOutput* output)
{
    if (hostMixer != nullptr) hostMixer->Save(output);
}

MixingMachineBase::~MixingMachineBase()
{
    if (hostMixer != nullptr) hostMixer->Destroy(DestroyAndFree);
}
