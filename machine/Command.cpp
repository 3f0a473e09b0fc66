#include "machine/AboutBox.h"
#include "machine/TransientMachine.h"

// Called by the host's menu on the host's user-interface thread.
void TransientMachine::Command(int number)
{
    if (number == 0) {
        ShowAboutBox();
    } else if (number == 1) {
        OpenAnalyzerWindow();
    }
}
