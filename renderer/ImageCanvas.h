#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/PixelCanvas.h"

// The analyzer's painter drawing into an image of its own, by the window's drawing rules
// (those of PixelCanvas, which does the drawing), written out as PNG. Starts white.
class ImageCanvas final : public AnalyzerCanvas {
public:
    ImageCanvas(int width, int height);
    ImageCanvas(const ImageCanvas&) = delete;
    ImageCanvas& operator=(const ImageCanvas&) = delete;
    ~ImageCanvas() = default;

    void SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override { canvas.SetPen(red, green, blue); }
    void MoveTo(int x, int y) override { canvas.MoveTo(x, y); }
    void LineTo(int x, int y) override { canvas.LineTo(x, y); }
    void Rectangle(int left, int top, int right, int bottom) override { canvas.Rectangle(left, top, right, bottom); }

    int Width() const { return canvas.Width(); }
    int Height() const { return canvas.Height(); }
    // 0x00RRGGBB
    std::uint32_t Pixel(int x, int y) const { return canvas.Pixel(x, y); }
    // Writes the image as PNG to the open descriptor fd; throws a failure naming path.
    void WritePng(int fd, const std::string& path) const;

private:
    std::vector<std::uint32_t> pixels;
    PixelCanvas canvas;
};
