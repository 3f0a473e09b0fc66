#include "analyzer/PixelCanvas.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

constexpr std::uint32_t Opaque = 0xFF000000u;
constexpr std::uint32_t White = 0xFFFFFFFFu;

// Steps k = 0 .. steps-1 along a line's major axis whose coordinate start + k * direction
// lies in [0, extent).
void VisibleSteps(std::int64_t start, int direction, std::int64_t steps, std::int64_t extent, std::int64_t& first,
                  std::int64_t& last)
{
    if (direction > 0) {
        first = std::max<std::int64_t>(0, -start);
        last = std::min<std::int64_t>(steps, extent - start);
    } else {
        first = std::max<std::int64_t>(0, start - (extent - 1));
        last = std::min<std::int64_t>(steps, start + 1);
    }
}

} // namespace

PixelCanvas::PixelCanvas(std::uint32_t* p, int w, int h, int strideWords)
    : pixels(p), width(w), height(h), stride(strideWords)
{
}

void PixelCanvas::SetPen(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    pen = Opaque | (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
}

void PixelCanvas::MoveTo(int x, int y)
{
    penX = x;
    penY = y;
}

void PixelCanvas::Plot(std::int64_t x, std::int64_t y)
{
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    Row(static_cast<int>(y))[x] = pen;
}

// Walks the major axis one pixel per step and rounds the minor one, stopping before the
// end point. Steps outside the pixels are skipped arithmetically, so a line to a far-off
// point costs no more than its visible part.
void PixelCanvas::LineTo(int x, int y)
{
    const std::int64_t x0 = penX, y0 = penY;
    const std::int64_t dx = std::int64_t{x} - x0, dy = std::int64_t{y} - y0;
    penX = x;
    penY = y;
    const std::int64_t adx = std::llabs(dx), ady = std::llabs(dy);
    const std::int64_t steps = std::max(adx, ady);
    if (steps == 0) return;
    const bool alongX = adx >= ady;
    const std::int64_t majorStart = alongX ? x0 : y0;
    const std::int64_t minorStart = alongX ? y0 : x0;
    const int majorDir = (alongX ? dx : dy) > 0 ? 1 : -1;
    const std::int64_t minorDelta = alongX ? dy : dx;
    const std::int64_t minorAbs = std::llabs(minorDelta);
    const int minorDir = minorDelta >= 0 ? 1 : -1;
    std::int64_t first = 0, last = 0;
    VisibleSteps(majorStart, majorDir, steps, alongX ? width : height, first, last);
    for (std::int64_t k = first; k < last; ++k) {
        const std::int64_t major = majorStart + k * majorDir;
        // nearest pixel, halves rounded away from the start
        const std::int64_t minor = minorStart + minorDir * ((2 * k * minorAbs + steps) / (2 * steps));
        if (alongX) {
            Plot(major, minor);
        } else {
            Plot(minor, major);
        }
    }
}

void PixelCanvas::Rectangle(int left, int top, int right, int bottom)
{
    const int l = std::min(left, right), r = std::max(left, right);
    const int t = std::min(top, bottom), b = std::max(top, bottom);
    if (r - l < 1 || b - t < 1) return;
    for (int yy = std::max(t, 0); yy < std::min(b, height); ++yy) {
        std::uint32_t* row = Row(yy);
        for (int xx = std::max(l, 0); xx < std::min(r, width); ++xx) {
            const bool edge = xx == l || xx == r - 1 || yy == t || yy == b - 1;
            row[xx] = edge ? pen : White;
        }
    }
}

void PixelCanvas::Clear()
{
    for (int yy = 0; yy < height; ++yy) std::fill_n(Row(yy), width, White);
}
