#include "processor/TruePeakCeiling.h"

#include <algorithm>
#include <cmath>

#include "processor/Processor.h"

namespace {

constexpr double Pi = 3.141592653589793;

constexpr std::uint32_t SpanMask = TruePeakCeiling::SpanCapacity - 1;
constexpr int Span = TruePeakCeiling::Span;
constexpr int Lanes = TruePeakCeiling::Lanes;

// The span's frames from a ring, oldest first, the newest at `newest`.
template <typename T>
void Gather(const T* ring, std::uint32_t newest, double (&x)[Span])
{
    const std::uint32_t first = newest - (Span - 1);
    for (int t = 0; t < Span; ++t) x[t] = static_cast<double>(ring[(first + t) & SpanMask]);
}

// The points of every lane from frames [from, to) of the span; the lanes side by side, so
// that their sums run at once.
void Points(const double (&weights)[Span][Lanes], const double (&x)[Span], int from, int to, double (&sums)[Lanes])
{
    // in locals, which the output cannot alias, so that they stay in registers
    double acc[Lanes] = {};
    for (int t = from; t < to; ++t) {
#pragma GCC unroll 6
        for (int l = 0; l < Lanes; ++l) acc[l] += weights[t][l] * x[t];
    }
    for (int l = 0; l < Lanes; ++l) sums[l] = acc[l];
}

} // namespace

bool TruePeakCeiling::Prepare(double sampleRate, int channelCount)
{
    if (!Processor::IsSupportedSampleRate(sampleRate) || channelCount < 1 || channelCount > 2) return false;
    rate = static_cast<double>(std::lround(sampleRate));
    channels = channelCount;
    Derive();
    Reset();
    return true;
}

void TruePeakCeiling::Derive()
{
    // Sincs under a Hann window of 24 and of 12 frames, each point's taps scaled to sum to 1
    // so that a constant reads as itself; the short one sits in the middle of the span.
    double largestSum = 1.0;
    for (double(&row)[Lanes] : weights)
        for (double& w : row) w = 0.0;
    for (int lane = 0; lane < 6; ++lane) {
        const int count = lane < 3 ? Span : Span / 2;
        const int offset = (Span - count) / 2;
        const double f = 0.25 * (lane % 3 + 1);
        double sum = 0.0, magnitudes = 0.0;
        for (int t = offset; t < offset + count; ++t) {
            const double u = f + SpanBefore - t; // from the span's frame t to the point k+f
            const double hann = 0.5 * (1.0 + std::cos(Pi * u / (0.5 * count)));
            weights[t][lane] = std::sin(Pi * u) / (Pi * u) * hann;
            sum += weights[t][lane];
        }
        for (int t = offset; t < offset + count; ++t) {
            weights[t][lane] /= sum;
            magnitudes += std::fabs(weights[t][lane]);
        }
        largestSum = std::max(largestSum, magnitudes);
    }
    // No point lies further from zero than the span's largest sample times this.
    pointBound = largestSum;
    average = std::max(1, static_cast<int>(std::lround(LookaheadSeconds * rate)));
    const int hold = static_cast<int>(std::lround(HoldSeconds * rate));
    // The need of a point reaches the frames k-11 to k+12 of the span; the average's
    // frames all see it when the window runs from SpanAfter behind its newest frame to
    // average - 1 + SpanBefore ahead of it.
    window = hold + SpanAfter + average + SpanBefore;
    // The detector trails the input by SpanAfter, the window's front by average - 1 +
    // SpanBefore more, and the output check by SpanAfter.
    latency = SpanAfter + average - 1 + SpanBefore + SpanAfter;
    releaseStep = 1.0 - std::exp(-1.0 / (ReleaseSeconds * rate));
    SetCeilingDb(ceilingDb);
}

void TruePeakCeiling::Reset()
{
    frame = 0;
    std::fill(&delay[0][0], &delay[0][0] + 2 * DelayCapacity, 0.0f);
    std::fill(&heard[0][0], &heard[0][0] + 2 * SpanCapacity, 0.0f);
    std::fill(&checked[0][0], &checked[0][0] + 2 * SpanCapacity, 0.0);
    minHead = minTail = 0;
    // silence everywhere, under unit gain
    quietAge = Span;
    checkAge = Span;
    std::fill(gains, gains + SpanCapacity, 1.0);
    released = 1.0;
    std::fill(steps, steps + AverageCapacity, static_cast<std::int64_t>(Unit));
    stepSum = static_cast<std::int64_t>(Unit) * average;
    stepAt = 0;
    reductionDb.store(0.0f, std::memory_order_relaxed);
}

void TruePeakCeiling::SetEnabled(bool on)
{
    if (on && !enabled) Reset();
    enabled = on;
    if (!on) reductionDb.store(0.0f, std::memory_order_relaxed);
}

void TruePeakCeiling::SetCeilingDb(double db)
{
    if (std::isnan(db)) return;
    ceilingDb = std::clamp(db, LowestCeilingDb, 0.0);
    ceiling = std::pow(10.0, ceilingDb / 20.0);
    target = ceiling * Margin;
    quietLevel = target / pointBound;
    // The frames on their way were judged against the ceiling before: all are heard and
    // checked again.
    quietAge = 0;
    checkAge = -latency;
}

