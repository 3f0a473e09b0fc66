#include "params/Parameters.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// 0.375 dB per step over 20, as the gain has always been computed (not the double
// nearest 0.01875).
constexpr double DecibelStepOver20 = 0.018750000000000003;
constexpr double OneOver128 = 0.0078125;
constexpr double OneOver76 = 0.013157894736842105;
constexpr double AttackShapeBase = 3.3333333333333335;
constexpr double AttackShapeScale = 3.0;
constexpr double SustainShapeBase = 4.333333333333333;
constexpr double SustainShapeScale = 1.5;

const char* ShapeClass(int v)
{
    if (v < 33) return "Soft";
    if (v < 96) return "Medium";
    return "Hard";
}

bool IsShape(ControlId id)
{
    return id == ControlId::AttackShape || id == ControlId::SustainShape;
}

// Labels compare in any case, and a slash may be spelt as a dash ("left-right").
bool SameWord(std::string_view text, std::string_view label)
{
    if (text.size() != label.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(label[i])));
        if (a != b && !(a == '-' && b == '/')) return false;
    }
    return true;
}

// The text without a trailing unit ("3dB", "3 dB", any case).
std::string_view WithoutUnit(std::string_view text, std::string_view unit)
{
    if (unit.empty() || text.size() <= unit.size()) return text;
    std::string_view end = text.substr(text.size() - unit.size());
    for (std::size_t i = 0; i < unit.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(end[i])) != std::tolower(static_cast<unsigned char>(unit[i])))
            return text;
    text.remove_suffix(unit.size());
    if (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// A frequency in as many digits as a knob's position tells apart (a tenth of a hertz below
// 100 Hz, a tenth of a kilohertz above 1 kHz), and at the end where a focus filter is off,
// the word for it.
void FormatFrequency(ControlId id, double value, char* buffer, std::size_t size)
{
    const ControlSpec& c = Control(id);
    const bool off = id == ControlId::FocusHp ? value <= c.minimum : id == ControlId::FocusLp && value >= c.maximum;
    const double v = off ? (id == ControlId::FocusHp ? c.minimum : c.maximum) : value;
    const char* state = off ? " (off)" : "";
    // The kilohertz' grid from where the hertz' rounds to 1000; off ends show whole numbers.
    if (v >= 999.5) {
        std::snprintf(buffer, size, off ? "%.0f kHz%s" : "%.1f kHz%s", v / 1000, state);
    } else if (v >= 99.95 || off) {
        std::snprintf(buffer, size, "%.0f Hz%s", v, state);
    } else {
        std::snprintf(buffer, size, "%.1f Hz%s", v, state);
    }
}

} // namespace

double ValueOfByte(ControlId id, int byte)
{
    const ControlSpec& c = Control(id);
    const int fromMiddle = static_cast<int>(static_cast<unsigned>(byte) - static_cast<unsigned>(c.middleByte));
    return fromMiddle * c.step;
}

int ByteOfValue(ControlId id, double value)
{
    const ControlSpec& c = Control(id);
    const double v = std::isnan(value) ? c.defaultValue : value;
    const double steps = std::clamp(std::round(v / c.step), -c.middleByte * 1.0, (c.largestByte - c.middleByte) * 1.0);
    return c.middleByte + static_cast<int>(steps);
}

double Settle(ControlId id, double value)
{
    const ControlSpec& c = Control(id);
    // A continuous value has no bytes: it is only kept within its range.
    if (c.kind == ValueKind::Continuous)
        return std::isnan(value) ? c.defaultValue : std::clamp(value, c.minimum, c.maximum);
    return ValueOfByte(id, ByteOfValue(id, value));
}

bool GlidesInProcessor(ControlId id)
{
    return id == ControlId::Attack || id == ControlId::Sustain || IsShape(id);
}

double SettleForProcessor(ControlId id, double value)
{
    const ControlSpec& c = Control(id);
    if (!GlidesInProcessor(id)) return Settle(id, value);
    return std::isnan(value) ? c.defaultValue : std::clamp(value, c.minimum, c.maximum);
}

