#include <windows.h>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"

// The library's only entry points, called by the host with the C calling convention.
// Nothing may throw across them.

extern "C" __declspec(dllexport) const MachineInfoRecord* __cdecl GetInfo()
{
    return &MachineInfo();
}

extern "C" __declspec(dllexport) HostMachineInterface* __cdecl CreateMachine()
{
    return NewTransientMachine();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
