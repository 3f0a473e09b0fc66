/*
 * Prints the reference of all controls for the params command: a table of options, ranges,
 * defaults and steps, then sample values with the host's text for each, then how the options read
 * their values. Each part walks AllControls again, and the small functions above RunParams each
 * make one cell or list from a ControlSpec. Texts and rounding come from the same functions that
 * the options and settings use, so the listing follows the table without being edited. Nothing is
 * changed or kept.
 */
#include <cstdio>
#include <set>
#include <string>

#include <CLI/CLI.hpp>

#include "params/Parameters.h"
#include "renderer/Commands.h"
#include "renderer/OptionValues.h"
#include "renderer/ToolError.h"

namespace {

// A control that another one switches on shows that option instead of one of its own, so this
// search has to come before the control's own name is built.
std::string Option(const ControlSpec& c)
{
    // the limiter is turned on by the ceiling's option
    for (const ControlSpec& other : AllControls())
        if (other.id != c.id && SwitchedBy(other.id) == c.id) {
            char buffer[32];
            return "(on with --" + std::string(OptionName(other.id, buffer, sizeof buffer)) + ")";
        }
    char buffer[32];
    const std::string option = "--" + std::string(OptionName(c.id, buffer, sizeof buffer));
    // A flag is given alone, so no value type follows it.
    return IsFlag(c.id) ? option : option + " " + SettingTypeName(c.id);
}

std::string Text(const ControlSpec& c, double value)
{
    char buffer[64];
    return FormatValue(c.id, value, buffer, sizeof buffer);
}

// The same format as OptionText uses for numbers, so ranges and steps read like the values an
// option takes.
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The values a control takes, for a choice its words ("off, on or left-right"), else its
// ends with the unit ("-24 to 24 dB").
std::string Range(const ControlSpec& c)
{
    // A flag without an option of its own cannot be given, so it goes on to its words, "off or
    // on".
    if (IsFlag(c.id) && HasOption(c.id)) return "a flag: on when given";
    if (c.kind == ValueKind::Choice) {
        std::string words;
        // Nothing goes before the first word, " or " before the last and ", " before those
        // between.
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            words += (i == 0 ? "" : i + 1 == c.labels.size() ? " or " : ", ") + OptionWord(c.labels[i]);
        return words;
    }
    return Number(c.minimum) + " to " + Number(c.maximum) + (c.unit[0] != '\0' ? " " + std::string(c.unit) : "");
}

std::string Step(const ControlSpec& c)
{
    // a continuous control has no grid
    if (c.kind == ValueKind::Choice || c.kind == ValueKind::Continuous) return "-";
    return Number(c.step) + (c.unit[0] != '\0' ? " " + std::string(c.unit) : "");
}

// The ends, the quarters and the default, for a choice every value; a step either side of
// the default for a stepped control, and for the shapes the edges of their classes.
std::set<double> SampleValues(const ControlSpec& c)
{
    // A set sorts the values and drops repeats, so a default that is also the minimum is listed
    // once.
    std::set<double> values{c.minimum, c.maximum, c.defaultValue};
    if (c.kind == ValueKind::Choice) {
        // Steps through the indices of the choice, both ends included.
        for (double v = c.minimum; v <= c.maximum; v += c.step) values.insert(v);
    } else {
        // A quarter of the range may fall between steps, so it is settled first and the listing
        // shows a value the control can hold. From -24 to 24 the quarters are -12 and 12 before
        // that.
        values.insert(Settle(c.id, c.minimum + (c.maximum - c.minimum) / 4));
        values.insert(Settle(c.id, c.minimum + 3 * (c.maximum - c.minimum) / 4));
    }
    if (c.kind == ValueKind::Stepped) values.insert({c.defaultValue - c.step, c.defaultValue + c.step});
    if (c.id == ControlId::AttackShape || c.id == ControlId::SustainShape) values.insert({32, 33, 95, 96});
    return values;
}

int RunParams()
{
    std::printf("Quenvar has %d controls, the Windows host's %d and the processor's own %d; render and analyze\n"
                "set each with its option (the limiter with the ceiling's).\n\n",
                AllControlCount, HostControlCount, AllControlCount - HostControlCount);
    // These widths are repeated in the rows below and must change with them. A longer text is not
    // cut but pushes the later columns to the right.
    std::printf("%-16s %-21s %-29s %-21s %s\n", "Name", "Option", "Range", "Default", "Step");
    for (const ControlSpec& c : AllControls()) {
        // The option's spelling comes first, then the host's text in quotes.
        const std::string byDefault = OptionText(c.id, c.defaultValue) + ": \"" + Text(c, c.defaultValue) + "\"";
        std::printf("%-16s %-21s %-29s %-21s %s\n", c.name, Option(c).c_str(), Range(c).c_str(), byDefault.c_str(),
                    Step(c).c_str());
    }
    std::printf("\nTexts a host shows (value: text):\n");
    for (const ControlSpec& c : AllControls()) {
        std::string line;
        for (double v : SampleValues(c)) line += "  " + OptionText(c.id, v) + ": \"" + Text(c, v) + "\"";
        std::printf("%-16s%s\n", c.name, line.c_str());
    }
    std::printf("\nHow the options read their values:\n");
    // Controls without an option are left out here, having no value to read; the table above still
    // lists them.
    for (const ControlSpec& c : AllControls())
        if (HasOption(c.id)) std::printf("  %-21s %s\n", Option(c).c_str(), SettingHelp(c.id).c_str());
    const ControlSpec& gain = Control(ControlId::MasterGain);
    // Must lie between two steps of the master gain for the sentence to hold. What it becomes is
    // worked out by Settle, so that part follows the grid by itself.
    const double between = 1.0;
    std::printf("A number may carry its unit (3dB, 3 dB) and a choice is spelt in any case, also as the host\n"
                "shows it (Left/Right); a value between steps goes to the nearest one: --master-gain %s is %s\n"
                "(\"%s\"). Anything else, or a value out of range, is refused.\n",
                Number(between).c_str(), Number(Settle(gain.id, between)).c_str(),
                Text(gain, Settle(gain.id, between)).c_str());
    return ExitSuccess;
}

} // namespace

// The command adds nothing to the parser, so the parameter has no name. The function returned
// captures nothing and can be run after this call has ended.
CommandRun AddParamsCommand(CLI::App&)
{
    return [](const std::vector<std::string>& names) {
        // Refused before anything is printed, naming the first argument only.
        if (!names.empty()) throw UsageError("params takes no argument '" + names.front() + "': run 'quenvar params'");
        return RunParams();
    };
}
