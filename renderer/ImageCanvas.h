#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/AnalyzerCanvas.h"

// The analyzer's painter drawing into memory, by the device-context rules the window has:
// one-pixel lines in the current pen (black at first), a line's end point left unpainted,
// rectangles filled white and outlined with the current pen, right and bottom edges
// exclusive, and everything outside the image clipped. Starts white.
class ImageCanvas final : public AnalyzerCanvas {
public:
    ImageCanvas(int width, int height);
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;
    ~ImageCanvas() = default;

    void SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override;
    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Rectangle(int left, int top, int right, int bottom) override;

    int Width() const { return width; }
    int Height() const { return height; }
    // 0x00RRGGBB
    std::uint32_t Pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Writes the image as PNG to the open descriptor fd; throws a failure naming path.
    void WritePng(int fd, const std::string& path) const;

private:
    void Plot(std::int64_t x, std::int64_t y);

    int width, height;
    std::vector<std::uint32_t> pixels;
    std::uint32_t pen = 0;
    int penX = 0, penY = 0;
};
