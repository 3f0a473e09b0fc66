// The image canvas draws by the window's device-context rules.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "renderer/ImageCanvas.h"

namespace {

// Draws lines and rectangles on small in-memory images and compares single pixels with the result
// worked out by hand. The rules under test are those of Windows GDI: a line omits its end point,
// and a rectangle omits its right and bottom edges. A canvas keeps a pen colour and position
// between calls, so the order of the calls matters.
constexpr std::uint32_t White = 0xFFFFFF, Black = 0x000000, Red = 0xFF0000, Blue = 0x0000FF;

// The pixels that differ from white.
std::set<std::pair<int, int>> Painted(const ImageCanvas& c)
{
    // Relies on a new canvas being white. A set ignores drawing order, so a line may be painted
    // from either end.
    std::set<std::pair<int, int>> p;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x)
            if (c.Pixel(x, y) != White) p.insert({x, y});
    return p;
}

using Pixels = std::set<std::pair<int, int>>;

TEST(ImageCanvas, LinesLeaveTheirEndPointUnpainted)
{
    const struct {
        int x0, y0, x1, y1;
        Pixels expected;
    } lines[] = {
        {1, 1, 5, 1, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}},
        {5, 1, 1, 1, {{5, 1}, {4, 1}, {3, 1}, {2, 1}}},
        {2, 0, 2, 4, {{2, 0}, {2, 1}, {2, 2}, {2, 3}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
        {3, 3, 3, 3, {}},
        // from outside the image: only the visible pixels
        {-1, 0, 2, 0, {{0, 0}, {1, 0}}},
        {6, 0, 6, 7, {}},
    };
    for (const auto& l : lines) {
        // A fresh canvas for each line, as pixels left by the last one would count as painted.
        ImageCanvas c(6, 6);
        c.MoveTo(l.x0, l.y0);
        c.LineTo(l.x1, l.y1);
        EXPECT_EQ(Painted(c), l.expected) << l.x0 << "," << l.y0 << " to " << l.x1 << "," << l.y1;
    }
}

TEST(ImageCanvas, PenStartsBlackAndLineToMovesThePen)
{
    ImageCanvas c(8, 4);
    c.MoveTo(0, 0);
    c.LineTo(2, 0);
    c.SetPen(255, 0, 0);
    c.LineTo(2, 3); // from where the last line ended
    EXPECT_EQ(c.Pixel(0, 0), Black);
    EXPECT_EQ(c.Pixel(1, 0), Black);
    EXPECT_EQ(c.Pixel(2, 0), Red) << "the second line starts on the first one's unpainted end";
    EXPECT_EQ(c.Pixel(2, 2), Red);
    EXPECT_EQ(c.Pixel(2, 3), White);
}

TEST(ImageCanvas, RectangleFillsWhiteAndOutlinesInThePen)
{
    ImageCanvas c(8, 6);
    c.SetPen(255, 0, 0);
    for (int y = 0; y < 6; ++y) {
        c.MoveTo(0, y);
        // The end point is not painted, so x = 8 is needed to reach column 7. The red ground makes
        // the white fill visible.
        c.LineTo(8, y);
    }
    c.SetPen(0, 0, 255);
    c.Rectangle(1, 1, 5, 4);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // Rectangle(1, 1, 5, 4) covers columns 1 to 4 and rows 1 to 3, which leaves only (2,
            // 2) and (3, 2) white.
            const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
            const bool edge = inside && (x == 1 || x == 4 || y == 1 || y == 3);
            EXPECT_EQ(c.Pixel(x, y), edge ? Blue : inside ? White : Red) << x << ", " << y;
        }
}

TEST(ImageCanvas, FarPointsCostOnlyTheirVisiblePart)
{
    // a painter's level far off scale gives a y of some billions; the visible rows are drawn
    ImageCanvas c(4, 8);
    c.MoveTo(1, 4);
    // The height still fits a 32-bit int, but twice that height does not. The line moves one
    // column over two billion rows, so the visible rows all stay in column 1.
    c.LineTo(2, -2000000000);
    for (int y = 0; y <= 4; ++y) EXPECT_EQ(c.Pixel(1, y), Black) << y;
    EXPECT_EQ(c.Pixel(2, 0), White);
}

} // namespace
