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

enum class ControlId : int { MasterGain, Bypass, Attack, Sustain, AttackShape, SustainShape };
inline constexpr int ControlCount = 6;

// The Bypass control's choices, in the order of their values.
enum class BypassMode : int { Off = 0, On = 1, LeftRight = 2 };

enum class ValueKind {
    Stepped, // a number on a grid of `step` (the master gain's 0.375 dB)
    Integer, // a whole number
    Choice,  // one of `labels`, by its index
};

struct ControlSpec {
    ControlId id;
    const char* name;     // what hosts and the window show ("Master Gain")
    const char* hostName; // the Windows host's short name ("MasterGain")
    const char* symbol;   // the LV2 port symbol; the renderer's option is the same with dashes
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

inline constexpr ControlSpec ControlTable[ControlCount] = {
    {ControlId::MasterGain,
     "Master Gain",
     "MasterGain",
     "master_gain",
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
    {ControlId::Bypass, "Bypass", "Bypass", "bypass",
     "On passes the input unshaped; Left/Right leaves the left channel unshaped", "off, on or left-right",
     ValueKind::Choice, 0.0, 2.0, 0.0, 1.0, "", BypassLabels, 0, 2},
    {ControlId::Attack,
     "Attack",
     "Attack",
     "attack",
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
};

} // namespace control_table

constexpr std::span<const ControlSpec> Controls()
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
// The option name on the renderer's command line: "master-gain" for "master_gain".
std::string_view OptionName(ControlId id, char* buffer, std::size_t size);

// The text of a value as the host shows it ("-3.00 dB", "Left/Right", "70 (Medium)"),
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
