// The ring's hand-over between the processing thread and the window's thread. Run under
// ThreadSanitizer: a reader must never see a column before ringWrite that is incomplete.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/MachineFixture.h"

namespace {

TEST(AnalyzerRingThreads, ReaderSeesOnlyCompleteColumns)
{
    TestMachine m;
    constexpr int Columns = 20000;
    std::atomic<bool> failed{false};

    std::thread reader([&] {
        int seen = 0;
        while (seen < Columns) {
            const int write = m->shaper.analyzer.ringWrite.load(std::memory_order_acquire);
            int read = m->shaper.analyzer.ringRead.load(std::memory_order_relaxed);
            while (read != write) {
                const AnalyzerColumn& c = m->shaper.analyzer.analyzerRing.columns[read];
                // every field of column k holds k; a torn column would mix two numbers
                const float k = static_cast<float>(seen);
                if (c.attackEnvelope != k || c.sustainEnvelope != k || c.attackFast != k || c.attackSlow != k ||
                    c.sustainFast != k || c.sustainSlow != k || c.attackRatio != k || c.sustainRatio != k) {
                    failed = true;
                }
                ++seen;
                read = NextColumn(read);
            }
            m->shaper.analyzer.ringRead.store(read, std::memory_order_release);
        }
    });

    for (int k = 0; k < Columns; ++k) {
        // The writer never waits in the machine; here it keeps within half a ring of the
        // reader so that no column is rewritten while it may still be read.
        while (((m->shaper.analyzer.ringWrite.load(std::memory_order_relaxed) -
                 m->shaper.analyzer.ringRead.load(std::memory_order_acquire) + RingColumns) %
                RingColumns) > RingColumns / 2) {
            std::this_thread::yield();
        }
        const float v = static_cast<float>(k);
        for (int frame = 0; frame < ColumnSpacing; ++frame)
            m->shaper.analyzer.RecordAnalyzerFrame(v, v, v, v, v, v, v, v);
    }
    reader.join();
    EXPECT_FALSE(failed.load());
}

} // namespace