void TruePeakCeiling::Process(float* const* io, int frames)
{
    if (!enabled || frames <= 0) return;
    const int lag = latency - SpanAfter; // from the input to the gain
    double gain = 1.0;
    for (int i = 0; i < frames; ++i, ++frame) {
        const std::uint32_t n = frame;
        double loudest = 0.0;
        for (int c = 0; c < channels; ++c) {
            const float x = io[c][i];
            delay[c][n & (DelayCapacity - 1)] = x;
            const float heardX = std::isfinite(x) ? x : 0.0f;
            heard[c][n & SpanMask] = heardX;
            loudest = std::max(loudest, static_cast<double>(std::fabs(heardX)));
        }
        // Where the whole span is quiet no point can reach the target: the need is 1.
        quietAge = loudest > quietLevel ? 0 : std::min(quietAge + 1, Span);
        double peak = 0.0;
        if (quietAge < Span) {
            for (int c = 0; c < channels; ++c) {
                double x[Span], sums[Lanes];
                Gather(heard[c], n, x);
                Points(weights, x, 0, Span, sums);
                peak = std::max(peak, std::fabs(x[SpanBefore]));
                for (double v : sums) peak = std::max(peak, std::fabs(v));
            }
        }
        // The need of the points after frame n - SpanAfter joins the sliding minimum.
        const double need = peak > target ? target / peak : 1.0;
        const std::uint32_t k = n - SpanAfter;
        while (minTail != minHead && minValues[(minTail - 1) & (WindowCapacity - 1)] >= need) --minTail;
        minFrames[minTail & (WindowCapacity - 1)] = k;
        minValues[minTail & (WindowCapacity - 1)] = need;
        ++minTail;
        while (k - minFrames[minHead & (WindowCapacity - 1)] >= static_cast<std::uint32_t>(window)) ++minHead;
        const double held = minValues[minHead & (WindowCapacity - 1)];

        // Down at once (the average ramps it), up with the release. The release aims a hair
        // (0.01 dB) over the hold and stops on it, so that it reaches unit gain exactly, in
        // finite time.
        if (held <= released) {
            released = held;
        } else {
            released = std::min(held, released + (held * ReleaseAim - released) * releaseStep);
        }
        const std::uint32_t j = n - lag;
        std::int64_t& slot = steps[stepAt];
        stepAt = stepAt + 1 == average ? 0 : stepAt + 1;
        const auto step = static_cast<std::int64_t>(std::floor(released * Unit));
        stepSum += step - slot;
        slot = step;
        gain = static_cast<double>(stepSum) / average / Unit;

        // Frame j through the gain, into the output check.
        gains[j & SpanMask] = gain;
        double largestOut = 0.0;
        for (int c = 0; c < channels; ++c) {
            const float x = delay[c][j & (DelayCapacity - 1)];
            checked[c][j & SpanMask] = std::isfinite(x) ? gain * x : 0.0;
        }

        // The check of the points after frame m, whose frames up to m+12 are now through the
        // gain: where one is over, the frames not yet out (m to m+12) come down together.
        // Every gain in the span is at or under the need of these points, so a point is the
        // span's largest gain times the input's point (at or under the target) less what the
        // gains' spread makes of the input: at most spread / smallest gain times pointBound
        // times the span's largest output. Under that bound there is nothing to check.
        const std::uint32_t m = j - SpanAfter;
        const std::uint32_t first = j - (Span - 1);
        double smallest = gain, largest = gain;
        for (int t = 0; t < Span; ++t) {
            smallest = std::min(smallest, gains[(first + t) & SpanMask]);
            largest = std::max(largest, gains[(first + t) & SpanMask]);
        }
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < Span; ++t)
                largestOut = std::max(largestOut, std::fabs(checked[c][(first + t) & SpanMask]));
        checkAge = std::min(checkAge + 1, Span);
        const bool bounded =
            checkAge >= Span && target + (largest - smallest) / smallest * pointBound * largestOut <= ceiling;
        double scale = 1.0;
        for (int c = 0; c < channels && !bounded; ++c) {
            double y[Span], out[Lanes], waiting[Lanes];
            Gather(checked[c], j, y);
            if (std::fabs(y[SpanBefore]) > ceiling) scale = std::min(scale, ceiling / std::fabs(y[SpanBefore]));
            Points(weights, y, 0, SpanBefore, out);
            Points(weights, y, SpanBefore, Span, waiting);
            for (int l = 0; l < Lanes; ++l) {
                const double v = out[l] + waiting[l];
                if (std::fabs(v) <= ceiling || waiting[l] == 0.0) continue;
                scale = std::min(scale, std::clamp((std::copysign(ceiling, v) - out[l]) / waiting[l], 0.0, 1.0));
            }
        }
        if (scale < 1.0) {
            checkAge = 0; // the span no longer holds gain times input
            for (int c = 0; c < channels; ++c)
                for (int t = 0; t <= SpanAfter; ++t) checked[c][(m + t) & SpanMask] *= scale;
        }
        for (int c = 0; c < channels; ++c) {
            const float x = delay[c][m & (DelayCapacity - 1)];
            io[c][i] = std::isfinite(x) ? static_cast<float>(checked[c][m & SpanMask]) : x;
        }
    }
    reductionDb.store(gain < 1.0 ? static_cast<float>(-20.0 * std::log10(gain)) : 0.0f, std::memory_order_relaxed);
}
