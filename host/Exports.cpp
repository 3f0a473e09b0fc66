#include <windows.h>

#include "analyzer/AnalyzerWindow.h"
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

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    // Unloaded by the host (not at process exit): the window class must not outlive the
    // window procedure it points at.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) UnregisterAnalyzerWindowClass();
    return TRUE;
}
