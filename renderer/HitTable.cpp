/*
 * Finds the hits in a sound and gathers, prints and writes their level, gain and loudness figures.
 * HitAnalysis shows each input frame to OnsetDetector at once but holds the input and output pair
 * in a ring for the detector's lag, so an onset is known before its frame is measured. Frames
 * leaving the ring feed one Stretch for the current hit and one for the whole file; the figures
 * are complete after Finish. HitRows builds rows from known hits and buffers in memory instead,
 * without loudness. The printers and WriteHitReport work from the finished rows.
 */
#include "renderer/HitTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "renderer/PendingFile.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"
#include "renderer/WaveOverview.h"

namespace {

bool EndsWith(const std::string& text, const char* end)
{
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// What the table shows for a figure that is undefined, such as the level of silence.
constexpr const char* Undefined = "\u2013";

std::string Figure(double value, const char* format)
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A JSON string of the text; a byte that is not part of UTF-8 (a file name in Latin-1) is
// escaped as the Latin-1 character it would be, so that the report stays valid.
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
        // The length of the sequence this lead byte announces, or 0 if it cannot lead one: a stray
        // continuation byte, 0xC0, 0xC1 or anything above 0xF4.
        std::size_t n = u < 0x80                          ? 1
                        : (u & 0xE0) == 0xC0 && u >= 0xC2 ? 2
                        : (u & 0xF0) == 0xE0              ? 3
                        : (u & 0xF8) == 0xF0 && u <= 0xF4 ? 4
                                                          : 0;
        for (std::size_t k = 1; n > 1 && k < n; ++k)
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || n == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
            out += escaped;
        } else {
            out.append(text, i, n);
            i += n - 1;
        }
    }
    return out + "\"";
}

