/*
 * Keeps minimum and maximum ranges of a stream in bounded memory, one frame at a time. Add folds a
 * frame's channels into one range and widens the last bin with it. When that bin is full and the
 * list is at capacity, MergePairs first halves the list, so earlier frames are never needed again.
 */
#include "renderer/WaveOverview.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

void Widen(OverviewBin& into, const OverviewBin& from)
{
    into.inLow = std::min(into.inLow, from.inLow);
    into.inHigh = std::max(into.inHigh, from.inHigh);
    into.outLow = std::min(into.outLow, from.outLow);
    into.outHigh = std::max(into.outHigh, from.outHigh);
    if (from.hasGain) {
        // Gains still at their default 0 must not enter the minimum, so the first valid gain
        // replaces them.
        into.gainLow = into.hasGain ? std::min(into.gainLow, from.gainLow) : from.gainLow;
        into.gainHigh = into.hasGain ? std::max(into.gainHigh, from.gainHigh) : from.gainHigh;
        into.hasGain = true;
    }
}

} // namespace

WaveOverview::WaveOverview(int binCount, std::int64_t expectedFrames, int rate)
    : capacity(static_cast<std::size_t>(std::max(binCount, 2))), sampleRate(rate)
{
    // libsndfile gives SF_COUNT_MAX for a stream of unknown length: then the bins start
    // one frame wide and widen as the audio comes
    const bool plausible = expectedFrames > 0 && expectedFrames < (std::numeric_limits<std::int64_t>::max() >> 1);
    const std::int64_t expected = plausible ? expectedFrames : 1;
    const std::int64_t n = static_cast<std::int64_t>(capacity);
    // Rounds up so the expected length fits: 10 frames in 4 bins gives width 3, filled 3, 3, 3, 1.
    framesPerBin = std::max<std::int64_t>(1, (expected + n - 1) / n);
    bins.reserve(capacity);
}

void WaveOverview::Add(const float* in, const float* out, int channels)
{
    if (bins.empty() || inCurrentBin == framesPerBin) {
        if (bins.size() == capacity) MergePairs();
        // Tested again because merging an odd number of bins leaves the last one half full, and it
        // takes this frame.
        if (bins.empty() || inCurrentBin == framesPerBin) {
            bins.emplace_back();
            inCurrentBin = 0;
        }
    }
    OverviewBin frame;
    for (int c = 0; c < channels; ++c) {
        const float x = in[c];
        const float y = out[c];
        if (c == 0 || x < frame.inLow) frame.inLow = x;
        if (c == 0 || x > frame.inHigh) frame.inHigh = x;
        if (c == 0 || y < frame.outLow) frame.outLow = y;
        if (c == 0 || y > frame.outHigh) frame.outHigh = y;
        if (std::fabs(in[c]) >= GainFloor) {
            const double g = static_cast<double>(out[c]) / in[c];
            // Zero or polarity-inverted output gives no gain.
            if (g > 0 && std::isfinite(g)) {
                frame.gainLow = frame.hasGain ? std::min(frame.gainLow, g) : g;
                frame.gainHigh = frame.hasGain ? std::max(frame.gainHigh, g) : g;
                frame.hasGain = true;
            }
        }
    }
    // A new bin's zeros are not samples; widening them would stretch a range of 0.2 to 0.5 down to
    // 0.
    if (inCurrentBin == 0) {
        bins.back() = frame;
    } else {
        Widen(bins.back(), frame);
    }
    ++inCurrentBin;
    ++frames;
}

void WaveOverview::MergePairs()
{
    std::size_t j = 0;
    for (std::size_t i = 0; i < bins.size(); i += 2, ++j) {
        OverviewBin merged = bins[i];
        if (i + 1 < bins.size()) Widen(merged, bins[i + 1]);
        // Safe in place, since j never passes i.
        bins[j] = merged;
    }
    // the last bin is full (it just was); after merging, the last one holds one or two
    const bool lastWasPair = bins.size() % 2 == 0;
    bins.resize(j);
    framesPerBin *= 2;
    // Three full bins of width 4 become two of width 8, the last holding 4 frames.
    inCurrentBin = lastWasPair ? framesPerBin : framesPerBin / 2;
}
