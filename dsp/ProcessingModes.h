#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "dsp/GainLaw.h"
#include "dsp/OnePoleSmoother.h"

// Modes the host mixer passes to the processing operations; any other value processes.
inline constexpr int ModeSilent = 0;  // no output wanted: reset, report no output
inline constexpr int ModeThrough = 1; // pass the buffer unchanged
inline constexpr int ModeTail = 2;    // input has stopped: emit what the lookahead still holds
inline constexpr int ModeProcess = 3; // process the buffer (the value hosts pass)
inline constexpr int BypassOn = 1;
inline constexpr int BypassLeft = 2; // stereo only: the left channel is not shaped

// A NaN state is never quiet.
inline bool SmoothersQuiet(const OnePoleSmoother (&smoothers)[4])
{
    for (const OnePoleSmoother& s : smoothers) {
        if (!(std::fabs(s.state) < QuietState)) return false;
    }
    return true;
}

// A tail that never goes quiet must not overflow its counter.
inline std::int32_t AddToTail(std::int32_t tailCounter, int count)
{
    return tailCounter > INT_MAX - count ? INT_MAX : tailCounter + count;
}
