/*
 * Draws a labelled picture of the analyzer view with cairo and hands it to the PNG writer. The
 * view's pixels are copied into a white image surface, then the time axis and the colour key are
 * drawn in the strip below. The axis is worked out from the number of recorded columns and the
 * sample rate alone, by wrapping that number at the ring's length.
 */
#include "renderer/AnalyzerPicture.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "analyzer/AnalyzerRing.h"
#include "renderer/PngOutput.h"
#include "renderer/ToolError.h"

namespace {

struct KeyEntry {
    std::uint8_t red, green, blue;
    const char* name;
};

// The painter's curves and colours, the attack group above the sustain group.
constexpr KeyEntry Key[] = {
    {0, 0, 128, "attack envelope"}, {0, 255, 255, "attack, fast"},   {0, 0, 255, "attack, slow"},
    {128, 0, 0, "attack ratio"},    {0, 128, 0, "sustain envelope"}, {255, 0, 0, "sustain, fast"},
    {255, 255, 0, "sustain, slow"}, {255, 128, 0, "sustain ratio"},
};

void Text(cairo_t* cr, double x, double y, const std::string& text, double size = 12.0)
{
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text.c_str());
}

double TextWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

// Rounds span / maxTicks up to 1, 2, 5 or 10 times a power of ten: a span of 3 in 10 ticks gives
// raw 0.3, power 0.1 and a step of 0.5. span must be above zero, as its logarithm is taken.
double NiceStep(double span, int maxTicks)
{
    const double raw = span / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

// Ticks below the view at round times: left of the cursor the columns of the latest
// pass, right of it those of the pass before, which the latest has not yet overwritten.
void DrawTimeAxis(cairo_t* cr, std::int64_t columns, int sampleRate)
{
    const int y = AnalyzerViewHeight;
    cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
    cairo_rectangle(cr, 0, y, AnalyzerViewWidth, 1);
    cairo_fill(cr);
    const double secondsPerColumn = static_cast<double>(ColumnSpacing) / sampleRate;
    const double step = NiceStep(RingColumns * secondsPerColumn, 10);
    const std::int64_t cursor = columns % RingColumns, passes = columns / RingColumns;
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.5 gives 1, one of 0.05
    // gives 2. The 1e-9 keeps rounding in the logarithm from giving a step of 0.1 a second
    // decimal.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df s", decimals);
    // the first column of each stretch of the view: [0, cursor) and [cursor, width)
    const struct {
        std::int64_t from, to, firstColumn;
    } stretches[] = {{0, cursor, passes * RingColumns}, {cursor, RingColumns, (passes - 1) * RingColumns}};
    for (const auto& s : stretches) {
        // In a ring of 1000 columns, 2300 recorded ones put the cursor at 300: left of it stand
        // columns 2000 to 2299, right of it 1300 to 1999. During the first pass the right stretch
        // starts below zero and is skipped; at cursor 0 the left one is empty.
        if (s.firstColumn < 0 || s.to <= s.from) continue;
        const double t0 = static_cast<double>(s.firstColumn + s.from) * secondsPerColumn;
        const double t1 = static_cast<double>(s.firstColumn + s.to) * secondsPerColumn;
        // Starts at the first multiple of step not before t0. The 1e-9 keeps a tick that lies on
        // t0 when the division comes out slightly too high.
        for (double t = std::ceil(t0 / step - 1e-9) * step; t < t1 - 1e-9; t += step) {
            const double x = std::floor(t / secondsPerColumn - static_cast<double>(s.firstColumn));
            cairo_set_source_rgb(cr, 0.16, 0.16, 0.16);
            cairo_rectangle(cr, x, y, 1, 5);
            cairo_fill(cr);
            char label[32];
            std::snprintf(label, sizeof label, format, t);
            const double w = TextWidth(cr, label);
            // Centred under its tick, but held one pixel inside the picture at either edge.
            Text(cr, std::min(std::max(x - w / 2, 1.0), AnalyzerViewWidth - w - 1), y + 18, label, 11.0);
        }
    }
}

void DrawKey(cairo_t* cr, std::int64_t columns, int sampleRate)
{
    const int perRow = 4;
    const double columnWidth = AnalyzerViewWidth / 4.0;
    for (int k = 0; k < 8; ++k) {
        const int row = k / perRow; // the key's entries go in rows of perRow
        // Entry 5 lands at x 268 in row 1, directly under entry 1: fast sustain below fast attack.
        const double x = 12 + (k % perRow) * columnWidth, y = AnalyzerKeyTop + row * 20.0;
        cairo_set_source_rgb(cr, Key[k].red / 255.0, Key[k].green / 255.0, Key[k].blue / 255.0);
        cairo_rectangle(cr, x, y, 24, 6);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.16, 0.16, 0.16);
        Text(cr, x + 32, y + 7, Key[k].name);
    }
    const double ms = 1000.0 * ColumnSpacing / sampleRate;
    const double pass = static_cast<double>(RingColumns) * ColumnSpacing / sampleRate;
    char line[512];
    std::snprintf(line, sizeof line,
                  "Envelopes and their fast and slow smoothings from 0 (bottom) to full scale (top); ratios from 1 "
                  "(bottom) to 3 (top).");
    Text(cr, 12, AnalyzerKeyTop + 50, line);
    std::snprintf(line, sizeof line,
                  "One column every %d frames (%.2f ms). The view wraps after %d columns (%.2f s): the black cursor "
                  "stands after the newest column,",
                  ColumnSpacing, ms, RingColumns, pass);
    Text(cr, 12, AnalyzerKeyTop + 68, line);
    std::snprintf(line, sizeof line, "%s",
                  columns > RingColumns ? "and right of it the older pass goes on until the newest overwrites it."
                                        : "and right of it nothing has been recorded yet.");
    Text(cr, 12, AnalyzerKeyTop + 86, line);
}

} // namespace

void WriteAnalyzerPicture(int fd, const std::string& path, const ImageCanvas& view, std::int64_t columns,
                          int sampleRate)
{
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, AnalyzerPictureWidth, AnalyzerPictureHeight);
    cairo_t* cr = cairo_create(surface);
    // A context made on a failed surface carries that surface's error, so this one test covers
    // both; both still have to be released before the throw.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw Failure("out of memory while drawing '" + path + "': close other programs and try again");
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // cairo must finish its own drawing before the pixels are written directly, and be told of the
    // change afterwards with mark_dirty.
    cairo_surface_flush(surface);
    // the view exactly as the window has it, pixel for pixel
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < AnalyzerViewHeight; ++y)
        for (int x = 0; x < AnalyzerViewWidth; ++x) {
            // RGB24 pixels are 32-bit words in native byte order, and rows lie stride bytes apart,
            // which may be more than four bytes per pixel.
            const std::uint32_t pixel = view.Pixel(x, y);
            std::memcpy(data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, &pixel, 4);
        }
    cairo_surface_mark_dirty(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    DrawTimeAxis(cr, columns, sampleRate);
    DrawKey(cr, columns, sampleRate);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    WriteSurfacePng(surface, fd, path);
}
