// libFuzzer entry: every input is a session of host calls on two machines.
#include <cstddef>
#include <cstdint>

#include "fuzz/MachineSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunMachineSession(data, size);
    return 0;
}