// Quotes the field where a comma, quote or line feed calls for it and doubles inner quotes: a"b
// becomes "a""b".
std::string CsvText(const std::string& text)
{
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

namespace {

// The level is the highest energy of 1 ms over the last 20 ms, which spans half a period
// of a 25 Hz kick and so follows its decay without rippling, and a cymbal's sparse peaks
// without dipping.
constexpr int EnvelopeBlocks = 20;
constexpr int RiseBlocks = 10; // ms within which a strike's rise counts
constexpr int BackgroundBlocks = 12;
// A clap's bursts and a strike's first few ms are one hit; a flam's second stroke, 30 ms
// on, is one more.
constexpr int RefractoryBlocks = 25;
// These four compare energies, so decibels convert by 10 log10: 10^(8/10) = 6.3096.
constexpr double Jump = 6.3096;      // 8 dB, as energy
constexpr double Floor = 1e-5;       // -50 dBFS
constexpr double Rearm = 0.70795;    // 1.5 dB below the strike's top
constexpr double Under = 0.00398107; // 24 dB under the loudest so far is a decay's shimmer

double Db(double ratio)
{
    return ratio > 0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

} // namespace

// A block is 48 frames at 48000 Hz, 44 at 44100, and at least one at very low rates. The rings
// must cover what EndBlock looks back on: levels the current block and ten before it, blockPeaks
// the twelve background blocks that end at a low point up to ten blocks old.
OnsetDetector::OnsetDetector(int channelCount, int sampleRate)
    : channels(channelCount), block(std::max(1, sampleRate / 1000)),
      recent(static_cast<std::size_t>((RiseBlocks + 2) * block)), blockPeaks(RiseBlocks + BackgroundBlocks + 2),
      blockEnergies(EnvelopeBlocks), levels(RiseBlocks + 1)
{
}

// No onset is reported further back than this: 12 blocks, 576 frames at 48000 Hz. It equals the
// length of recent, and HitAnalysis sizes its delay by it, so a shorter lag could let a frame be
// measured before its onset is known.
std::int64_t OnsetDetector::Lag() const
{
    return static_cast<std::int64_t>(RiseBlocks + 2) * block;
}

void OnsetDetector::Add(const float* frame)
{
    float m = 0;
    for (int c = 0; c < channels; ++c) {
        const float x = std::fabs(frame[c]);
        // An infinity let through would stay in loudest for good and rule out later onsets; such
        // samples count as zero.
        if (!std::isfinite(x)) continue;
        m = std::max(m, x);
        blockEnergy += static_cast<double>(x) * x;
    }
    recent[static_cast<std::size_t>(frames % static_cast<std::int64_t>(recent.size()))] = m;
    blockPeak = std::max(blockPeak, m);
    ++frames;
    if (++inBlock == block) EndBlock();
}

void OnsetDetector::Finish()
{
    if (inBlock > 0) EndBlock();
}

void OnsetDetector::EndBlock()
{
    const std::int64_t k = blocks;
    const auto ring = [](std::int64_t i, std::size_t n) {
        return static_cast<std::size_t>(i % static_cast<std::int64_t>(n));
    };
    blockPeaks[ring(k, blockPeaks.size())] = blockPeak;
    // Divided by the frames really in the block, so that the part-block from Finish compares with
    // full ones.
    blockEnergies[ring(k, blockEnergies.size())] = blockEnergy / (static_cast<double>(inBlock) * channels);
    double level = 0;
    for (std::int64_t i = 0; i < std::min<std::int64_t>(k + 1, EnvelopeBlocks); ++i)
        level = std::max(level, blockEnergies[ring(k - i, blockEnergies.size())]);
    // the lowest level since the last strike's top, within the rise's span: the strike rose from there
    double reference = k == 0 ? 0.0 : std::numeric_limits<double>::max();
    // Stays -1 for the first block, whose zero reference lets a sound that begins at once count as
    // a strike.
    std::int64_t lowest = -1;
    for (std::int64_t i = 1; i <= std::min<std::int64_t>(k, RiseBlocks) && k - i >= topBlock; ++i) {
        const double e = levels[ring(k - i, levels.size())];
        if (e < reference) {
            reference = e;
            lowest = k - i;
        }
    }
    levels[ring(k, levels.size())] = level;
    loudest = std::max(loudest, level);
    // until the level falls from the strike's top, the next one cannot rise from before it
    if (!armed && level > top) {
        top = level;
        topBlock = k;
    }
    if (!armed && level < top * Rearm) armed = true;
    // From a lowest level of 1e-4 a strike must reach 6.31e-4; if the loudest so far is 0.2 it
    // must also reach 7.96e-4, so in loud material the second test can decide.
    const bool rises = level > Floor && armed && level >= Jump * reference && level >= Under * loudest &&
                       (lastOnsetBlock < 0 || k - lastOnsetBlock >= RefractoryBlocks);
    if (rises) {
        // the strike starts at its first frame above the loudest of the sound before it
        float background = 0;
        for (std::int64_t i = lowest - BackgroundBlocks + 1; i <= lowest; ++i)
            if (i >= 0) background = std::max(background, blockPeaks[ring(i, blockPeaks.size())]);
        // lowest is at most ten blocks back, so the search begins within the twelve blocks that
        // recent holds.
        const std::int64_t from = std::max((lowest + 1) * block, frames - static_cast<std::int64_t>(recent.size()));
        // Kept when no frame stands out of the background: the start of the block that triggered.
        std::int64_t onset = frames - inBlock;
        for (std::int64_t f = from; f < frames; ++f)
            if (recent[ring(f, recent.size())] > background) {
                onset = f;
                break;
            }
        if (onsets.empty() || onset > onsets.back()) onsets.push_back(onset);
        lastOnsetBlock = k;
        armed = false;
        top = level;
        topBlock = k;
    }
    ++blocks;
    blockPeak = 0;
    blockEnergy = 0;
    inBlock = 0;
}

HitAnalysis::Stretch::Stretch(int channelCount, int sampleRate, std::int64_t start, bool truePeak)
    : first(start), channels(channelCount), meterIn(channelCount, sampleRate, truePeak),
      meterOut(channelCount, sampleRate, truePeak)
{
}

// Keeps running sums and extremes, so these fields do not grow with the stretch. As in GainRange,
// an input below GainFloor or a ratio that is not positive leaves the gain range untouched.
void HitAnalysis::Stretch::Add(const float* in, const float* out)
{
    for (int c = 0; c < channels; ++c) {
        const double x = in[c], y = out[c];
        peakIn = std::max(peakIn, std::fabs(x));
        peakOut = std::max(peakOut, std::fabs(y));
        energyIn += x * x;
        energyOut += y * y;
        if (std::fabs(in[c]) < GainFloor) continue;
        const double g = y / x;
        if (!(g > 0) || !std::isfinite(g)) continue;
        gainLow = gain ? std::min(gainLow, g) : g;
        gainHigh = gain ? std::max(gainHigh, g) : g;
        gain = true;
    }
    meterIn.Add(in);
    meterOut.Add(out);
    ++frames;
}

HitRow HitAnalysis::Stretch::Row(int rate)
{
    HitRow row;
    row.start = static_cast<double>(first) / rate;
    row.seconds = static_cast<double>(frames) / rate;
    const auto levels = [this](double peak, double energy) {
        const double samples = static_cast<double>(frames) * static_cast<double>(channels);
        const double rms = samples > 0 ? std::sqrt(energy / samples) : 0.0;
        return LevelFigures{Db(peak), Db(rms), Db(peak) - Db(rms)};
    };
    row.before = levels(peakIn, energyIn);
    row.after = levels(peakOut, energyOut);
    row.gain = gain;
    row.lowDb = Db(gainLow);
    row.highDb = Db(gainHigh);
    row.loudnessBefore = meterIn.Figures();
    row.loudnessAfter = meterOut.Figures();
    return row;
}

// detector is declared ahead of delayFrames and so is built first, which lets its lag size the
// delay. At 48000 Hz in stereo that is 576 slots of two input and two output samples, 2304 floats.
HitAnalysis::HitAnalysis(int channelCount, int rate, bool hits)
    : channels(channelCount), sampleRate(rate), perHit(hits), detector(channelCount, rate),
      delayFrames(static_cast<std::size_t>(detector.Lag()))
{
    delayed.resize(delayFrames * 2 * static_cast<std::size_t>(channels));
    all.emplace(channels, sampleRate, 0, true);
}

// After F frames the detector reports nothing before F - Lag, and the frame taken here is one
// earlier, so its onset, if it has one, is already queued.
void HitAnalysis::Add(const float* in, const float* out)
{
    if (perHit) detector.Add(in);
    const std::size_t width = 2 * static_cast<std::size_t>(channels);
    if (held == delayFrames) {
        // The ring is full, so next is the oldest slot and the new pair goes into it; the old pair
        // has to be taken before it is overwritten.
        float* oldest = delayed.data() + next * width;
        Take(taken++, oldest, oldest + channels);
        std::copy_n(in, channels, oldest);
        std::copy_n(out, channels, oldest + channels);
        next = next + 1 == delayFrames ? 0 : next + 1;
        return;
    }
    float* slot = delayed.data() + ((next + held) % delayFrames) * width;
    std::copy_n(in, channels, slot);
    std::copy_n(out, channels, slot + channels);
    ++held;
}

// Measures one frame that has left the delay, in rising order. Onsets at or before it are used up
// together and start a single row; frames before the first hit go to the whole file alone.
void HitAnalysis::Take(std::int64_t frame, const float* in, const float* out)
{
    std::deque<std::int64_t>& onsets = detector.Onsets();
    bool starts = false;
    while (perHit && !onsets.empty() && onsets.front() <= frame) {
        onsets.pop_front();
        starts = true;
    }
    if (starts) {
        // the hits' true peaks come from the whole file's meters, which oversample once
        CloseRow();
        // The answers are dropped: asking makes the new hit's span start here, which matters for
        // the first hit, where CloseRow returned without asking.
        all->meterIn.TruePeakSinceLastAsked();
        all->meterOut.TruePeakSinceLastAsked();
        current.emplace(channels, sampleRate, frame, false);
    }
    if (current) current->Add(in, out);
    all->Add(in, out);
}

// Does nothing before the first hit. The row's meters were built with truePeak false, so both true
// peaks are replaced before the row is stored.
void HitAnalysis::CloseRow()
{
    if (!current) return;
    HitRow row = current->Row(sampleRate);
    row.loudnessBefore.truePeakDb = all->meterIn.TruePeakSinceLastAsked();
    row.loudnessAfter.truePeakDb = all->meterOut.TruePeakSinceLastAsked();
    rows.push_back(row);
    current.reset();
}

// The detector closes its part-block first, since that may add an onset among the frames still
// held; then the ring is drained, oldest first, and the whole file's figures are read last. The
// delay runs without perHit too, and there the single row is a copy of whole.
void HitAnalysis::Finish()
{
    if (perHit) detector.Finish();
    const std::size_t width = 2 * static_cast<std::size_t>(channels);
    for (; held > 0; --held) {
        const float* oldest = delayed.data() + next * width;
        Take(taken++, oldest, oldest + channels);
        next = next + 1 == delayFrames ? 0 : next + 1;
    }
    CloseRow();
    whole = all->Row(sampleRate);
    if (!perHit) rows = {whole};
}

// Expects the hits sorted by frame. Positions are clamped to the shorter buffer: with 1000 frames,
// hits at 0, 400 and 1200 give rows of 400, 600 and 0 frames. The loudness fields keep their
// defaults.
std::vector<HitRow> HitRows(const std::vector<Hit>& hits, const std::vector<float>& before,
                            const std::vector<float>& after, int channels, int sampleRate)
{
    const std::int64_t frames = static_cast<std::int64_t>(std::min(before.size(), after.size())) / channels;
    std::vector<HitRow> rows;
    for (std::size_t h = 0; h < hits.size(); ++h) {
        const std::int64_t first = std::min(hits[h].frame, frames);
        const std::int64_t last = h + 1 < hits.size() ? std::min(hits[h + 1].frame, frames) : frames;
        HitRow row;
        row.name = hits[h].name;
        row.start = static_cast<double>(first) / sampleRate;
        row.seconds = static_cast<double>(last - first) / sampleRate;
        row.before = MeasureLevels(before, channels, first, last);
        row.after = MeasureLevels(after, channels, first, last);
        row.gain = GainRange(before, after, channels, first, last, row.lowDb, row.highDb);
        rows.push_back(row);
    }
    return rows;
}

std::vector<float> ReadSamples(const std::string& path, int& channels, int& sampleRate)
{
    SoundReader reader(path);
    channels = reader.Channels();
    sampleRate = reader.SampleRate();
    std::vector<float> all, block(4096 * static_cast<std::size_t>(channels));
    for (int n; (n = reader.Read(block.data(), 4096)) > 0;)
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n) * channels);
    return all;
}

