#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "renderer/HitStatistics.h"

// The per-hit table of the demo, for any file: each hit's peak, RMS and crest factor
// before and after, and the range of the gain Quenvar applied to it.
struct Hit {
    std::int64_t frame;
    std::string name; // what sounds there, where known ("" elsewhere)
};

struct HitRow {
    std::string name;   // the hit's sound, or for a batch the file
    double seconds = 0; // where it starts
    LevelFigures before{}, after{};
    bool gain = false; // false where the input is silent throughout
    double lowDb = 0, highDb = 0;
};

// Where the hits of a sound start: blocks of 10 ms whose level jumps by 6 dB or more over
// the block before, above -50 dBFS, at least 50 ms apart; the sound's start counts as one.
std::vector<Hit> FindHits(const std::vector<float>& frames, int channels, int sampleRate);

// A row per hit, each up to the next hit or the end, of aligned input and output.
std::vector<HitRow> HitRows(const std::vector<Hit>& hits, const std::vector<float>& before,
                            const std::vector<float>& after, int channels, int sampleRate);

// The samples of a file, interleaved, in host units.
std::vector<float> ReadSamples(const std::string& path, int& channels, int& sampleRate);

// The table as the demo prints it.
void PrintHitTable(std::FILE* out, const std::vector<HitRow>& rows);

// Writes the table as CSV or JSON, chosen by the path's extension (.csv, .json), whole or
// not at all; first names the first column ("sound", or "file"). Throws a failure if it
// cannot. IsReportPath: whether a path names either.
void WriteHitReport(const std::string& path, const std::vector<HitRow>& rows, const char* first);
bool IsReportPath(const std::string& path);
