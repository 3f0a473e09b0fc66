#pragma once

#include <atomic>
#include <cstdint>

// One snapshot of the stereo detector, taken every ColumnSpacing frames.
struct AnalyzerColumn {
    float attackEnvelope;
    float sustainEnvelope;
    float attackFast;
    float attackSlow;
    float sustainFast;
    float sustainSlow;
    float attackRatio;
    float sustainRatio;
};

inline constexpr int RingColumns = 1024;
inline constexpr int ColumnSpacing = 128;

// The history, one writer (the processing thread) and one reader (the window's thread).
// A column is complete once ringWrite has moved past it: the writer publishes ringWrite
// with a release store after the column's stores, the reader loads it with acquire.
struct AnalyzerRing {
    AnalyzerColumn columns[RingColumns];
};

inline int NextColumn(int index)
{
    return (index + 1) % RingColumns;
}

inline int PreviousColumn(int index)
{
    return (index + RingColumns - 1) % RingColumns;
}

static_assert(sizeof(AnalyzerColumn) == 32);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
