#pragma once

#include <string>
#include <vector>

#include "params/Parameters.h"

struct ProcessorSettings;

namespace CLI {
class App;
class Option;
} // namespace CLI

// The command line on CLI11: the renderer's commands are its subcommands, each with its own
// --help. CLI11's errors are said again in the renderer's words, as usage errors (exit code 2).

// Parses the arguments (without the program's name) and runs the command they name; gives
// the exit code or throws a ToolError.
int RunCommandLine(const std::vector<std::string>& args);

// Refuses a value spelt like an option ("--plot --quiet"), saying the value is missing.
CLI::Option* AddValued(CLI::Option* option);

// The option of one control ("--attack" for the table's "attack"), with its help line from
// the table and a validator that names the option and what it takes; it sets the control's
// value in settings. An Off/On control that is off by default is a flag ("--delta").
CLI::Option* AddSetting(CLI::App& app, ControlId id, ProcessorSettings& settings);
