#pragma once

#include <cstdint>

struct AnalyzerHistory;

// What the analyzer's painter draws on: a window's device context on Windows, an image
// natively, or a recording in the tests. Lines are one pixel wide in the current pen;
// as with GDI, LineTo does not paint its end point.
class AnalyzerCanvas {
public:
    virtual void SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) = 0;
    virtual void MoveTo(int x, int y) = 0;
    virtual void LineTo(int x, int y) = 0;
    // Fills with white and outlines with whatever pen the canvas holds at that moment.
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;

protected:
    ~AnalyzerCanvas() = default;
};

// Draws one paint of the analyzer view for a client area of width x height: the history
// columns written since the last paint (advancing ringRead) and the cursor, or the
// Hilbert test plot while its flag is set; flags are those of AnalyzerKeys.h. Runs on
// the thread that reads the history.
void PaintAnalyzer(AnalyzerHistory& history, std::int32_t flags, AnalyzerCanvas& canvas, int width, int height);
