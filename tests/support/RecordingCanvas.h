#pragma once

// A canvas that keeps what the painter drew: each MoveTo/LineTo pair as a segment in the
// pen of that moment, each rectangle with the pen that outlines it. It starts with a
// black pen, as a new device context does, and keeps its pen from one paint to the next.

#include <cstdint>
#include <functional>
#include <vector>

#include "analyzer/AnalyzerCanvas.h"

struct Rgb {
    std::uint8_t red, green, blue;
    bool operator==(const Rgb&) const = default;
};

struct Segment {
    Rgb pen;
    int x0, y0, x1, y1;
    bool operator==(const Segment&) const = default;
};

struct Outline {
    Rgb pen;
    int left, top, right, bottom;
    bool operator==(const Outline&) const = default;
};

inline constexpr Rgb BlackPen{0, 0, 0};
inline constexpr Rgb WhitePen{255, 255, 255};

class RecordingCanvas final : public AnalyzerCanvas {
public:
    void SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override
    {
        pen = Rgb{red, green, blue};
        if (onPen) onPen();
    }
    void MoveTo(int x, int y) override
    {
        penX = x;
        penY = y;
    }
    void LineTo(int x, int y) override
    {
        segments.push_back(Segment{pen, penX, penY, x, y});
        penX = x;
        penY = y;
    }
    void Rectangle(int left, int top, int right, int bottom) override
    {
        outlines.push_back(Outline{pen, left, top, right, bottom});
    }

    // Forgets the drawing but keeps the pen, as a window's own context does between paints.
    void NextPaint()
    {
        segments.clear();
        outlines.clear();
    }

    Rgb pen = BlackPen;
    std::vector<Segment> segments;
    std::vector<Outline> outlines;
    // Called after each pen change: lets a test act as the writer in the middle of a paint.
    std::function<void()> onPen;

private:
    int penX = 0;
    int penY = 0;
};
