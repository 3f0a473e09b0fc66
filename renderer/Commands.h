#pragma once

#include <string>
#include <vector>

// The renderer's commands; each returns the exit code or throws a ToolError.
int RunRender(const std::vector<std::string>& args);
int RunParams(const std::vector<std::string>& args);
int RunDemo(const std::vector<std::string>& args);
// The usage text of --help.
const char* UsageText();
