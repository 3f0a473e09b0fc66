#pragma once

#include <cstdint>
#include <string>

#include "renderer/WaveOverview.h"

// The render's picture: the input waveform above the output waveform as the file holds
// it, both on one linear amplitude scale with lines at full scale, and below them the gain
// (output over input) in dB, all on one time axis.
struct PlotPanel {
    int left, top, width, height;
};

struct PlotColour {
    std::uint8_t red, green, blue;
};

inline constexpr int PlotWidth = 1200;
inline constexpr int PlotHeight = 780;
inline constexpr PlotPanel InputPanel{84, 72, 1092, 190};
inline constexpr PlotPanel OutputPanel{84, 300, 1092, 190};
inline constexpr PlotPanel GainPanel{84, 528, 1092, 170};
inline constexpr PlotColour InputColour{40, 100, 190};
inline constexpr PlotColour OutputColour{220, 110, 20};
inline constexpr PlotColour GainColour{190, 20, 60};
// The 0 dB line of the gain panel and the centre lines of the waveforms.
inline constexpr PlotColour ZeroLineColour{120, 120, 120};
// Full scale (0 dBFS), above and below the centre of each waveform.
inline constexpr PlotColour FullScaleColour{200, 40, 160};

// Bins to gather for the plot: one per pixel column of the panels.
inline constexpr int PlotBins = InputPanel.width;

// Draws the plot and writes it as PNG to the open descriptor fd; throws a failure naming
// path if it cannot.
void WritePlot(int fd, const std::string& path, const WaveOverview& overview, const std::string& title,
               const std::string& subtitle);
