#pragma once

#include <cstdint>

#include "analyzer/AnalyzerCanvas.h"

// The analyzer's painter drawing into 32-bit pixels that the caller owns (a cairo image
// surface's, for one), by the device-context rules the window has: one-pixel lines in the
// current pen (black at first), a line's end point left unpainted, rectangles filled white
// and outlined with the current pen, right and bottom edges exclusive, everything outside
// clipped. Pixels are 0xFFRRGGBB words, cairo's ARGB32 and RGB24 layout. Like a window's
// own context, the pixels and the pen stay from one paint to the next.
class PixelCanvas final : public AnalyzerCanvas {
public:
    // strideWords: the distance from one row to the next, in 32-bit words.
    PixelCanvas(std::uint32_t* pixels, int width, int height, int strideWords);

    void SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Rectangle(int left, int top, int right, int bottom) override;

    // Fills everything with white, as a new window shows before its first paint.
    void Clear();
    int Width() const { return width; }
    int Height() const { return height; }
    // 0x00RRGGBB
    std::uint32_t Pixel(int x, int y) const { return Row(y)[x] & 0x00FFFFFFu; }

private:
    std::uint32_t* Row(int y) const { return pixels + static_cast<std::ptrdiff_t>(y) * stride; }
    void Plot(std::int64_t x, std::int64_t y);

    std::uint32_t* pixels;
    int width, height, stride;
    std::uint32_t pen = 0xFF000000u;
    int penX = 0, penY = 0;
};
