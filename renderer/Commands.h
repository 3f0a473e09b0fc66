#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

// The renderer's commands. Each adds itself to the command line as a subcommand and gives
// what runs it once the line is parsed, which returns the exit code or throws a ToolError.
// It gets the arguments after "--", which are names whatever they look like.
using CommandRun = std::function<int(const std::vector<std::string>& names)>;
CommandRun AddRenderCommand(CLI::App& app);
CommandRun AddAnalyzeCommand(CLI::App& app);
CommandRun AddParamsCommand(CLI::App& app);
CommandRun AddDemoCommand(CLI::App& app);
// The usage text of --help.
const char* UsageText();
