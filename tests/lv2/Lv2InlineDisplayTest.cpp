// The inline display, as a host's mixer strip uses it: render() returns a picture of the
// size the host's bounds give, whose gain trace lies where the processed drums put it,
// and run() asks for redraws at a bounded rate.
#include <cairo.h>
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Lv2Atoms.h"
#include "Lv2Host.h"
#include "PluginSession.h"
#include "lv2/InlineDisplay.h"
#include "signals/DrumLoop.h"
#include "signals/Noise.h"

using namespace quenvar_lv2;

namespace {

// The feature keeps a pointer to this object and lv2 keeps one to the feature, so an instance must
// stay where it was built, and outlive the plug-in it is handed to. A copy would still count into
// the original.
struct QueueDraw {
    int calls = 0;
    InlineDisplayFeature feature{this, [](void* h) { ++static_cast<QueueDraw*>(h)->calls; }};
    LV2_Feature lv2{InlineDisplayQueueDrawUri, &feature};
};

// The drum loop (both channels, or their mean for mono), played from the start.
std::vector<float> Drums(bool stereo, std::size_t frames)
{
    const DrumLoop loop = SynthesizeDrumLoop();
    // The loop's frames are interleaved left and right, so half the sample count is its length in
    // frames. The index wraps there, which lets a request for more frames than the loop holds
    // repeat it from the start.
    const std::size_t loopFrames = loop.frames.size() / 2;
    std::vector<float> out;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t j = i % loopFrames;
        if (stereo) {
            out.push_back(loop.frames[2 * j]);
            out.push_back(loop.frames[2 * j + 1]);
        } else {
            out.push_back(0.5f * (loop.frames[2 * j] + loop.frames[2 * j + 1]));
        }
    }
    return out;
}

// The gain of each point from the host's side: the input as late as the latency says
// against the output, over the point's frames and every channel.
std::vector<double> ExpectedPoints(const std::vector<float>& in, const std::vector<float>& out, int channels,
                                   int latency, int pointFrames)
{
    std::vector<double> points;
    const std::size_t frames = in.size() / static_cast<std::size_t>(channels);
    // Only whole points are measured; frames left over after the last full point are dropped.
    for (std::size_t start = 0; start + static_cast<std::size_t>(pointFrames) <= frames;
         start += static_cast<std::size_t>(pointFrames)) {
        // dd sums the squared input and dw the input times the output, so dw / dd is the factor
        // that fits the output best. An output of exactly twice the input gives 2, or about 6.02
        // dB.
        double dd = 0, dw = 0;
        for (std::size_t t = start; t < start + static_cast<std::size_t>(pointFrames); ++t) {
            for (int c = 0; c < channels; ++c) {
                // The first `latency` output frames have no input behind them. Taking zero there
                // also keeps the unsigned subtraction from wrapping around.
                const double dry = t >= static_cast<std::size_t>(latency)
                                       ? in[(t - static_cast<std::size_t>(latency)) * channels + c]
                                       : 0.0;
                dd += dry * dry;
                dw += dry * out[t * channels + c];
            }
        }
        const double samples = static_cast<double>(pointFrames) * channels;
        // The silence limit is squared and multiplied by the sample count so that it compares
        // directly with the sum dd. Requiring dw > 0 keeps zero and negative factors out of the
        // logarithm; such points become NAN, as silent ones do.
        points.push_back(dd > SilentRms * SilentRms * samples && dw > 0 ? 20 * std::log10(dw / dd) : NAN);
    }
    return points;
}

// Tells the trace by its hue: red must be strong and well above blue. (200, 130, 50) passes, while
// a grey such as (150, 150, 150) fails because its red does not exceed its blue by more than 60.
bool IsTrace(std::uint32_t argb)
{
    const auto r = static_cast<int>((argb >> 16) & 255), g = static_cast<int>((argb >> 8) & 255),
               b = static_cast<int>(argb & 255);
    return r > 120 && r > b + 60 && g > 40;
}

std::uint32_t Pixel(const InlineDisplayImage& image, int x, int y)
{
    // The stride counts bytes, so the row offset is added before the cast, and x then steps in
    // whole 32-bit pixels. Nothing checks the range: callers must keep x and y inside the image.
    return reinterpret_cast<const std::uint32_t*>(image.data + static_cast<std::ptrdiff_t>(y) * image.stride)[x];
}

