#pragma once

// The library registers the analyzer's window class on first use, with a window
// procedure inside the library. Called when the host unloads the library, so that a
// later load does not find the class still pointing at code that is gone.
void UnregisterAnalyzerWindowClass();
