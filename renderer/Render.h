#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "processor/Processor.h"
#include "renderer/HitTable.h"

// The hit table a render gathers, from the processor's output as it goes to the file
// (before the file's rounding), so that analyze and --report agree: none, a row per hit, or
// one row for the whole file.
enum class HitReport { None, PerHit, WholeFile };

struct RenderRequest {
    std::string input;          // "-": standard input
    std::string output;         // "-": standard output
    std::string type;           // the output's format as an extension, where its name gives none
    std::string plot;           // empty: no plot
    std::string analyzer;       // empty: no analyzer view
    std::string key;            // what the detector hears instead of the input (KeyInput); empty: the input
    ProcessorSettings settings; // the controls' values
    bool raw = false;           // what the host receives: delayed, with the whole tail
    bool forceFloat = false;    // 32-bit float output whatever the input holds
    bool quiet = false;         // no progress bar, no notes
    bool dither = false;        // TPDF noise of ±1 step before integer outputs are rounded
    bool force = false;         // replace write-protected outputs too
    int quality = -1;           // 0 (smallest file) to 10 (largest) for FLAC and the lossy encoders; -1: their own
    // The highest output peak in dBFS wanted (NaN: none): a first pass measures the peak,
    // and the master gain is lowered, if need be, to the highest step that keeps under it.
    double ceilingDb = std::numeric_limits<double>::quiet_NaN();
    bool truePeak = false; // the ceiling holds the true peak (dBTP), of the decoded file where lossy
    // The integrated loudness wanted in LUFS (NaN: none), met by the master gain's step
    // nearest to it, under the ceiling where one is given.
    double loudnessLufs = std::numeric_limits<double>::quiet_NaN();
    HitReport hits = HitReport::None;
};

struct RenderReport {
    int sampleRate = 0;
    int outputSampleRate = 0; // the output's: sampleRate unless it had to be resampled (Opus)
    int channels = 0;
    std::int64_t inputFrames = 0;
    std::int64_t outputFrames = 0; // at outputSampleRate
    int latency = 0;
    std::string inputType;
    std::string outputType;
    std::string settingsText; // the parameters as the host shows them
    // Output samples beyond full scale: clipped when the output holds integers, kept as
    // they are in float files, handed to the encoder in lossy ones.
    std::int64_t beyondFullScale = 0;
    double peakDb = 0;        // of the output before any clipping, dBFS
    double outputPeakDb = 0;  // the same, also when nothing went beyond full scale
    double masterGainDb = 0;  // the master gain rendered with, after any ceiling
    double fittingGainDb = 0; // the master gain that brings that peak under 0 dBFS
    bool integerOutput = false;
    bool lossyOutput = false;
    bool floatPossible = false; // the output's container holds float samples
    std::int64_t nonFinite = 0; // samples written as 0, since they were no finite numbers
    std::int64_t firstNonFiniteFrame = -1;
    std::vector<std::string> notes;
    std::vector<HitRow> hitRows; // as asked by the request's hits
    HitRow whole;                // the whole file's figures, where hits were asked for
};

// Renders IN to OUT through the processor, with the pictures asked for, twice with a ceiling. Every output appears
// complete or not at all: on any error or interruption it throws a ToolError, and the
// files that were asked for are left as they were.
RenderReport Render(const RenderRequest& request);

// The levels of the output the request would render: its peak, true peak and loudness.
struct OutputLevels;
OutputLevels MeasureOutput(const RenderRequest& request);

// What Render would do, without writing: the input's layout, the output's sample type,
// the settings' texts and the latency, and the notes; throws as Render would.
RenderReport PlanRender(const RenderRequest& request);

// The lowest and highest sample rates the renderer takes.
int LowestSampleRate();
int HighestSampleRate();
