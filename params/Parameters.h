#pragma once

// The controls of Quenvar, once for every face: the Windows host's table and value texts,
// the LV2 ports and Turtle, the renderer's options, help and params listing, the presets
// and the UI's knob texts all read this table. It also holds the laws that turn a
// control's value into what the shaper takes, so that a byte, a port and an option of the
// same value give the same bits.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// The host's six first, in the order of its parameter table (which never changes); the
// processor's own controls after them.
enum class ControlId : int {
    MasterGain,
    Bypass,
    Attack,
    Sustain,
    AttackShape,
    SustainShape,
    Mix,
    Delta,
    FocusHp,
    FocusLp,
    Listen,
    StereoMode,
    Lookahead,
    Ceiling,
    Limiter,
};
// The Windows host's controls: the first rows of the table.
inline constexpr int HostControlCount = 6;
// The controls the faces publish today (Controls()): the host's. The processor's own follow
// in the table (AllControls()) until a face takes them up.
inline constexpr int ControlCount = HostControlCount;
inline constexpr int AllControlCount = 15;

// The Bypass control's choices, in the order of their values.
enum class BypassMode : int { Off = 0, On = 1, LeftRight = 2 };
// The Stereo Mode control's choices: one gain from the louder channel (the host's), one per
// channel, or one for the mid and one for the side.
enum class StereoMode : int { Linked = 0, Unlinked = 1, MidSide = 2 };

enum class ValueKind {
    Stepped,    // a number on a grid of `step` (the master gain's 0.375 dB)
    Integer,    // a whole number
    Choice,     // one of `labels`, by its index
    Continuous, // any number within the range (no grid)
};

struct ControlSpec {
    ControlId id;
    const char* name;     // what hosts and the window show ("Master Gain")
    const char* hostName; // the Windows host's short name ("MasterGain")
    const char* symbol;   // the LV2 port symbol
    const char* option;   // the renderer's option, where it is not the symbol with dashes (or null)
    const char* comment;  // one sentence for tooltips, Turtle and help
    const char* accepts;  // what a text may give, for error messages ("a whole number from ...")
    ValueKind kind;
    double minimum;
    double maximum;
    double defaultValue;
    double step;
    const char* unit; // "dB", or "" for plain numbers and choices
    std::span<const char* const> labels;
    // The Windows host's byte for a value: middleByte + value / step, from 0 to largestByte.
    int middleByte;
    int largestByte;
};

