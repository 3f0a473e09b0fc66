// quenvar: the machine as an offline renderer. A small host of its own that drives the
// real machine through the operations a host uses, on audio files.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "renderer/Commands.h"
#include "renderer/Interrupt.h"
#include "renderer/PngOutput.h"
#include "renderer/ToolError.h"

namespace {

int RunCommand(const std::vector<std::string>& args)
{
    if (args.empty()) throw UsageError("no command given: run 'quenvar --help' to see the commands");
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(UsageText(), stdout);
        return ExitSuccess;
    }
    if (command == "render") return RunRender(rest);
    if (command == "params") return RunParams(rest);
    if (command == "demo") return RunDemo(rest);
    throw UsageError("unknown command '" + command + "': use render, params or demo (see 'quenvar --help')");
}

int Run(const std::vector<std::string>& args)
{
    try {
        return RunCommand(args);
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
