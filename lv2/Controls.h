#pragma once

// The plug-ins' six controls as their ports carry them (in the units the controls are
// declared in) and as the machine takes them (parameter bytes): shared by the plug-in,
// which turns port values into bytes, and the UI, which shows and moves them.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/MachineInfo.h"

namespace quenvar_lv2 {

inline constexpr int ControlCount = 6;

enum class Control : int { MasterGain, Bypass, Attack, Sustain, AttackShape, SustainShape };

// Ports in order: the audio ports, the six controls, latency, enabled, then (stereo only)
// the analyzer's atom ports.
inline constexpr std::uint32_t AudioPorts(bool stereo)
{
    return stereo ? 4 : 2;
}
inline constexpr std::uint32_t ControlPort(bool stereo, Control c)
{
    return AudioPorts(stereo) + static_cast<std::uint32_t>(c);
}
inline constexpr std::uint32_t LatencyPort(bool stereo)
{
    return AudioPorts(stereo) + ControlCount;
}
inline constexpr std::uint32_t EnabledPort(bool stereo)
{
    return LatencyPort(stereo) + 1;
}
// Messages from the UI to the plug-in, and the analyzer's columns from the plug-in to the UI.
inline constexpr std::uint32_t StereoControlAtomPort = EnabledPort(true) + 1;
inline constexpr std::uint32_t StereoNotifyAtomPort = StereoControlAtomPort + 1;

inline constexpr const char* MonoUri = "urn:quenvar:mono";
inline constexpr const char* StereoUri = "urn:quenvar:stereo";

inline int ClampToInt(long v, int lo, int hi)
{
    return static_cast<int>(std::min<long>(std::max<long>(v, lo), hi));
}

inline int LargestByte(Control c, bool stereo)
{
    switch (c) {
    case Control::Bypass:
        return stereo ? 2 : 1;
    default:
        return 128;
    }
}

// The parameter byte for a control value.
inline std::uint8_t ToByte(Control c, float value, bool stereo)
{
    const float v = std::isfinite(value) ? value : 0.0f;
    switch (c) {
    case Control::MasterGain:
        return static_cast<std::uint8_t>(ClampToInt(std::lround(v / 0.375f) + 64, 0, 128));
    case Control::Bypass:
        return static_cast<std::uint8_t>(ClampToInt(std::lround(v), 0, LargestByte(c, stereo)));
    case Control::Attack:
    case Control::Sustain:
        return static_cast<std::uint8_t>(ClampToInt(std::lround(v) + 64, 0, 128));
    case Control::AttackShape:
    case Control::SustainShape:
        return static_cast<std::uint8_t>(ClampToInt(std::lround(v), 0, 128));
    }
    return static_cast<std::uint8_t>(Parameter(static_cast<int>(c)).defaultValue);
}

// The control value that gives a parameter byte: ToByte(c, ToValue(c, b)) == b.
inline float ToValue(Control c, int byte)
{
    switch (c) {
    case Control::MasterGain:
        return static_cast<float>(byte - 64) * 0.375f;
    case Control::Attack:
    case Control::Sustain:
        return static_cast<float>(byte - 64);
    case Control::Bypass:
    case Control::AttackShape:
    case Control::SustainShape:
        return static_cast<float>(byte);
    }
    return 0.0f;
}

} // namespace quenvar_lv2
