/*
 * Turns an unhandled exception into a FAIL line and exit code 3, and loads the library together
 * with its factory function.
 */
#include "Startup.h"

#include <stdio.h>

static LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    printf("FAIL crashed: exception 0x%08lX at %p\n", (unsigned long)info->ExceptionRecord->ExceptionCode,
           info->ExceptionRecord->ExceptionAddress);
    /* TerminateProcess does not flush stdio buffers, so a redirected FAIL line could be lost
       without this. */
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

void EndRunOnCrash(void)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportCrash);
}

HMODULE LoadQuenvar(const char* path, CreateMachineFn* createMachine)
{
    HMODULE library = LoadLibraryA(path);
    if (library == NULL) {
        fprintf(stderr, "cannot load %s (error %lu)\n", path, GetLastError());
        return NULL;
    }
    *createMachine = (CreateMachineFn)(void (*)(void))GetProcAddress(library, "CreateMachine");
    if (*createMachine == NULL) {
        fprintf(stderr, "no CreateMachine in %s\n", path);
        /* The caller gets NULL and so cannot free the module; its reference is dropped here. */
        FreeLibrary(library);
        return NULL;
    }
    return library;
}
