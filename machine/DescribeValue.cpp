#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "params/Parameters.h"

namespace {

// One buffer for every machine of the library: the host copies or shows a text before it
// asks for the next one. vsnprintf bounds every text to the buffer, so a value far outside
// the parameter's range comes back cut short instead of overrunning it.
char DescriptionBuffer[16];

const char* const PeakText = "Peak";
const char* const HilbertText = "Hilbert";

constexpr double OneOver128 = 0.0078125;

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
    // The published parameters are the controls of every face, and read as they do.
    if (index >= 0 && index < HostControlCount) {
        const auto id = static_cast<ControlId>(index);
        // fixed texts are handed out as they are, not copied
        if (Control(id).kind == ValueKind::Choice) return ChoiceLabel(id, ValueOfByte(id, v));
        return FormatValue(id, ValueOfByte(id, v), DescriptionBuffer, sizeof DescriptionBuffer);
    }
    switch (static_cast<unsigned>(index)) {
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
        // 4v + 1 wraps at the extremes; unsigned arithmetic keeps the wrap defined.
        return Format("%d", static_cast<int>(4u * static_cast<unsigned>(v) + 1u));
    default:
        return nullptr;
    }
}
