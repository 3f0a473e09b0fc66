/*
 * Draws a WaveOverview as a PNG with three panels: the input waveform, the output waveform and the
 * gain between them. WritePlot first chooses the scales from the whole overview, then passes them
 * to the drawing functions, so both waveforms share one amplitude scale and the panels one time
 * scale. The axis structs turn values into pixel rows and columns, and the callers clamp these to
 * the panel where needed. All drawing goes through one cairo context whose colour, font size and
 * path persist between calls, so a helper that sets a colour or fills must not come between adding
 * shapes and filling them.
 */
#include "renderer/PlotImage.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "renderer/PngOutput.h"
#include "renderer/ToolError.h"

namespace {

constexpr PlotColour Background{255, 255, 255};
constexpr PlotColour Frame{190, 190, 190};
constexpr PlotColour Grid{232, 232, 232};
constexpr PlotColour Text{40, 40, 40};
constexpr double FontSize = 12.0;

// The colour stays in force until the next call, and Label relies on that: it draws in whatever
// colour was set last.
void Use(cairo_t* cr, PlotColour c)
{
    cairo_set_source_rgb(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0);
}

// The format must hold exactly one conversion for a double; text beyond 31 characters is cut off.
std::string Format(const char* format, double value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

enum class Align { Left, Centre, Right };

void Label(cairo_t* cr, double x, double y, const std::string& text, Align align, double size = FontSize)
{
    cairo_set_font_size(cr, size);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    double left = x;
    if (align == Align::Centre) left = x - extents.x_advance / 2.0;
    if (align == Align::Right) left = x - extents.x_advance;
    // y is the vertical middle of the text
    cairo_move_to(cr, left, y - (extents.y_bearing + extents.height / 2.0));
    cairo_show_text(cr, text.c_str());
}

// Crisp one-pixel lines on pixel centres.
void HorizontalLine(cairo_t* cr, const PlotPanel& p, int y, PlotColour c)
{
    Use(cr, c);
    cairo_rectangle(cr, p.left, y, p.width, 1);
    cairo_fill(cr);
}

void VerticalLine(cairo_t* cr, const PlotPanel& p, int x, PlotColour c)
{
    Use(cr, c);
    cairo_rectangle(cr, x, p.top, 1, p.height);
    cairo_fill(cr);
}

void Outline(cairo_t* cr, const PlotPanel& p)
{
    Use(cr, Frame);
    // The half pixel puts the one-pixel stroke on the row and column just outside the panel, so
    // the frame covers no data.
    cairo_rectangle(cr, p.left - 0.5, p.top - 0.5, p.width + 1, p.height + 1);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// A step of 1, 2 or 5 times a power of ten that cuts span into at most maxTicks pieces.
double NiceStep(double span, int maxTicks)
{
    // Written as a negation so that NaN is caught along with zero and negative spans.
    if (!(span > 0)) return 1.0;
    // A span of 7 with 12 ticks gives raw 0.583 and power 0.1; 0.5 is too small, so the step is 1
    // and makes 7 pieces.
    const double raw = span / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

// A position in pixels, whole, and kept to where drawing still makes sense: a sample far
// beyond full scale (or infinite, or NaN) lands just off the picture instead of beyond
// the range of an int.
int Pixel(double position)
{
    constexpr double Limit = 1 << 20;
    // NaN fails every comparison, so the negated test sends it here rather than to the cast.
    if (!(position > -Limit)) return -static_cast<int>(Limit);
    if (position > Limit) return static_cast<int>(Limit);
    // floor, not a plain cast, so that -0.5 becomes -1 instead of sharing pixel 0 with the values
    // from 0 up.
    return static_cast<int>(std::floor(position));
}

struct TimeAxis {
    double seconds;
    // The time at the very end falls on left + width, one column past the panel, where the frame
    // runs.
    int XOf(const PlotPanel& p, double t) const { return p.left + Pixel(t / seconds * p.width); }
};

// The linear amplitude scale both waveforms share, so that one panel never looks louder
// by accident: top is the amplitude at the panel's top edge, 1 being full scale.
struct LevelAxis {
    double top;
    double step; // between the labelled amplitudes
    int YOf(const PlotPanel& p, double v) const
    {
        // the offset from the centre rounded half away from zero, so that +v and -v lie
        // as far from it
        const double half = p.height / 2.0;
        // With a height of 200 and top 1.1, an amplitude of 1 is 90.9 rows from the centre,
        // rounded to 91: row 9 for +1 and row 191 for -1. An amplitude of -top gives row 200, one
        // below the panel, so callers clamp.
        return p.top + static_cast<int>(half) - Pixel(std::round(v / top * half));
    }
};

struct GainAxis {
    double lowDb, highDb, step;
    // highDb lies on the first row and lowDb one row below the last, which the callers clamp.
    int YOf(const PlotPanel& p, double db) const { return p.top + Pixel((highDb - db) / (highDb - lowDb) * p.height); }
};

// A value of 1, 2 or 5 times a power of ten at or above v.
double NiceCeiling(double v)
{
    // Needs v above zero, since the logarithm has no finite value at 0.
    const double power = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= v * (1 - 1e-12)) return m * power;
    return 10.0 * power;
}

LevelAxis ChooseLevelAxis(const WaveOverview& overview)
{
    double peak = 0;
    for (const OverviewBin& b : overview.Bins())
        peak = std::max({peak, std::fabs(double{b.inLow}), std::fabs(double{b.inHigh}), std::fabs(double{b.outLow}),
                         std::fabs(double{b.outHigh})});
    // full scale with room above it, unless the audio goes past it or is so quiet (below
    // -18 dBFS) that it would be lost; then the nearest round amplitude above the peak
    double top = 1.1;
    // A peak of 1.3 with 5% of room is 1.365, so top becomes 2. The cap of 1000 also gives an
    // infinite peak a finite scale.
    if (peak > 1.0) top = std::min(NiceCeiling(peak * 1.05), 1000.0);
    // A peak of 0.03 gives a top of 0.05. Silence keeps 1.1, because NiceCeiling cannot take 0.
    // This branch gives at most 0.2, so top >= 1.0 tells the drawing code that full scale is on
    // the panel.
    if (peak > 0 && peak < 0.125) top = NiceCeiling(peak);
    return {top, NiceStep(top, 3)};
}

std::string AmplitudeText(double v, double step)
{
    if (std::fabs(v) < step * 1e-6) return "0";
    // As many decimals as the step needs: 0.5 gives 1 and 0.02 gives 2. The 1e-9 keeps a power of
    // ten such as 0.01 from gaining a decimal through rounding.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char format[16];
    std::snprintf(format, sizeof format, "%%+.%df", decimals);
    return Format(format, v);
}

GainAxis ChooseGainAxis(const WaveOverview& overview)
{
    double low = 0, high = 0;
    bool any = false;
    for (const OverviewBin& b : overview.Bins()) {
        if (!b.hasGain) continue;
        const double lo = 20.0 * std::log10(b.gainLow), hi = 20.0 * std::log10(b.gainHigh);
        // The first bin with a gain replaces the starting zeros; later ones widen the range.
        low = any ? std::min(low, lo) : lo;
        high = any ? std::max(high, hi) : hi;
        any = true;
    }
    if (!any) return {-6.0, 6.0, 3.0};
    // 0 dB is always inside the range, and a gain of zero, minus infinity in dB, stops at -120.
    low = std::max(std::min(low, 0.0), -120.0);
    high = std::min(std::max(high, 0.0), 120.0);
    const double pad = std::max(1.0, 0.1 * (high - low));
    low -= pad;
    high += pad;
    double step = 1.0;
    // Takes the first step that cuts the range into at most 8 pieces before rounding. Gains from
    // -3 to 9 dB are padded to -4.2 to 10.2; 14.4 dB in steps of 1 is too many, so the step is 2
    // and the axis runs from -6 to 12.
    for (double s : {1.0, 2.0, 3.0, 6.0, 12.0, 24.0, 48.0}) {
        step = s;
        if ((high - low) / s <= 8.0) break;
    }
    // Both ends are multiples of the step, so one tick falls on 0 dB. The padding of at least 1 dB
    // keeps that line clear of the panel's edges.
    return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// A bin's pixel columns: from where its first frame falls to where the next bin's does.
void BinColumns(const WaveOverview& overview, std::size_t k, const PlotPanel& p, int& x0, int& x1)
{
    const double frames = static_cast<double>(std::max<std::int64_t>(overview.Frames(), 1));
    const double perBin = static_cast<double>(overview.FramesPerBin());
    const double start = static_cast<double>(k) * perBin;
    const double end = static_cast<double>(k + 1) * perBin;
    // x1 is exclusive and equals the next bin's x0, so neighbours meet without a gap. With 1000
    // frames, 300 per bin and a width of 100, bin 3 covers frames 900 to 1000 and columns 90 to
    // 99.
    x0 = p.left + static_cast<int>(std::floor(start / frames * p.width));
    x1 = p.left + static_cast<int>(std::floor(std::min(end, frames) / frames * p.width));
    // Each bin gets at least one column, so a short peak still shows when several bins fall on the
    // same pixel.
    x1 = std::min(std::max(x1, x0 + 1), p.left + p.width);
}

void DrawTimeGrid(cairo_t* cr, const TimeAxis& time, const PlotPanel& p, double step)
{
    // Leaves out 0 and the end, where the frame is. The tolerance absorbs the error that repeated
    // addition builds up.
    for (double t = step; t < time.seconds - step * 1e-6; t += step) VerticalLine(cr, p, time.XOf(p, t), Grid);
}

void DrawWaveform(cairo_t* cr, const WaveOverview& overview, const PlotPanel& p, const LevelAxis& level,
                  const TimeAxis& time, double timeStep, bool output, PlotColour colour, const char* name)
{
    DrawTimeGrid(cr, time, p, timeStep);
    // amplitude ticks from the centre out, then the full-scale lines over them
    for (int k = -static_cast<int>(level.top / level.step); k <= static_cast<int>(level.top / level.step); ++k) {
        const double v = k * level.step;
        if (std::fabs(v) > level.top + 1e-9) continue;
        const int y = std::clamp(level.YOf(p, v), p.top, p.top + p.height - 1);
        HorizontalLine(cr, p, y, Grid);
        Use(cr, Text);
        Label(cr, p.left - 6, y + 0.5, AmplitudeText(v, level.step), Align::Right);
    }
    if (level.top >= 1.0) {
        for (double sign : {1.0, -1.0}) {
            const int y = std::clamp(level.YOf(p, sign), p.top, p.top + p.height - 1);
            HorizontalLine(cr, p, y, FullScaleColour);
            Use(cr, FullScaleColour);
            // Each label sits on the outer side of its line, above the upper one and below the
            // lower one.
            Label(cr, p.left + p.width - 4, y + (sign > 0 ? -8.0 : 9.0), "full scale (0 dBFS)", Align::Right, 10.0);
        }
    }
    HorizontalLine(cr, p, level.YOf(p, 0.0), ZeroLineColour);
    // From here to the fill only rectangles are added, so one fill paints all bins in this colour.
    // They come after the grid and the zero line and so cover them.
    Use(cr, colour);
    const auto& bins = overview.Bins();
    for (std::size_t k = 0; k < bins.size(); ++k) {
        const double low = output ? bins[k].outLow : bins[k].inLow;
        const double high = output ? bins[k].outHigh : bins[k].inHigh;
        // A silent bin draws nothing and leaves the zero line visible.
        if (low == 0 && high == 0) continue;
        int x0 = 0, x1 = 0;
        BinColumns(overview, k, p, x0, x1);
        // Rows count downwards, so the high value gives the upper row. Both rows belong to the
        // bar, hence the + 1 below. A bin wholly outside the scale becomes a single row at the
        // panel's edge.
        const int yTop = std::clamp(level.YOf(p, high), p.top, p.top + p.height - 1);
        const int yBottom = std::clamp(level.YOf(p, low), p.top, p.top + p.height - 1);
        cairo_rectangle(cr, x0, yTop, x1 - x0, std::max(yBottom - yTop + 1, 1));
    }
    cairo_fill(cr);
    Outline(cr, p);
    Use(cr, Text);
    Label(cr, p.left, p.top - 12, name, Align::Left, 13.0);
}

void DrawGain(cairo_t* cr, const WaveOverview& overview, const PlotPanel& p, const GainAxis& gain, const TimeAxis& time,
              double timeStep)
{
    DrawTimeGrid(cr, time, p, timeStep);
    for (double db = gain.lowDb; db <= gain.highDb + 1e-9; db += gain.step) {
        const int y = std::clamp(gain.YOf(p, db), p.top, p.top + p.height - 1);
        // The line at 0 dB is left to the zero line below; only its label is drawn here.
        if (std::fabs(db) > 1e-9) HorizontalLine(cr, p, y, Grid);
        Use(cr, Text);
        Label(cr, p.left - 6, y + 0.5, Format(db > 0 ? "+%.0f" : "%.0f", db), Align::Right);
    }
    HorizontalLine(cr, p, gain.YOf(p, 0.0), ZeroLineColour);
    // each bin's range of gains, joined to its neighbour's so the curve has no gaps
    Use(cr, GainColour);
    const auto& bins = overview.Bins();
    bool previous = false;
    double previousLow = 0, previousHigh = 0;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        if (!bins[k].hasGain) {
            // A bin without a gain breaks the curve, and the next one is not joined across it.
            previous = false;
            continue;
        }
        double low = 20.0 * std::log10(bins[k].gainLow), high = 20.0 * std::log10(bins[k].gainHigh);
        const double ownLow = low, ownHigh = high;
        if (previous) {
            // Stretches this bar to touch the previous one: after a bin from -6 to -4 dB, one from
            // -1 to 0 is drawn from -4 to 0. The bin's own range is what is remembered, so the
            // stretch does not pass on to later bins.
            low = std::min(low, previousHigh);
            high = std::max(high, previousLow);
        }
        previous = true;
        previousLow = ownLow;
        previousHigh = ownHigh;
        int x0 = 0, x1 = 0;
        BinColumns(overview, k, p, x0, x1);
        // Stops one row earlier than the waveforms do, because a bar here is at least two rows
        // high and must end inside the panel.
        const int yTop = std::clamp(gain.YOf(p, high), p.top, p.top + p.height - 2);
        const int yBottom = std::clamp(gain.YOf(p, low), p.top, p.top + p.height - 2);
        cairo_rectangle(cr, x0, yTop, x1 - x0, std::max(yBottom - yTop + 1, 2));
    }
    cairo_fill(cr);
    Outline(cr, p);
    Use(cr, Text);
    Label(cr, p.left, p.top - 12, "gain (dB), output over input", Align::Left, 13.0);
}

void DrawTimeLabels(cairo_t* cr, const TimeAxis& time, const PlotPanel& p, double step)
{
    Use(cr, Text);
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    char format[16];
    std::snprintf(format, sizeof format, "%%.%df", decimals);
    // Unlike the grid, the labels include 0 and, when it falls on a step, the end: 5 seconds give
    // a step of 0.5 and labels from 0.0 to 5.0.
    for (double t = 0; t <= time.seconds + step * 1e-6; t += step) {
        const int x = std::min(time.XOf(p, t), p.left + p.width);
        Use(cr, Frame);
        cairo_rectangle(cr, x, p.top + p.height, 1, 5);
        cairo_fill(cr);
        Use(cr, Text);
        Label(cr, x + 0.5, p.top + p.height + 16, Format(format, t), Align::Centre);
    }
    Label(cr, p.left + p.width / 2.0, p.top + p.height + 40, "time (s)", Align::Centre, 13.0);
}

} // namespace

void WritePlot(int fd, const std::string& path, const WaveOverview& overview, const std::string& title,
               const std::string& subtitle)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, PlotWidth, PlotHeight);
    cairo_t* cr = cairo_create(surface);
    // When the surface cannot be made, cairo_create still returns a context, one in an error
    // state, so this one check covers both calls.
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw Failure("out of memory while drawing '" + path + "': close other programs and try again");
    }
    Use(cr, Background);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    // Curves and grids sit on whole pixels in solid colours; only text is smoothed.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);

    // At least a millisecond, so that an overview without frames does not make TimeAxis divide by
    // zero.
    const double seconds = std::max(static_cast<double>(overview.Frames()) / overview.SampleRate(), 1e-3);
    const TimeAxis time{seconds};
    const double timeStep = NiceStep(seconds, 12);
    const LevelAxis level = ChooseLevelAxis(overview);
    const GainAxis gain = ChooseGainAxis(overview);

    Use(cr, Text);
    Label(cr, InputPanel.left, 18, title, Align::Left, 15.0);
    Label(cr, InputPanel.left, 38, subtitle, Align::Left, 12.0);
    const std::string scale =
        level.top >= 1.0 ? ": amplitude, full scale is 1" : ": amplitude, zoomed in; full scale (1) lies off the panel";
    DrawWaveform(cr, overview, InputPanel, level, time, timeStep, false, InputColour, ("input" + scale).c_str());
    DrawWaveform(cr, overview, OutputPanel, level, time, timeStep, true, OutputColour,
                 ("output as the file holds it" + scale).c_str());
    DrawGain(cr, overview, GainPanel, gain, time, timeStep);
    DrawTimeLabels(cr, time, GainPanel, timeStep);

    cairo_destroy(cr);
    // Cairo may hold back drawing; the flush completes it before the pixels are read.
    cairo_surface_flush(surface);
    WriteSurfacePng(surface, fd, path);
}
