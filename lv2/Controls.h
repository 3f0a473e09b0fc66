#pragma once

// The plug-ins' ports: which index is which, and what the LV2 layer makes of a control
// port's value. The controls' names, ranges, defaults and steps are the table's
// (params/Parameters.h); the plug-in, the UI and the Turtle generator all read them there.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "params/Parameters.h"

namespace quenvar_lv2 {

// The control ports follow the table's order.
using ::ControlCount;
using ::ControlId;

// Ports in order: the audio ports, the six controls, latency, enabled, then (stereo only)
// the analyzer's atom ports.
inline constexpr std::uint32_t AudioPorts(bool stereo)
{
    return stereo ? 4 : 2;
}
inline constexpr std::uint32_t ControlPort(bool stereo, ControlId c)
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

// The largest value a port takes: the table's, but the mono plug-in's Bypass ends at On,
// as one channel has no left to leave unshaped.
inline constexpr double LargestValue(ControlId c, bool stereo)
{
    return c == ControlId::Bypass && !stereo ? static_cast<double>(BypassMode::On) : Control(c).maximum;
}

// A port's value as the plug-in applies it: on the table's grid, within the port's range;
// NaN gives the default.
inline double SettledValue(ControlId c, float value, bool stereo)
{
    return std::min(Settle(c, value), LargestValue(c, stereo));
}

// The UI counts a control's values in steps of the table's step from its minimum.
inline int LargestStep(ControlId c, bool stereo)
{
    return static_cast<int>(std::lround((LargestValue(c, stereo) - Control(c).minimum) / Control(c).step));
}
inline float ValueOfStep(ControlId c, int step)
{
    return static_cast<float>(Control(c).minimum + step * Control(c).step);
}
// The step a port's value settles on: StepOfValue(c, ValueOfStep(c, s), stereo) == s.
inline int StepOfValue(ControlId c, float value, bool stereo)
{
    return static_cast<int>(std::lround((SettledValue(c, value, stereo) - Control(c).minimum) / Control(c).step));
}
inline int DefaultStep(ControlId c)
{
    return static_cast<int>(std::lround((Control(c).defaultValue - Control(c).minimum) / Control(c).step));
}

} // namespace quenvar_lv2
