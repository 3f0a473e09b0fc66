#pragma once

// The window's pictures of the levels, drawn with cairo: the gain view (the input's and
// the output's peak envelopes and the gain in dB over the last seconds, scrolling, with a
// dB scale and a time axis) and the strip's meters. Knows no X11 nor LV2.

#include <cairo.h>

#include "lv2/ui/ControlPanel.h"
#include "lv2/ui/LevelHistory.h"

namespace quenvar_lv2 {

// The gain view's scale: the gain from -GainViewRangeDb at the bottom to +GainViewRangeDb
// at the top; the envelopes mirrored about the middle, full scale at the edges.
inline constexpr double GainViewRangeDb = 24.0;
// The meters' ranges: peaks from MeterFloorDb to 0 dBFS, the gain about its middle over
// +-GainViewRangeDb, the ceiling's reduction from 0 to MeterReductionDb.
inline constexpr double MeterFloorDb = -60.0;
inline constexpr double MeterReductionDb = 12.0;

// The colours the pictures use; the tests find the traces by them.
struct Rgb {
    double r, g, b;
};
inline constexpr Rgb ViewGround{0.09, 0.10, 0.12};
inline constexpr Rgb InputEnvelope{0.33, 0.46, 0.62};
inline constexpr Rgb OutputEnvelope{0.85, 0.55, 0.20};
inline constexpr Rgb GainTraceColour{0.45, 0.90, 0.55};
inline constexpr Rgb ScaleText{0.62, 0.64, 0.70};
inline constexpr Rgb BadgeColour{0.80, 0.18, 0.16};
inline constexpr Rgb TooltipGround{0.05, 0.05, 0.07};

// The plot's box inside the view: room for the dB scale on the left and the time axis
// below.
Box GainPlot(const Box& view);
// Where the gain view puts a point `back` points before the newest, and a gain in dB.
double GainViewX(const Box& plot, int back);
double GainViewY(const Box& plot, double db);

void DrawGainView(cairo_t* cr, const Box& view, const LevelHistory& levels);
// The meters with their texts (or, without meters, the badge alone); dimmed while the
// plug-in is bypassed, the badge lit then.
void DrawMeters(cairo_t* cr, const PanelLayout& layout, const MeterReading& m, bool bypassed, bool meters = true);

} // namespace quenvar_lv2