void SavePng(const InlineDisplayImage& image, const std::string& path)
{
    // The surface draws on the image's own pixels without owning them, so destroying it below
    // leaves the image usable.
    cairo_surface_t* s =
        cairo_image_surface_create_for_data(image.data, CAIRO_FORMAT_ARGB32, image.width, image.height, image.stride);
    EXPECT_EQ(cairo_surface_write_to_png(s, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
}

const InlineDisplayInterface* Interface(PluginSession& s)
{
    // The result is null when the plug-in offers no such extension, which is why each test asserts
    // on it before calling render().
    return static_cast<const InlineDisplayInterface*>(
        lilv_instance_get_extension_data(s.instance, InlineDisplayInterfaceUri));
}

} // namespace

TEST(Lv2InlineDisplay, PictureSizeFollowsTheHostsBounds)
{
    // The expected sizes fit a height of three eighths of the width: 200 gives 75, and 512, the
    // widest result, gives 192. A width of 30 would give 11 but expects 16, unless the host's own
    // bound is lower, as in 30 by 10.
    const struct {
        std::uint32_t maxWidth, maxHeight;
        int width, height;
    } rows[] = {
        {200, 200, 200, 75}, {200, 40, 200, 40}, {1000, 1000, 512, 192}, {30, 100, 30, 16},
        {30, 10, 30, 10},    {0, 100, 0, 0},     {100, 0, 0, 0},         {512, 4096, 512, 192},
    };
    Lv2Host host;
    UridMap map;
    // One session serves all rows, so the picture also has to change size between renders, both
    // growing and shrinking.
    PluginSession session(host, map, true, 44100);
    ASSERT_NE(session.instance, nullptr);
    const InlineDisplayInterface* display = Interface(session);
    ASSERT_NE(display, nullptr);
    const unsigned char* first = nullptr;
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.maxWidth << "x" << r.maxHeight);
        InlineDisplayImage* image = display->render(session.instance->lv2_handle, r.maxWidth, r.maxHeight);
        // A bound of zero in either direction must give no picture at all, so there is nothing
        // further to inspect in that row.
        if (r.width == 0) {
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, r.width);
        EXPECT_EQ(image->height, r.height);
        EXPECT_GE(image->stride, 4 * r.width);
        if (first == nullptr) first = image->data;
        EXPECT_EQ(image->data, first) << "the same pixels from the first render on";
        // Before any audio there is no trace, only the background and grid.
        int trace = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x) trace += IsTrace(Pixel(*image, x, y));
        EXPECT_EQ(trace, 0);
    }
}

