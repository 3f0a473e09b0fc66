#pragma once

// The plug-ins' ports: which index is which, and what the LV2 layer makes of a control
// port's value. The controls' names, ranges, defaults and steps are the table's
// (params/Parameters.h); the plug-in, the UI and the Turtle generator all read them there.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "params/Parameters.h"

namespace quenvar_lv2 {

// The host's six control ports follow the table's order; the processor's own come later.
using ::AllControlCount;
using ::ControlCount;
using ::ControlId;

// Ports in order: the audio ports, the host's six controls, latency, enabled, (stereo
// only) the atom ports, then the processor's own controls in the table's order (Stereo
// Mode in the stereo plug-in only), then the key input (key, or key_l and key_r), and
// last (mono only, as they came later) the atom ports. The ports of the first plug-in
// versions keep their indices.
inline constexpr std::uint32_t AudioPorts(bool stereo)
{
    return stereo ? 4 : 2;
}
inline constexpr std::uint32_t LatencyPort(bool stereo)
{
    return AudioPorts(stereo) + ControlCount;
}
inline constexpr std::uint32_t EnabledPort(bool stereo)
{
    return LatencyPort(stereo) + 1;
}
// Messages from the UI to the plug-in, and the analyzer's columns and the levels from the
// plug-in to the UI.
inline constexpr std::uint32_t StereoControlAtomPort = EnabledPort(true) + 1;
inline constexpr std::uint32_t StereoNotifyAtomPort = StereoControlAtomPort + 1;

// Whether a plug-in has a port for the control: one channel has no stereo mode.
inline constexpr bool HasControl(bool stereo, ControlId c)
{
    return stereo || c != ControlId::StereoMode;
}
inline constexpr std::uint32_t FirstOwnControlPort(bool stereo)
{
    return stereo ? StereoNotifyAtomPort + 1 : EnabledPort(false) + 1;
}
// The control's port; only for a control the plug-in has.
inline constexpr std::uint32_t ControlPort(bool stereo, ControlId c)
{
    const auto k = static_cast<std::uint32_t>(c);
    if (k < ControlCount) return AudioPorts(stereo) + k;
    const bool afterStereoMode = !stereo && k > static_cast<std::uint32_t>(ControlId::StereoMode);
    return FirstOwnControlPort(stereo) + (k - ControlCount) - (afterStereoMode ? 1 : 0);
}
inline constexpr std::uint32_t OwnControlPorts(bool stereo)
{
    return AllControlCount - ControlCount - (stereo ? 0 : 1);
}
// The side-chain input for a channel (0 or 1).
inline constexpr std::uint32_t KeyPort(bool stereo, int channel)
{
    return FirstOwnControlPort(stereo) + OwnControlPorts(stereo) + static_cast<std::uint32_t>(channel);
}
inline constexpr std::uint32_t ControlAtomPort(bool stereo)
{
    return stereo ? StereoControlAtomPort : KeyPort(false, 0) + 1;
}
inline constexpr std::uint32_t NotifyAtomPort(bool stereo)
{
    return ControlAtomPort(stereo) + 1;
}
inline constexpr std::uint32_t PortCount(bool stereo)
{
    return stereo ? KeyPort(true, 1) + 1 : NotifyAtomPort(false) + 1;
}
static_assert(ControlPort(true, ControlId::Limiter) + 1 == KeyPort(true, 0));
static_assert(ControlPort(false, ControlId::Limiter) + 1 == KeyPort(false, 0));
static_assert(ControlPort(false, ControlId::Listen) + 1 == ControlPort(false, ControlId::Lookahead));
static_assert(ControlPort(false, ControlId::Lookahead) + 1 == ControlPort(false, ControlId::Ceiling));

inline constexpr const char* MonoUri = "urn:quenvar:mono";
inline constexpr const char* StereoUri = "urn:quenvar:stereo";

// What the plug-ins call the machine's three-way Bypass control, whose Off, On and
// Left/Right would read, beside a host's own bypass, as a second one: it says what is
// shaped. Its symbol stays `bypass`, so that saved sessions load.
inline constexpr const char* ShapingLabels[] = {"On", "Off", "Right Only"};
inline constexpr const char* PortName(ControlId c)
{
    return c == ControlId::Bypass ? "Shaping" : Control(c).name;
}
// A choice's label on a port; the value must be one of the control's.
inline const char* PortChoiceLabel(ControlId c, double value)
{
    return c == ControlId::Bypass ? ShapingLabels[ByteOfValue(c, value)] : ChoiceLabel(c, value);
}

// The largest value a port takes: the table's, but the mono plug-in's Bypass ends at On,
// as one channel has no left to leave unshaped.
inline constexpr double LargestValue(ControlId c, bool stereo)
{
    return c == ControlId::Bypass && !stereo ? static_cast<double>(BypassMode::On) : Control(c).maximum;
}

// A port's value as the plug-in applies it: within the port's range, on the table's grid
// but for the controls that glide (a host's automation between whole units plays as it
// is); NaN gives the default.
inline double SettledValue(ControlId c, float value, bool stereo)
{
    return std::min(SettleForProcessor(c, value), LargestValue(c, stereo));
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
