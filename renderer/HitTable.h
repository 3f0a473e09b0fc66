#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "renderer/HitStatistics.h"
#include "renderer/Loudness.h"

// The per-hit table of the demo, for any file: each hit's peak, RMS and crest factor
// before and after, its loudness, and the range of the gain Quenvar applied to it.
struct Hit {
    std::int64_t frame;
    std::string name; // what sounds there, where known ("" elsewhere)
};

struct HitRow {
    std::string name;   // the hit's sound where known, or for a batch the file
    double start = 0;   // where it starts, in seconds
    double seconds = 0; // how long it lasts, up to the next hit or the end
    LevelFigures before{}, after{};
    bool gain = false; // false where the input is silent throughout
    double lowDb = 0, highDb = 0;
    LoudnessFigures loudnessBefore, loudnessAfter;
};

// Where strikes start, from the input as it streams past: where the level (the highest
// energy of 1 ms over the last 20 ms, over all channels) rises 8 dB or more above its lowest
// of the last 10 ms, above -50 dBFS and within 24 dB of the loudest so far, once it has fallen
// from the strike before and at least 25 ms after it. The strike starts at its first frame
// above the loudest of the sound before it.
class OnsetDetector {
public:
    OnsetDetector(int channels, int sampleRate);
    void Add(const float* frame);
    // Takes the last part-block into account at the end.
    void Finish();
    // The frames where strikes start, oldest first; none will come before Frames() - Lag().
    std::deque<std::int64_t>& Onsets() { return onsets; }
    std::int64_t Frames() const { return frames; }
    std::int64_t Lag() const;

private:
    void EndBlock();

    int channels;
    int block;                     // frames per block of 1 ms
    std::vector<float> recent;     // each frame's magnitude, a ring over the rise's span
    std::vector<float> blockPeaks; // rings of blocks
    std::vector<double> blockEnergies, levels;
    std::int64_t frames = 0, blocks = 0;
    float blockPeak = 0;
    double blockEnergy = 0;
    int inBlock = 0;
    std::int64_t lastOnsetBlock = -1;
    double top = 0; // the highest level since the last strike, and its block
    std::int64_t topBlock = 0;
    double loudest = 0;
    bool armed = true;
    std::deque<std::int64_t> onsets;
};

// What `analyze` and `--report` show, gathered as aligned input and output frames stream
// past: a row per hit, from its start to the next (the sound before the first is in no row),
// or one row for the whole file; and the whole file's figures besides.
class HitAnalysis {
public:
    HitAnalysis(int channels, int sampleRate, bool perHit);
    // One frame of input and the output made of it, at full scale 1.0.
    void Add(const float* in, const float* out);
    void Finish();
    const std::vector<HitRow>& Rows() const { return rows; }
    const HitRow& Whole() const { return whole; }

private:
    struct Stretch {
        Stretch(int channels, int sampleRate, std::int64_t first, bool truePeak);
        void Add(const float* in, const float* out);
        HitRow Row(int rate);

        std::int64_t first, frames = 0;
        int channels;
        double peakIn = 0, peakOut = 0, energyIn = 0, energyOut = 0;
        double gainLow = 0, gainHigh = 0;
        bool gain = false;
        LoudnessMeter meterIn, meterOut;
    };
    void Take(std::int64_t frame, const float* in, const float* out);
    void CloseRow();

    int channels, sampleRate;
    bool perHit;
    OnsetDetector detector;
    std::vector<float> delayed; // input and output frames that wait until no hit can start before them
    std::size_t delayFrames, held = 0, next = 0;
    std::int64_t taken = 0;
    std::optional<Stretch> current, all;
    std::vector<HitRow> rows;
    HitRow whole;
};

// A row per known hit, each up to the next hit or the end, of aligned input and output.
std::vector<HitRow> HitRows(const std::vector<Hit>& hits, const std::vector<float>& before,
                            const std::vector<float>& after, int channels, int sampleRate);

// The samples of a file, interleaved, in host units.
std::vector<float> ReadSamples(const std::string& path, int& channels, int& sampleRate);

// The table as the demo and analyze print it; names: with the sound of each hit.
void PrintHitTable(std::FILE* out, const std::vector<HitRow>& rows, bool names);
// The whole file's loudness and true peak, before and after, in a line.
void PrintLoudness(std::FILE* out, const HitRow& whole);

// Writes the table as CSV or JSON, chosen by the path's extension (.csv, .json), whole or
// not at all; first names the first column: "hit" (its number) or "file" (its name).
// Undefined figures are empty in CSV and null in JSON. Throws a failure if it cannot.
// IsReportPath: whether a path names either.
void WriteHitReport(const std::string& path, const std::vector<HitRow>& rows, const char* first);
bool IsReportPath(const std::string& path);
