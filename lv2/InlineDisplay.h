#pragma once

// A small picture of the recent gain for hosts that draw one in their mixer strips (the
// inline-display extension): run() measures the gain the plug-in applied and records it
// into a fixed ring; render(), on the host's drawing thread, draws the ring's last
// seconds. The ring is handed over lock-free: atomics only, no allocation in run().

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace quenvar_lv2 {

// The host's side of the extension, as hosts define it.
inline constexpr const char* InlineDisplayQueueDrawUri = "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";
inline constexpr const char* InlineDisplayInterfaceUri = "http://harrisonconsoles.com/lv2/inlinedisplay#interface";

struct InlineDisplayFeature {
    void* handle;
    void (*queue_draw)(void* handle);
};

struct InlineDisplayImage {
    unsigned char* data;
    int width;
    int height;
    int stride;
};

struct InlineDisplayInterface {
    InlineDisplayImage* (*render)(void* instance, std::uint32_t maxWidth, std::uint32_t maxHeight);
};

// The picture: the last TraceSeconds in DisplayPoints points, each the gain over its
// frames (the least-squares factor from the delayed input to the output, over every
// channel), in dB from -TraceRangeDb at the bottom to +TraceRangeDb at the top.
inline constexpr double TraceSeconds = 4.0;
inline constexpr int DisplayPoints = 200;
inline constexpr double TraceRangeDb = 12.0;
// Points whose input is quieter than this (RMS, full scale 1) have no gain to show.
inline constexpr double SilentRms = 1e-4;
// The host is asked to redraw at most this often, in frames of audio.
inline constexpr double RedrawsPerSecond = 30.0;
// The largest picture drawn; the pixels are allocated once, at the first render.
inline constexpr int LargestImageWidth = 512;
inline constexpr int LargestImageHeight = 256;

inline int TracePointFrames(double rate)
{
    return static_cast<int>(std::lround(rate * TraceSeconds / DisplayPoints));
}

// The picture's size for the host's bounds: as wide as allowed, 3/8 as high (but at
// least 16 rows where allowed); 0 x 0 when the host allows no pixels.
struct ImageSize {
    int width, height;
};
inline ImageSize InlineImageSize(std::uint32_t maxWidth, std::uint32_t maxHeight)
{
    if (maxWidth == 0 || maxHeight == 0) return {0, 0};
    const int w = static_cast<int>(std::min<std::uint32_t>(maxWidth, LargestImageWidth));
    const int wanted = std::max(16, w * 3 / 8);
    const int h = static_cast<int>(std::min<std::uint32_t>(
        {maxHeight, static_cast<std::uint32_t>(wanted), static_cast<std::uint32_t>(LargestImageHeight)}));
    return {w, h};
}

// Where a gain in dB is drawn, and where point k of the DisplayPoints is.
inline double TraceY(double db, int height)
{
    const double clamped = std::max(-TraceRangeDb, std::min(TraceRangeDb, db));
    return 0.5 + (height - 1) * (0.5 - clamped / (2 * TraceRangeDb));
}
inline double TraceX(int point, int width)
{
    return 0.5 + static_cast<double>(point) * (width - 1) / (DisplayPoints - 1);
}

// One writer (run()) and one reader (render()).
class GainTrace {
public:
    static constexpr int Capacity = 512; // points, a power of two above DisplayPoints
    static_assert((Capacity & (Capacity - 1)) == 0 && Capacity > 2 * DisplayPoints);

    // Not while the writer runs: at instantiation or activation.
    void Start(double rate);
    // run(): how many frames the point being measured still takes.
    int FramesLeft() const { return pointFrames - frames; }
    // run(): n frames (at most FramesLeft()) of one channel, its input (delayed as the
    // output is) and its output; every channel's before EndFrames.
    void Add(const float* dry, const float* wet, int n);
    // run(): after the n frames of every channel; true when a point was completed.
    bool EndFrames(int n)
    {
        frames += n;
        if (frames < pointFrames) return false;
        Publish();
        return true;
    }
    // render(): the newest DisplayPoints points, oldest first, in dB; NaN where there is
    // no point yet or the input was silent.
    void Read(float (&points)[DisplayPoints]) const;

private:
    void Publish();

    // The sums are kept in float lanes, summed only when a point is published: a point's
    // few thousand samples need no more, and independent lanes let Add vectorise.
    static constexpr int Lanes = 8; // two vectors of four

    int pointFrames = 1;
    int frames = 0;
    std::int64_t samples = 0;
    float dryEnergy[Lanes] = {}, product[Lanes] = {};
    std::atomic<float> db[Capacity] = {};
    std::atomic<std::uint32_t> written{0};
};

// Draws the trace into the pixels, ARGB32 as cairo lays them out (native-endian words).
void DrawGainTrace(const float (&points)[DisplayPoints], unsigned char* data, int width, int height, int stride);

} // namespace quenvar_lv2
