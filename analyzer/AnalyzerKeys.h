#pragma once

#include <cstdint>

// The bits of analyzerFlags; the machine starts with both groups shown.
inline constexpr std::int32_t AttackGroupFlag = 1;
inline constexpr std::int32_t SustainGroupFlag = 2;
inline constexpr std::int32_t TestPlotFlag = 4;

// The keys, as Win32 virtual-key codes: the letters' upper-case codes.
inline constexpr unsigned AttackGroupKey = 0x41;  // A
inline constexpr unsigned SustainGroupKey = 0x52; // R
inline constexpr unsigned TestPlotKey = 0x5A;     // Z

inline std::int32_t ToggleFlag(std::int32_t flags, std::int32_t flag)
{
    return (flags & flag) != 0 ? flags & ~flag : flags | flag;
}

// The flags after one key press in the analyzer view (auto-repeats too): A, R and Z
// toggle their flag, any other key leaves them as they are.
std::int32_t AnalyzerKeyDown(std::int32_t flags, unsigned virtualKey);
