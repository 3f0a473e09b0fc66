#include "lv2/InlineDisplay.h"

#include "lv2/FloatVector.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>

namespace quenvar_lv2 {

namespace {

constexpr float NoPoint = std::numeric_limits<float>::quiet_NaN();
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);

} // namespace

void GainTrace::Start(double rate)
{
    pointFrames = std::max(1, TracePointFrames(rate));
    frames = 0;
    samples = 0;
    std::fill(std::begin(dryEnergy), std::end(dryEnergy), 0.0f);
    std::fill(std::begin(product), std::end(product), 0.0f);
    for (std::atomic<float>& p : db) p.store(NoPoint, std::memory_order_relaxed);
    written.store(0, std::memory_order_release);
}

void GainTrace::Add(const float* dry, const float* wet, int n)
{
    // Four chains of sums in registers: each frame's additions wait for no other's.
    Float4 e0 = Load4(dryEnergy), e1 = Load4(dryEnergy + 4);
    Float4 q0 = Load4(product), q1 = Load4(product + 4);
    int i = 0;
    for (; i + Lanes <= n; i += Lanes) {
        const Float4 d0 = Load4(dry + i), d1 = Load4(dry + i + 4);
        e0 += d0 * d0;
        e1 += d1 * d1;
        q0 += d0 * Load4(wet + i);
        q1 += d1 * Load4(wet + i + 4);
    }
    Store4(dryEnergy, e0);
    Store4(dryEnergy + 4, e1);
    Store4(product, q0);
    Store4(product + 4, q1);
    for (int l = 0; i < n; ++i, ++l) {
        dryEnergy[l] += dry[i] * dry[i];
        product[l] += dry[i] * wet[i];
    }
    samples += n;
}

void GainTrace::Publish()
{
    double energy = 0, dot = 0;
    for (int l = 0; l < Lanes; ++l) {
        energy += dryEnergy[l];
        dot += product[l];
    }
    float value = NoPoint;
    if (samples > 0 && energy > SilentRms * SilentRms * static_cast<double>(samples)) {
        const double gain = dot / energy;
        value = gain > 0 ? static_cast<float>(20.0 * std::log10(gain)) : static_cast<float>(-2 * TraceRangeDb);
    }
    const std::uint32_t w = written.load(std::memory_order_relaxed);
    db[w & (Capacity - 1)].store(value, std::memory_order_relaxed);
    // Release: a reader that sees the new count sees the point.
    written.store(w + 1, std::memory_order_release);
    frames = 0;
    samples = 0;
    std::fill(std::begin(dryEnergy), std::end(dryEnergy), 0.0f);
    std::fill(std::begin(product), std::end(product), 0.0f);
}

void GainTrace::Read(float (&points)[DisplayPoints]) const
{
    const std::uint32_t w = written.load(std::memory_order_acquire);
    for (int k = 0; k < DisplayPoints; ++k) {
        const std::uint32_t back = static_cast<std::uint32_t>(DisplayPoints - k);
        points[k] = back <= w ? db[(w - back) & (Capacity - 1)].load(std::memory_order_relaxed) : NoPoint;
    }
    // Points the writer may have overwritten while they were read are dropped.
    const std::uint32_t after = written.load(std::memory_order_acquire);
    const std::uint32_t safe = Capacity - DisplayPoints;
    if (after - w > safe) {
        const std::uint32_t lost = std::min<std::uint32_t>(DisplayPoints, after - w - safe);
        for (std::uint32_t k = 0; k < lost; ++k) points[k] = NoPoint;
    }
}

namespace {

// Opaque ARGB32 words: the background, the grid (0 dB brighter) and the trace.
constexpr std::uint32_t Background = 0xFF1A1C21u;
constexpr std::uint32_t Grid = 0xFF383840u;
constexpr std::uint32_t ZeroDb = 0xFF66666Eu;
constexpr std::uint32_t Trace = 0xFFF29E2Eu;

class Pixels {
public:
    Pixels(unsigned char* data, int w, int h, int strideBytes) : base(data), width(w), height(h), stride(strideBytes) {}
    void Fill(int x, int y0, int y1, std::uint32_t colour)
    {
        if (x < 0 || x >= width) return;
        for (int y = std::max(y0, 0); y <= std::min(y1, height - 1); ++y) Row(y)[x] = colour;
    }
    void Row(int y, std::uint32_t colour)
    {
        if (y < 0 || y >= height) return;
        std::fill_n(Row(y), width, colour);
    }

private:
    std::uint32_t* Row(int y)
    {
        return reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(y) * stride);
    }

    unsigned char* base;
    int width, height, stride;
};

int Floor(double v)
{
    return static_cast<int>(std::floor(v));
}

} // namespace

// Drawn by hand rather than with a graphics library, so that the plug-in's binary (which
// every host loads for the audio) needs none: the trace is a line through the points,
// each pixel column filled over the rows the line crosses there, two pixels thick.
void DrawGainTrace(const float (&points)[DisplayPoints], unsigned char* data, int width, int height, int stride)
{
    Pixels pixels(data, width, height, stride);
    for (int y = 0; y < height; ++y) pixels.Row(y, Background);
    for (double db = -TraceRangeDb + 6; db < TraceRangeDb; db += 6)
        pixels.Row(Floor(TraceY(db, height)), db == 0 ? ZeroDb : Grid);

    for (int k = 0; k < DisplayPoints; ++k) {
        if (std::isnan(points[k])) continue;
        const double x0 = TraceX(k, width), y0 = TraceY(points[k], height);
        const bool joined = k + 1 < DisplayPoints && !std::isnan(points[k + 1]);
        if (!joined) {
            pixels.Fill(Floor(x0), Floor(y0 - 0.5), Floor(y0 + 0.5), Trace);
            continue;
        }
        const double x1 = TraceX(k + 1, width), y1 = TraceY(points[k + 1], height);
        for (int x = Floor(x0); x <= Floor(x1); ++x) {
            // Where the segment enters and leaves this column.
            const double from = std::max(x0, static_cast<double>(x)), to = std::min(x1, static_cast<double>(x + 1));
            const double ya = y0 + (y1 - y0) * (from - x0) / (x1 - x0);
            const double yb = y0 + (y1 - y0) * (to - x0) / (x1 - x0);
            pixels.Fill(x, Floor(std::min(ya, yb) - 0.5), Floor(std::max(ya, yb) + 0.5), Trace);
        }
    }
}

} // namespace quenvar_lv2
