// libFuzzer entry: every input is a session of calls on two processors and on the
// controls' table.
#include <cstddef>
#include <cstdint>

#include "fuzz/ProcessorSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunProcessorSession(data, size);
    return 0;
}
