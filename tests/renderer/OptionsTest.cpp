// Option values are read strictly, in the units and the texts the host shows, by the
// controls' table; each case names the host byte the value stands for.
#include <gtest/gtest.h>

#include <string>

#include "params/Parameters.h"
#include "renderer/OptionValues.h"
#include "renderer/ToolError.h"

namespace {

// No byte expected in these tables is negative (they run from 0 to 128), so -1 cannot be mistaken
// for an accepted value.
constexpr int Refused = -1;

struct ValueCase {
    const char* text;
    int byte; // Refused when the text must be refused
};

// Turns a refusal into a value, so that accepted and refused texts can share one table. Only
// ToolError is caught; an exception of another type escapes and fails the test that called.
int ByteOrRefused(ControlId id, const char* text)
{
    try {
        const double value = SettingValue(id, "--option", text);
        // Settling the value again must leave it exactly as it was: SettingValue has already moved
        // it onto a step, and the byte is taken from that step.
        EXPECT_EQ(value, Settle(id, value)) << text << ": on the control's grid";
        return ByteOfValue(id, value);
    } catch (const ToolError& e) {
        EXPECT_EQ(e.exitCode, ExitUsage) << text;
        // The expected wording is built from the control's own accepts text, so this check follows
        // the table when it changes; the literal messages are pinned in
        // RefusalsSayWhatTheOptionTakes.
        EXPECT_EQ(std::string(e.what()), std::string("--option takes ") + Control(id).accepts + ", not '" + text + "'");
        return Refused;
    }
}

TEST(Options, MasterGainTakesPlainDecimalNumbersOnly)
{
    // One step is 0.375 dB and 0 dB sits at byte 64: 3 dB is 8 steps, so 72, and -6 dB is 16 steps
    // down, so 48. Hexadecimal, exponents, inf, nan and leading blanks are forms strtod would
    // take, yet they must be refused here. 24.5 is refused for its range, not clamped to 24.
    const ValueCase cases[] = {
        {"0", 64},          {"3", 72},        {"-6", 48},       {"+1.5", 68},       {".75", 66},      {"3.", 72},
        {"24", 128},        {"-24", 0},       {"3dB", 72},      {"3 dB", 72},       {"-24 db", 0},    {"0x10", Refused},
        {"0x1p3", Refused}, {"1e1", Refused}, {"inf", Refused}, {"nan", Refused},   {" 3", Refused},  {"3 ", Refused},
        {"", Refused},      {"+", Refused},   {".", Refused},   {"1.2.3", Refused}, {"--3", Refused}, {"24.5", Refused},
        {"3,5", Refused},   {"dB", Refused},
    };
    for (const ValueCase& c : cases)
        EXPECT_EQ(ByteOrRefused(ControlId::MasterGain, c.text), c.byte) << "'" << c.text << "'";
}

TEST(Options, AmountsAndShapesTakeWholeNumbersOnly)
{
    // The byte is the amount plus 64, so -64 gives 0 and +5 gives 69. 1.0 is refused although its
    // value is whole: a decimal point is not accepted.
    const ValueCase amounts[] = {{"0", 64},       {"-64", 0},      {"64", 128},       {"+5", 69},
                                 {" 5", Refused}, {"5 ", Refused}, {"0x10", Refused}, {"1e1", Refused},
                                 {"", Refused},   {"-", Refused},  {"65", Refused},   {"1.0", Refused}};
    for (const ValueCase& c : amounts) {
        EXPECT_EQ(ByteOrRefused(ControlId::Attack, c.text), c.byte) << "'" << c.text << "'";
        EXPECT_EQ(ByteOrRefused(ControlId::Sustain, c.text), c.byte) << "'" << c.text << "'";
    }
    // Shapes have no offset, the byte is the number itself. -0 passes as 0, so a minus sign alone
    // is no reason to refuse.
    const ValueCase shapes[] = {{"0", 0}, {"128", 128}, {"\t7", Refused}, {"129", Refused}, {"-0", 0}};
    for (const ValueCase& c : shapes) {
        EXPECT_EQ(ByteOrRefused(ControlId::AttackShape, c.text), c.byte) << "'" << c.text << "'";
        EXPECT_EQ(ByteOrRefused(ControlId::SustainShape, c.text), c.byte) << "'" << c.text << "'";
    }
}

TEST(Options, BypassTakesItsWordsAndTheTextsParamsPrintsInAnyCase)
{
    // Both the option's word left-right and the displayed text Left/Right give byte 2. The byte's
    // own number is not a word: 1 is refused, as is the incomplete left.
    const ValueCase cases[] = {
        {"off", 0},        {"Off", 0},        {"OFF", 0},        {"on", 1},         {"On", 1},
        {"left-right", 2}, {"Left/Right", 2}, {"LEFT-RIGHT", 2}, {"left/right", 2}, {"onn", Refused},
        {" on", Refused},  {"", Refused},     {"left", Refused}, {"1", Refused}};
    for (const ValueCase& c : cases)
        EXPECT_EQ(ByteOrRefused(ControlId::Bypass, c.text), c.byte) << "'" << c.text << "'";
}

// The messages name the option and what it takes, as they always have.
TEST(Options, RefusalsSayWhatTheOptionTakes)
{
    // The messages are written out in full, so a change to a control's accepts text in the table
    // fails here and has to be made on purpose.
    const struct {
        ControlId id;
        const char* option;
        const char* text;
        const char* message;
    } cases[] = {
        {ControlId::Attack, "--attack", "1.5", "--attack takes a whole number from -64 (cut) to 64 (boost), not '1.5'"},
        {ControlId::SustainShape, "--sustain-shape", "129",
         "--sustain-shape takes a whole number from 0 (soft) to 128 (hard), not '129'"},
        {ControlId::MasterGain, "--master-gain", "25",
         "--master-gain takes a level from -24 to 24 dB (in steps of 0.375 dB), not '25'"},
        {ControlId::Bypass, "--bypass", "maybe", "--bypass takes off, on or left-right, not 'maybe'"},
    };
    for (const auto& c : cases) {
        try {
            SettingValue(c.id, c.option, c.text);
            // Reached only when SettingValue returns without throwing; otherwise an accepted value
            // would pass unnoticed.
            ADD_FAILURE() << c.option << " " << c.text << " was taken";
        } catch (const ToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// A master gain between steps goes to the nearest step.
TEST(Options, MasterGainGoesToTheNearestStep)
{
    // 0.2 / 0.375 is about 0.53 steps, which rounds to 1; -1 / 0.375 is about -2.67, which rounds
    // to -3, or -1.125 dB. Multiples of 0.375 are exact in binary, so comparing with == holds.
    EXPECT_EQ(SettingValue(ControlId::MasterGain, "--master-gain", "0.2"), 0.375);
    EXPECT_EQ(SettingValue(ControlId::MasterGain, "--master-gain", "-1"), -1.125);
    EXPECT_EQ(SettingValue(ControlId::MasterGain, "--master-gain", "3 dB"), 3.0);
}

// The settings' options set the processor's settings, by the controls' ids.
TEST(Options, SettingsTakeEachControlsValue)
{
    ProcessorSettings s;
    // Each control gets a different value, so two controls swapped in SetSetting or SettingOf
    // would show.
    SetSetting(s, ControlId::MasterGain, -3.0);
    SetSetting(s, ControlId::Bypass, 2.0);
    SetSetting(s, ControlId::Attack, 40.0);
    SetSetting(s, ControlId::Sustain, -20.0);
    SetSetting(s, ControlId::AttackShape, 10.0);
    SetSetting(s, ControlId::SustainShape, 100.0);
    EXPECT_EQ(s.masterGainDb, -3.0);
    EXPECT_EQ(s.bypass, BypassMode::LeftRight);
    EXPECT_EQ(s.attack, 40.0);
    EXPECT_EQ(s.sustain, -20.0);
    EXPECT_EQ(s.attackShape, 10.0);
    EXPECT_EQ(s.sustainShape, 100.0);
    // Indexed by the ControlId's number, so the order here must follow the enum's; a control added
    // or moved there needs its value placed here too.
    const double values[ControlCount] = {-3.0, 2.0, 40.0, -20.0, 10.0, 100.0};
    for (const ControlSpec& c : Controls()) EXPECT_EQ(SettingOf(s, c.id), values[static_cast<int>(c.id)]) << c.name;
    EXPECT_EQ(SettingsText(s), "Master Gain -3.00 dB, Bypass Left/Right, Attack 40, Sustain -20, "
                               "Attack Shape 10 (Soft), Sustain Shape 100 (Hard)");
    EXPECT_EQ(SettingsText(ProcessorSettings{}), "Master Gain 0.00 dB, Bypass Off, Attack 0, Sustain 0, "
                                                 "Attack Shape 64 (Medium), Sustain Shape 64 (Medium)");
}

} // namespace
