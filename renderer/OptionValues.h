#pragma once

#include <string>

#include "params/Parameters.h"
#include "processor/Processor.h"

// The values of the renderer's options. Each reader throws a usage error naming the option
// and what it takes when the text is not a value in range.

// A control's value from its option's text, read by the table (ParseValue) and put on the
// control's grid (Settle): a master gain between steps goes to the nearest step.
double SettingValue(ControlId id, const std::string& option, const std::string& text);
// The value as asked, before it is settled on the control's grid (the settings keep it so,
// and settle it where they are used, so that a render can say what it became).
double AskedSettingValue(ControlId id, const std::string& option, const std::string& text);
// One control's value in the processor's settings, and setting it (a choice by its index).
double SettingOf(const ProcessorSettings& settings, ControlId id);
void SetSetting(ProcessorSettings& settings, ControlId id, double value);
// The settings as the host shows them: "Master Gain 0.00 dB, Bypass Off, ...": the host's
// controls always, the processor's own only where they are not at their defaults, so that
// a render of the host's controls reads as it always has.
std::string SettingsText(const ProcessorSettings& settings);
// Whether a control's option is a flag: an Off/On choice that is off by default ("--delta"),
// which is given alone to turn it on. One that is on by default takes on or off.
bool IsFlag(ControlId id);
// The word an option takes for a choice's label: "left-right" for "Left/Right".
std::string OptionWord(const char* label);
// A value as an option takes it: "-24", "0.375", and for a choice its word ("off").
std::string OptionText(ControlId id, double value);
// What help shows for an option's value ("DB", "PERCENT", "MODE", "N"), and the option's
// help line: what it takes, as the table says, and its default (a flag's: what it does).
std::string SettingTypeName(ControlId id);
std::string SettingHelp(ControlId id);
// Whether a control has an option of its own: the limiter has none, as --limit (the
// ceiling's) turns it on.
bool HasOption(ControlId id);
// The Off/On control a control's option turns on as well (the limiter, for --limit), or
// the control itself.
ControlId SwitchedBy(ControlId id);

// A peak ceiling: a level from -96 to 0 dBFS, as plain as the master gain's.
double CeilingDb(const std::string& option, const std::string& text);
// An encoder's quality: whole numbers from 0 (smallest file) to 10 (largest).
int QualityLevel(const std::string& option, const std::string& text);
