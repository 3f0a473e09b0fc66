#include "host/HostMachineInterface.h"

// The base behaviour of every slot. Slot 0 of the base destroys nothing: only a complete
// machine knows its own type and size (see the machine's Destroy).

void* HostMachineInterface::Destroy(unsigned int)
{
    return this;
}
void HostMachineInterface::Init(HostDataInput*) {}
void HostMachineInterface::ApplyParameters() {}
bool HostMachineInterface::Work(float*, int, int)
{
    return false;
}
bool HostMachineInterface::WorkToStereo(float*, float*, int, int)
{
    return false;
}
void HostMachineInterface::HostOperation5() {}
void HostMachineInterface::Save(HostDataOutput*) {}
void HostMachineInterface::HostOperation7() {}
void HostMachineInterface::Command(int) {}
void HostMachineInterface::HostOperation9(std::intptr_t) {}
void HostMachineInterface::HostOperation10(std::intptr_t) {}
bool HostMachineInterface::HostOperation11(std::intptr_t)
{
    return false;
}
void HostMachineInterface::HostOperation12(std::intptr_t, std::intptr_t, std::intptr_t) {}
void HostMachineInterface::HostOperation13(std::intptr_t) {}
const char* HostMachineInterface::DescribeValue(int, int)
{
    return nullptr;
}
std::int32_t HostMachineInterface::HostOperation15()
{
    return 0;
}
bool HostMachineInterface::HostOperation16(std::intptr_t, std::intptr_t, std::intptr_t)
{
    return false;
}
void HostMachineInterface::HostOperation17() {}
std::int32_t HostMachineInterface::HostOperation18(std::intptr_t)
{
    return -1;
}
