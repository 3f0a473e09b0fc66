/*
 * Counts passed and failed checks in two sets of static counters, one for the run and one that
 * BeginGroup resets. The typed checks build a message and go through CheckAt, which counts, prints
 * failures and returns the result so that callers can stop before using a bad pointer. The
 * counters have no lock, so checks belong on one thread.
 */
#include "Checks.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int totalPassed;
static int totalFailed;
static int groupPassed;
static int groupFailed;
static const char* groupName = "checks";

void BeginGroup(const char* name)
{
    /* Only the pointer is kept, so the name must stay valid until EndGroup prints it. */
    groupName = name;
    groupPassed = 0;
    groupFailed = 0;
    printf("-- %s\n", name);
    fflush(stdout);
}

void EndGroup(void)
{
    printf("   %s: %d passed, %d failed\n", groupName, groupPassed, groupFailed);
    fflush(stdout);
}

static void Count(bool ok)
{
    if (ok) {
        ++totalPassed;
        ++groupPassed;
    } else {
        ++totalFailed;
        ++groupFailed;
    }
}

bool CheckAt(bool ok, const char* file, int line, const char* format, ...)
{
    Count(ok);
    if (!ok) {
        const char* base = strrchr(file, '/');
        printf("FAIL %s:%d: ", base != NULL ? base + 1 : file, line);
        va_list args;
        va_start(args, format);
        vprintf(format, args);
        va_end(args);
        printf("\n");
        fflush(stdout);
    }
    return ok;
}

bool CheckIntAt(long long actual, long long expected, const char* file, int line, const char* what)
{
    return CheckAt(actual == expected, file, line, "%s: got %lld, expected %lld", what, actual, expected);
}

bool CheckTextAt(const char* actual, const char* expected, const char* file, int line, const char* what)
{
    /* A null actual text counts as a failure instead of reaching strcmp; expected must not be
       null. */
    const bool ok = actual != NULL && strcmp(actual, expected) == 0;
    return CheckAt(ok, file, line, "%s: got \"%s\", expected \"%s\"", what, actual != NULL ? actual : "(null)",
                   expected);
}

bool CheckPointerAt(const void* actual, const void* expected, const char* file, int line, const char* what)
{
    return CheckAt(actual == expected, file, line, "%s: got %p, expected %p", what, actual, expected);
}

int FinishChecks(void)
{
    printf("%d passed, %d failed\n", totalPassed, totalFailed);
    fflush(stdout);
    /* A run without a single check also returns 1, so skipping everything cannot look like
       success. */
    return totalFailed == 0 && totalPassed > 0 ? 0 : 1;
}
