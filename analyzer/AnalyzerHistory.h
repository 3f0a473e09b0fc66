#pragma once

#include <atomic>
#include <cstdint>

#include "analyzer/AnalyzerRing.h"

// The stereo detector's recent history, as the analyzer draws it: one writer (the
// processing thread, through RecordAnalyzerFrame) and one reader (the window's thread,
// which advances ringRead as it draws). Columns from ringRead up to ringWrite are complete.
struct AnalyzerHistory {
    std::int32_t analyzerCountdown = 0; // frames to let pass before the next column
    AnalyzerRing analyzerRing{};
    std::atomic<std::int32_t> ringWrite{0};
    std::atomic<std::int32_t> ringRead{0};

    // Called for every emitted stereo frame on the processing thread; keeps one in
    // ColumnSpacing, counting across calls, pieces, tails and resets.
    void RecordAnalyzerFrame(float attackEnvelope, float sustainEnvelope, float attackFast, float attackSlow,
                             float sustainFast, float sustainSlow, float attackRatio, float sustainRatio);
};
