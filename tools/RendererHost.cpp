/*
 * Runs a machine from a session that plays the host. The constructor links the timing record and
 * callbacks to the machine, lets Init fetch a mixer, then applies the settings. Process hands each
 * buffer to the machine's Work calls, and the mixer passes it on to ProcessMono or ProcessStereo.
 */
#include "tools/RendererHost.h"

#include <algorithm>
#include <new>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "tools/ToolError.h"

void* RendererMixer::Destroy(unsigned int flags)
{
    if ((flags & DestroyAndFree) != 0) delete this;
    return this;
}

bool RendererMixer::Work(float* samples, int count, int mode)
{
    return machine->ProcessMono(samples, count, mode);
}

bool RendererMixer::WorkToStereo(float* in, float* out, int count, int mode)
{
    // A stereo frame is two floats, so a count of 256 copies 512. Process passes one buffer as
    // both in and out, which needs no copy.
    if (in != nullptr && in != out) std::copy(in, in + 2 * count, out);
    return machine->ProcessStereo(out, count, mode);
}

void RendererMixer::Init(HostDataInput*)
{
    // the timing record already holds the file's sample rate
    machine->InitProcessing(0);
}

HostMixer* RendererCallbacks::GetHostMixer(std::int32_t, std::int32_t)
{
    // Yields null instead of throwing when memory runs out; the session's constructor checks for
    // that after Init.
    return new (std::nothrow) RendererMixer();
}

std::intptr_t RendererCallbacks::RegisterExtension(MachineExtension* registered)
{
    extension = registered;
    return 0;
}

MachineSession::MachineSession(std::int32_t sampleRate, const MachineSettings& settings)
{
    machine = NewTransientMachine();
    if (machine == nullptr) throw Failure("out of memory: close other programs and try again");
    timing.samplesPerSecond = sampleRate;
    machine->timingInfo = &timing;
    // Both pointers lead into this session and must be set before Init, which uses them.
    machine->callbacks = &callbacks;
    machine->Init(nullptr);
    if (machine->hostMixer == nullptr) {
        // The destructor does not run when a constructor throws, so the machine is freed here.
        machine->Destroy(DestroyAndFree);
        throw Failure("out of memory: close other programs and try again");
    }
    // The host writes the published bytes and leaves the rest of the record alone.
    GlobalValues* globals = machine->globalValuesPtr;
    for (int i = 0; i < PublishedParameterCount; ++i) globals->bytes[i] = settings.bytes[i];
    machine->ApplyParameters();
    bypassed = settings.bytes[BypassParam] == 1;
}

MachineSession::~MachineSession()
{
    machine->Destroy(DestroyAndFree);
}

bool MachineSession::Process(float* frames, int frameCount, int channels, int mode)
{
    if (channels == 1) return machine->Work(frames, frameCount, mode);
    // A tail has no input, but its output still goes to frames.
    return machine->WorkToStereo(mode == ModeTail ? nullptr : frames, frames, frameCount, mode);
}

int MachineSession::Latency() const
{
    return bypassed ? 0 : machine->delaySamples;
}

const char* MachineSession::Describe(int index, int value)
{
    return machine->DescribeValue(index, value);
}
