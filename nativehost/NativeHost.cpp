/*
 * Passes the mixer's calls straight to the machine, first bringing stereo input into the output
 * buffer, since the machine shapes in place.
 */
#include "nativehost/NativeHost.h"

#include <algorithm>
#include <new>

#include "host/MixingMachineBase.h"

void* NativeMixer::Destroy(unsigned int flags)
{
    if ((flags & DestroyAndFree) != 0) delete this;
    return this;
}

bool NativeMixer::Work(float* samples, int count, int mode)
{
    return machine->ProcessMono(samples, count, mode);
}

bool NativeMixer::WorkToStereo(float* in, float* out, int count, int mode)
{
    // count is frames, so 2 * count floats are copied; with in null or equal to out, the machine
    // works on what out already holds.
    if (in != nullptr && in != out) std::copy(in, in + 2 * count, out);
    return machine->ProcessStereo(out, count, mode);
}

void NativeMixer::Init(HostDataInput*)
{
    // the timing record already holds the sample rate
    machine->InitProcessing(0);
}

HostMixer* NativeCallbacks::GetHostMixer(std::int32_t, std::int32_t)
{
    return new (std::nothrow) NativeMixer();
}

std::intptr_t NativeCallbacks::RegisterExtension(MachineExtension* registered)
{
    extension = registered;
    return 0;
}
