// CreateMachine under exhausted memory: null, not an exception. This binary replaces the
// global allocation functions so that they can be made to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "machine/TransientMachine.h"

namespace {
bool exhausted = false;
}

void* operator new(std::size_t size)
{
    if (exhausted) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return exhausted ? nullptr : std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

TEST(CreateMachine, ExhaustedMemoryGivesNull)
{
    exhausted = true;
    TransientMachine* m = NewTransientMachine();
    exhausted = false;
    EXPECT_EQ(m, nullptr);

    m = NewTransientMachine();
    ASSERT_NE(m, nullptr);
    m->Destroy(DestroyAndFree);
}

} // namespace
