// The window's paint on one thread while stereo processing records columns on another.
// Run under ThreadSanitizer: the paint must read a column only after the acquire load of
// ringWrite that covers it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/MachineFixture.h"
#include "tests/support/RecordingCanvas.h"

namespace {

TEST(AnalyzerPaintThreads, PaintDrawsEachColumnOnceInOrderWithItsValues)
{
    TestMachine m;
    constexpr int Columns = 3000;
    constexpr int H = 512;
    std::atomic<bool> writerDone{false};

    std::thread writer([&] {
        for (int k = 0; k < Columns; ++k) {
            // stays within half a ring of the paint, so no column is rewritten under it
            while (((m->shaper.analyzer.ringWrite.load(std::memory_order_relaxed) -
                     m->shaper.analyzer.ringRead.load(std::memory_order_acquire) + RingColumns) %
                    RingColumns) > RingColumns / 2) {
                std::this_thread::yield();
            }
            // column k's attack envelope is drawn on row 512 - k % 500
            const float level = static_cast<float>(64 * (k % 500));
            for (int frame = 0; frame < ColumnSpacing; ++frame)
                m->shaper.analyzer.RecordAnalyzerFrame(level, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f);
        }
        writerDone = true;
    });

    int drawn = 0;
    int wrong = 0;
    RecordingCanvas canvas;
    while (drawn < Columns) {
        canvas.NextPaint();
        PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, 1024, H);
        for (const Segment& s : canvas.segments) {
            if (s.pen == WhitePen) {
                if (s.x0 != drawn % RingColumns) ++wrong;
            } else if (s.pen == Rgb{0, 0, 128}) {
                if (s.y1 != H - drawn % 500) ++wrong;
                ++drawn;
            }
        }
        if (writerDone && m->shaper.analyzer.ringRead.load() == m->shaper.analyzer.ringWrite.load() && drawn < Columns)
            break;
    }
    writer.join();
    EXPECT_EQ(drawn, Columns);
    EXPECT_EQ(wrong, 0);
}

} // namespace