namespace {

// Right-aligned in a column of width characters, the dash counting as one.
std::string Cell(double value, const char* format, int width)
{
    std::string text = std::isfinite(value) ? Figure(value, format) : Undefined;
    // The dash takes three bytes in UTF-8, so padding by its size would leave it two columns
    // short.
    const int length = std::isfinite(value) ? static_cast<int>(text.size()) : 1;
    return std::string(static_cast<std::size_t>(std::max(0, width - length)), ' ') + text;
}

} // namespace

// The heading's first width matches the rows: 3 + 1 + 5 + 2 + 9 = 20 characters with names, 3 + 1
// + 6 + 1 + 8 = 19 without. Each 15 after it spans two columns of 7 and the space between.
void PrintHitTable(std::FILE* out, const std::vector<HitRow>& rows, bool names)
{
    std::fprintf(out, "%-*s %-15s %-15s %-15s %s\n", names ? 20 : 19, "", "peak (dBFS)", "RMS (dBFS)", "crest (dB)",
                 "gain (dB)");
    if (names) {
        std::fprintf(out, "%3s %5s  %-9s", "hit", "time", "sound");
    } else {
        std::fprintf(out, "%3s %6s %8s", "hit", "start", "length");
    }
    std::fprintf(out, " %7s %7s %7s %7s %7s %7s %7s %7s\n", "before", "after", "before", "after", "before", "after",
                 "lowest", "highest");
    for (std::size_t h = 0; h < rows.size(); ++h) {
        const HitRow& r = rows[h];
        if (names) {
            std::fprintf(out, "%3zu %5.2f  %-9s", h + 1, r.start, r.name.empty() ? Undefined : r.name.c_str());
        } else {
            std::fprintf(out, "%3zu %6.2f %8.3f", h + 1, r.start, r.seconds);
        }
        std::string line;
        for (const double v :
             {r.before.peakDb, r.after.peakDb, r.before.rmsDb, r.after.rmsDb, r.before.crestDb, r.after.crestDb})
            line += " " + Cell(v, "%.1f", 7);
        for (const double v : {r.lowDb, r.highDb})
            line += " " + (r.gain ? Cell(v, "%+.1f", 7) : Cell(std::nan(""), "", 7));
        std::fprintf(out, "%s\n", line.c_str());
    }
}