TEST(Lv2InlineDisplay, TraceLiesWhereTheDrumsPutTheGain)
{
    const struct {
        bool stereo;
        float attack, sustain, gainDb;
        int block;
        double seconds;
    } rows[] = {
        {true, 40, -20, 0, 512, 6.0},
        {true, -32, 30, -6, 256, 5.0},
        {false, 60, -50, 3, 1000, 4.5},
        {true, 0, 0, 0, 512, 4.5}, // a flat 0 dB line
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(
            testing::Message() << (r.stereo ? "stereo" : "mono") << " attack " << r.attack << " sustain " << r.sustain);
        Lv2Host host;
        UridMap map;
        QueueDraw queue;
        PluginSession session(host, map, r.stereo, 44100, 65536, {&queue.lv2});
        ASSERT_NE(session.instance, nullptr);
        // The controls are set before the first block, so the whole recording is processed with
        // one setting.
        session.controls[int(ControlId::Attack)] = r.attack;
        session.controls[int(ControlId::Sustain)] = r.sustain;
        session.controls[int(ControlId::MasterGain)] = r.gainDb;
        const int channels = r.stereo ? 2 : 1;
        const auto frames = static_cast<std::size_t>(r.seconds * 44100);
        const std::vector<float> in = Drums(r.stereo, frames);
        for (std::size_t done = 0; done < frames; done += static_cast<std::size_t>(r.block)) {
            // The last block may be shorter: 6 s are 264600 frames, which make 516 blocks of 512
            // and one of 408.
            const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(r.block), frames - done);
            session.Run(&in[done * channels], n);
        }
        EXPECT_LE(queue.calls, static_cast<int>(r.seconds * RedrawsPerSecond) + 1) << "redraws at a bounded rate";
        // A request waits for the end of a run: at least one per interval and block.
        const double interval = 44100 / RedrawsPerSecond + r.block;
        EXPECT_GE(queue.calls, static_cast<int>(static_cast<double>(frames) / interval) - 1) << "while audio runs";

        const InlineDisplayInterface* display = Interface(session);
        ASSERT_NE(display, nullptr);
        InlineDisplayImage* image = display->render(session.instance->lv2_handle, 400, 150);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->width, 400);
        ASSERT_EQ(image->height, 150);
        // Only the first row matches, so one picture is written for all the rows.
        if (r.stereo && r.attack == 40)
            SavePng(*image, std::string(QUENVAR_UI_CAPTURE_DIR) + "/lv2-inline-display.png");

        const std::vector<double> points =
            ExpectedPoints(in, session.output, channels, static_cast<int>(session.latency), TracePointFrames(44100));
        // The display holds the newest DisplayPoints points. With fewer than that, the unsigned
        // subtraction below would wrap around.
        ASSERT_GE(points.size(), static_cast<std::size_t>(DisplayPoints));
        const std::size_t first = points.size() - DisplayPoints;
        int checked = 0, away = 0;
        double lowest = 1e9, highest = -1e9;
        // The first and last points are left out because each check needs a neighbour on both
        // sides.
        for (int k = 1; k + 1 < DisplayPoints; ++k) {
            const double a = points[first + k - 1], b = points[first + k], c = points[first + k + 1];
            // Next to a silent point the trace has no line whose extent could be predicted, so the
            // column is skipped.
            if (std::isnan(a) || std::isnan(b) || std::isnan(c)) continue;
            lowest = std::min(lowest, b);
            highest = std::max(highest, b);
            const int x = static_cast<int>(TraceX(k, image->width));
            const int y = static_cast<int>(TraceY(b, image->height));
            // The point itself is drawn ...
            bool found = false;
            // Two rows either way allow for rounding and the line's softened edges, cut off at the
            // picture's border.
            for (int yy = std::max(0, y - 2); yy <= std::min(image->height - 1, y + 2); ++yy)
                found = found || IsTrace(Pixel(*image, x, yy));
            EXPECT_TRUE(found) << "point " << k << " at " << b << " dB, row " << y;
            // ... and the column holds nothing beyond the lines to its neighbours.
            const double top = TraceY(std::max({a, b, c}), image->height) - 3;
            // Rows count downwards, so the largest of the three gains sets the top limit and the
            // smallest the bottom. For gains of -3, 0 and 2 dB, the trace may cover the rows from
            // 2 dB down to -3 dB, plus three on each side.
            const double bottom = TraceY(std::min({a, b, c}), image->height) + 3;
            for (int yy = 0; yy < image->height; ++yy)
                if (IsTrace(Pixel(*image, x, yy)) && (yy < top || yy > bottom)) ++away;
            ++checked;
        }
        // Without this, a recording whose points were nearly all skipped as silent would pass
        // unchecked.
        EXPECT_GT(checked, DisplayPoints / 2);
        EXPECT_EQ(away, 0) << "trace pixels away from the gain";
        if (r.attack == 0 && r.sustain == 0) {
            EXPECT_NEAR(lowest, 0.0, 0.01);
            EXPECT_NEAR(highest, 0.0, 0.01);
        } else {
            EXPECT_GT(highest - lowest, 3.0) << "the drums move the gain";
        }
    }
}

