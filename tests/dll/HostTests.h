#pragma once

// The groups of checks the test host runs against a loaded Quenvar.dll.

#include "MachineAbi.h"

extern GetInfoFn GetInfo;

void RunDescriptionTests(void);
void RunSessionTests(void);
void RunStackTests(void);
// Processes the recorded input cases in `folder` and compares with the recorded output.
void RunRecordedCaseTests(const char* folder);
