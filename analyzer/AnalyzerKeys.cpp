/*
 * Turns a key press into a new flags value without storing it; the caller must keep the result.
 */
#include "analyzer/AnalyzerKeys.h"

std::int32_t AnalyzerKeyDown(std::int32_t flags, unsigned virtualKey)
{
    switch (virtualKey) {
    case AttackGroupKey:
        return ToggleFlag(flags, AttackGroupFlag);
    case SustainGroupKey:
        return ToggleFlag(flags, SustainGroupFlag);
    case TestPlotKey:
        return ToggleFlag(flags, TestPlotFlag);
    default:
        return flags;
    }
}
