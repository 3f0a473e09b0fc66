#pragma once

// The UI's side of the analyzer: a local history that the columns received from the
// plug-in are fed into, at the ring slots they have in the plug-in's, and the view's
// pixels, which the window's painter draws on as it draws on the Windows window (a view
// 1024 columns wide, as large as that window's client area). Knows no X11 nor LV2.

#include <cstdint>
#include <vector>

#include "analyzer/AnalyzerHistory.h"
#include "analyzer/PixelCanvas.h"

namespace quenvar_lv2 {

// The key to the view's curves, in the painter's colours, the attack group first, for the
// strip under the view: the painter's own picture has none, as the Windows window has none.
struct CurveKeyEntry {
    std::uint8_t red, green, blue;
    const char* name;
};
inline constexpr CurveKeyEntry CurveKey[] = {
    {0, 0, 128, "attack envelope"}, {0, 255, 255, "attack, fast"},   {0, 0, 255, "attack, slow"},
    {128, 0, 0, "attack ratio"},    {0, 128, 0, "sustain envelope"}, {255, 0, 0, "sustain, fast"},
    {255, 255, 0, "sustain, slow"}, {255, 128, 0, "sustain ratio"},
};

class AnalyzerView {
public:
    static constexpr int Width = RingColumns;
    static constexpr int Height = 512;

    AnalyzerView();
    AnalyzerView(const AnalyzerView&) = delete;
    AnalyzerView& operator=(const AnalyzerView&) = delete;

    // A column the plug-in recorded as number `sequence`, in its ring's slot `index`.
    // Columns already held are ignored (a catch-up for another UI repeats them), unless
    // the numbers start again from 0; columns skipped over stay unseen, as the window
    // misses what its ring has overwritten.
    void Receive(std::int64_t sequence, int index, const AnalyzerColumn& column);
    // Paints what was received since the last paint; true if anything was drawn.
    bool Paint();

    // A key press as AnalyzerKeyDown takes it; true when the flags changed.
    bool KeyDown(unsigned virtualKey);
    void SetFlags(std::int32_t newFlags);
    std::int32_t Flags() const { return flags; }

    // The number of the next column expected, 0 before the first.
    std::int64_t NextSequence() const { return next; }
    const AnalyzerHistory& History() const { return history; }
    bool HasPending() const;

    // 0xFFRRGGBB words, Width by Height, rows StrideWords apart.
    static constexpr int StrideWords = Width;
    std::uint32_t* Pixels() { return pixels.data(); }
    const PixelCanvas& Canvas() const { return canvas; }

private:
    AnalyzerHistory history;
    std::vector<std::uint32_t> pixels;
    PixelCanvas canvas;
    std::int32_t flags;
    std::int64_t next = 0;
    bool started = false;
    bool flagsChanged = false;
};

} // namespace quenvar_lv2
