/*
 * Turns the level history and the meter readings into cairo drawings, in whatever units the caller
 * has scaled the context to. The gain view is layered back to front: ground, dB lines, time ticks,
 * the two envelopes, the gain trace and last the colour key. Everything plotted goes through the
 * same two mappings from point age to x and from dB to y, so traces and scales stay aligned. The
 * meters turn each reading into a text and a fraction of the bar, then share one routine that
 * draws both. The gain view restores the context's state when done, while the meters leave their
 * font and colour set.
 */
#include "lv2/ui/LevelDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quenvar_lv2 {

namespace {

constexpr int ScaleWidth = 48;
constexpr int AxisHeight = 18;
constexpr double FontSize = 11;

void Source(cairo_t* cr, Rgb c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

double Db(float linear)
{
    // Zero, negative and NaN input all fail the comparison and give minus infinity, which the
    // meters show as "-inf dBFS".
    return linear > 0.0f ? 20.0 * std::log10(static_cast<double>(linear)) : -std::numeric_limits<double>::infinity();
}

// Text ending at x (right-aligned) or starting there, its middle at y.
void Label(cairo_t* cr, const char* text, double x, double y, bool right)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    // The bearings are the offset from the pen's origin to the ink, so taking them off places the
    // ink itself. With y = 100, height 8 and y_bearing -8 the baseline lands at 104.
    cairo_move_to(cr, right ? x - e.width - e.x_bearing : x - e.x_bearing, y - e.height / 2 - e.y_bearing);
    cairo_show_text(cr, text);
}

// One envelope, mirrored about the plot's middle, filled.
void Envelope(cairo_t* cr, const Box& plot, const LevelHistory& levels, bool output, Rgb colour, double alpha)
{
    // Capped before narrowing, so a long-running 64-bit count still fits an int and no more points
    // are read than the view spans.
    const int points = static_cast<int>(std::min<std::int64_t>(levels.Received(), GainViewPoints));
    if (points < 2) return;
    const double middle = plot.y + plot.height / 2.0;
    const double half = plot.height / 2.0;
    auto height = [&](int back) {
        const LevelPoint p = levels.Back(back);
        // Peaks above full scale stop at the plot's edge.
        return half * std::min(1.0f, output ? p.outputPeak : p.inputPeak);
    };
    cairo_move_to(cr, GainViewX(plot, 0), middle - height(0));
    // The upper edge runs from newest to oldest and the lower edge comes back from oldest to
    // newest; both in the same direction would make the outline cross itself.
    for (int b = 1; b < points; ++b) cairo_line_to(cr, GainViewX(plot, b), middle - height(b));
    for (int b = points - 1; b >= 0; --b) cairo_line_to(cr, GainViewX(plot, b), middle + height(b));
    cairo_close_path(cr);
    Source(cr, colour, alpha);
    cairo_fill(cr);
}

} // namespace

Box GainPlot(const Box& view)
{
    return Box{view.x + ScaleWidth, view.y + 10, std::max(1, view.width - ScaleWidth - 10),
               std::max(1, view.height - 10 - AxisHeight)};
}

double GainViewX(const Box& plot, int back)
{
    // Point 0 sits on the right edge and point 499 on the left, hence the division by one less
    // than the number of points.
    return plot.x + plot.width - static_cast<double>(back) * plot.width / (GainViewPoints - 1);
}

double GainViewY(const Box& plot, double db)
{
    const double clamped = std::clamp(db, -GainViewRangeDb, GainViewRangeDb);
    // y grows downwards, so gain is subtracted: in a plot 200 high, +12 dB gives 0.5 - 0.25, or 50
    // below the top.
    return plot.y + plot.height * (0.5 - clamped / (2 * GainViewRangeDb));
}

