/*
 * Computes levels and gain ranges over frames first up to, but not including, last of interleaved
 * audio, pooling all channels; the caller keeps that range inside the buffers.
 */
#include "renderer/HitStatistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "renderer/WaveOverview.h"

namespace {

double Db(double ratio)
{
    return ratio > 0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

} // namespace

LevelFigures MeasureLevels(const std::vector<float>& frames, int channels, std::int64_t first, std::int64_t last)
{
    double peak = 0, energy = 0;
    const std::size_t from = static_cast<std::size_t>(first * channels), to = static_cast<std::size_t>(last * channels);
    for (std::size_t i = from; i < to; ++i) {
        const double x = frames[i];
        peak = std::max(peak, std::fabs(x));
        energy += x * x;
    }
    const double rms = to > from ? std::sqrt(energy / static_cast<double>(to - from)) : 0.0;
    // A peak of 1.0 over an RMS of 0.5 gives 0 - (-6.02) = 6.02 dB of crest; silence or an empty
    // range gives minus infinity twice and a NaN crest.
    return {Db(peak), Db(rms), Db(peak) - Db(rms)};
}

bool GainRange(const std::vector<float>& in, const std::vector<float>& out, int channels, std::int64_t first,
               std::int64_t last, double& lowDb, double& highDb)
{
    double low = 0, high = 0;
    bool any = false;
    for (std::size_t i = static_cast<std::size_t>(first * channels); i < static_cast<std::size_t>(last * channels);
         ++i) {
        if (std::fabs(in[i]) < GainFloor) continue;
        const double g = static_cast<double>(out[i]) / in[i];
        // Muted or polarity-inverted samples have no gain in dB and are passed over.
        if (!(g > 0) || !std::isfinite(g)) continue;
        low = any ? std::min(low, g) : g;
        high = any ? std::max(high, g) : g;
        any = true;
    }
    lowDb = Db(low);
    highDb = Db(high);
    return any;
}
