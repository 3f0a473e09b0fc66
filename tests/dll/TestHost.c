// A test host for Quenvar.dll: loads the library the way a host does, resolves its two
// entry points by name and drives machines through their raw virtual slots.
//
//   quenvar_test_host <path to Quenvar.dll>                      the host-side checks
//   quenvar_test_host <path to Quenvar.dll> --recorded <folder>  output against recorded cases

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "Checks.h"
#include "HostObjects.h"
#include "HostTests.h"

GetInfoFn GetInfo;

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--recorded") == 0)) {
        fprintf(stderr, "usage: %s <Quenvar.dll> [--recorded <folder>]\n", argv[0]);
        return 2;
    }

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