void DrawGainView(cairo_t* cr, const Box& view, const LevelHistory& levels)
{
    if (view.width <= 0 || view.height <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, view.x, view.y, view.width, view.height);
    cairo_clip(cr);
    Source(cr, ViewGround);
    cairo_paint(cr);
    const Box plot = GainPlot(view);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, FontSize);

    // The dB scale of the gain, a line every 6 dB and a label every 12; 0 dB brighter.
    cairo_set_line_width(cr, 1);
    for (int db = -24; db <= 24; db += 6) {
        // The half unit centres a line of width 1 on one pixel row at scale 1, instead of blurring
        // it over two.
        const double y = std::round(GainViewY(plot, db)) + 0.5;
        Source(cr, ScaleText, db == 0 ? 0.45 : 0.15);
        cairo_move_to(cr, plot.x, y);
        cairo_line_to(cr, plot.x + plot.width, y);
        cairo_stroke(cr);
        if (db % 12 != 0) continue;
        char text[16];
        std::snprintf(text, sizeof text, db > 0 ? "+%d dB" : "%d dB", db);
        Source(cr, ScaleText);
        Label(cr, text, plot.x - 6, y, true);
    }
    // The time axis: a tick and a label a second, now at the right.
    for (int s = 0; s <= static_cast<int>(GainViewSeconds); ++s) {
        const double x = std::round(GainViewX(plot, static_cast<int>(s / LevelPointSeconds))) + 0.5;
        Source(cr, ScaleText, 0.15);
        cairo_move_to(cr, x, plot.y);
        cairo_line_to(cr, x, plot.y + plot.height);
        cairo_stroke(cr);
        char text[16];
        std::snprintf(text, sizeof text, s == 0 ? "now" : "-%d s", s);
        Source(cr, ScaleText);
        cairo_text_extents_t e;
        cairo_text_extents(cr, text, &e);
        const double lx = std::clamp(x - e.width / 2, static_cast<double>(plot.x), plot.x + plot.width - e.width);
        Label(cr, text, lx, plot.y + plot.height + AxisHeight / 2.0 + 1, false);
    }

    // The scale texts lie outside the plot, so they must be drawn before this clip, which lasts
    // until the restore.
    cairo_rectangle(cr, plot.x, plot.y, plot.width, plot.height);
    cairo_clip(cr);
    Envelope(cr, plot, levels, false, InputEnvelope, 0.85);
    // Drawn second and more transparent, so the input's envelope shows through it.
    Envelope(cr, plot, levels, true, OutputEnvelope, 0.55);
    // The gain, broken where the input was silent.
    const int points = static_cast<int>(std::min<std::int64_t>(levels.Received(), GainViewPoints));
    Source(cr, GainTraceColour);
    cairo_set_line_width(cr, 2);
    bool drawing = false;
    for (int b = points - 1; b >= 0; --b) {
        const float db = levels.Back(b).gainDb;
        // A NaN gain lifts the pen, and the next number starts a new subpath rather than bridging
        // the gap.
        if (std::isnan(db)) {
            drawing = false;
            continue;
        }
        const double x = GainViewX(plot, b), y = GainViewY(plot, db);
        if (drawing) {
            cairo_line_to(cr, x, y);
        } else {
            cairo_move_to(cr, x, y);
            // A lone point between two gaps would otherwise be a bare move, which strokes nothing;
            // this tiny segment with round caps shows as a dot.
            cairo_line_to(cr, x + 0.01, y);
        }
        drawing = true;
    }
    // The cap applies when the path is stroked, so it can be set after the path is built.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);

    // What is what: the envelopes reach the plot's edges at full scale.
    const struct {
        const char* name;
        Rgb colour;
    } key[] = {{"Input peak", InputEnvelope}, {"Output peak", OutputEnvelope}, {"Gain (dB scale)", GainTraceColour}};
    double kx = plot.x + 8;
    for (const auto& k : key) {
        Source(cr, k.colour);
        cairo_rectangle(cr, kx, plot.y + 6, 10, 10);
        cairo_fill(cr);
        Source(cr, ScaleText);
        Label(cr, k.name, kx + 14, plot.y + 11, false);
        cairo_text_extents_t e;
        cairo_text_extents(cr, k.name, &e);
        kx += 14 + e.x_advance + 14;
    }
    cairo_restore(cr);
}

