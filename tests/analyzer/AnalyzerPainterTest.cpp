// The analyzer's paint, drawn onto a recording canvas: which columns, where, in which
// colours and order; the keys; the Hilbert test plot and its outline.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analyzer/AnalyzerKeys.h"
#include "analyzer/AnalyzerScale.h"
#include "tests/support/MachineFixture.h"
#include "tests/support/RecordingCanvas.h"

namespace {

constexpr int W = 1024;
constexpr int H = 512;

// The curves in drawing order, with their flag.
struct CurveStyle {
    Rgb colour;
    int flag;
};
constexpr CurveStyle CurveOrder[8] = {
    {{0, 0, 128}, 1}, {{0, 128, 0}, 2},   {{0, 255, 255}, 1}, {{0, 0, 255}, 1},
    {{255, 0, 0}, 2}, {{255, 255, 0}, 2}, {{128, 0, 0}, 1},   {{255, 128, 0}, 2},
};

// A column whose field f is drawn, at H = 512, on row 512 - m(f): a level of 64 m is
// m / 512 of full height, a ratio of 1 + m / 256 likewise (all exact in float).
AnalyzerColumn ColumnAtRows(const int m[8])
{
    auto level = [](int k) { return static_cast<float>(64 * k); };
    auto ratio = [](int k) { return static_cast<float>(1.0 + k / 256.0); };
    return AnalyzerColumn{level(m[0]), level(m[1]), level(m[2]), level(m[3]),
                          level(m[4]), level(m[5]), ratio(m[6]), ratio(m[7])};
}

// Offsets for column k: different per field and per column, all below 512.
void RowsOfColumn(int k, int m[8])
{
    for (int f = 0; f < 8; ++f) m[f] = (k + 37 * f) % 500;
}

void WriteColumns(TransientMachine& machine, int count)
{
    int m[8];
    for (int k = 0; k < count; ++k) {
        RowsOfColumn(k, m);
        machine.shaper.analyzer.analyzerRing.columns[k] = ColumnAtRows(m);
    }
    machine.shaper.analyzer.ringWrite.store(count);
}

Segment Vertical(Rgb pen, int x)
{
    return Segment{pen, x, 0, x, H};
}

TEST(AnalyzerPaint, NewMachineDrawsOnlyTheCursorAtZero)
{
    TestMachine m;
    RecordingCanvas canvas;
    for (int paint = 0; paint < 3; ++paint) {
        canvas.NextPaint();
        PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
        ASSERT_EQ(canvas.segments, std::vector<Segment>{Vertical(BlackPen, 0)}) << "paint " << paint;
        EXPECT_TRUE(canvas.outlines.empty());
        EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 0);
    }
}

TEST(AnalyzerPaint, DrawsEveryNewColumnJoinedToTheOneBefore)
{
    TestMachine m;
    WriteColumns(*m, 300);
    const int last[8] = {400, 401, 402, 403, 404, 405, 406, 407};
    m->shaper.analyzer.analyzerRing.columns[1023] = ColumnAtRows(last);

    RecordingCanvas canvas;
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);

    ASSERT_EQ(canvas.segments.size(), 300u * 9u + 1u);
    for (int i = 0; i < 300; ++i) {
        const Segment* s = &canvas.segments[9 * i];
        EXPECT_EQ(s[0], Vertical(WhitePen, i)) << "erase line of column " << i;
        int before[8], now[8];
        if (i == 0) {
            for (int f = 0; f < 8; ++f) before[f] = last[f];
        } else {
            RowsOfColumn(i - 1, before);
        }
        RowsOfColumn(i, now);
        for (int f = 0; f < 8; ++f) {
            EXPECT_EQ(s[1 + f], (Segment{CurveOrder[f].colour, i - 1, H - before[f], i, H - now[f]}))
                << "column " << i << " curve " << f;
        }
    }
    EXPECT_EQ(canvas.segments.back(), Vertical(BlackPen, 300));
    EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 300);

    // nothing new: only the cursor, where it was
    canvas.NextPaint();
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    EXPECT_EQ(canvas.segments, std::vector<Segment>{Vertical(BlackPen, 300)});
}

TEST(AnalyzerPaint, WrapsFromColumn1023ToColumn0)
{
    TestMachine m;
    WriteColumns(*m, 0);
    m->shaper.analyzer.ringRead.store(1022);
    m->shaper.analyzer.ringWrite.store(2);
    RecordingCanvas canvas;
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    ASSERT_EQ(canvas.segments.size(), 4u * 9u + 1u);
    const int xs[4] = {1022, 1023, 0, 1};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(canvas.segments[9 * k], Vertical(WhitePen, xs[k]));
        EXPECT_EQ(canvas.segments[9 * k + 1].x0, xs[k] - 1);
    }
    EXPECT_EQ(canvas.segments.back(), Vertical(BlackPen, 2));
    EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 2);
}

