// analyze prints the demo's per-hit table for any file and writes no audio; --report
// writes the same table beside a render, and one row per file beside a batch.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

constexpr int Rate = 44100;
// 44100 / 4 is exactly 11025, so burst h starts at h * 0.25 s without rounding and the start times
// can be held to 1e-6.
constexpr int Spacing = Rate / 4; // a burst every quarter second

// Four spacings make 44100 frames, the "1.00 s" that the printed summary must show.
Sound FourHits()
{
    return Bursts(Rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4 * Spacing, Spacing, 300, 0.5);
}

// The peak of a stretch in dBFS, worked out here from the samples.
double PeakDb(const Sound& s, std::int64_t from, std::int64_t to)
{
    // Takes the largest magnitude over all channels, so 0.5 gives about -6.02. A silent or empty
    // stretch leaves 0 and yields minus infinity, so callers pass stretches that hold a burst.
    double peak = 0;
    for (std::int64_t f = from; f < to; ++f)
        for (int c = 0; c < s.channels; ++c) peak = std::max(peak, std::fabs(s.At(f, c)));
    return 20.0 * std::log10(peak);
}

// Splits at every comma and knows no quoting, so a path with a comma in it would break into two
// cells. The newline that ends the text adds no row, which lets the tests compare row counts
// exactly.
std::vector<std::vector<std::string>> CsvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream cellsOf(line);
        for (std::string cell; std::getline(cellsOf, cell, ',');) cells.push_back(cell);
        // getline yields no cell after a final comma: "a,b," would give two cells, and this adds
        // the empty third one.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// Rounds as printf does, so -6.02 becomes "-6.0", the form looked for in the printed table.
std::string OneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Checks the report against peaks computed from the source samples, then looks for the same
// figures in the printed table, so the two outputs cannot drift apart unnoticed.
TEST(Analyze, PrintsEachHitOfAFileBeforeAndAfterAndWritesNoAudio)
{
    ScratchFolder dir;
    const Sound in = FourHits();
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r = RunQuenvar({"analyze", dir.Path("in.wav"), "--attack", "40", "--report", dir.Path("hits.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("4 hits in 1.00 s at 44100 Hz, stereo"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attack 40"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"hits.csv", "in.wav"})) << "no audio is written";

    const auto rows = CsvRows(ReadText(dir.Path("hits.csv")));
    ASSERT_EQ(rows.size(), 5u) << "a header and a row per hit";
    EXPECT_EQ(rows[0][0], "sound");
    EXPECT_EQ(rows[0][2], "peak_before_dbfs");
    for (int h = 0; h < 4; ++h) {
        const auto& row = rows[static_cast<std::size_t>(h) + 1];
        ASSERT_EQ(row.size(), 10u) << h;
        EXPECT_NEAR(std::stod(row[1]), h * 0.25, 1e-6) << "the hit starts at its burst";
        // The stretch runs from this burst to the next, and the last one ends at the end of the
        // sound. For a peak near 0.5, one 16-bit step is about 0.0005 dB, so the 0.001 tolerance
        // below leaves room for rounding in the file.
        const double before = PeakDb(in, h * Spacing, (h + 1) * Spacing);
        EXPECT_NEAR(std::stod(row[2]), before, 0.001) << h;
        EXPECT_GT(std::stod(row[3]), std::stod(row[2]) + 1.0) << h << ": the boosted attack peaks higher";
        EXPECT_GT(std::stod(row[7]), std::stod(row[6])) << h << ": and the crest factor grows";
        EXPECT_GT(std::stod(row[9]), 1.0) << h << ": the gain rises above unity";
        // the printed table gives the same figures
        std::ostringstream line;
        // The second hit gives "\n  2  0.25  -". The newline ties the match to the start of a
        // line, and the final minus belongs to the peak, which is below full scale.
        line << "\n  " << h + 1 << "  " << (h == 0 ? "0.00" : h == 1 ? "0.25" : h == 2 ? "0.50" : "0.75") << "  -";
        const std::size_t at = r.out.find(line.str());
        ASSERT_NE(at, std::string::npos) << h << ": " << r.out;
        // `at` is the newline before the row, so the row starts one further on. If no newline
        // follows, the length becomes huge and substr stops at the end of the text.
        const std::string printed = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(printed.find(OneDecimal(before)), std::string::npos) << printed;
    }
}

// A single render reports one entry per hit, a batch one row per file, so both shapes of the
// report are checked here.
TEST(Analyze, ReportBesideARenderAndOneRowPerFileBesideABatch)
{
    ScratchFolder dir;
    const Sound in = FourHits();
    WriteSound(dir.Path("a.wav"), in);
    WriteSound(dir.Path("b.wav"), Bursts(Rate, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, Rate, Rate / 2, 500, 0.25));

    // neutral: every figure after is the one before, the gain unity
    ASSERT_EQ(
        RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("out.wav"), "--report", dir.Path("a.json")}).exitCode,
        0);
    const std::string json = ReadText(dir.Path("a.json"));
    EXPECT_EQ(json.front(), '[');
    std::size_t objects = 0;
    // Each pass starts one character past the last match, so every object is counted once; four
    // hits must give four objects.
    for (std::size_t at = 0; (at = json.find("{\"sound\"", at)) != std::string::npos; ++at) ++objects;
    EXPECT_EQ(objects, 4u) << json;
    EXPECT_NE(json.find("\"gain_lowest_db\": 0.000, \"gain_highest_db\": 0.000"), std::string::npos) << json;

    // missing.wav is never created. It makes the exit code 1, but the other two files must still
    // be rendered and reported.
    const RunResult r = RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("b.wav"), dir.Path("missing.wav"), "-o",
                                    dir.Path("out"), "--sustain", "-30", "--report", dir.Path("batch.csv")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto rows = CsvRows(ReadText(dir.Path("batch.csv")));
    // The file that failed gets no row, and the rows keep the order of the command line.
    ASSERT_EQ(rows.size(), 3u) << "a header and a row per rendered file";
    EXPECT_EQ(rows[0][0], "file");
    EXPECT_EQ(rows[1][0], dir.Path("a.wav"));
    EXPECT_EQ(rows[2][0], dir.Path("b.wav"));
    // With one row per file, the peak covers the whole file rather than a single hit.
    EXPECT_NEAR(std::stod(rows[1][2]), PeakDb(in, 0, in.Frames()), 0.001);
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_LT(std::stod(rows[i][5]), std::stod(rows[i][4])) << rows[i][0] << ": the sustain cut lowers the RMS";
}

// Wrong usage exits with 2, unlike the 1 of a file that fails while rendering. Each case looks for
// just the part of the message that tells the user what is wrong.
TEST(Analyze, WrongUsesSayWhatToDo)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), FourHits());
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"analyze"}, "analyze takes one input file"},
        {{"analyze", dir.Path("in.wav"), dir.Path("more.wav")}, "analyze takes one input file"},
        {{"analyze", "-"}, "not standard input"},
        {{"analyze", dir.Path("in.wav"), "--report", dir.Path("hits.txt")}, "end '"},
        {{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--raw", "--report", dir.Path("r.csv")},
         "leave out --raw"},
        {{"render", dir.Path("in.wav"), "/dev/null", "--report", dir.Path("r.csv")}, "give an output file"},
        {{"analyze", dir.Path("in.wav"), "--float"}, "unknown option '--float'"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunQuenvar(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // All cases share one folder, so an output or report left there by any of them would show up
    // here.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

} // namespace
