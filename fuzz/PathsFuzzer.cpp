// libFuzzer entry: machine sessions whose every processing call is checked against the
// scalar kernel set.
#include <cstddef>
#include <cstdint>

#include "fuzz/MachineSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunPathsSession(data, size);
    return 0;
}