namespace {

// One meter: its name and value on a line, a bar under them filled to `fraction` from
// `from` (0: the left end, 0.5: the middle).
void DrawMeter(cairo_t* cr, const Box& b, const char* name, const char* value, double from, double fraction, Rgb colour,
               double alpha)
{
    if (b.width <= 0) return;
    Source(cr, ScaleText, alpha);
    // Where both do not fit, the value goes first: the bar's colour tells which it is.
    cairo_text_extents_t n, v;
    cairo_text_extents(cr, name, &n);
    cairo_text_extents(cr, value, &v);
    if (n.x_advance + v.x_advance + 6 <= b.width) Label(cr, name, b.x, b.y + 8, false);
    Label(cr, value, b.x + b.width, b.y + 8, true);
    const double barY = b.y + b.height - 10;
    Source(cr, ViewGround);
    cairo_rectangle(cr, b.x, barY, b.width, 7);
    cairo_fill(cr);
    // Sorting the two ends lets a bar grow either way: a gain of -12 dB has fraction 0.25 from
    // 0.5, so it fills from 0.25 to 0.5.
    const double a = std::clamp(std::min(from, fraction), 0.0, 1.0);
    const double z = std::clamp(std::max(from, fraction), 0.0, 1.0);
    Source(cr, colour, alpha);
    // At least one unit wide, so a gain of 0 dB still leaves a mark in the middle.
    cairo_rectangle(cr, b.x + a * b.width, barY, std::max(1.0, (z - a) * b.width), 7);
    cairo_fill(cr);
}

void DrawBadge(cairo_t* cr, const PanelLayout& l, bool bypassed)
{
    if (!bypassed || l.badge.width <= 0) return;
    Source(cr, BadgeColour);
    cairo_rectangle(cr, l.badge.x, l.badge.y, l.badge.width, l.badge.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Only the face is set here; the size is whatever the context already has, FontSize after the
    // meters or the caller's own without them.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_text_extents_t e;
    cairo_text_extents(cr, "Bypassed", &e);
    Label(cr, "Bypassed", l.badge.x + (l.badge.width - e.width) / 2, l.badge.y + l.badge.height / 2.0, false);
}

} // namespace

void DrawMeters(cairo_t* cr, const PanelLayout& l, const MeterReading& m, bool bypassed, bool meters)
{
    if (!meters) {
        DrawBadge(cr, l, bypassed);
        return;
    }
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, FontSize);
    const double alpha = bypassed ? 0.35 : 1.0;
    char text[24];
    // Writes the shared text buffer and returns the bar's fraction, so each meter must be drawn
    // before the next reading is formatted. A peak of -15 dBFS gives 0.75; one above 0 dBFS
    // exceeds 1 and is clamped in DrawMeter, though its text keeps the true value.
    auto peak = [&](float linear) {
        const double db = Db(linear);
        if (db < MeterFloorDb) {
            std::snprintf(text, sizeof text, "-inf dBFS");
            return 0.0;
        }
        std::snprintf(text, sizeof text, "%.1f dBFS", db);
        return 1.0 - db / MeterFloorDb;
    };
    double f = peak(m.inputPeak);
    DrawMeter(cr, l.meters[static_cast<int>(Meter::Input)], "In", text, 0.0, f, InputEnvelope, alpha);
    f = peak(m.outputPeak);
    DrawMeter(cr, l.meters[static_cast<int>(Meter::Output)], "Out", text, 0.0, f, OutputEnvelope, alpha);
    std::snprintf(text, sizeof text, "%+.1f dB", static_cast<double>(m.gainDb));
    DrawMeter(cr, l.meters[static_cast<int>(Meter::Gain)], "Gain", text, 0.5, 0.5 + m.gainDb / (2 * GainViewRangeDb),
              GainTraceColour, alpha);
    std::snprintf(text, sizeof text, "%.1f dB", static_cast<double>(m.ceilingReductionDb));
    DrawMeter(cr, l.meters[static_cast<int>(Meter::Ceiling)], "Ceiling", text, 0.0,
              m.ceilingReductionDb / MeterReductionDb, BadgeColour, alpha);
    // Last, because it switches the font to bold, which the meters' texts must not pick up.
    DrawBadge(cr, l, bypassed);
}

} // namespace quenvar_lv2