std::string_view OptionName(ControlId id, char* buffer, std::size_t size)
{
    const char* symbol = Control(id).option != nullptr ? Control(id).option : Control(id).symbol;
    std::size_t n = 0;
    for (; symbol[n] != '\0' && n + 1 < size; ++n) buffer[n] = symbol[n] == '_' ? '-' : symbol[n];
    if (size > 0) buffer[n] = '\0';
    return {buffer, n};
}

const char* ChoiceLabel(ControlId id, double value)
{
    // Anything but a listed choice reads as the first one, as the host has it.
    const ControlSpec& c = Control(id);
    for (std::size_t i = 0; i < c.labels.size(); ++i)
        if (value == static_cast<double>(i)) return c.labels[i];
    return c.labels.empty() ? "" : c.labels[0];
}

const char* FormatValue(ControlId id, double value, char* buffer, std::size_t size)
{
    const ControlSpec& c = Control(id);
    if (size == 0) return buffer;
    switch (c.kind) {
    case ValueKind::Stepped:
        std::snprintf(buffer, size, "%1.2f %s", value, c.unit);
        break;
    case ValueKind::Integer: {
        // NaN has no nearest int (converting it is undefined): it prints as the master
        // gain's NaN does.
        if (std::isnan(value)) {
            std::snprintf(buffer, size, "%s", std::signbit(value) ? "-nan" : "nan");
            break;
        }
        // Values beyond int come only from bytes a host should not send; they print as
        // their nearest int, as the host's texts always did.
        const int v = static_cast<int>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
        if (IsShape(id)) std::snprintf(buffer, size, "%d (%s)", v, ShapeClass(v));
        else std::snprintf(buffer, size, "%d", v);
        break;
    }
    case ValueKind::Choice:
        std::snprintf(buffer, size, "%s", ChoiceLabel(id, value));
        break;
    case ValueKind::Continuous:
        if (std::string_view(c.unit) == "Hz") FormatFrequency(id, value, buffer, size);
        // four figures, and whole numbers from 10000 on rather than an exponent
        else if (std::fabs(value) >= 10000.0) std::snprintf(buffer, size, "%.0f %s", value, c.unit);
        else std::snprintf(buffer, size, "%.4g %s", value, c.unit);
        break;
    }
    return buffer;
}

bool IsPlainNumber(std::string_view text, bool point)
{
    std::size_t i = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    bool digits = false, seenPoint = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits = true;
        } else if (point && text[i] == '.' && !seenPoint) {
            seenPoint = true;
        } else {
            return false;
        }
    }
    return digits;
}

std::optional<double> ParseValue(ControlId id, std::string_view text)
{
    const ControlSpec& c = Control(id);
    if (c.kind == ValueKind::Choice) {
        for (std::size_t i = 0; i < c.labels.size(); ++i)
            if (SameWord(text, c.labels[i])) return static_cast<double>(i);
        return std::nullopt;
    }
    const std::string_view number = WithoutUnit(text, c.unit);
    if (!IsPlainNumber(number, c.kind == ValueKind::Stepped || c.kind == ValueKind::Continuous)) return std::nullopt;
    const std::string digits(number);
    errno = 0;
    const double v = std::strtod(digits.c_str(), nullptr);
    if (errno != 0 || !std::isfinite(v) || v < c.minimum || v > c.maximum) return std::nullopt;
    return v;
}

double MasterGainFactor(double db)
{
    return std::pow(10.0, (db / control_table::MasterGainStepDb) * DecibelStepOver20);
}

double AttackExponent(double attack)
{
    // Cutting reaches twice as far as boosting, both along a parabola.
    const double x = attack * OneOver128;
    return x >= 0.0 ? x * x * 4.0 : x * x * -8.0;
}

double SustainExponent(double sustain)
{
    // Boosting follows a parabola, cutting a cubic.
    const double x = sustain * OneOver76;
    return x >= 0.0 ? x * x + x * x : x * x * x * 8.0;
}

namespace {

double ShapeCutoff(double shape, double base, double scale)
{
    return std::pow(base, (control_table::LargestByte - shape) * OneOver128) * scale;
}

} // namespace

double AttackSlowCutoff(double shape)
{
    return ShapeCutoff(shape, AttackShapeBase, AttackShapeScale);
}

double SustainSlowCutoff(double shape)
{
    return ShapeCutoff(shape, SustainShapeBase, SustainShapeScale);
}
