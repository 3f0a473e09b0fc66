#pragma once

#include <cstdint>
#include <vector>

// Level figures of one stretch of audio (all channels together), in dB: peak and RMS of
// full scale, and the crest factor, peak over RMS.
struct LevelFigures {
    double peakDb;
    double rmsDb;
    double crestDb;
};

LevelFigures MeasureLevels(const std::vector<float>& frames, int channels, std::int64_t first, std::int64_t last);

// The lowest and highest gain, output over input, over a stretch of aligned audio, where
// the input is not silent; false when it is silent throughout.
bool GainRange(const std::vector<float>& in, const std::vector<float>& out, int channels, std::int64_t first,
               std::int64_t last, double& lowDb, double& highDb);
