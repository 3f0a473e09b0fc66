// libFuzzer entry: processor sessions whose every call is checked against the
// scalar kernel set.
#include <cstddef>
#include <cstdint>

#include "fuzz/ProcessorSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RunPathsSession(data, size);
    return 0;
}
