#pragma once

// Ctrl-C, hang-up and termination only raise a flag; the render loop looks at it after
// every block and unwinds, which removes the temporary files on the way out.
void CatchInterrupts();
bool Interrupted();
// Throws the interruption as a failure when the flag is up.
void ThrowIfInterrupted();
// After the cleanup, when a signal was caught: dies of it, so that whoever started the
// renderer (a shell loop) sees the signal and stops too. Returns when none was.
void DieOfInterruption();
