/*
 * Carries host calls on the registered extension over to the mixer, handing back whatever the
 * mixer returns. MixingMachineBase::Init sets hostMixer before it registers the extension; while
 * that pointer is null, the forwarding slots answer 0.
 */
#include "host/MachineExtension.h"

#include "host/HostMixer.h"

std::int32_t MachineExtension::Operation0(std::intptr_t)
{
    return 0;
}
bool MachineExtension::Operation1(std::intptr_t)
{
    return false;
}
void MachineExtension::Operation2(std::intptr_t, std::intptr_t) {}

std::intptr_t MachineExtension::Operation3(std::intptr_t a, std::intptr_t b)
{
    return hostMixer != nullptr ? hostMixer->Operation1(a, b) : 0;
}

std::intptr_t MachineExtension::Operation4(std::intptr_t a)
{
    return hostMixer != nullptr ? hostMixer->Operation2(a) : 0;
}

std::intptr_t MachineExtension::Operation5(std::intptr_t a, std::intptr_t b)
{
    return hostMixer != nullptr ? hostMixer->Operation3(a, b) : 0;
}

// The offset of two between slot and mixer numbers ends here: this slot reaches mixer operation 5,
// and Operation8 reaches 4.
std::intptr_t MachineExtension::Operation6(std::intptr_t a, std::intptr_t b, std::intptr_t c)
{
    return hostMixer != nullptr ? hostMixer->Operation5(a, b, c) : 0;
}

void MachineExtension::Operation7(std::intptr_t, std::intptr_t, std::intptr_t) {}

std::intptr_t MachineExtension::Operation8(std::intptr_t a, std::intptr_t b)
{
    return hostMixer != nullptr ? hostMixer->Operation4(a, b) : 0;
}

bool MachineExtension::Operation9(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return false;
}
