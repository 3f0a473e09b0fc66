#include "machine/TransientMachine.h"

// Called by the host mixer before processing and whenever the host's rate changes.
void TransientMachine::InitProcessing(std::intptr_t)
{
    shaper.InitProcessing(timingInfo->samplesPerSecond);
}

// Called by the host mixer on the processing thread with count samples, in place.
bool TransientMachine::ProcessMono(float* samples, int count, int mode)
{
    return shaper.ProcessMono(samples, count, mode);
}

// Called by the host mixer on the processing thread with count interleaved frames, in place.
bool TransientMachine::ProcessStereo(float* samples, int count, int mode)
{
    return shaper.ProcessStereo(samples, count, mode);
}
