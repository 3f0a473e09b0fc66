#pragma once

#include <cstdint>
#include <string>

#include "host/HostRecords.h"

// The published parameters as the renderer delivers them: one byte each, in table order,
// starting from the table's defaults.
struct MachineSettings {
    std::uint8_t bytes[PublishedParameterCount];

    MachineSettings();
};

// Option values in the units the host shows, turned into parameter bytes. Each throws a
// usage error naming the option and its range when the text is not a value in range.
// Master gain: -24 to 24 dB, taken to the nearest step of 0.375 dB.
std::uint8_t MasterGainByte(const std::string& option, const std::string& text);
inline constexpr double MasterGainStepDb = 0.375;
inline constexpr double LowestMasterGainDb = -24.0;
// The level in dB of a master gain byte.
inline double MasterGainDb(std::uint8_t byte)
{
    return (byte - 64) * MasterGainStepDb;
}
// Attack and sustain: whole numbers from -64 to 64 around the middle byte 64.
std::uint8_t AmountByte(const std::string& option, const std::string& text);
// Shapes: whole numbers from 0 to 128.
std::uint8_t ShapeByte(const std::string& option, const std::string& text);
// Bypass: off, on or left-right, or the texts the host shows (Off, On, Left/Right), in any case.
std::uint8_t BypassByte(const std::string& option, const std::string& text);
// A peak ceiling: a level from -96 to 0 dBFS, as plain as the master gain's.
double CeilingDb(const std::string& option, const std::string& text);
// An encoder's quality: whole numbers from 0 (smallest file) to 10 (largest).
int QualityLevel(const std::string& option, const std::string& text);
