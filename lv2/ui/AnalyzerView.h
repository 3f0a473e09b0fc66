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

// The painter draws for the Windows window's white ground; the plug-in's window is dark.
// Each colour the painter uses as the window shows it (0xRRGGBB): the ground dark, the
// darker curves and the cursor brighter, the rest as they are, every one still its own.
struct ShownColourEntry {
    std::uint32_t painted, shown;
};
inline constexpr ShownColourEntry ShownColours[] = {
    {0xFFFFFF, 0x10131A}, // the ground: darker than the gain view's, so the two tell apart
    {0x000000, 0xC8C8C8}, // the cursor
    {0x000080, 0x7C96FF}, // attack envelope
    {0x0000FF, 0x3D6BFF}, // attack, slow (and the test plot's second path)
    {0x800000, 0xC070FF}, // attack ratio
    {0x008000, 0x3CC85A}, // sustain envelope
};
constexpr std::uint32_t ShownColour(std::uint32_t painted)
{
    for (const ShownColourEntry& e : ShownColours)
        if (e.painted == (painted & 0xFFFFFF)) return e.shown;
    return painted & 0xFFFFFF;
}

// The key to the view's curves, in the colours the window shows them in, the attack group
// first, for the strip under the view: the painter's own picture has none, as the Windows
// window has none.
struct CurveKeyEntry {
    std::uint32_t painted;
    const char* name;
};
inline constexpr CurveKeyEntry CurveKey[] = {
    {0x000080, "attack envelope"}, {0x00FFFF, "attack, fast"},     {0x0000FF, "attack, slow"},
    {0x800000, "attack ratio"},    {0x008000, "sustain envelope"}, {0xFF0000, "sustain, fast"},
    {0xFFFF00, "sustain, slow"},   {0xFF8000, "sustain ratio"},
};

// The time axis over the view's bottom rows, where the window knows the plug-in's rate: a
// tick and a label every half second of columns from the left edge, as the view sweeps.
inline constexpr int SweepAxisHeight = 16;
inline constexpr double SweepTickSeconds = 0.5;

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
    // The painter's pixels in the colours the window shows (ShownColour), into `to` (as
    // large as the view, rows StrideWords apart).
    void Show(std::uint32_t* to) const;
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
