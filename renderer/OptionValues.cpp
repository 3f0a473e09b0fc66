/*
 * Turns the text of options into control values, and values back into words for messages and help.
 * A text is parsed first, a failure throws a usage error that names the option, and only a value
 * that passed is settled on its control's grid. Going the other way, names, units and defaults are
 * taken from the controls' table, so a change there shows in the help as well. No state is kept
 * between calls; the tie between the ceiling and the limiter lives in SwitchedBy, which the
 * settings line and the help both ask.
 */
#include "renderer/OptionValues.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "renderer/ToolError.h"

namespace {

// Returns the error instead of throwing it, so that the throw stands in the caller: "--x takes a
// peak level from -96 to 0 dBFS, not '5'".
ToolError OutOfRange(const std::string& option, const std::string& text, const std::string& range)
{
    return UsageError(option + " takes " + range + ", not '" + text + "'");
}

// A whole number, or nothing when the text is anything else.
bool ParseWhole(const std::string& text, long& value)
{
    if (!IsPlainNumber(text, false)) return false;
    // strtol reports overflow only through errno and leaves it alone on success, so an old error
    // has to be cleared first. On overflow value holds the clamped limit: look at the result
    // before using it.
    errno = 0;
    value = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0;
}

// A plain decimal number of dB, the unit allowed after it: false for anything else.
bool ParseDb(const std::string& text, double& db)
{
    std::string number = text;
    // "3dB" and "3 dB" read as 3
    for (const char* unit : {" dBFS", "dBFS", " dB", "dB", " db", "db"}) {
        const std::string u = unit;
        // The text must be longer than the unit, so a bare "dB" is not cut down to an empty
        // number.
        if (number.size() > u.size() && number.compare(number.size() - u.size(), u.size(), u) == 0) {
            number.resize(number.size() - u.size());
            break;
        }
    }
    if (!IsPlainNumber(number, true)) return false;
    db = std::strtod(number.c_str(), nullptr);
    // strtod gives infinity for a number too large for a double, which is refused here.
    return std::isfinite(db);
}

} // namespace

double SettingValue(ControlId id, const std::string& option, const std::string& text)
{
    return Settle(id, AskedSettingValue(id, option, text));
}

double AskedSettingValue(ControlId id, const std::string& option, const std::string& text)
{
    const std::optional<double> value = ParseValue(id, text);
    if (!value) throw OutOfRange(option, text, Control(id).accepts);
    return *value;
}

double SettingOf(const ProcessorSettings& s, ControlId id)
{
    return s.Value(id);
}

void SetSetting(ProcessorSettings& s, ControlId id, double value)
{
    s.Set(id, value);
}

std::string SettingsText(const ProcessorSettings& settings)
{
    // Compared and shown as settled, so the line tells the values in effect, not those asked for.
    const ProcessorSettings settled = settings.Settled();
    const ProcessorSettings defaults{};
    std::string text;
    for (const ControlSpec& c : AllControls()) {
        char value[64];
        // Relies on the host's controls having the lowest ids, from 0 to HostControlCount - 1.
        const bool host = static_cast<int>(c.id) < HostControlCount;
        // the ceiling is said while the limiter it sets is on, even at its default
        const bool switchedOn = SwitchedBy(c.id) != c.id && SettingOf(settled, SwitchedBy(c.id)) != 0.0;
        // With the limiter on and the ceiling at its default, both are listed; with both at their
        // defaults and the limiter off, neither is.
        if (!host && !switchedOn && SettingOf(settled, c.id) == SettingOf(defaults, c.id)) continue;
        if (!text.empty()) text += ", ";
        text += c.name;
        text += " ";
        text += FormatValue(c.id, SettingOf(settled, c.id), value, sizeof value);
    }
    return text;
}

bool IsFlag(ControlId id)
{
    const ControlSpec& c = Control(id);
    // The default is compared as an index into the labels: 0 is "Off".
    return c.kind == ValueKind::Choice && c.labels.size() == 2 && std::string_view(c.labels[0]) == "Off" &&
           std::string_view(c.labels[1]) == "On" && c.defaultValue == 0.0;
}

std::string OptionWord(const char* label)
{
    std::string word = label;
    for (char& ch : word) {
        // Only ASCII capitals are changed, whatever the locale.
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (ch == '/') ch = '-';
    }
    return word;
}

std::string OptionText(ControlId id, double value)
{
    const ControlSpec& c = Control(id);
    if (c.kind == ValueKind::Choice) return OptionWord(ChoiceLabel(id, value));
    char text[32];
    // %g drops trailing zeros and keeps six significant digits: 0.375 stays "0.375", -24.0 becomes
    // "-24".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string SettingTypeName(ControlId id)
{
    const ControlSpec& c = Control(id);
    // Unlike IsFlag this leaves the default out, so a choice that is on by default shows its two
    // words too. It has to come before the general choice below.
    if (c.kind == ValueKind::Choice && c.labels.size() == 2 && std::string_view(c.labels[0]) == "Off" &&
        std::string_view(c.labels[1]) == "On")
        return "on|off";
    if (c.kind == ValueKind::Choice) return "MODE";
    if (std::string_view(c.unit) == "%") return "PERCENT";
    // a true peak is given in dB as any level is
    if (std::string_view(c.unit) == "dBTP") return "DB";
    // Other units are put in capitals, "dB" giving "DB"; a control without a unit falls through to
    // "N".
    if (c.unit[0] != '\0') {
        std::string name = c.unit;
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        return name;
    }
    return "N";
}

bool HasOption(ControlId id)
{
    const char* option = Control(id).option;
    // A null option still counts as having one; only an empty string says there is none.
    return option == nullptr || option[0] != '\0';
}

ControlId SwitchedBy(ControlId id)
{
    // Every control but the ceiling gives itself, so comparing the result with id tells whether
    // its option turns on another control.
    return id == ControlId::Ceiling ? ControlId::Limiter : id;
}

std::string SettingHelp(ControlId id)
{
    const ControlSpec& c = Control(id);
    // The flag and the ceiling are answered first because their default reads "off"; the general
    // line at the end would print the ceiling's own number instead.
    if (IsFlag(id)) return std::string(c.comment) + " (default: off)";
    // the limiter shapes the peaks, where --ceiling only picks a master gain
    if (SwitchedBy(id) != id)
        return std::string(c.accepts) +
               ": turns the limiter on, which shapes the loudest peaks so that the output's true peak (4x "
               "oversampled) stays at or under it, adding about 1.8 ms of latency (default: off). With "
               "--ceiling or --loudness the master gain is picked first, measured without the limiter, which then "
               "holds the peaks: the file stays under both";
    std::string help = c.accepts;
    if (c.kind == ValueKind::Choice) help += ", in any case";
    return help + " (default " + OptionText(id, c.defaultValue) + ")";
}

double CeilingDb(const std::string& option, const std::string& text)
{
    double db = 0;
    // Both ends are allowed: "-96" and "0 dBFS" pass, "0.5" is refused. ParseDb runs first, so db
    // is compared only once it is set.
    if (!ParseDb(text, db) || db < -96.0 || db > 0.0) throw OutOfRange(option, text, "a peak level from -96 to 0 dBFS");
    return db;
}

int QualityLevel(const std::string& option, const std::string& text)
{
    long value = 0;
    if (!ParseWhole(text, value) || value < 0 || value > 10)
        throw OutOfRange(option, text, "a whole number from 0 (smallest file) to 10 (best sound, largest file)");
    // The range was checked while the value was still a long, so the cast loses nothing.
    return static_cast<int>(value);
}