TEST(AnalyzerPaint, DetectorAtRestDrawsOnTheRowBelowTheClientArea)
{
    TestMachine m;
    for (int k = 0; k < 10; ++k) m->shaper.analyzer.analyzerRing.columns[k] = AnalyzerColumn{0, 0, 0, 0, 0, 0, 1, 1};
    m->shaper.analyzer.analyzerRing.columns[1023] = AnalyzerColumn{0, 0, 0, 0, 0, 0, 1, 1};
    m->shaper.analyzer.ringWrite.store(10);
    RecordingCanvas canvas;
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    int curves = 0;
    for (const Segment& s : canvas.segments) {
        if (s.x0 == s.x1) continue; // erase lines and the cursor
        ++curves;
        EXPECT_EQ(s.y0, H);
        EXPECT_EQ(s.y1, H);
    }
    EXPECT_EQ(curves, 80);
}

TEST(AnalyzerPaint, HistoryIgnoresTheWidthButFollowsTheHeight)
{
    auto paint = [](int width, int height) {
        TestMachine m;
        WriteColumns(*m, 20);
        RecordingCanvas canvas;
        PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, width, height);
        return canvas.segments;
    };
    EXPECT_EQ(paint(10, H), paint(3000, H));
    const std::vector<Segment> tall = paint(W, 1024);
    EXPECT_EQ(tall.front(), (Segment{WhitePen, 0, 0, 0, 1024}));
    EXPECT_EQ(tall.back(), (Segment{BlackPen, 20, 0, 20, 1024}));
}

TEST(AnalyzerPaint, LoadsRingWriteAfreshBeforeEachColumn)
{
    // The writer moves on while the window paints: columns that arrive during the paint
    // are drawn in the same paint.
    TestMachine m;
    WriteColumns(*m, 8);
    m->shaper.analyzer.ringWrite.store(3);
    RecordingCanvas canvas;
    int pens = 0;
    canvas.onPen = [&] {
        if (++pens == 1 + 9 * 2) m->shaper.analyzer.ringWrite.store(8); // while drawing column 2
    };
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 8);
    EXPECT_EQ(canvas.segments.back(), Vertical(BlackPen, 8));
}

TEST(AnalyzerPaint, FlagsChooseTheCurveGroups)
{
    struct Case {
        int flags;
        std::vector<int> curves; // indices into CurveOrder
    };
    const Case cases[] = {
        {3, {0, 1, 2, 3, 4, 5, 6, 7}},
        {1, {0, 2, 3, 6}},
        {2, {1, 4, 5, 7}},
        {0, {}},
    };
    for (const Case& c : cases) {
        TestMachine m;
        WriteColumns(*m, 5);
        m->analyzerFlags = c.flags;
        RecordingCanvas canvas;
        PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
        const std::size_t perColumn = 1 + c.curves.size();
        ASSERT_EQ(canvas.segments.size(), 5 * perColumn + 1) << "flags " << c.flags;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(canvas.segments[perColumn * i], Vertical(WhitePen, i)) << "flags " << c.flags;
            for (std::size_t k = 0; k < c.curves.size(); ++k)
                EXPECT_EQ(canvas.segments[perColumn * i + 1 + k].pen, CurveOrder[c.curves[k]].colour)
                    << "flags " << c.flags << " column " << i;
        }
        EXPECT_EQ(canvas.segments.back(), Vertical(BlackPen, 5)) << "flags " << c.flags;
        EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 5);
    }
}

