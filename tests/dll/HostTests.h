#pragma once

// The groups of checks the test host runs against a loaded Quenvar.dll.

#include <string.h>

#include "MachineAbi.h"

extern GetInfoFn GetInfo;

void RunDescriptionTests(void);
void RunSessionTests(void);
void RunStackTests(void);
