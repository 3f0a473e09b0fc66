#include "machine/TransientMachine.h"

// Native builds have no window system: the analyzer's history still fills, and the
// painter can draw it to an image, but no window ever opens.
void TransientMachine::OpenAnalyzerWindow() {}

void TransientMachine::CloseAnalyzerWindow() {}