TEST(AnalyzerRows, HandWorkedRows)
{
    enum Scale { Level, Ratio, Plot };
    struct Case {
        Scale scale;
        float v;
        int height;
        int row;
    };
    const Case cases[] = {
        {Level, 16384.0f, 512, 256},    {Level, 32768.0f, 512, 0},   {Level, 0.0f, 512, 512},
        {Level, 1.0f, 512, 511},    // 511.984375
        {Level, -1.0f, 512, 512},   // 512.015625
        {Level, 33000.0f, 512, -3}, // -3.625 truncated toward zero, not down
        {Level, 40000.0f, 512, -113},   {Level, 16384.0f, 300, 150}, {Level, 100.0f, 300, 299}, // 299.08
        {Ratio, 2.0f, 512, 256},        {Ratio, 3.0f, 512, 0},       {Ratio, 1.0f, 512, 512},
        {Ratio, 1.5f, 512, 384},        {Ratio, 0.5f, 512, 640},     {Ratio, 3.5f, 512, -128},
        {Ratio, 3.01171875f, 512, -3},  // -3.0 exactly
        {Ratio, 3.0078125f, 512, -2},   // -2.0
        {Ratio, 3.005859375f, 512, -1}, // -1.5 truncated to -1
        {Ratio, 2.0f, 301, 150},        // 150.5
        {Plot, 0.0f, 512, 256},         {Plot, 1.0f, 512, 128},      {Plot, -1.0f, 512, 384},
        {Plot, 0.5f, 512, 192},         {Plot, 2.0f, 512, 0},        {Plot, 1.0f, 100, 25},
        {Plot, -3.0f, 10, 12}, // 12.5
    };
    for (const Case& c : cases) {
        const int row = c.scale == Level   ? LevelRow(c.v, c.height)
                        : c.scale == Ratio ? RatioRow(c.v, c.height)
                                           : TestPlotRow(c.v, c.height);
        EXPECT_EQ(row, c.row) << "scale " << c.scale << " v " << c.v << " height " << c.height;
    }
}

TEST(AnalyzerRows, ValuesOffTheScaleStayUsable)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(LevelRow(nan, H), H);
    EXPECT_EQ(RatioRow(nan, H), H);
    EXPECT_EQ(LevelRow(inf, H), -RowLimit);
    EXPECT_EQ(LevelRow(-inf, H), RowLimit);
    EXPECT_EQ(RatioRow(1e30f, H), -RowLimit);
    // a ratio after silence can be huge: pinned, not undefined
    EXPECT_EQ(RatioRow(3.0e7f, H), -RowLimit);
    EXPECT_EQ(LevelRow(2.0e9f, H), -RowLimit);
    // the pin is far outside any client area
    EXPECT_GT(RowLimit, 100000);
}

TEST(AnalyzerKeys, KeysToggleTheirFlags)
{
    TestMachine m;
    struct Step {
        unsigned key;
        int flags;
    };
    const Step steps[] = {
        {'A', 2}, {'A', 3}, {'Z', 7}, {'Z', 3}, {'R', 1},  {'A', 0},  {'Z', 4},
        {'R', 6}, {'A', 7}, {'Z', 3}, {'Q', 3}, {0x61, 3}, {0x20, 3}, // other keys, and 0x61 is not a letter key
    };
    for (const Step& s : steps) {
        m->analyzerFlags = AnalyzerKeyDown(m->analyzerFlags, s.key);
        EXPECT_EQ(m->analyzerFlags, s.flags) << "after key " << s.key;
    }
    // auto-repeat: each key-down toggles again
    for (int k = 0; k < 5; ++k) m->analyzerFlags = AnalyzerKeyDown(m->analyzerFlags, 'A');
    EXPECT_EQ(m->analyzerFlags, 2);
}

// ---- The test plot ----

struct Waves {
    std::vector<Segment> red, green, blue;
};

Waves SplitWaves(const std::vector<Segment>& segments)
{
    Waves w;
    for (const Segment& s : segments) {
        if (s.pen == Rgb{255, 0, 0}) w.red.push_back(s);
        else if (s.pen == Rgb{0, 255, 0}) w.green.push_back(s);
        else if (s.pen == Rgb{0, 0, 255}) w.blue.push_back(s);
    }
    return w;
}

