// analyze prints the demo's per-hit table for any file and writes no audio; --report
// writes the same table beside a render, and one row per file beside a batch. A hit is a
// strike: a kick's rippling decay and a ride's long one are one each, a flam's strokes two.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "RendererFixture.h"
#include "signals/Noise.h"

namespace {

constexpr int Rate = 44100;
// 44100 divides by 4 without a remainder, so hit h begins at frame h * 11025, which is exactly h *
// 0.25 s. A rate that left a remainder would shift the starts away from the times the tests
// compare within 1e-6.
constexpr int Spacing = Rate / 4; // a burst every quarter second

// Four bursts in 4 * 11025 = 44100 frames make one second of stereo. The tests lean on those
// figures: the heading "4 hits in 1.00 s", hits of 250 ms each, and a file length of 1.0 in the
// batch report.
Sound FourHits()
{
    return Bursts(Rate, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4 * Spacing, Spacing, 300, 0.5);
}

// The peak of a stretch in dBFS, worked out here from the samples.
double PeakDb(const Sound& s, std::int64_t from, std::int64_t to)
{
    // The loudest sample of either channel counts, over frames from `from` up to but not including
    // `to`. A level of 0.5 gives -6.02 dB; a silent or empty stretch leaves the peak at 0 and the
    // logarithm at minus infinity, so callers pass stretches that hold sound.
    double peak = 0;
    for (std::int64_t f = from; f < to; ++f)
        for (int c = 0; c < s.channels; ++c) peak = std::max(peak, std::fabs(s.At(f, c)));
    return 20.0 * std::log10(peak);
}

// Splits at each comma and knows no quoting, so a cell, a file path included, must not contain a
// comma. Empty cells stay in place, because the tests pick columns by index and read an empty cell
// as an undefined figure.
std::vector<std::vector<std::string>> CsvRows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::istringstream cellsOf(line);
        for (std::string cell; std::getline(cellsOf, cell, ',');) cells.push_back(cell);
        // getline yields nothing after a final comma: "a,b," would come out as two cells. Adding
        // the empty third one keeps the cell count equal to the header's when the last figure is
        // undefined.
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// Rounds as the printed table does, so that a figure worked out here can be searched for as text:
// -6.0206 becomes "-6.0".
std::string OneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

TEST(Analyze, PrintsEachHitOfAFileBeforeAndAfterAndWritesNoAudio)
{
    ScratchFolder dir;
    const Sound in = FourHits();
    WriteSound(dir.Path("in.wav"), in);
    const RunResult r = RunQuenvar({"analyze", dir.Path("in.wav"), "--attack", "40", "--report", dir.Path("hits.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("4 hits in 1.00 s at 44100 Hz, stereo"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attack 40"), std::string::npos) << r.out;
    // The comparison covers the whole folder, so an extra file of whatever name fails it, not just
    // one that looks like audio.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"hits.csv", "in.wav"})) << "no audio is written";

    const auto rows = CsvRows(ReadText(dir.Path("hits.csv")));
    ASSERT_EQ(rows.size(), 5u) << "a header and a row per hit";
    EXPECT_EQ(rows[0][0], "hit");
    EXPECT_EQ(rows[0][1], "start");
    EXPECT_EQ(rows[0][2], "seconds");
    EXPECT_EQ(rows[0][3], "peak_before_dbfs");
    for (int h = 0; h < 4; ++h) {
        // Row 0 is the header, so hit h, counted from 0, sits in row h + 1. The size is asserted
        // before the cells are read, since the checks below index as far as column 16.
        const auto& row = rows[static_cast<std::size_t>(h) + 1];
        ASSERT_EQ(row.size(), 17u) << h;
        EXPECT_EQ(row[0], std::to_string(h + 1)) << "the hit's number, as the table shows it";
        EXPECT_NEAR(std::stod(row[1]), h * 0.25, 1e-6) << "the hit starts at its burst";
        EXPECT_NEAR(std::stod(row[2]), 0.25, 1e-6) << "and lasts until the next";
        // Hit h covers frames h * 11025 up to the next start; for h = 1 that is 11025 to 22049.
        // The expected peak comes from the test's own samples, so the program's measuring is not
        // checked against itself.
        const double before = PeakDb(in, h * Spacing, (h + 1) * Spacing);
        EXPECT_NEAR(std::stod(row[3]), before, 0.001) << h;
        EXPECT_GT(std::stod(row[4]), std::stod(row[3]) + 1.0) << h << ": the boosted attack peaks higher";
        EXPECT_GT(std::stod(row[8]), std::stod(row[7])) << h << ": and the crest factor grows";
        EXPECT_GT(std::stod(row[10]), 1.0) << h << ": the gain rises above unity";
        EXPECT_GE(std::stod(row[16]), std::stod(row[4]) - 0.001) << h << ": the true peak is at least the sample peak";
        // the printed table gives the same figures
        std::ostringstream line;
        // Rebuilds the opening of the printed row, for the second hit "\n  2   0.25    0.250". The
        // leading newline ties the match to the start of a line, so the same digits further along
        // another row cannot match.
        line << "\n  " << h + 1 << "   "
             << (h == 0   ? "0.00"
                 : h == 1 ? "0.25"
                 : h == 2 ? "0.50"
                          : "0.75")
             << "    0.250";
        const std::size_t at = r.out.find(line.str());
        ASSERT_NE(at, std::string::npos) << h << ": " << r.out;
        // `at` is the newline before the row, so the row starts at at + 1 and ends before the next
        // newline. With newlines at 100 and 160 this takes 59 characters, 101 to 159. The figure
        // is then looked for in this row alone, not in the whole table.
        const std::string printed = r.out.substr(at + 1, r.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(printed.find(OneDecimal(before)), std::string::npos) << printed;
    }
}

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
    // Stepping `at` one past each match lets the search move on; without it find would return the
    // same object forever. The count then equals the number of per-hit objects in the array.
    for (std::size_t at = 0; (at = json.find("{\"hit\"", at)) != std::string::npos; ++at) ++objects;
    EXPECT_EQ(objects, 4u) << json;
    EXPECT_NE(json.find("\"gain_lowest_db\": 0.000, \"gain_highest_db\": 0.000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"lufs_before\": null"), std::string::npos) << "a hit under 400 ms has no loudness: " << json;

    // One of the three inputs does not exist. The batch still renders the other two and reports
    // them, and the exit code of 1 records the failure; the missing file gets no row, which is why
    // three rows are expected and not four.
    const RunResult r = RunQuenvar({"render", "-q", dir.Path("a.wav"), dir.Path("b.wav"), dir.Path("missing.wav"), "-o",
                                    dir.Path("out"), "--sustain", "-30", "--report", dir.Path("batch.csv")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const auto rows = CsvRows(ReadText(dir.Path("batch.csv")));
    ASSERT_EQ(rows.size(), 3u) << "a header and a row per rendered file";
    EXPECT_EQ(rows[0][0], "file");
    EXPECT_EQ(rows[1][0], dir.Path("a.wav"));
    EXPECT_EQ(rows[2][0], dir.Path("b.wav"));
    EXPECT_NEAR(std::stod(rows[1][3]), PeakDb(in, 0, in.Frames()), 0.001);
    EXPECT_NEAR(std::stod(rows[1][2]), 1.0, 1e-6) << "seconds: the file's length";
    EXPECT_NEAR(std::stod(rows[2][2]), 1.0, 1e-6);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LT(std::stod(rows[i][6]), std::stod(rows[i][5])) << rows[i][0] << ": the sustain cut lowers the RMS";
        // The limits differ by length: the 250 ms hits above are too short for a loudness, while
        // these files last a second, enough for a loudness before and after (columns 11 and 12)
        // but not for a range (column 13).
        EXPECT_FALSE(rows[i][11].empty() || rows[i][12].empty()) << rows[i][0] << ": a second has a loudness";
        EXPECT_TRUE(rows[i][13].empty()) << rows[i][0] << ": but no range, which takes 3 s";
    }
}

// Strikes of decaying noise (as a snare's or a cymbal's), each at its second and level, in a
// mono file of the given length after some silence; shimmer > 0 makes the noise spiky.
Sound Strikes(double seconds, const std::vector<std::pair<double, double>>& strikes, double decaySeconds,
              double shimmer = 0)
{
    Sound s;
    s.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    s.samples.assign(static_cast<std::size_t>(seconds * Rate), 0.0);
    // The fixed seed repeats the same noise on each run, so the hit counts cannot vary by chance.
    // One generator serves the strikes in turn, so a later strike does not repeat the noise of an
    // earlier one.
    Noise noise(777u);
    for (const auto& [at, level] : strikes) {
        const auto first = static_cast<std::size_t>(at * Rate);
        // Each strike rings on to the end of the file and is added to what is already there, so
        // strikes overlap as real ones do instead of cutting each other off.
        for (std::size_t i = first; i < s.samples.size(); ++i) {
            double n = noise.Next();
            // Raising the size to a power pushes small values down much further than large ones:
            // with shimmer 3, 0.5 becomes 0.0625 while 1 stays 1. The sign is put back afterwards,
            // because a negative base with a fractional exponent would give NaN.
            if (shimmer > 0) n = std::pow(std::fabs(n), 1.0 + shimmer) * (n < 0 ? -1 : 1);
            // The level falls by a factor of e, about 8.7 dB, every decaySeconds. The ride, with 2
            // s, is some 52 dB down after its 12 s.
            s.samples[i] += level * n * std::exp(-static_cast<double>(i - first) / (decaySeconds * Rate));
        }
    }
    Quantise(s);
    return s;
}

// Noise that swells by 1 dB a millisecond for 40 ms, from -32 dBFS, then decays: one strike,
// however long its rise.
Sound Swell()
{
    Sound s = Strikes(0.5, {{0.04, 0.8}}, 0.05);
    Noise noise(99u);
    // Fills the 1764 silent samples ahead of the strike. The factor is 0.01 at the first sample,
    // 0.1 after 20 ms and almost 1 at 40 ms, where the strike takes over at the same level of 0.8,
    // so no step marks a second onset.
    for (std::size_t i = 0; i < static_cast<std::size_t>(0.04 * Rate); ++i)
        s.samples[i] = 0.8 * noise.Next() * std::pow(10.0, (static_cast<double>(i) / Rate - 0.04) * 1000.0 / 20.0);
    Quantise(s);
    return s;
}

// A kick: two low partials that beat, so that its decay ripples by 9.5 dB, under a click.
Sound Kick(double silenceSeconds)
{
    Sound s;
    s.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const auto first = static_cast<std::int64_t>(silenceSeconds * Rate);
    s.samples.assign(static_cast<std::size_t>(first + Rate), 0.0);
    for (std::int64_t i = first; i < static_cast<std::int64_t>(s.samples.size()); ++i) {
        const double t = static_cast<double>(i - first) / Rate;
        // Partials of 52 and 61 Hz drift in and out of phase 9 times a second. Their sum swings
        // between 1.5 and 0.5, a ratio of 3 or 9.5 dB, so the decay swells again about every 111
        // ms without a new strike.
        const double body = std::sin(2 * M_PI * 52 * t) + 0.5 * std::sin(2 * M_PI * 61 * t);
        // Both sines are 0 at t = 0, so the click's 0.3 marks the onset at the very first sample.
        // It has died away within a few milliseconds and leaves the rippling body, which decays
        // over 250 ms.
        s.samples[static_cast<std::size_t>(i)] = 0.5 * std::exp(-t / 0.25) * body + 0.3 * std::exp(-t / 0.002);
    }
    Quantise(s);
    return s;
}

TEST(Analyze, CountsAHitPerStrike)
{
    // The cases pull in opposite directions. A roll's soft strokes, 6 dB under the loud ones, must
    // count, but the snare's rattle must not: 0.032 against 0.8 is 28 dB down, although the
    // strike's own tail has by then sunk about 87 dB. Loosening detection for one case can break
    // another.
    const struct {
        const char* name;
        Sound sound;
        std::vector<double> starts; // where the hits start, in seconds
    } cases[] = {
        {"a kick whose decay ripples", Kick(0), {0.0}},
        {"a ride decaying over 12 s", Strikes(12.0, {{0.0, 0.8}}, 2.0, 3.0), {0.0}},
        {"a flam: two strokes 30 ms apart", Strikes(0.5, {{0.1, 0.3}, {0.13, 0.6}}, 0.008), {0.1, 0.13}},
        {"a roll of soft and loud strokes",
         Strikes(0.8, {{0.0, 0.6}, {0.08, 0.3}, {0.16, 0.6}, {0.24, 0.3}, {0.32, 0.6}, {0.4, 0.3}}, 0.015),
         {0.0, 0.08, 0.16, 0.24, 0.32, 0.4}},
        {"a kick after half a second of silence: no row for the silence", Kick(0.5), {0.5}},
        {"a swell of 40 dB in 40 ms", Swell(), {0.0}},
        {"a snare whose wires rattle late, 28 dB under its strike",
         Strikes(1.0, {{0.0, 0.8}, {0.4, 0.032}}, 0.04),
         {0.0}},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        WriteSound(dir.Path("in.wav"), c.sound);
        const RunResult r = RunQuenvar({"analyze", "-q", dir.Path("in.wav"), "--report", dir.Path("hits.csv")});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        const auto rows = CsvRows(ReadText(dir.Path("hits.csv")));
        // An extra or a missing hit stops the test here, before the loop below reads a row for
        // each expected start.
        ASSERT_EQ(rows.size(), c.starts.size() + 1) << c.name << ":\n" << r.out;
        for (std::size_t h = 0; h < c.starts.size(); ++h)
            EXPECT_NEAR(std::stod(rows[h + 1][1]), c.starts[h], 0.001) << c.name << ", hit " << h + 1;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << c.name << ": " << r.out;
    }
}

TEST(Analyze, AgreesWithTheReportOfARenderAndSpellsWhatIsUndefinedOneWay)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), Strikes(1.0, {{0.2, 0.9}, {0.6, 0.9}}, 0.05));
    // Both commands get the same settings, appended from this one list. The two reports are
    // compared as whole texts, so a setting given to just one of them would show up as a
    // difference in the figures.
    const std::vector<std::string> settings{"--attack", "40", "--sustain", "-20", "--master-gain", "6"};
    std::vector<std::string> analyze{"analyze", dir.Path("in.wav"), "--report", dir.Path("a.csv")};
    std::vector<std::string> render{"render",         "-q", dir.Path("in.wav"), dir.Path("out.wav"), "--report",
                                    dir.Path("r.csv")};
    analyze.insert(analyze.end(), settings.begin(), settings.end());
    render.insert(render.end(), settings.begin(), settings.end());
    const RunResult a = RunQuenvar(analyze);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    ASSERT_EQ(RunQuenvar(render).exitCode, 0);
    EXPECT_EQ(ReadText(dir.Path("a.csv")), ReadText(dir.Path("r.csv")))
        << "both measure the processor's output, before the file's rounding";

