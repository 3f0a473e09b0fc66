#pragma once

// A small check collector: each failed check prints where and what, each group ends with
// its own tally, and the run ends with "N passed, M failed".

#include <stdbool.h>
#include <stdint.h>

void BeginGroup(const char* name);
void EndGroup(void);

// Records one check; prints the message (printf-style) when it fails. Returns ok.
bool CheckAt(bool ok, const char* file, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

bool CheckIntAt(long long actual, long long expected, const char* file, int line, const char* what);
bool CheckTextAt(const char* actual, const char* expected, const char* file, int line, const char* what);
bool CheckPointerAt(const void* actual, const void* expected, const char* file, int line, const char* what);

#define CHECK(ok, ...) CheckAt((ok), __FILE__, __LINE__, __VA_ARGS__)
#define CHECK_INT(actual, expected, what) CheckIntAt((actual), (expected), __FILE__, __LINE__, (what))
#define CHECK_TEXT(actual, expected, what) CheckTextAt((actual), (expected), __FILE__, __LINE__, (what))
#define CHECK_POINTER(actual, expected, what) CheckPointerAt((actual), (expected), __FILE__, __LINE__, (what))

// Prints the final tally and returns the process exit code: 0 only if nothing failed
// and at least one check ran.
int FinishChecks(void);
