/*
 * Turns the texts of command-line options into parameter bytes and numbers, and refuses what does
 * not fit with a usage error that quotes the option and the text. A MachineSettings starts from
 * the default of each published parameter, so an option that is not given leaves its default in
 * place. The readers first check the spelling strictly, then convert, then check the range; values
 * are refused, not clamped.
 */
#include "renderer/MachineSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/MachineInfo.h"
#include "renderer/ToolError.h"

namespace {

// 64 steps of 0.375 make 24 dB, so -24 to 24 dB fills the bytes 0 to 128 around 64.
constexpr double DbPerStep = 0.375;
constexpr int MiddleByte = 64;

ToolError OutOfRange(const std::string& option, const std::string& text, const std::string& range)
{
    // Gives the error back without throwing it, so that each caller's throw stays visible to the
    // reader.
    return UsageError(option + " takes " + range + ", not '" + text + "'");
}

bool IsDigit(char c)
{
    // Compared by hand so that the locale plays no part and negative char values are harmless.
    return c >= '0' && c <= '9';
}

// A sign, then digits with at most one decimal point among them (when point is true):
// nothing else, so that the library's readers never take hexadecimal, exponents,
// "inf" or blanks.
bool IsPlainNumber(const std::string& text, bool point)
{
    std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    bool digits = false, seenPoint = false;
    for (; i < text.size(); ++i) {
        if (IsDigit(text[i])) {
            digits = true;
        } else if (point && text[i] == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            return false;
        }
    }
    // At least one digit is required: "+", "." and the empty text fail, while "5." and ".5" pass.
    return digits;
}

// A whole number, or nothing when the text is anything else.
bool ParseWhole(const std::string& text, long& value)
{
    if (!IsPlainNumber(text, false)) return false;
    // strtol reports overflow only through errno, which it never clears itself, so it is zeroed
    // first.
    errno = 0;
    value = std::strtol(text.c_str(), nullptr, 10);
    return errno == 0;
}

std::string Lower(std::string text)
{
    // ASCII letters only; other bytes pass through unchanged.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A plain decimal number of dB, the unit allowed after it: false for anything else.
bool ParseDb(const std::string& text, double& db)
{
    std::string number = text;
    // "3dB" and "3 dB" read as 3
    for (const char* unit : {" dBFS", "dBFS", " dB", "dB", " db", "db"}) {
        const std::string u = unit;
        // Spellings with a blank come before those without: cutting "dB" first from "3 dB" would
        // leave "3 ", which is then refused. The size test keeps a bare unit from becoming an
        // empty number.
        if (number.size() > u.size() && number.compare(number.size() - u.size(), u.size(), u) == 0) {
            number.resize(number.size() - u.size());
            break;
        }
    }
    if (!IsPlainNumber(number, true)) return false;
    db = std::strtod(number.c_str(), nullptr);
    // A very long row of digits can overflow to infinity, which is refused here.
    return std::isfinite(db);
}

} // namespace

MachineSettings::MachineSettings()
{
    for (int i = 0; i < PublishedParameterCount; ++i) bytes[i] = static_cast<std::uint8_t>(Parameter(i).defaultValue);
}

std::uint8_t MasterGainByte(const std::string& option, const std::string& text)
{
    const std::string range = "a level from -24 to 24 dB (in steps of 0.375 dB)";
    std::string number = text;
    // "3dB" and "3 dB" read as 3
    for (const char* unit : {" dB", "dB", " db", "db"}) {
        const std::string u = unit;
        if (number.size() > u.size() && number.compare(number.size() - u.size(), u.size(), u) == 0) {
            number.resize(number.size() - u.size());
            break;
        }
    }
    if (!IsPlainNumber(number, true)) throw OutOfRange(option, text, range);
    const double db = std::strtod(number.c_str(), nullptr);
    if (!std::isfinite(db) || db < -24.0 || db > 24.0) throw OutOfRange(option, text, range);
    // Rounds to the nearest step: 3 dB is 8 steps, byte 72; 1 dB is 2.67 steps, rounded to 3, byte
    // 67, which stands for 1.125 dB.
    const long steps = std::lround(db / DbPerStep);
    return static_cast<std::uint8_t>(MiddleByte + steps);
}

std::uint8_t AmountByte(const std::string& option, const std::string& text)
{
    long value = 0;
    // The order of the tests matters, as value is meaningful only once ParseWhole has succeeded.
    // The limits map to the bytes 0 and 128.
    if (!ParseWhole(text, value) || value < -64 || value > 64)
        throw OutOfRange(option, text, "a whole number from -64 (cut) to 64 (boost)");
    return static_cast<std::uint8_t>(MiddleByte + value);
}

std::uint8_t ShapeByte(const std::string& option, const std::string& text)
{
    long value = 0;
    if (!ParseWhole(text, value) || value < 0 || value > 128)
        throw OutOfRange(option, text, "a whole number from 0 (soft) to 128 (hard)");
    // This scale starts at 0, so the number is the byte itself, with no shift by 64.
    return static_cast<std::uint8_t>(value);
}

std::uint8_t BypassByte(const std::string& option, const std::string& text)
{
    // the words of the options and the texts the host shows ("Off", "On", "Left/Right")
    const std::string word = Lower(text);
    // These numbers are the parameter's own values; HostedMachine compares with 1 to tell a full
    // bypass.
    if (word == "off") return 0;
    if (word == "on") return 1;
    if (word == "left-right" || word == "left/right") return 2;
    throw OutOfRange(option, text, "off, on or left-right");
}

double CeilingDb(const std::string& option, const std::string& text)
{
    double db = 0;
    // The limits themselves are allowed. The result stays in dB and is not rounded to steps,
    // unlike the master gain.
    if (!ParseDb(text, db) || db < -96.0 || db > 0.0) throw OutOfRange(option, text, "a peak level from -96 to 0 dBFS");
    return db;
}

int QualityLevel(const std::string& option, const std::string& text)
{
    long value = 0;
    if (!ParseWhole(text, value) || value < 0 || value > 10)
        throw OutOfRange(option, text, "a whole number from 0 (smallest file) to 10 (best sound, largest file)");
    // The range check makes the narrowing from long to int lossless.
    return static_cast<int>(value);
}
