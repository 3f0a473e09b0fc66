#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// An option that sets one parameter byte, with a validator that names the option and the
// range it takes; typeName is what help shows for its value.
CLI::Option* AddSetting(CLI::App& app, const std::string& name, const std::string& help, const std::string& typeName,
                        std::uint8_t (*parse)(const std::string& option, const std::string& text), std::uint8_t& byte);
