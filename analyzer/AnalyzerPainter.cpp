#include <cmath>
#include <cstdint>

#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/AnalyzerHistory.h"
#include "analyzer/AnalyzerKeys.h"
#include "analyzer/AnalyzerScale.h"
#include "dsp/HilbertTransformer.h"

namespace {

struct Colour {
    std::uint8_t red, green, blue;
};

constexpr Colour White{255, 255, 255};
constexpr Colour Black{0, 0, 0};

// The history's curves in drawing order: later curves cover earlier ones.
struct Curve {
    float AnalyzerColumn::*field;
    std::int32_t flag;
    Colour colour;
    bool ratio;
};

constexpr Curve Curves[] = {
    {&AnalyzerColumn::attackEnvelope, AttackGroupFlag, {0, 0, 128}, false},
    {&AnalyzerColumn::sustainEnvelope, SustainGroupFlag, {0, 128, 0}, false},
    {&AnalyzerColumn::attackFast, AttackGroupFlag, {0, 255, 255}, false},
    {&AnalyzerColumn::attackSlow, AttackGroupFlag, {0, 0, 255}, false},
    {&AnalyzerColumn::sustainFast, SustainGroupFlag, {255, 0, 0}, false},
    {&AnalyzerColumn::sustainSlow, SustainGroupFlag, {255, 255, 0}, false},
    {&AnalyzerColumn::attackRatio, AttackGroupFlag, {128, 0, 0}, true},
    {&AnalyzerColumn::sustainRatio, SustainGroupFlag, {255, 128, 0}, true},
};

// The test plot: a 440 Hz tone at 44100 Hz (6.283185308 * 440 / 44100 per sample) and
// the two outputs of a Hilbert transformer of its own.
constexpr int TestPlotLength = 1024;
constexpr double TestToneStep = 0.06268937722267574;
constexpr Colour ToneColour{255, 0, 0};
constexpr Colour PathAColour{0, 255, 0};
constexpr Colour PathBColour{0, 0, 255};

void Line(AnalyzerCanvas& canvas, Colour colour, int x0, int y0, int x1, int y1)
{
    canvas.SetPen(colour.red, colour.green, colour.blue);
    canvas.MoveTo(x0, y0);
    canvas.LineTo(x1, y1);
}

int CurveRow(const Curve& curve, const AnalyzerColumn& column, int height)
{
    const float v = column.*curve.field;
    return curve.ratio ? RatioRow(v, height) : LevelRow(v, height);
}

// Draws the columns written since the last paint, each at x = its index, then the cursor
// where the next one goes. The line from the column before comes in at x = i - 1 (at -1
// for column 0, outside the client area). The width plays no part.
void PaintHistory(AnalyzerHistory& history, std::int32_t flags, AnalyzerCanvas& canvas, int height)
{
    int i = history.ringRead.load(std::memory_order_relaxed);
    // Acquire pairs with the writer's release: a column before ringWrite is complete.
    while (i != history.ringWrite.load(std::memory_order_acquire)) {
        const AnalyzerColumn& column = history.analyzerRing.columns[i];
        const AnalyzerColumn& previous = history.analyzerRing.columns[PreviousColumn(i)];
        Line(canvas, White, i, 0, i, height);
        for (const Curve& curve : Curves) {
            if ((flags & curve.flag) == 0) continue;
            Line(canvas, curve.colour, i - 1, CurveRow(curve, previous, height), i, CurveRow(curve, column, height));
        }
        i = NextColumn(i);
        // Release: a writer that keeps behind the window never rewrites a column in use.
        history.ringRead.store(i, std::memory_order_release);
    }
    Line(canvas, Black, i, 0, i, height);
}

void DrawWave(AnalyzerCanvas& canvas, Colour colour, const float* wave, int height)
{
    canvas.SetPen(colour.red, colour.green, colour.blue);
    canvas.MoveTo(0, TestPlotRow(wave[0], height));
    for (int n = 0; n < TestPlotLength; ++n) canvas.LineTo(n, TestPlotRow(wave[n], height));
}

// The same picture on every paint: the history plays no part. The fill comes
// first and, as in GDI, outlines itself with whatever pen the canvas holds: black on a
// new canvas or after a history paint, blue after a test plot.
void PaintTestPlot(AnalyzerCanvas& canvas, int width, int height)
{
    canvas.Rectangle(0, 0, width, height);

    HilbertTransformer transformer{};
    transformer.SetCoefficients();
    transformer.Reset();

    float tone[TestPlotLength];
    float pathA[TestPlotLength];
    float pathB[TestPlotLength];
    for (int n = 0; n < TestPlotLength; ++n) tone[n] = static_cast<float>(std::sin(n * TestToneStep));
    // The transformer's own steps without the magnitude: a is pathA one sample late.
    for (int n = 0; n < TestPlotLength; ++n) {
        float u = tone[n];
        float v = tone[n];
        for (int k = 0; k < HilbertTransformer::SectionCount; ++k) {
            u = transformer.pathA[k].Process(u);
            v = transformer.pathB[k].Process(v);
        }
        pathA[n] = transformer.delayedA;
        transformer.delayedA = u;
        pathB[n] = v;
    }

    DrawWave(canvas, ToneColour, tone, height);
    DrawWave(canvas, PathAColour, pathA, height);
    DrawWave(canvas, PathBColour, pathB, height);
}

} // namespace

void PaintAnalyzer(AnalyzerHistory& history, std::int32_t flags, AnalyzerCanvas& canvas, int width, int height)
{
    if ((flags & TestPlotFlag) != 0) {
        PaintTestPlot(canvas, width, height);
        return;
    }
    PaintHistory(history, flags, canvas, height);
}
