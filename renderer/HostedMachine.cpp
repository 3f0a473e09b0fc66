/*
 * Carries one machine through its life as a host would, from creation to Destroy. The constructor
 * wires up timing and callbacks, runs Init, copies the parameter bytes and applies them, in that
 * order; Process then passes buffers through in place, and Latency tells how far the output lags.
 * The machine holds pointers into this object, so it must not outlive it or see it move.
 */
#include "renderer/HostedMachine.h"

#include "dsp/ProcessingModes.h"
#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "renderer/ToolError.h"

HostedMachine::HostedMachine(std::int32_t sampleRate, const MachineSettings& settings)
{
    machine = NewTransientMachine();
    if (machine == nullptr) throw Failure("out of memory: close other programs and try again");
    timing.samplesPerSecond = sampleRate;
    // Timing and callbacks are attached before Init runs, so that they are in place for whatever
    // it asks of the host.
    machine->timingInfo = &timing;
    machine->callbacks = &callbacks;
    machine->Init(nullptr);
    if (machine->hostMixer == nullptr) {
        // A constructor that throws never gets its destructor run, so the machine has to be
        // destroyed by hand here.
        machine->Destroy(DestroyAndFree);
        throw Failure("out of memory: close other programs and try again");
    }
    // The host writes the published bytes and leaves the rest of the record alone.
    GlobalValues* globals = machine->globalValuesPtr;
    for (int i = 0; i < PublishedParameterCount; ++i) globals->bytes[i] = settings.bytes[i];
    machine->ApplyParameters();
    // Only 1, full bypass, counts; the left-right setting, 2, still reports the delay.
    bypassed = settings.bytes[BypassParam] == 1;
}

HostedMachine::~HostedMachine()
{
    machine->Destroy(DestroyAndFree);
}

bool HostedMachine::Process(float* frames, int frameCount, int channels, int mode)
{
    if (channels == 1) return machine->Work(frames, frameCount, mode);
    // Input and output are the same buffer. In the tail there is no more input, so the stereo call
    // gets a null pointer for it.
    return machine->WorkToStereo(mode == ModeTail ? nullptr : frames, frames, frameCount, mode);
}

int HostedMachine::Latency() const
{
    return bypassed ? 0 : machine->shaper.delaySamples;
}

const char* HostedMachine::Describe(int index, int value)
{
    return machine->DescribeValue(index, value);
}
