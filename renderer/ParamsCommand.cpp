/*
 * Prints the machine's parameters for the params command: a table of ranges, defaults and options,
 * then sample texts for each parameter. AddParamsCommand returns the handler, which turns away
 * arguments before it calls RunParams. RunParams takes names and ranges from the parameter table
 * and the shown texts from a machine it creates for the purpose and destroys before returning.
 */
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include <CLI/CLI.hpp>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "renderer/Commands.h"
#include "renderer/ToolError.h"

namespace {

// How each published parameter is set on the command line.
const char* OptionFor(int index)
{
    switch (index) {
    case MasterGainParam:
        return "--master-gain DB";
    case BypassParam:
        return "--bypass off|on|left-right";
    case AttackParam:
        return "--attack N";
    case SustainParam:
        return "--sustain N";
    case AttackShapeParam:
        return "--attack-shape N";
    case SustainShapeParam:
        return "--sustain-shape N";
    default:
        return "fixed inside the machine";
    }
}

// The ends, the quarters and the default, and for the shapes the edges of their classes.
std::set<int> SampleValues(int index)
{
    const ParameterDescriptor& p = Parameter(index);
    // The set sorts the values and drops duplicates, so a default equal to an end or a quarter is
    // printed once.
    std::set<int> values{p.minimum, p.maximum, p.defaultValue};
    // A range of 0 to 128 gives the quarters 32 and 96. A span below 4 is listed whole: with 0 to
    // 3 the integer quarters would be 0 and 2, and 1 would be missing.
    if (p.maximum - p.minimum >= 4) {
        values.insert(p.minimum + (p.maximum - p.minimum) / 4);
        values.insert(p.minimum + 3 * (p.maximum - p.minimum) / 4);
    } else {
        for (int v = p.minimum; v <= p.maximum; ++v) values.insert(v);
    }
    if (index == AttackShapeParam || index == SustainShapeParam) values.insert({32, 33, 95, 96});
    // The neighbours of byte 64, which is 0 dB: they show one step down and up, -0.375 and 0.375
    // dB.
    if (index == MasterGainParam) values.insert({63, 65});
    return values;
}

} // namespace

namespace {

int RunParams()
{
    // The texts come from a machine, as a host gets them.
    TransientMachine* machine = NewTransientMachine();
    if (machine == nullptr) throw Failure("out of memory: close other programs and try again");
    // Holds the machine by reference, so no call may follow Destroy. Each text becomes a string of
    // its own, which lets one line join several.
    const auto describe = [&](int index, int value) { return std::string(machine->DescribeValue(index, value)); };

    const MachineInfoRecord& info = MachineInfo();
    std::printf("%s has %d parameters; a host shows the first %d, the others are fixed inside the machine.\n\n",
                info.name, ParameterCount, info.globalParameterCount);
    std::printf("%-3s %-12s %-24s %-7s %-24s %-20s %-10s %s\n", "#", "Name", "Description", "Bytes", "Shown as",
                "Default", "Published", "Set with");
    for (int i = 0; i < ParameterCount; ++i) {
        const ParameterDescriptor& p = Parameter(i);
        const std::string bytes = std::to_string(p.minimum) + "-" + std::to_string(p.maximum);
        const std::string shown = describe(i, p.minimum) + " to " + describe(i, p.maximum);
        const std::string byDefault = std::to_string(p.defaultValue) + ": \"" + describe(i, p.defaultValue) + "\"";
        std::printf("%-3d %-12s %-24s %-7s %-24s %-20s %-10s %s\n", i, p.name, p.description, bytes.c_str(),
                    shown.c_str(), byDefault.c_str(), i < info.globalParameterCount ? "yes" : "no", OptionFor(i));
    }
    std::printf("\nTexts a host shows (byte: text):\n");
    for (int i = 0; i < ParameterCount; ++i) {
        std::string line;
        for (int v : SampleValues(i)) line += "  " + std::to_string(v) + ": \"" + describe(i, v) + "\"";
        std::printf("%-3d %-12s%s\n", i, Parameter(i).name, line.c_str());
    }
    // 3 dB is 8 steps of 0.375 dB above byte 64, hence 72; an attack of -16 is 64 - 16 = 48. The
    // numbers are written out here, so they must change with the scales.
    std::printf("\nThe render options take these texts' numbers: --master-gain 3 is the byte 72 (\"%s\"),\n"
                "--attack -16 the byte 48 (\"%s\"); a master gain between steps goes to the nearest one.\n",
                describe(MasterGainParam, 72).c_str(), describe(AttackParam, 48).c_str());
    machine->Destroy(DestroyAndFree);
    return ExitSuccess;
}

} // namespace

CommandRun AddParamsCommand(CLI::App&)
{
    return [](const std::vector<std::string>& names) {
        // The check for an empty list also makes names.front() valid.
        if (!names.empty()) throw UsageError("params takes no argument '" + names.front() + "': run 'quenvar params'");
        return RunParams();
    };
}
