#include "renderer/Interrupt.h"

#include <csignal>

#include "renderer/ToolError.h"

namespace {

volatile std::sig_atomic_t interruptFlag = 0;

extern "C" void RaiseInterruptFlag(int)
{
    interruptFlag = 1;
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
    if (Interrupted()) throw Failure("interrupted: nothing was written and any existing output is as it was; run again to finish");
}