TEST(AnalyzerTestPlot, ToneAndTransformerCurves)
{
    TestMachine m;
    m->analyzerFlags = 7;
    RecordingCanvas canvas;
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);

    ASSERT_EQ(canvas.outlines.size(), 1u);
    EXPECT_EQ(canvas.outlines[0], (Outline{BlackPen, 0, 0, W, H}));
    ASSERT_EQ(canvas.segments.size(), 3u * 1024u);
    const Waves w = SplitWaves(canvas.segments);
    ASSERT_EQ(w.red.size(), 1024u);
    ASSERT_EQ(w.green.size(), 1024u);
    ASSERT_EQ(w.blue.size(), 1024u);
    // drawn red, then green, then blue
    EXPECT_EQ(canvas.segments[0].pen, (Rgb{255, 0, 0}));
    EXPECT_EQ(canvas.segments[1024].pen, (Rgb{0, 255, 0}));
    EXPECT_EQ(canvas.segments[2048].pen, (Rgb{0, 0, 255}));

    for (const std::vector<Segment>* curve : {&w.red, &w.green, &w.blue}) {
        // starts with a zero-length line at its first point; then point n at x = n
        for (int n = 0; n < 1024; ++n) {
            const Segment& s = (*curve)[n];
            ASSERT_EQ(s.x1, n);
            ASSERT_EQ(s.x0, n == 0 ? 0 : n - 1);
            if (n > 0) {
                ASSERT_EQ(s.y0, (*curve)[n - 1].y1);
            }
        }
        EXPECT_EQ((*curve)[0].y0, (*curve)[0].y1);
        // every input starts from rest: 0 at mid-height
        EXPECT_EQ((*curve)[0].y1, 256);
    }

    // sin(n * 0.06268937722267574) worked out for a few n: 25 -> 0.99999368, 50 ->
    // 0.00712373, 75 -> -0.99994290, 100 -> -0.01424710, 1023 -> 0.96339208
    const int toneRows[][2] = {{0, 256}, {25, 128}, {50, 255}, {75, 383}, {100, 257}, {1023, 132}};
    for (const auto& [n, row] : toneRows) EXPECT_EQ(w.red[n].y1, row) << "tone at " << n;

    // The two paths are a quadrature pair of nearly the tone's amplitude: the point (a, b)
    // runs round a circle of radius 128 rows (an in-phase pair would swing from 0 to 181).
    // The slowest sections (coef 0.9975, pole radius 0.9987) are still settling from the
    // tone's start: in the plot's second half that moves the radius by up to 3.5 %, 4.5
    // rows; truncating both rows adds up to 1.5 more.
    double smallest = 1e9, largest = 0;
    for (int n = 512; n < 1024; ++n) {
        const double a = w.green[n].y1 - 256.0;
        const double b = w.blue[n].y1 - 256.0;
        const double r = std::sqrt(a * a + b * b);
        smallest = std::min(smallest, r);
        largest = std::max(largest, r);
    }
    EXPECT_GT(smallest, 122.0);
    EXPECT_LT(largest, 134.0);
}

TEST(AnalyzerTestPlot, SameOnEveryPaintAndOutlinedWithTheHeldPen)
{
    TestMachine m;
    WriteColumns(*m, 40);
    m->analyzerFlags = 7;
    RecordingCanvas canvas;

    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    const std::vector<Segment> first = canvas.segments;
    EXPECT_EQ(canvas.outlines.at(0).pen, BlackPen); // a new context's pen

    // the machine's state plays no part, and the history stands still
    m->shaper.analyzer.analyzerRing.columns[5].attackEnvelope = 30000.0f;
    m->shaper.analyzer.ringWrite.store(90);
    canvas.NextPaint();
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    EXPECT_EQ(canvas.segments, first);
    EXPECT_EQ(canvas.outlines.at(0).pen, (Rgb{0, 0, 255})); // the last line of the plot before
    EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 0);

    // back to the history: every column written meanwhile, then the cursor
    m->analyzerFlags = AnalyzerKeyDown(m->analyzerFlags, 'Z');
    canvas.NextPaint();
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    EXPECT_EQ(canvas.segments.size(), 90u * 9u + 1u);
    EXPECT_EQ(m->shaper.analyzer.ringRead.load(), 90);

    m->analyzerFlags = AnalyzerKeyDown(m->analyzerFlags, 'Z');
    canvas.NextPaint();
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, W, H);
    EXPECT_EQ(canvas.segments, first);
    EXPECT_EQ(canvas.outlines.at(0).pen, BlackPen); // the cursor's pen
}

TEST(AnalyzerTestPlot, FillsTheClientAreaWhateverItsSize)
{
    TestMachine m;
    m->analyzerFlags = 4;
    RecordingCanvas canvas;
    PaintAnalyzer(m->shaper.analyzer, m->analyzerFlags, canvas, 300, 100);
    EXPECT_EQ(canvas.outlines.at(0), (Outline{BlackPen, 0, 0, 300, 100}));
    const Waves w = SplitWaves(canvas.segments);
    // still 1024 points, on the height of this area: +1 at 25, 0 at 50, -1 at 75
    ASSERT_EQ(w.red.size(), 1024u);
    EXPECT_EQ(w.red[0].y1, 50);
    EXPECT_EQ(w.red[25].y1, 25);
    EXPECT_EQ(w.red[75].y1, 74); // 74.9999 (sin is -0.99994)
    EXPECT_EQ(w.red[1023].x1, 1023);
}

} // namespace
