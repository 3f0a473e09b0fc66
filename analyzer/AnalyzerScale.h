#pragma once

#include <cstdint>

// Where the analyzer puts a value in a client area `height` rows tall; y grows downwards
// and row `height` is the one just below the last visible row. Every row is truncated
// toward zero, not floored: -3.6 lands on row -3.
//   level (fields 0..5):  y = H - (v * H) / 32768      0 at the bottom, 32768 at the top
//   ratio (fields 6, 7):  y = H - ((v - 1) * H) / 2    1 at the bottom, 3 at the top
//   test plot:            y = H - (v / 4 + 1/2) * H    +1 a quarter down, -1 three quarters

// Rows far off screen are pinned to +-RowLimit so that GDI and image canvases get sane
// coordinates; a line from a visible row to a pinned one covers the same visible pixels
// for any client area under RowLimit / 2 rows tall. A value that is not a number goes to
// the bottom row, where a detector at rest draws.
inline constexpr int RowLimit = 1 << 20;

inline int TruncateRow(double y, int height)
{
    if (y != y) return height;
    if (y > RowLimit) return RowLimit;
    if (y < -RowLimit) return -RowLimit;
    return static_cast<int>(y);
}

inline int LevelRow(float v, int height)
{
    const double h = height;
    return TruncateRow(h - (static_cast<double>(v) * h) * 3.0517578125e-05, height);
}

inline int RatioRow(float v, int height)
{
    const double h = height;
    return TruncateRow(h - ((static_cast<double>(v) - 1.0) * h) * 0.5, height);
}

inline int TestPlotRow(float v, int height)
{
    const double h = height;
    return TruncateRow(h - (static_cast<double>(v) * 0.25 + 0.5) * h, height);
}
