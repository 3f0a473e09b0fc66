#include "machine/AboutBox.h"

// Native builds have no desktop to show a box on.
void ShowAboutBox() {}
