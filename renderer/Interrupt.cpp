#include "renderer/Interrupt.h"

#include <csignal>

#include "renderer/ToolError.h"

namespace {

volatile std::sig_atomic_t interruptFlag = 0; // the signal that came, 0 for none

extern "C" void RaiseInterruptFlag(int signal)
{
    if (interruptFlag == 0) interruptFlag = signal;
}

} // namespace

void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = RaiseInterruptFlag;
    sigemptyset(&action.sa_mask);
    // Restart interrupted reads and writes, so that libsndfile never sees a short read
    // and takes it for the end of the file.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted()
{
    return interruptFlag != 0;
}

void ThrowIfInterrupted()
{
    if (Interrupted())
        throw Failure("interrupted: nothing was written and any existing output is as it was; run again to finish");
}

void DieOfInterruption()
{
    const int signal = interruptFlag;
    if (signal == 0) return;
    // The shell sees the exit status 128 + N only when the process dies of the signal.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::raise(signal);
}
