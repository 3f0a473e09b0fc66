#ifndef QUENVAR_TEST_STARTUP_H
#define QUENVAR_TEST_STARTUP_H

#include <windows.h>

#include "MachineAbi.h"

// A crash ends the run at once with a FAIL line: under a display Wine would otherwise open
// its crash dialog and wait for a click that never comes.
void EndRunOnCrash(void);

// Loads the library and finds CreateMachine; says why on stderr and returns NULL if it
// cannot.
HMODULE LoadQuenvar(const char* path, CreateMachineFn* createMachine);

#endif
