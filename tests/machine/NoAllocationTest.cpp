// Processing allocates nothing: every allocation function of this program is replaced by
// one that counts, and a long run of processing after construction must leave the count at
// zero. Its own binary, because it replaces the global allocation functions (natively, and
// without the sanitizers, which bring their own).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tests/support/MachineFixture.h"
#include "tests/support/ScopedKernelSet.h"
#include "tests/support/TestSignals.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void Count()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

// The C library's own functions, found behind ours. dlsym may itself ask for memory before
// they are known; a small static arena serves it.
using MallocFn = void* (*)(std::size_t);
using CallocFn = void* (*)(std::size_t, std::size_t);
using ReallocFn = void* (*)(void*, std::size_t);
using FreeFn = void (*)(void*);
using MemalignFn = int (*)(void**, std::size_t, std::size_t);
using AlignedAllocFn = void* (*)(std::size_t, std::size_t);

MallocFn realMalloc;
CallocFn realCalloc;
ReallocFn realRealloc;
FreeFn realFree;
MemalignFn realPosixMemalign;
AlignedAllocFn realAlignedAlloc;

alignas(16) unsigned char arena[4096];
std::size_t arenaUsed = 0;
bool resolving = false;

bool FromArena(const void* p)
{
    return p >= arena && p < arena + sizeof arena;
}

void* ArenaAllocate(std::size_t n)
{
    n = (n + 15) & ~std::size_t{15};
    if (arenaUsed + n > sizeof arena) return nullptr;
    void* p = arena + arenaUsed;
    arenaUsed += n;
    return p;
}

void Resolve()
{
    if (realMalloc != nullptr || resolving) return;
    resolving = true;
    realCalloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    realRealloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    realFree = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    realPosixMemalign = reinterpret_cast<MemalignFn>(dlsym(RTLD_NEXT, "posix_memalign"));
    realAlignedAlloc = reinterpret_cast<AlignedAllocFn>(dlsym(RTLD_NEXT, "aligned_alloc"));
    realMalloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    resolving = false;
}

} // namespace

extern "C" {

void* malloc(std::size_t n)
{
    Resolve();
    if (realMalloc == nullptr) return ArenaAllocate(n);
    Count();
    return realMalloc(n);
}

void* calloc(std::size_t count, std::size_t size)
{
    Resolve();
    if (realCalloc == nullptr) {
        void* p = ArenaAllocate(count * size);
        if (p != nullptr) std::memset(p, 0, count * size);
        return p;
    }
    Count();
    return realCalloc(count, size);
}

void* realloc(void* p, std::size_t n)
{
    Resolve();
    Count();
    if (FromArena(p)) {
        void* q = realMalloc(n);
        if (q != nullptr) std::memcpy(q, p, n);
        return q;
    }
    return realRealloc(p, n);
}

void free(void* p)
{
    if (p == nullptr || FromArena(p)) return;
    Resolve();
    realFree(p);
}

int posix_memalign(void** p, std::size_t alignment, std::size_t n)
{
    Resolve();
    Count();
    return realPosixMemalign(p, alignment, n);
}

void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    Resolve();
    Count();
    return realAlignedAlloc(alignment, n);
}

} // extern "C"

// operator new on top of the counted malloc, so that every form is counted once more.
void* operator new(std::size_t n)
{
    Count();
    if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t n)
{
    return operator new(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    Count();
    return std::malloc(n == 0 ? 1 : n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return operator new(n, std::nothrow);
}

void* operator new(std::size_t n, std::align_val_t a)
{
    Count();
    void* p = nullptr;
    if (posix_memalign(&p, static_cast<std::size_t>(a), n == 0 ? 1 : n) != 0) throw std::bad_alloc();
    return p;
}

void* operator new[](std::size_t n, std::align_val_t a)
{
    return operator new(n, a);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace {

// Counts allocations between construction and destruction of this guard.
class Counting {
public:
    Counting()
    {
        allocations = 0;
        counting = true;
    }
    ~Counting() { counting = false; }
    long Count() const { return allocations.load(); }
};

TEST(NoAllocation, TheCounterSeesEveryKindOfAllocation)
{
    // Without this the test below could pass with the replacements not in use.
    Counting c;
    delete new int(1);
    EXPECT_EQ(c.Count(), 2); // operator new, and the malloc beneath it
    std::free(std::malloc(16));
    std::free(std::calloc(4, 4));
    EXPECT_EQ(c.Count(), 4);
    std::vector<float> v(100);
    EXPECT_GE(c.Count(), 6);
}

TEST(NoAllocation, ProcessingAllocatesNothingAfterConstruction)
{
    const int rate = 44100;
    const std::vector<float> drums = DrumHits(20 * rate, 11025, 2000.0, 0.5, 1);
    const std::vector<float> stereo = Interleave(drums, DrumHits(20 * rate, 7000, 1500.0, 0.4, 2));
    std::vector<float> buffer(2 * 4096);
    for (KernelChoice kernels : CompiledKernelChoices()) {
        const ScopedKernelSet guard(kernels);
        if (!guard.Selected()) continue;
        TestMachine m;
        m.Start(118, 36);
        SCOPED_TRACE(KernelChoiceName(kernels));

        Counting c;
        const int blocks[] = {1, 31, 32, 100, 256, 2048, 4096};
        long frame = 0;
        for (int round = 0; round < 140; ++round) {
            const int n = blocks[round % 7];
            const bool isStereo = round % 2 == 0;
            const float* from = isStereo ? &stereo[2 * frame] : &drums[frame];
            std::copy(from, from + (isStereo ? 2 : 1) * n, buffer.begin());
            if (isStereo) m->ProcessStereo(buffer.data(), n, 3);
            else m->ProcessMono(buffer.data(), n, 3);
            frame = (frame + n) % (10 * rate);
            if (round % 10 == 9) {
                // The tail until it ends, a reset, a bypassed call, new parameters, a new rate.
                while (isStereo ? m->ProcessStereo(buffer.data(), 256, 2) : m->ProcessMono(buffer.data(), 256, 2)) {
                }
                m->ProcessStereo(buffer.data(), 64, 0);
                m->ProcessMono(buffer.data(), 64, 1);
                m.Deliver({{BypassParam, round % 3}, {AttackParam, 20 + round}, {SustainParam, 100 - round}});
                m.SetRate(round % 20 == 9 ? 48000 : 44100);
            }
        }
        EXPECT_EQ(c.Count(), 0);
    }
}

} // namespace