// The trace on its own: each point is the least-squares gain of its frames over every
// channel, in dB, whatever stretches run() hands the frames over in; a point whose input
// is quieter than SilentRms has none, and one whose output is inverted lies at the bottom.
TEST(Lv2InlineDisplay, TracePointsAreTheGainOfTheirFrames)
{
    // The quiet peaks 2.1e-4 and 1.4e-4 have an RMS of about 1.21e-4 and 8.1e-5; the comparison
    // with SilentRms further down decides which points must be missing.
    const struct {
        double gain, level; // of each point: the output's factor, the input's peak
    } points[] = {{2.0, 0.5},  {0.25, 0.01},  {1.0, 1.0},    {-1.0, 0.5},
                  {3.0, 1e-5}, {0.7, 2.1e-4}, {1.5, 1.4e-4}, {0.1, 0.9}};
    constexpr int Count = static_cast<int>(std::size(points));
    const struct {
        int channels;
        std::vector<int> stretches; // taken in turn, each cut at the end of a point
    } rows[] = {{1, {1}}, {2, {7, 9}}, {2, {256}}, {1, {1000, 3}}, {2, {8, 1, 64, 513}}};
    // This must use the same rate as trace.Start() below, or the gains would change in the middle
    // of the trace's points.
    const int pointFrames = TracePointFrames(44100);
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channels << " channels, first stretch " << r.stretches[0]);
        const std::size_t frames = static_cast<std::size_t>(Count) * static_cast<std::size_t>(pointFrames);
        // wet starts as a copy of the zeroed dry. Both have two channels even for a mono row,
        // which leaves the second unused.
        std::vector<std::vector<float>> dry(2, std::vector<float>(frames)), wet = dry;
        Noise noise(11);
        for (std::size_t t = 0; t < frames; ++t) {
            const auto& p = points[t / static_cast<std::size_t>(pointFrames)];
            for (int c = 0; c < r.channels; ++c) {
                dry[c][t] = static_cast<float>(p.level * noise.Next());
                // The output is computed from the input already rounded to float, so the ratio
                // between them is off by no more than the output's own rounding.
                wet[c][t] = static_cast<float>(p.gain * dry[c][t]);
            }
        }
        GainTrace trace;
        trace.Start(44100);
        int completed = 0;
        std::size_t stretch = 0;
        for (std::size_t t = 0; t < frames;) {
            // FramesLeft() cuts a stretch at the end of the current point, and the next stretch
            // then starts a new point. The list index moves on even after a cut, so the cuts fall
            // differently from point to point.
            const int n = std::min(r.stretches[stretch++ % r.stretches.size()], trace.FramesLeft());
            // Every channel adds the same frames before EndFrames() moves on by n, once for all of
            // them.
            for (int c = 0; c < r.channels; ++c) trace.Add(&dry[c][t], &wet[c][t], n);
            completed += trace.EndFrames(n);
            t += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(completed, Count);
        float shown[DisplayPoints];
        trace.Read(shown);
        // Points fill the array from its end: the eight made here take the last eight places,
        // oldest first, and all places before them must still be NAN.
        for (int k = 0; k < DisplayPoints - Count; ++k) ASSERT_TRUE(std::isnan(shown[k])) << "no point yet at " << k;
        for (int k = 0; k < Count; ++k) {
            const float db = shown[DisplayPoints - Count + k];
            const auto& p = points[k];
            // The noise is uniform: its RMS is 1/sqrt(3) of its peak.
            if (p.level / std::sqrt(3.0) < SilentRms) {
                EXPECT_TRUE(std::isnan(db)) << "point " << k;
            } else if (p.gain < 0) {
                // A negative factor has no logarithm, so this fixed value stands in for it, and is
                // compared exactly.
                EXPECT_EQ(db, -2 * TraceRangeDb) << "point " << k;
            } else {
                // For example, a factor of 0.25 must read about -12.04 dB.
                EXPECT_NEAR(db, 20 * std::log10(p.gain), 1e-4) << "point " << k;
            }
        }
    }
}

// Without the host's redraw feature the plug-in runs as before and still renders.
TEST(Lv2InlineDisplay, RendersWithoutTheRedrawFeature)
{
    Lv2Host host;
    UridMap map;
    PluginSession session(host, map, false, 48000);
    ASSERT_NE(session.instance, nullptr);
    const std::vector<float> in = Drums(false, 48000);
    // The 48000 mono samples divide into exactly 100 blocks of 480, so no block reads past the end
    // of the input.
    for (std::size_t done = 0; done < in.size(); done += 480) session.Run(&in[done], 480);
    const InlineDisplayInterface* display = Interface(session);
    ASSERT_NE(display, nullptr);
    InlineDisplayImage* image = display->render(session.instance->lv2_handle, 120, 60);
    ASSERT_NE(image, nullptr);
    int trace = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) trace += IsTrace(Pixel(*image, x, y));
    // The position of the trace is not checked here, only that more than a few stray pixels of it
    // were drawn.
    EXPECT_GT(trace, 20);
}
