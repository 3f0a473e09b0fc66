#pragma once

#include <functional>

#include "renderer/Render.h"

// The output's levels at the master gain asked: its sample peak and true peak (dBFS and
// dBTP) and integrated loudness (LUFS, NaN where undefined). For a lossy output they are
// the decoded file's, since the encoder moves the peaks.
struct OutputLevels {
    double peakDb;
    double truePeakDb;
    double lufs;
};

using RenderPassFunction = std::function<RenderReport(const RenderRequest&)>;

// Renders the request into nothing (or, for a lossy output, into a temporary file that is
// decoded) and measures it.
OutputLevels MeasureOutputWith(const RenderRequest& request, const RenderPassFunction& pass);

// The master gain, in whole steps of the control's grid, that meets the request's loudness
// and keeps under its ceiling, for levels measured at the gain asked; never above the gain
// asked where only a ceiling is given.
long ChooseGainSteps(const RenderRequest& request, const OutputLevels& levels);

// A render that meets --ceiling and --loudness: measures, renders at the chosen step, and
// for a lossy output checks the decoded file, a step lower each time it is still above.
RenderReport RenderToTargets(const RenderRequest& request, const RenderPassFunction& pass);
