#include "renderer/HitTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

#include "renderer/PendingFile.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"

namespace {

bool EndsWith(const std::string& text, const char* end)
{
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A figure for a text table: fixed decimals, or "-inf" for silence.
std::string Figure(double value, const char* format = "%.2f")
{
    if (!std::isfinite(value)) return value < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string JsonFigure(double value)
{
    return std::isfinite(value) ? Figure(value, "%.3f") : "null";
}

// A JSON string of the text; a byte that is not part of UTF-8 (a file name in Latin-1) is
// escaped as the Latin-1 character it would be, so that the report stays valid.
std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const unsigned char u = static_cast<unsigned char>(c);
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

std::string CsvText(const std::string& text)
{
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

std::vector<Hit> FindHits(const std::vector<float>& frames, int channels, int sampleRate)
{
    const std::int64_t total = static_cast<std::int64_t>(frames.size()) / channels;
    const std::int64_t block = std::max(1, sampleRate / 100), spacing = std::max(1, sampleRate / 20);
    const double floor = std::pow(10.0, -50.0 / 20.0), jump = std::pow(10.0, 6.0 / 20.0);
    std::vector<Hit> hits;
    double previous = 0;
    for (std::int64_t start = 0; start < total; start += block) {
        const std::int64_t end = std::min(total, start + block);
        double energy = 0;
        for (std::int64_t i = start * channels; i < end * channels; ++i)
            energy += static_cast<double>(frames[static_cast<std::size_t>(i)]) * frames[static_cast<std::size_t>(i)];
        const double rms = std::sqrt(energy / static_cast<double>((end - start) * channels));
        const bool rises = rms > floor && rms > previous * jump;
        if (rises && (hits.empty() || start - hits.back().frame >= spacing)) hits.push_back({start, ""});
        previous = rms;
    }
    if (hits.empty() || hits.front().frame != 0) hits.insert(hits.begin(), Hit{0, ""});
    return hits;
}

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
        row.seconds = static_cast<double>(first) / sampleRate;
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

void PrintHitTable(std::FILE* out, const std::vector<HitRow>& rows)
{
    std::fprintf(out, "%-20s %-15s %-15s %-15s %s\n", "", "peak (dBFS)", "RMS (dBFS)", "crest (dB)", "gain (dB)");
    std::fprintf(out, "%3s %5s  %-9s %7s %7s %7s %7s %7s %7s %7s %7s\n", "hit", "time", "sound", "before", "after",
                 "before", "after", "before", "after", "lowest", "highest");
    for (std::size_t h = 0; h < rows.size(); ++h) {
        const HitRow& r = rows[h];
        std::fprintf(out, "%3zu %5.2f  %-9s %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f", h + 1, r.seconds,
                     r.name.empty() ? "-" : r.name.c_str(), r.before.peakDb, r.after.peakDb, r.before.rmsDb,
                     r.after.rmsDb, r.before.crestDb, r.after.crestDb);
        if (r.gain) {
            std::fprintf(out, " %+7.1f %+7.1f\n", r.lowDb, r.highDb);
        } else {
            std::fprintf(out, " %7s %7s\n", "-", "-");
        }
    }
}

bool IsReportPath(const std::string& path)
{
    return EndsWith(path, ".csv") || EndsWith(path, ".json");
}

void WriteHitReport(const std::string& path, const std::vector<HitRow>& rows, const char* first)
{
    std::string text;
    const bool json = EndsWith(path, ".json");
    if (json) {
        text = "[\n";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const HitRow& r = rows[i];
            text += std::string("  {\"") + first + "\": " + JsonText(r.name) + ", \"seconds\": " +
                    Figure(r.seconds, "%.6f") + ", \"peak_before_dbfs\": " + JsonFigure(r.before.peakDb) +
                    ", \"peak_after_dbfs\": " + JsonFigure(r.after.peakDb) + ", \"rms_before_dbfs\": " +
                    JsonFigure(r.before.rmsDb) + ", \"rms_after_dbfs\": " + JsonFigure(r.after.rmsDb) +
                    ", \"crest_before_db\": " + JsonFigure(r.before.crestDb) + ", \"crest_after_db\": " +
                    JsonFigure(r.after.crestDb) + ", \"gain_lowest_db\": " + (r.gain ? JsonFigure(r.lowDb) : "null") +
                    ", \"gain_highest_db\": " + (r.gain ? JsonFigure(r.highDb) : "null") + "}" +
                    (i + 1 < rows.size() ? ",\n" : "\n");
        }
        text += "]\n";
    } else {
        text = std::string(first) + ",seconds,peak_before_dbfs,peak_after_dbfs,rms_before_dbfs,rms_after_dbfs,"
                                    "crest_before_db,crest_after_db,gain_lowest_db,gain_highest_db\n";
        for (const HitRow& r : rows) {
            text += CsvText(r.name) + "," + Figure(r.seconds, "%.6f") + "," + Figure(r.before.peakDb, "%.3f") + "," +
                    Figure(r.after.peakDb, "%.3f") + "," + Figure(r.before.rmsDb, "%.3f") + "," +
                    Figure(r.after.rmsDb, "%.3f") + "," + Figure(r.before.crestDb, "%.3f") + "," +
                    Figure(r.after.crestDb, "%.3f") + "," + (r.gain ? Figure(r.lowDb, "%.3f") : "") + "," +
                    (r.gain ? Figure(r.highDb, "%.3f") : "") + "\n";
        }
    }
    PendingFile file(path);
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = write(file.Descriptor(), text.data() + at, text.size() - at);
        if (n <= 0) throw Failure("cannot write '" + path + "': check the free space of its folder");
        at += static_cast<std::size_t>(n);
    }
    file.Commit();
}