    // a second's hits have no loudness range, and the table, the CSV and the JSON say so alike
    const auto rows = CsvRows(ReadText(dir.Path("a.csv")));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][13], "") << "undefined: empty in CSV";
    EXPECT_NE(a.out.find("range \u2013 -> \u2013 LU"), std::string::npos) << a.out;
    ASSERT_EQ(RunQuenvar({"analyze", "-q", dir.Path("in.wav"), "--report", dir.Path("a.json")}).exitCode, 0);
    const std::string json = ReadText(dir.Path("a.json"));
    EXPECT_NE(json.find("\"lra_before_lu\": null"), std::string::npos) << json;
    // A logarithm of zero or a division by zero would surface as one of these words. Searching the
    // table, the CSV and the JSON catches it in whichever column it appears.
    for (const std::string& text : {a.out, ReadText(dir.Path("a.csv")), json})
        for (const char* wrong : {"inf", "nan", "NaN"}) EXPECT_EQ(text.find(wrong), std::string::npos) << text;
}

TEST(Analyze, WrongUsesSayWhatToDo)
{
    ScratchFolder dir;
    WriteSound(dir.Path("in.wav"), FourHits());
    // A wrong use exits with 2, unlike the 1 of a batch that could not read an input. Each message
    // is matched by a fragment that tells the user what to change.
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
    // Checked once, after the loop, because the cases share the folder: a refused command must
    // leave neither a render nor a report behind.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.wav"});
}

} // namespace
