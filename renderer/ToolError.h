#pragma once

#include <stdexcept>
#include <string>

// What went wrong, said in one line that also tells the user what to do. main prints it
// and exits with the error's code.
inline constexpr int ExitSuccess = 0;
inline constexpr int ExitFailure = 1;
inline constexpr int ExitUsage = 2;

class ToolError : public std::runtime_error {
public:
    ToolError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
    int exitCode;
};

// A wrong command line: exit code 2.
inline ToolError UsageError(const std::string& message)
{
    return ToolError(ExitUsage, message);
}

// A file or the system let us down: exit code 1.
inline ToolError Failure(const std::string& message)
{
    return ToolError(ExitFailure, message);
}