namespace control_table {

// The master gain moves in steps of 0.375 dB around the middle byte; every control's
// bytes end at 128, the Bypass control's at 2.
inline constexpr double MasterGainStepDb = 0.375;
inline constexpr int MiddleByte = 64;
inline constexpr int LargestByte = 128;

inline constexpr const char* BypassLabels[] = {"Off", "On", "Left/Right"};

inline constexpr const char* OffOnLabels[] = {"Off", "On"};
inline constexpr const char* StereoModeLabels[] = {"Linked", "Unlinked", "Mid/Side"};
// The focus filters' ends, where each is off.
inline constexpr double FocusLowestHz = 20.0;
inline constexpr double FocusHighestHz = 20000.0;

inline constexpr ControlSpec ControlTable[AllControlCount] = {
    {ControlId::MasterGain,
     "Master Gain",
     "MasterGain",
     "master_gain",
     nullptr,
     "Output level, in steps of 0.375 dB; a change glides rather than steps",
     "a level from -24 to 24 dB (in steps of 0.375 dB)",
     ValueKind::Stepped,
     -24.0,
     24.0,
     0.0,
     MasterGainStepDb,
     "dB",
     {},
     MiddleByte,
     LargestByte},
    {ControlId::Bypass, "Bypass", "Bypass", "bypass", nullptr,
     "On passes the input unshaped; Left/Right leaves the left channel unshaped", "off, on or left-right",
     ValueKind::Choice, 0.0, 2.0, 0.0, 1.0, "", BypassLabels, 0, 2},
    {ControlId::Attack,
     "Attack",
     "Attack",
     "attack",
     nullptr,
     "Cuts (negative) or boosts (positive) the attack of each hit",
     "a whole number from -64 (cut) to 64 (boost)",
     ValueKind::Integer,
     -64.0,
     64.0,
     0.0,
     1.0,
     "",
     {},
     MiddleByte,
     LargestByte},
    {ControlId::Sustain,
     "Sustain",
     "Sustain",
     "sustain",
     nullptr,
     "Cuts (negative) or boosts (positive) what follows the attack",
     "a whole number from -64 (cut) to 64 (boost)",
     ValueKind::Integer,
     -64.0,
     64.0,
     0.0,
     1.0,
     "",
     {},
     MiddleByte,
     LargestByte},
    {ControlId::AttackShape,
     "Attack Shape",
     "Atck.Shape",
     "attack_shape",
     nullptr,
     "Soft below 33, Medium below 96, Hard above",
     "a whole number from 0 (soft) to 128 (hard)",
     ValueKind::Integer,
     0.0,
     128.0,
     64.0,
     1.0,
     "",
     {},
     0,
     LargestByte},
    {ControlId::SustainShape,
     "Sustain Shape",
     "Sus.Shape",
     "sustain_shape",
     nullptr,
     "Soft below 33, Medium below 96, Hard above",
     "a whole number from 0 (soft) to 128 (hard)",
     ValueKind::Integer,
     0.0,
     128.0,
     64.0,
     1.0,
     "",
     {},
     0,
     LargestByte},
    {ControlId::Mix,
     "Mix",
     "",
     "mix",
     nullptr,
     "The shaped signal against the input, lined up with it: 0 % is the input, 100 % the shaped signal",
     "a percentage from 0 to 100",
     ValueKind::Continuous,
     0.0,
     100.0,
     100.0,
     0.0,
     "%",
     {},
     0,
     0},
    {ControlId::Delta, "Delta", "", "delta", nullptr,
     "On gives only what the shaping changed: the output minus the input at the same gain", "off or on",
     ValueKind::Choice, 0.0, 1.0, 0.0, 1.0, "", OffOnLabels, 0, 1},
    {ControlId::FocusHp,
     "Focus High-Pass",
     "",
     "focus_hp",
     nullptr,
     "A high-pass filter on what the detector hears, off at 20 Hz",
     "a frequency from 20 to 20000 Hz",
     ValueKind::Continuous,
     FocusLowestHz,
     FocusHighestHz,
     FocusLowestHz,
     0.0,
     "Hz",
     {},
     0,
     0},
    {ControlId::FocusLp,
     "Focus Low-Pass",
     "",
     "focus_lp",
     nullptr,
     "A low-pass filter on what the detector hears, off at 20000 Hz",
     "a frequency from 20 to 20000 Hz",
     ValueKind::Continuous,
     FocusLowestHz,
     FocusHighestHz,
     FocusHighestHz,
     0.0,
     "Hz",
     {},
     0,
     0},
    {ControlId::Listen, "Listen", "", "listen", nullptr,
     "On plays what the detector hears, to set the focus filters by ear", "off or on", ValueKind::Choice, 0.0, 1.0, 0.0,
     1.0, "", OffOnLabels, 0, 1},
    {ControlId::StereoMode, "Stereo Mode", "", "stereo_mode", "stereo",
     "Linked shapes both channels alike, Unlinked each on its own, Mid/Side the mid and the side",
     "linked, unlinked or mid-side", ValueKind::Choice, 0.0, 2.0, 0.0, 1.0, "", StereoModeLabels, 0, 2},
    {ControlId::Lookahead, "Look-ahead", "", "lookahead", nullptr,
     "On delays the output by 3.3 ms so that the gain meets each attack in time; Off adds no latency", "on or off",
     ValueKind::Choice, 0.0, 1.0, 1.0, 1.0, "", OffOnLabels, 0, 1},
    // The renderer's --limit sets the ceiling and turns the limiter on; the limiter has no
    // option of its own (an empty option).
    {ControlId::Ceiling,
     "Ceiling",
     "",
     "ceiling",
     "limit",
     "The highest true peak the output may reach, 4x oversampled, while the limiter is on",
     "a true peak from -24 to 0 dBTP",
     ValueKind::Continuous,
     -24.0,
     0.0,
     -1.0,
     0.0,
     "dBTP",
     {},
     0,
     0},
    {ControlId::Limiter, "Limiter", "", "limiter", "",
     "On keeps the output's true peak at or under the ceiling, and adds about 1.8 ms of latency", "off or on",
     ValueKind::Choice, 0.0, 1.0, 0.0, 1.0, "", OffOnLabels, 0, 1},
};

} // namespace control_table

