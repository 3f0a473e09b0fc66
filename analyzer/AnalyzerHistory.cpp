/*
 * Thins the per-frame detector values to one column in every ColumnSpacing calls and hands each to
 * the reading thread through ringWrite.
 */
#include "analyzer/AnalyzerHistory.h"

void AnalyzerHistory::RecordAnalyzerFrame(float attackEnvelope, float sustainEnvelope, float attackFast,
                                          float attackSlow, float sustainFast, float sustainSlow, float attackRatio,
                                          float sustainRatio)
{
    if (analyzerCountdown == 0) {
        const int w = ringWrite.load(std::memory_order_relaxed);
        analyzerRing.columns[w] = AnalyzerColumn{attackEnvelope, sustainEnvelope, attackFast,  attackSlow,
                                                 sustainFast,    sustainSlow,     attackRatio, sustainRatio};
        // Set to 128 and decremented below in this same call, so 127 further calls pass before the
        // next column.
        analyzerCountdown = ColumnSpacing;
        // Publishes the column: the reader may look at it once it sees the new index.
        ringWrite.store(NextColumn(w), std::memory_order_release);
    }
    --analyzerCountdown;
}
