// Counts heap allocations while armed. The plug-in's calls to malloc bind to these
// definitions, since the executable comes first in symbol lookup.
#include "AllocationCounter.h"

#include <cstddef>

// glibc's own allocator, under the names it exports for wrappers like these.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
// NOLINTEND(bugprone-reserved-identifier)

namespace {
thread_local bool armed = false;
thread_local long counted = 0;
} // namespace

extern "C" void* malloc(std::size_t n)
{
    if (armed) ++counted;
    return __libc_malloc(n);
}

extern "C" void* calloc(std::size_t n, std::size_t size)
{
    if (armed) ++counted;
    return __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, std::size_t n)
{
    if (armed) ++counted;
    return __libc_realloc(p, n);
}

void ArmAllocationCounter(bool on)
{
    armed = on;
    if (on) counted = 0;
}

long CountedAllocations()
{
    return counted;
}
