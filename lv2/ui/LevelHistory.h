#pragma once

// The UI's side of the levels: the points received from the plug-in, newest last, for the
// gain view, and what the meters read from the newest of them. Knows no X11 nor LV2.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lv2/AnalyzerProtocol.h"

namespace quenvar_lv2 {

// The gain view's span, and the points it takes at LevelPointSeconds each.
inline constexpr double GainViewSeconds = 5.0;
inline constexpr int GainViewPoints = 500;
// The meters hold a peak over this many points (100 ms), as a peak meter's integration.
inline constexpr int MeterPoints = 10;

struct MeterReading {
    float inputPeak = 0.0f, outputPeak = 0.0f;
    float gainDb = 0.0f; // the newest gain heard, 0 before any
    float ceilingReductionDb = 0.0f;
};

class LevelHistory {
public:
    static constexpr int Capacity = 512; // a power of two above GainViewPoints
    static_assert((Capacity & (Capacity - 1)) == 0 && Capacity >= GainViewPoints);

    void Receive(const LevelPoint& p)
    {
        points[static_cast<std::size_t>(received % Capacity)] = p;
        ++received;
        if (!std::isnan(p.gainDb)) lastGainDb = p.gainDb;
    }
    std::int64_t Received() const { return received; }
    // The point `back` before the newest (0: the newest); none (zeros, NaN gain) where
    // there is none.
    LevelPoint Back(int back) const
    {
        if (back < 0 || back >= Capacity || back >= received) return LevelPoint{};
        return points[static_cast<std::size_t>((received - 1 - back) % Capacity)];
    }
    MeterReading Meters() const
    {
        MeterReading m;
        m.gainDb = lastGainDb;
        for (int k = 0; k < MeterPoints; ++k) {
            const LevelPoint p = Back(k);
            m.inputPeak = std::max(m.inputPeak, p.inputPeak);
            m.outputPeak = std::max(m.outputPeak, p.outputPeak);
            m.ceilingReductionDb = std::max(m.ceilingReductionDb, p.ceilingReductionDb);
        }
        return m;
    }

private:
    LevelPoint points[Capacity];
    std::int64_t received = 0;
    float lastGainDb = 0.0f;
};

} // namespace quenvar_lv2
