#include "processor/TruePeakCeiling.h"

#include <algorithm>
#include <cmath>

#include "processor/Processor.h"

namespace {

constexpr double Pi = 3.141592653589793;

constexpr std::uint32_t SpanMask = TruePeakCeiling::SpanCapacity - 1;

// The largest magnitude at frame k and at the points after it that either interpolator
// gives, from the ring's frames k-11 to k+12, k+12 the newest.
double PeakAfter(const float* ring, std::uint32_t newest, const TruePeakCeiling::Interpolator (&kernels)[2])
{
    const std::uint32_t first = newest - (TruePeakCeiling::Span - 1);
    double peak = std::fabs(static_cast<double>(ring[(newest - TruePeakCeiling::SpanAfter) & SpanMask]));
    for (const TruePeakCeiling::Interpolator& kernel : kernels) {
        const std::uint32_t from = first + static_cast<std::uint32_t>(kernel.offset);
        for (const double* phase : kernel.taps) {
            double sum = 0.0;
            for (int t = 0; t < kernel.count; ++t) sum += phase[t] * static_cast<double>(ring[(from + t) & SpanMask]);
            peak = std::max(peak, std::fabs(sum));
        }
    }
    return peak;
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
    for (int which = 0; which < 2; ++which) {
        Interpolator& kernel = kernels[which];
        kernel.count = which == 0 ? Span : Span / 2;
        kernel.offset = (Span - kernel.count) / 2;
        const int before = SpanBefore - kernel.offset;
        const double half = kernel.count / 2;
        for (int p = 0; p < 3; ++p) {
            const double f = 0.25 * (p + 1);
            double sum = 0.0;
            for (int t = 0; t < kernel.count; ++t) {
                const double u = f + before - t; // from the kernel's frame t to the point k+f
                const double hann = 0.5 * (1.0 + std::cos(Pi * u / half));
                kernel.taps[p][t] = std::sin(Pi * u) / (Pi * u) * hann;
                sum += kernel.taps[p][t];
            }
            for (int t = 0; t < kernel.count; ++t) kernel.taps[p][t] /= sum;
        }
    }
    average = std::max(1, static_cast<int>(std::lround(LookaheadSeconds * rate)));
    const int hold = static_cast<int>(std::lround(HoldSeconds * rate));
    // The need of a point reaches the frames k-5 to k+6 of the interpolator; the average's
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
}

void TruePeakCeiling::Process(float* const* io, int frames)
{
    if (!enabled || frames <= 0) return;
    const int lag = latency - SpanAfter; // from the input to the gain
    double gain = 1.0;
    for (int i = 0; i < frames; ++i, ++frame) {
        const std::uint32_t n = frame;
        double peak = 0.0;
        for (int c = 0; c < channels; ++c) {
            const float x = io[c][i];
            delay[c][n & (DelayCapacity - 1)] = x;
            heard[c][n & SpanMask] = std::isfinite(x) ? x : 0.0f;
            peak = std::max(peak, PeakAfter(heard[c], n, kernels));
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
        for (int c = 0; c < channels; ++c) {
            const float x = delay[c][j & (DelayCapacity - 1)];
            checked[c][j & SpanMask] = std::isfinite(x) ? gain * x : 0.0;
        }

        // The check of the points after frame m, whose frames up to m+12 are now through the
        // gain: where one is over, the frames not yet out (m to m+12) come down together.
        const std::uint32_t m = j - SpanAfter;
        double scale = 1.0;
        for (int c = 0; c < channels; ++c) {
            const double* y = checked[c];
            if (std::fabs(y[m & SpanMask]) > ceiling) scale = std::min(scale, ceiling / std::fabs(y[m & SpanMask]));
            for (const Interpolator& kernel : kernels) {
                const std::uint32_t from = j - (Span - 1) + static_cast<std::uint32_t>(kernel.offset);
                const int before = SpanBefore - kernel.offset; // its frames already out
                for (const double* phase : kernel.taps) {
                    double out = 0.0, waiting = 0.0;
                    for (int t = 0; t < kernel.count; ++t) {
                        const double v = phase[t] * y[(from + t) & SpanMask];
                        (t < before ? out : waiting) += v;
                    }
                    const double v = out + waiting;
                    if (std::fabs(v) <= ceiling || waiting == 0.0) continue;
                    scale = std::min(scale, std::clamp((std::copysign(ceiling, v) - out) / waiting, 0.0, 1.0));
                }
            }
        }
        if (scale < 1.0) {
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
