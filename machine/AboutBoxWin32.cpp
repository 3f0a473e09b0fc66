/*
 * Waits in an ownerless Windows message box until it is closed.
 */
#include <windows.h>

#include "machine/AboutBox.h"

void ShowAboutBox()
{
    MessageBoxA(nullptr, AboutText, AboutCaption, 0);
}
