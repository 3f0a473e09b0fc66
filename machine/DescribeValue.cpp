#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"

namespace {

// One buffer for every machine of the library: the host copies or shows a text before it
// asks for the next one. vsnprintf bounds every text to the buffer, so a value far outside
// the parameter's range comes back cut short instead of overrunning it.
char DescriptionBuffer[16];

const char* const OnText = "On";
const char* const OffText = "Off";
const char* const LeftRightText = "Left/Right";
const char* const PeakText = "Peak";
const char* const HilbertText = "Hilbert";

constexpr double OneOver128 = 0.0078125;

const char* ShapeClass(int v)
{
    if (v < 33) return "Soft";
    if (v < 96) return "Medium";
    return "Hard";
}

// Checked against its arguments at compile time like printf itself.
__attribute__((format(printf, 1, 2))) const char* Format(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(DescriptionBuffer, sizeof DescriptionBuffer, format, args);
    va_end(args);
    return DescriptionBuffer;
}

} // namespace

// Called by the host's user interface on any thread; calls must not overlap.
const char* TransientMachine::DescribeValue(int index, int value)
{
    const int v = value;
    // v - 64 and 4v + 1 are 32-bit results that wrap at the extremes; unsigned arithmetic
    // keeps the wrap defined.
    const int fromMiddle = static_cast<int>(static_cast<unsigned>(v) - 64u);
    switch (static_cast<unsigned>(index)) {
    case MasterGainParam:
        return Format("%1.2f dB", fromMiddle * 0.375);
    case BypassParam:
        return v == 1 ? OnText : v == 2 ? LeftRightText : OffText;
    case AttackParam:
    case SustainParam:
        return Format("%d", fromMiddle);
    case AttackShapeParam:
    case SustainShapeParam:
        return Format("%d (%s)", v, ShapeClass(v));
    case EnvFollowerParam:
        return v == 0 ? PeakText : HilbertText;
    case AttackHighPassParam:
        return Format("%1.2f Hz", std::pow(10000.0, v * OneOver128) * 0.1);
    case Tc1aParam:
    case Tc1rParam:
        return Format("%1.2f", std::pow(1000.0, v * OneOver128));
    case RaParam:
    case RrParam:
        return Format("%1.2f", std::pow(1000.0, v * OneOver128) * 10.0);
    case DelayParam:
        return Format("%d", static_cast<int>(4u * static_cast<unsigned>(v) + 1u));
    default:
        return nullptr;
    }
}