// The host's controls, which every face publishes today.
constexpr std::span<const ControlSpec> Controls()
{
    return std::span<const ControlSpec>(control_table::ControlTable).first(ControlCount);
}
// Every control of the table, the processor's own included.
constexpr std::span<const ControlSpec> AllControls()
{
    return control_table::ControlTable;
}
constexpr const ControlSpec& Control(ControlId id)
{
    return control_table::ControlTable[static_cast<int>(id)];
}
// The host byte of a control's default (the defaults lie on their grids).
constexpr int DefaultByte(ControlId id)
{
    return Control(id).middleByte + static_cast<int>(Control(id).defaultValue / Control(id).step);
}

// The value a host byte stands for. Any int is taken, as a host may send anything: the
// distance from the middle byte wraps as 32-bit arithmetic does.
double ValueOfByte(ControlId id, int byte);
// The host byte nearest to a value, within the control's bytes; NaN gives the default's.
int ByteOfValue(ControlId id, double value);
// A value clamped to the range and rounded to the control's grid; NaN gives the default.
double Settle(ControlId id, double value);
// Whether the processor takes the control off its grid, anywhere within the range, and
// glides to each new value: the attack, the sustain and the shapes, so that a host's
// automation between whole units is heard as it moves. Bytes, texts and options stay on the
// grid (Settle).
bool GlidesInProcessor(ControlId id);
// A value as the processor takes it: within the range (NaN gives the default), and on the
// grid unless the control glides in the processor.
double SettleForProcessor(ControlId id, double value);
// The option name on the renderer's command line: the table's option, or the symbol with
// dashes ("master-gain" for "master_gain"); empty for a control without an option of its
// own (the limiter, which the ceiling's option turns on).
std::string_view OptionName(ControlId id, char* buffer, std::size_t size);

// The text of a value as the host shows it ("-3.00 dB", "Left/Right", "70 (Medium)"; for
// the focus filters "150 Hz", "6.0 kHz" or at their ends "20 Hz (off)", "20 kHz (off)"),
// written into buffer (cut short to fit, always terminated). Returns buffer.
const char* FormatValue(ControlId id, double value, char* buffer, std::size_t size);
// A choice's label, from the table itself (the same address on every call).
const char* ChoiceLabel(ControlId id, double value);
// A sign, then digits with at most one decimal point among them (when point is true):
// nothing else, so that the library's readers never take hexadecimal, exponents, "inf" or
// blanks. Every number a user types goes through it.
bool IsPlainNumber(std::string_view text, bool point);
// A value from a text: a number in the control's unit (for the master gain "3", "3dB" or
// "3 dB"), or for a choice one of its labels or option words ("left-right"), in any case.
// Nothing when the text is not such a value or lies outside the range.
std::optional<double> ParseValue(ControlId id, std::string_view text);

// What the shaper takes for each value (exact on the controls' grids, so that every face
// computes the bits the host's bytes give).
double MasterGainFactor(double db);
double AttackExponent(double attack);
double SustainExponent(double sustain);
double AttackSlowCutoff(double shape);
double SustainSlowCutoff(double shape);
