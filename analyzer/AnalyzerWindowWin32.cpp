#include <windows.h>

#include "machine/TransientMachine.h"

// The analyzer window arrives with its painter; until then command 1 opens nothing.
void TransientMachine::OpenAnalyzerWindow() {}

void TransientMachine::CloseAnalyzerWindow()
{
    if (analyzerWindow != nullptr) DestroyWindow(static_cast<HWND>(analyzerWindow));
}