void PrintLoudness(std::FILE* out, const HitRow& whole)
{
    const auto pair = [](double before, double after, const char* format) {
        const auto one = [format](double v) { return std::isfinite(v) ? Figure(v, format) : std::string(Undefined); };
        return one(before) + " -> " + one(after);
    };
    std::fprintf(out, "loudness %s LUFS, range %s LU, true peak %s dBTP\n",
                 pair(whole.loudnessBefore.lufs, whole.loudnessAfter.lufs, "%.2f").c_str(),
                 pair(whole.loudnessBefore.rangeLu, whole.loudnessAfter.rangeLu, "%.2f").c_str(),
                 pair(whole.loudnessBefore.truePeakDb, whole.loudnessAfter.truePeakDb, "%+.2f").c_str());
}

// Case matters, so ".CSV" is not a report path.
bool IsReportPath(const std::string& path)
{
    return EndsWith(path, ".csv") || EndsWith(path, ".json");
}

void WriteHitReport(const std::string& path, const std::vector<HitRow>& rows, const char* first)
{
    const bool json = EndsWith(path, ".json");
    // "hit" numbers the rows from 1; another first column takes the row's name.
    const bool numbered = std::strcmp(first, "hit") == 0;
    // the columns after the first, and each row's figures in their order
    static const char* const Columns[] = {
        "start",           "seconds",         "peak_before_dbfs",      "peak_after_dbfs",
        "rms_before_dbfs", "rms_after_dbfs",  "crest_before_db",       "crest_after_db",
        "gain_lowest_db",  "gain_highest_db", "lufs_before",           "lufs_after",
        "lra_before_lu",   "lra_after_lu",    "true_peak_before_dbtp", "true_peak_after_dbtp"};
    // Must stay in step with Columns, sixteen values in the same order, since the two are matched
    // by position.
    const auto figures = [](const HitRow& r) {
        const double none = std::nan("");
        return std::vector<double>{
            r.start,
            r.seconds,
            r.before.peakDb,
            r.after.peakDb,
            r.before.rmsDb,
            r.after.rmsDb,
            r.before.crestDb,
            r.after.crestDb,
            r.gain ? r.lowDb : none,
            r.gain ? r.highDb : none,
            r.loudnessBefore.lufs,
            r.loudnessAfter.lufs,
            r.loudnessBefore.rangeLu,
            r.loudnessAfter.rangeLu,
            r.loudnessBefore.truePeakDb,
            r.loudnessAfter.truePeakDb};
    };
    std::string text;
    if (json) {
        text = "[\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const HitRow& r = rows[i];
            text += std::string("  {\"") + first + "\": " + (numbered ? std::to_string(i + 1) : JsonText(r.name));
            const std::vector<double> values = figures(r);
            // Times, the first two columns, get six decimals and the rest three. JSON has no NaN
            // or infinity, hence null.
            for (std::size_t c = 0; c < values.size(); ++c)
                text += std::string(", \"") + Columns[c] +
                        "\": " + (std::isfinite(values[c]) ? Figure(values[c], c < 2 ? "%.6f" : "%.3f") : "null");
            text += std::string("}") + (i + 1 < rows.size() ? ",\n" : "\n");
        }
        text += "]\n";
    } else {
        text = first;
        for (const char* column : Columns) text += std::string(",") + column;
        text += "\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            text += numbered ? std::to_string(i + 1) : CsvText(rows[i].name);
            const std::vector<double> values = figures(rows[i]);
            for (std::size_t c = 0; c < values.size(); ++c)
                text += "," + (std::isfinite(values[c]) ? Figure(values[c], c < 2 ? "%.6f" : "%.3f") : "");
            text += "\n";
        }
    }
    PendingFile file(path);
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; a throw
    // here skips the Commit below.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(file.Descriptor(), text.data() + at, text.size() - at);
        if (n <= 0) throw Failure("cannot write '" + path + "': check the free space of its folder");
        at += static_cast<std::size_t>(n);
    }
    file.Commit();
}
