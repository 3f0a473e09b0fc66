// A test host for Quenvar.dll: loads the library the way a host does, resolves its two
// entry points by name and drives machines through their raw virtual slots.
//
//   quenvar_test_host <path to Quenvar.dll>                      the host-side checks
//   quenvar_test_host <path to Quenvar.dll> --recorded <folder>  output against recorded cases
//
// With QUENVAR_KERNELS=avx2 on a CPU or OS without AVX2 it exits with SkippedExitCode before
// loading anything: the library would fall back to SSE2, which a run with sse2 covers.

#include <cpuid.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "Checks.h"
#include "HostObjects.h"
#include "HostTests.h"

GetInfoFn GetInfo;

// CTest's SKIP_RETURN_CODE for the runs that force a kernel set.
enum { SkippedExitCode = 77 };

// The library's own condition for its AVX2 set, checked here on its own: AVX and OSXSAVE
// (CPUID leaf 1), AVX2 (leaf 7), and XMM and YMM state saved by the OS (XCR0 bits 1 and 2).
static bool CpuRunsAvx2(void)
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & bit_AVX2)) return false;
    unsigned low = 0;
    unsigned high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    (void)high;
    return (low & 6u) == 6u;
}

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--recorded") == 0)) {
        fprintf(stderr, "usage: %s <Quenvar.dll> [--recorded <folder>]\n", argv[0]);
        return 2;
    }
    const char* kernels = getenv("QUENVAR_KERNELS");
    if (kernels != NULL && strcmp(kernels, "avx2") == 0 && !CpuRunsAvx2()) {
        printf("QUENVAR_KERNELS=avx2, but this CPU or OS does not run AVX2: skipped\n");
        return SkippedExitCode;
    }
    if (kernels != NULL) printf("QUENVAR_KERNELS=%s\n", kernels);

    BeginGroup("Loading the library");
    HMODULE library = LoadLibraryA(argv[1]);
    CHECK(library != NULL, "LoadLibrary(\"%s\") (error %lu)", argv[1], library == NULL ? GetLastError() : 0ul);
    if (library != NULL) {
        // GetProcAddress yields a generic function pointer; the entry points are plain C functions.
        GetInfo = (GetInfoFn)(void (*)(void))GetProcAddress(library, "GetInfo");
        CreateMachine = (CreateMachineFn)(void (*)(void))GetProcAddress(library, "CreateMachine");
        CHECK(GetInfo != NULL, "GetInfo is exported by that name");
        CHECK(CreateMachine != NULL, "CreateMachine is exported by that name");
    }
    EndGroup();

    if (GetInfo != NULL && CreateMachine != NULL) {
        if (argc == 4) {
            RunRecordedCaseTests(argv[3]);
        } else {
            RunDescriptionTests();
            RunSessionTests();
            RunStackTests();
        }
        BeginGroup("The host side");
        CHECK_INT(UnexpectedCallCount(), 0, "calls into host slots the machine must not use");
        EndGroup();
    }

    if (library != NULL) FreeLibrary(library);
    return FinishChecks();
}
