#include "lv2/ui/AnalyzerView.h"

#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/AnalyzerKeys.h"

namespace quenvar_lv2 {

namespace {

constexpr std::int32_t KnownFlags = AttackGroupFlag | SustainGroupFlag | TestPlotFlag;
// The machine's flags at start: both groups shown.
constexpr std::int32_t StartFlags = AttackGroupFlag | SustainGroupFlag;

int Distance(int from, int to)
{
    return (to - from + RingColumns) % RingColumns;
}

} // namespace

AnalyzerView::AnalyzerView()
    : pixels(static_cast<std::size_t>(StrideWords) * Height), canvas(pixels.data(), Width, Height, StrideWords),
      flags(StartFlags)
{
    canvas.Clear();
}

bool AnalyzerView::HasPending() const
{
    // The test plot is the same picture on every paint: it is drawn when the flags change.
    if ((flags & TestPlotFlag) != 0) return flagsChanged;
    return flagsChanged ||
           history.ringRead.load(std::memory_order_relaxed) != history.ringWrite.load(std::memory_order_relaxed);
}

void AnalyzerView::Receive(std::int64_t sequence, int index, const AnalyzerColumn& column)
{
    if (index < 0 || index >= RingColumns) return;
    // Column 0 again: a new instance behind the same UI (hosts may instantiate anew), or a
    // catch-up from the very start, which brings every column again in order anyway.
    if (started && sequence == 0) started = false;
    if (started && sequence < next) return;
    int write = history.ringWrite.load(std::memory_order_relaxed);
    if (!started) {
        // The first column: the view starts drawing at its slot.
        history.ringRead.store(index, std::memory_order_relaxed);
        write = index;
        started = true;
    }
    // The ring tells full from empty by its two positions only: paint what is pending
    // before the writer would come round to the reader.
    const int read = history.ringRead.load(std::memory_order_relaxed);
    if (Distance(read, write) + Distance(write, index) + 1 >= RingColumns) {
        Paint();
        if (Distance(write, index) + 1 >= RingColumns) history.ringRead.store(index, std::memory_order_relaxed);
    }
    history.analyzerRing.columns[index] = column;
    history.ringWrite.store(NextColumn(index), std::memory_order_release);
    next = sequence + 1;
}

void AnalyzerView::Show(std::uint32_t* to) const
{
    // most pixels are the ground: one comparison each, the table only for the rest
    std::uint32_t last = 0xFFFFFF, lastShown = ShownColour(last);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t p = pixels[i] & 0xFFFFFF;
        if (p != last) {
            last = p;
            lastShown = ShownColour(p);
        }
        to[i] = lastShown;
    }
}

bool AnalyzerView::Paint()
{
    if (!HasPending()) return false;
    PaintAnalyzer(history, flags, canvas, Width, Height);
    flagsChanged = false;
    return true;
}

bool AnalyzerView::KeyDown(unsigned virtualKey)
{
    const std::int32_t before = flags;
    SetFlags(AnalyzerKeyDown(flags, virtualKey));
    return flags != before;
}

void AnalyzerView::SetFlags(std::int32_t newFlags)
{
    newFlags &= KnownFlags;
    if (newFlags == flags) return;
    flags = newFlags;
    flagsChanged = true;
}

} // namespace quenvar_lv2
