// quenvar: Quenvar as an offline renderer. It runs the processor on audio files, in the
// Windows host's buffers, so that a file gets the bits the host's machine would give.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "renderer/CommandLine.h"
#include "renderer/Interrupt.h"
#include "renderer/PngOutput.h"
#include "renderer/ToolError.h"

namespace {

int Run(const std::vector<std::string>& args)
{
    try {
        return RunCommandLine(args);
    } catch (const ToolError& e) {
        std::fprintf(stderr, "quenvar: %s\n", e.what());
        return e.exitCode;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "quenvar: out of memory: close other programs and try again\n");
        return ExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quenvar: %s: please report this\n", e.what());
        return ExitFailure;
    }
}

} // namespace

int main(int argc, char** argv)
{
    CatchInterrupts();
    const int code = Run(std::vector<std::string>(argv + 1, argv + argc));
    ReleaseDrawingCaches();
    std::fflush(nullptr);
    DieOfInterruption();
    return code;
}
