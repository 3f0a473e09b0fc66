#pragma once

// The true peak another meter reads (libebur128, 4x oversampled as ITU-R BS.1770 says),
// for the tests of the ceiling and of the processor's limiter: planar channels at full
// scale 1.0, in dB over all of them.

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <vector>

using Planar = std::vector<std::vector<float>>;

inline double TruePeakDb(const Planar& p, int rate)
{
    const auto channels = static_cast<unsigned>(p.size());
    ebur128_state* meter = ebur128_init(channels, static_cast<unsigned long>(rate), EBUR128_MODE_TRUE_PEAK);
    if (meter == nullptr) return std::nan("");
    std::vector<float> interleaved(p[0].size() * channels);
    for (std::size_t i = 0; i < p[0].size(); ++i)
        for (unsigned c = 0; c < channels; ++c) interleaved[i * channels + c] = p[c][i];
    ebur128_add_frames_float(meter, interleaved.data(), p[0].size());
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c) {
        double value = 0.0;
        if (ebur128_true_peak(meter, c, &value) == EBUR128_SUCCESS) peak = std::max(peak, value);
    }
    ebur128_destroy(&meter);
    return 20.0 * std::log10(peak);
}
