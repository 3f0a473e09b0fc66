/*
 * Carries the render and analyze commands from their options to the text the user reads.
 * AddRenderCommand and AddAnalyzeCommand bind CLI11 options to shared state and return a closure
 * that runs the command once parsing has filled that state. RunRender checks which options go
 * together, then takes one of two paths: with an output folder it plans, renders and sums up a
 * batch, otherwise it hands one pair of files to RenderOne. RunAnalyze sends its render to
 * /dev/null and prints the hit table gathered on the way. The usage text is pieced together here
 * too, with the settings' lines drawn from the control table.
 */
#include <cstdio>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "renderer/Batch.h"
#include "renderer/CommandLine.h"
#include "renderer/Commands.h"
#include "renderer/GainTargets.h"
#include "renderer/HitTable.h"
#include "renderer/OptionValues.h"
#include "renderer/PendingFile.h"
#include "renderer/Render.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"

namespace {

// MakeUsage puts the fixed pieces around the lines it makes from the control table: this one, the
// host's controls, UsageAfterSettings, the processor's own controls, UsageKey, UsageBatch. This
// piece ends with the heading of the settings, so nothing may come between it and them.
const char* const UsageBeforeSettings =
    "usage: quenvar render IN OUT [options]   shape IN through Quenvar into OUT\n"
    "       quenvar render IN... -o DIR [opts]  shape each IN into DIR, on all CPUs\n"
    "       quenvar analyze IN [options]      print each hit's levels before and after; no audio\n"
    "       quenvar --version                 the version, and libsndfile's\n"
    "       quenvar params                    list the controls, their options and the texts\n"
    "       quenvar demo [FOLDER]             render a drum loop and its pictures into FOLDER (out/)\n"
    "       quenvar COMMAND --help            the options of one command\n"
    "\n"
    "render options, in the units the host shows:\n";

// The usage's lines after the settings' (which come from the table).
const char* const UsageAfterSettings =
    "  --ceiling DB         the highest output peak (-96 to 0 dBFS): renders twice, measuring\n"
    "                       first, and lowers the master gain to the step that keeps under it;\n"
    "                       it never shapes the sound (--limit does, with the limiter)\n"
    "  --true-peak          with --ceiling: hold the true peak (dBTP), for Ogg, Opus and MP3\n"
    "                       that of the decoded file\n"
    "  --loudness LUFS      the master gain's step for this integrated loudness (-70 to 0),\n"
    "                       never above --ceiling; in a batch per file, or with --common-gain\n"
    "                       one gain for all, from the loudest file and the highest peak\n"
    "  --raw                write what the host receives: delayed by the lookahead, then the tail\n"
    "                       (default: aligned with IN and as long as IN)\n"
    "  --float              write 32-bit float samples (default: IN's sample type)\n"
    "  --dither             add TPDF dither of +-1 step before rounding to 8, 16, 24 or 32-bit\n"
    "                       integers (float and lossy outputs: a note, no change) (default: off)\n"
    "  --plot FILE.png      draw the input and output waveforms and the gain over time\n"
    "  --analyzer FILE.png  draw the analyzer view as its window shows it at the end (stereo)\n"
    "  -q, --quiet          no progress bar, no report\n"
    "  --report FILE.csv    write the per-hit table as CSV (or .json); in a batch one row a file\n"
    "  --quality N          0 (smallest file) to 10 (best sound): Ogg and Opus quality, and\n"
    "                       FLAC's compression (0 its most) (default: libsndfile's)\n"
    "  -n, --no-clobber     keep outputs that exist; render only the missing ones\n"
    "  --force              replace outputs that are write-protected (default: refuse them,\n"
    "                       as cp does, by their permission bits, also for root)\n"
    "  --dry-run            print the settings, the latency, the output format and the outputs\n"
    "                       that would be written; write nothing\n"
    "  --type EXT           OUT's format where its name gives none, as for - (wav, flac, ...)\n";

// The processor's own controls (the Windows host has none of them) come between, from the
// table, then --key.
const char* const UsageKey =
    "  --key FILE           the detector hears FILE instead of IN: of IN's rate, and its channels\n"
    "                       or mono (then heard on both); past a shorter key's end it hears\n"
    "                       silence, so the rest is not shaped; a longer key is cut at IN's end.\n"
    "                       One input only, not a batch\n";

// The last piece of the usage. The rules on file names, formats and exit codes at its end stand in
// RenderFooter as well, so a change to one of them belongs in both.
const char* const UsageBatch =
    "\n"
    "batch options: many inputs, files or folders, each rendered into DIR under its own name\n"
    "  -o, --out-dir DIR    write the outputs into DIR (made if missing)\n"
    "  --format EXT         write every output as EXT (wav, flac, ...) (default: IN's own)\n"
    "  -r, --recursive      take folders, with the audio files in their tree, kept under DIR\n"
    "  -j, --jobs N         render N files at once, each on a processor of its own (default: the CPUs)\n"
    "  A batch goes on past a file that fails, ends with a summary, and exits with 1 if any\n"
    "  failed; two inputs that would write one output are refused before anything is written.\n"
    "\n"
    "-- ends the options: what follows is a file name even if it starts with -.\n"
    "IN - reads standard input, OUT - writes standard output (give --type), and then what\n"
    "quenvar says goes to stderr; OUT /dev/null writes nothing, for measuring.\n"
    "IN is any file libsndfile reads, mono or stereo. OUT's name picks its format:\n"
    ".wav, .aiff, .flac, .caf, .w64, .rf64, .au, .ogg, .opus or .mp3. OUT is written whole\n"
    "or not at all.\n"
    "\n"
    "exit codes: 0 done, 1 failed (a file or the system), 2 wrong command line; on Ctrl-C (or a\n"
    "termination or hang-up signal) it cleans up and dies of that signal, so a shell sees 128 + N\n"
    "(130 for Ctrl-C) and a loop around it stops\n";

// What render's own --help shows below its options, which CLI11 lists from AddRenderCommand; the
// full usage does not use this text.
const char* const RenderFooter =
    "-- ends the options: what follows is a file name even if it starts with -.\n"
    "IN - reads standard input, OUT - writes standard output (give --type), and then what\n"
    "quenvar says goes to stderr; OUT /dev/null writes nothing, for measuring.\n"
    "IN is any file libsndfile reads, mono or stereo. OUT's name picks its format:\n"
    ".wav, .aiff, .flac, .caf, .w64, .rf64, .au, .ogg, .opus or .mp3. OUT is written whole\n"
    "or not at all. Exit codes: 0 done, 1 failed, 2 wrong command line, 128 + N on signal N.\n";

// One warning for an output that went beyond full scale: the file, how many samples, the
// peak, and the master gain that keeps it under full scale.
void ReportPeaks(const RenderRequest& request, const RenderReport& report)
{
    // Copied into a long long because %lld needs exactly that type, while std::int64_t is a plain
    // long on some platforms.
    const long long n = report.beyondFullScale;
    const char* samples = n == 1 ? "sample" : "samples";
    char what[256];
    const char* after = "";
    // Three cases, by what becomes of samples above full scale: integers have lost them already, a
    // lossy encoder was fed them and the decoder clips, and a float file still holds them. Only
    // the last two need the extra words in after.
    if (report.integerOutput) {
        std::snprintf(what, sizeof what, "%lld %s went past full scale and %s clipped", n, samples,
                      n == 1 ? "was" : "were");
    } else if (report.lossyOutput) {
        std::snprintf(what, sizeof what, "was encoded from %lld %s above full scale", n, samples);
        after = ", which decoders clip";
    } else {
        std::snprintf(what, sizeof what, "holds %lld %s above full scale", n, samples);
        after = ", which most players clip";
    }
    char fix[160];
    // The fitting gain is advice only if the control can be set that low. If its minimum were -24
    // dB, a fitting gain of -3.5 would be named as it is, while -30 would lead to the other text,
    // which asks for a quieter input.
    if (report.fittingGainDb >= Control(ControlId::MasterGain).minimum) {
        std::snprintf(fix, sizeof fix, "--master-gain %.3f brings the peak under 0 dBFS", report.fittingGainDb);
    } else {
        std::snprintf(fix, sizeof fix, "even --master-gain %g leaves it above 0 dBFS: lower the input's level first",
                      Control(ControlId::MasterGain).minimum);
    }
    // The colon belongs to the integer case, where what is a sentence of its own: "'a.wav': 3
    // samples went past full scale and were clipped". In the other cases the file is the subject:
    // "'a.ogg' was encoded from 3 samples above full scale". --float is offered only where the
    // container could have held the samples.
    std::fprintf(stderr, "quenvar: warning: '%s'%s %s (peak %+.2f dBFS)%s; %s%s\n", request.output.c_str(),
                 report.integerOutput ? ":" : "", what, report.peakDb, after, fix,
                 report.integerOutput && report.floatPossible ? ", or write with --float" : "");
}

// An option's line of the usage: the option and its value's name in a column, then the
// text, broken between words before the line's end.
std::string UsageLine(const std::string& option, const std::string& text)
{
    // Text starts at column 23 and a line ends at 96 at the latest, unless a single word is longer
    // than the room between them.
    constexpr std::size_t Column = 23, Width = 96;
    std::string out = "  " + option;
    // At least one space follows the option, even where it reaches past the column. "  --raw" has
    // 7 characters and is filled up to 23; an option that takes 30 with its indent becomes 31, and
    // its text starts on the same line.
    out.resize(std::max(out.size() + 1, Column), ' ');
    std::size_t at = out.size();
    for (std::size_t i = 0; i < text.size();) {
        // Takes one word per round: from i up to the next space, or to the end of the text when
        // none is left. In that last case i becomes text.size(), which ends the loop.
        const std::size_t space = text.find(' ', i);
        const std::string word = text.substr(i, space == std::string::npos ? std::string::npos : space - i);
        i = space == std::string::npos ? text.size() : space + 1;
        // The 1 is the space before the word. At 90, a word of 5 characters ends exactly at 96 and
        // stays; one of 6 goes to the next line. Without at > Column, a word too long for any line
        // would add an empty line before itself.
        if (at > Column && at + 1 + word.size() > Width) {
            out += "\n" + std::string(Column, ' ');
            // From here at counts from the start of the new line, whose indent of 23 spaces is
            // already written.
            at = Column;
        } else if (at > Column) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
    }
    return out + "\n";
}

// A control's line of the usage, from the table.
std::string SettingUsage(const ControlSpec& c)
{
    char buffer[32];
    std::string option = "--" + std::string(OptionName(c.id, buffer, sizeof buffer));
    // A flag takes no value, so its line shows none.
    if (!IsFlag(c.id)) option += " " + SettingTypeName(c.id);
    std::string text = SettingHelp(c.id);
    // The host's controls have the ids below HostControlCount, so the order of the ids carries
    // meaning: a control put among them is described here as one of the host's.
    const bool host = static_cast<int>(c.id) < HostControlCount;
    if (c.kind == ValueKind::Choice && !IsFlag(c.id)) {
        if (host) {
            // the texts the host shows are taken too
            std::string labels;
            // Joins the labels with commas and sets them before the last " (default" of the help,
            // so that the default stays at the end. The help of such a control has to hold that
            // part: with nothing found, rfind gives npos and insert throws std::out_of_range.
            for (std::size_t i = 0; i < c.labels.size(); ++i) labels += (i == 0 ? "" : ", ") + std::string(c.labels[i]);
            text.insert(text.rfind(" (default"), ", or the texts the host shows: " + labels);
        }
    }
    // the host's own numbers speak for themselves; the processor's say what they do
    // (--limit says it in its own words)
    if ((c.kind == ValueKind::Choice || !host) && !IsFlag(c.id) && SwitchedBy(c.id) == c.id)
        text += std::string(". ") + c.comment;
    // UsageLine gets the finished text in one piece, because the line breaks depend on its whole
    // length.
    return UsageLine(option, text);
}

// The two loops split the table at HostControlCount, so the host's controls have to stand first in
// AllControls(). The second one leaves out controls without an option of their own, by the same
// HasOption test that AddSettingOptions uses, so the usage does not offer an option from that part
// which the parser lacks.
std::string MakeUsage()
{
    std::string usage = UsageBeforeSettings;
    for (const ControlSpec& c : Controls()) usage += SettingUsage(c);
    usage += UsageAfterSettings;
    usage += "\nthe processor's own controls, which the Windows host does not have:\n";
    for (const ControlSpec& c : AllControls().subspan(HostControlCount))
        if (HasOption(c.id)) usage += SettingUsage(c);
    return usage + UsageKey + UsageBatch;
}

} // namespace

const char* UsageText()
{
    // Static, since the caller gets a bare pointer into the string: it has to outlive this call,
    // and stays good until the program ends. The text is built once, at the first call.
    static const std::string usage = MakeUsage();
    return usage.c_str();
}

namespace {

// Renders one file with the options asked for, and says what it wrote; the report goes to
// kept where given.
int RenderOne(const RenderRequest& asked, const std::string& input, const std::string& output,
              RenderReport* kept = nullptr);

// The controls' options, which render and analyze share: one for each control of the table.
void AddSettingOptions(CLI::App& command, ProcessorSettings& s)
{
    // Being driven by the table, a control added there gets its option in both commands without a
    // change here.
    for (const ControlSpec& c : AllControls())
        if (HasOption(c.id)) AddSetting(command, c.id, s);
}

// CLI11 keeps a reference to request.key and writes to it while parsing, so the request has to
// outlive this function and the parse. The same holds for the other options that are bound to the
// request.
void AddKeyOption(CLI::App& command, RenderRequest& request)
{
    AddValued(command.add_option("--key", request.key,
                                 "the detector hears FILE instead of the input (of its rate, its channels or mono); "
                                 "silence past a shorter key's end; one input only"))
        ->type_name("FILE");
}

// Adds the three options that choose the master gain by a target: --ceiling, --true-peak and
// --loudness. A target not given keeps the NaN of RenderRequest, which means none, so the checks
// here must not let a NaN through as a value.
void AddCeilingOption(CLI::App& command, RenderRequest& request)
{
    const CLI::Validator check(
        [](std::string& text) {
            // A CLI11 validator reports by its return value: an empty string accepts the text, any
            // other is the error message. CeilingDb throws instead, so its message is turned into
            // that form, and the value it returns is dropped here.
            try {
                CeilingDb("--ceiling", text);
                return std::string();
            } catch (const ToolError& e) {
                return std::string(e.what());
            }
        },
        "");
    // The lambda below captures the double in the request that this name refers to, not the name
    // itself, so it stays good after this function returns. The text is read twice: first by the
    // check, then to store the value.
    double& ceiling = request.ceilingDb;
    AddValued(command.add_option_function<std::string>(
                  "--ceiling", [&ceiling](const std::string& text) { ceiling = CeilingDb("--ceiling", text); },
                  "the highest output peak, -96 to 0 dBFS: lowers the master gain to the step that keeps under it; "
                  "never shapes the sound (--limit does, with the limiter)"))
        ->check(check)
        ->type_name("DB");
    command.add_flag("--true-peak", request.truePeak,
                     "with --ceiling: hold the true peak (dBTP), of the decoded file for Ogg, Opus and MP3");
    const CLI::Validator loudness(
        [](std::string& text) {
            // end tells how far strtod got. If it did not move, there was no number at all; if it
            // stops before the final zero, something follows the number. "-14" passes, "-14dB"
            // stops at the d and is refused, and "nan" is read but fails both comparisons of the
            // range.
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (end != text.c_str() && *end == '\0' && value >= -70.0 && value <= 0.0) return std::string();
            return "--loudness takes an integrated loudness from -70 to 0 LUFS, not '" + text + "'";
        },
        "");
    AddValued(command.add_option("--loudness", request.loudnessLufs,
                                 "the integrated loudness wanted, -70 to 0 LUFS: sets the master gain's step for it, "
                                 "never above --ceiling"))
        ->check(loudness)
        ->type_name("LUFS");
}

// RunRender and RunAnalyze call this before they render, so a wrong name does not cost a whole
// render first. An empty path means that no report was asked for. The rule on --raw concerns
// render only, as analyze has no such option.
void CheckReport(const RenderRequest& request, const std::string& report)
{
    if (report.empty()) return;
    if (!IsReportPath(report))
        throw UsageError("reports are written as CSV or JSON: end '" + report + "' in .csv or .json");
    if (request.raw) throw UsageError("--report compares the input with the output aligned with it: leave out --raw");
}

// What a batch tells at its end: the files that clipped, the ones that failed with their
// reasons, and how many were rendered.
int ReportBatch(const RenderRequest& request, const BatchOptions& options, const std::vector<BatchResult>& results,
                double seconds)
{
    // A result is in one of three states: done, left (not rendered because of an interruption), or
    // neither, which means it failed. The counts below rest on done and left excluding each other.
    std::size_t rendered = 0, left = 0, clipped = 0;
    // fitting gathers the lowest of the files' fitting gains, since only that one suits them all:
    // of -1.5 and -3.25 dB it is -3.25. It starts at infinity so that the first clipped file sets
    // it.
    double audio = 0, fitting = std::numeric_limits<double>::infinity();
    const BatchResult* loudest = nullptr;
    std::set<std::string> said;
    for (const BatchResult& r : results) left += r.left ? 1 : 0;
    for (const BatchResult& r : results) {
        if (!r.done) continue;
        ++rendered;
        // The cast comes before the division; two integers would drop the fraction of a second of
        // every file.
        audio += static_cast<double>(r.report.inputFrames) / r.report.sampleRate;
        // a note that every file gets (the master gain's step) is said once
        if (!request.quiet)
            for (const std::string& note : r.report.notes)
                if (said.insert(note).second) std::fprintf(stderr, "quenvar: note: %s\n", note.c_str());
        // ReportPeaks names the file by the request's output, which in a batch is not set per
        // file, so it gets a copy with this file's.
        RenderRequest one = request;
        one.output = r.output;
        if (r.report.beyondFullScale > 0) {
            ++clipped;
            // Remembers the file with the highest peak for the one-line warning. It is set
            // whenever clipped goes above 0, which is why the code below may use it without a test
            // for null.
            if (loudest == nullptr || r.report.peakDb > loudest->report.peakDb) loudest = &r;
            fitting = std::min(fitting, r.report.fittingGainDb);
            if (!request.quiet) ReportPeaks(one, r.report);
        }
    }
    // -q: the clip warnings folded into one line
    if (request.quiet && clipped > 0) {
        // Unlike the notes and the summary, this warning is given under -q too, shortened to one
        // line however many files went past full scale.
        char fix[160];
        if (fitting >= Control(ControlId::MasterGain).minimum)
            std::snprintf(fix, sizeof fix, "--master-gain %.3f brings every peak under 0 dBFS", fitting);
        else
            std::snprintf(fix, sizeof fix, "even --master-gain %g leaves the loudest above 0 dBFS",
                          Control(ControlId::MasterGain).minimum);
        std::fprintf(stderr,
                     "quenvar: warning: %zu of %zu %s went past full scale (the loudest '%s', peak %+.2f dBFS); %s; "
                     "run without -q for each file\n",
                     clipped, results.size(), results.size() == 1 ? "file" : "files", loudest->output.c_str(),
                     loudest->report.peakDb, fix);
    }
    // What is neither rendered nor left has failed: of 10 results with 7 done and 2 left, 1.
    const std::size_t failed = results.size() - rendered - left;
    for (const BatchResult& r : results)
        if (!r.done && !r.left) std::fprintf(stderr, "quenvar: failed: '%s': %s\n", r.input.c_str(), r.reason.c_str());
    // An interruption ends the report here, with a failure code and without the usual summary;
    // files that failed before it are added to the line. The string made for them is a temporary
    // that lives until the end of the whole fprintf statement, so its c_str() is still good when
    // it is printed.
    if (left > 0) {
        // each file written is whole; the one being written when it came is not there
        std::fprintf(stderr,
                     "quenvar: interrupted: %zu of %zu %s written into '%s' (each complete), %zu left%s; run the same "
                     "command with -n to render only the ones left\n",
                     rendered, results.size(), results.size() == 1 ? "file" : "files", options.outDir.c_str(), left,
                     failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
        return ExitFailure;
    }
    if (!request.quiet) {
        std::printf("quenvar: rendered %zu of %zu %s into '%s' (%.2f s of audio in %.2f s", rendered, results.size(),
                    results.size() == 1 ? "file" : "files", options.outDir.c_str(), audio, seconds);
        // 120 s of audio in 4 s print as 30.0x. Without a measured time or any audio there is no
        // ratio to give.
        if (seconds > 0 && audio > 0) std::printf(", %.1fx realtime", audio / seconds);
        std::printf(")\n");
        // The settings are printed once, as the first rendered file in the list reports them, not
        // once per file.
        for (const BatchResult& r : results)
            if (r.done) {
                std::printf("quenvar: %s\n", r.report.settingsText.c_str());
                break;
            }
    }
    if (failed > 0) {
        std::fprintf(stderr, "quenvar: %zu of %zu %s failed\n", failed, results.size(),
                     results.size() == 1 ? "file" : "files");
        return ExitFailure;
    }
    return ExitSuccess;
}

// The options that RunRender deals with itself, before or instead of a render. They are not in
// RenderRequest, so Render knows nothing of them: it gets only the files that remain and, for a
// common gain, a request with the gain already set.
struct Conveniences {
    bool noClobber = false;
    bool dryRun = false;
    bool commonGain = false;
};

// --common-gain: every file measured at the gain asked, and one step for them all: the
// loudest file's for --loudness, and under the ceiling for the highest peak.
RenderRequest CommonGain(const RenderRequest& request, const std::vector<BatchJob>& jobs)
{
    // Minus infinity gives way to any measured level. The three maxima are taken apart from each
    // other, so the highest peak may come from one file and the highest loudness from another; the
    // gain chosen from them then has to suit both.
    OutputLevels all{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()};
    for (const BatchJob& job : jobs) {
        RenderRequest one = request;
        one.input = job.input;
        one.output = job.output;
        try {
            const OutputLevels levels = MeasureOutput(one);
            all.peakDb = std::max(all.peakDb, levels.peakDb);
            all.truePeakDb = std::max(all.truePeakDb, levels.truePeakDb);
            // A loudness that is not finite is no measurement and takes no part in the maximum.
            if (std::isfinite(levels.lufs)) all.lufs = std::max(all.lufs, levels.lufs);
        } catch (const ToolError&) {
            // the batch reports the file's failure when it renders it
        }
    }
    RenderRequest common = request;
    // Chosen from the original request, which still holds the targets, and from the maxima of all
    // files. The result is a whole number of the control's steps: if a step were 0.5 dB, -7 steps
    // would set -3.5 dB.
    const long steps = ChooseGainSteps(request, all);
    common.settings.masterGainDb = static_cast<double>(steps) * Control(ControlId::MasterGain).step;
    // The targets are cleared once the gain is found. Left in place, they would make each render
    // look for a gain of its own, and the files would lose the balance between them.
    common.ceilingDb = std::numeric_limits<double>::quiet_NaN();
    common.truePeak = false;
    common.loudnessLufs = std::numeric_limits<double>::quiet_NaN();
    if (!request.quiet)
        std::fprintf(stderr, "quenvar: note: --common-gain: master gain %.3f dB (step %ld) for all %zu files\n",
                     common.settings.masterGainDb, steps, jobs.size());
    return common;
}

// An output that is there already as a file (standard output and devices never are).
bool Exists(const std::string& path)
{
    // stat follows symbolic links, so a link to a file that is gone counts as not there. So does a
    // path that stat cannot reach for whatever reason. /dev/null is a character device, so
    // --no-clobber does not hold back a render into it.
    struct stat st {};
    return !IsStandardOutput(path) && stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
           !S_ISSOCK(st.st_mode);
}

// --dry-run: what each render would write, with the settings and the latency; writes nothing.
int DryRun(const RenderRequest& request, const std::vector<BatchJob>& jobs, const Conveniences& c)
{
    // With a single job to standard output the lines go to stderr, as they do in RenderOne for a
    // real render.
    FILE* const say = jobs.size() == 1 && jobs.front().output == "-" ? stderr : stdout;
    // settings becomes true with the first plan that succeeds, so the settings are printed once,
    // even if earlier files of the batch failed.
    bool failed = false, settings = false;
    for (const BatchJob& job : jobs) {
        RenderRequest one = request;
        one.input = job.input;
        one.output = job.output;
        // Asked before PlanRender, so for an output that is kept the input is not looked at, and a
        // fault in it is not reported.
        if (c.noClobber && Exists(job.output)) {
            std::fprintf(say, "quenvar: would keep '%s', which exists (--no-clobber)\n", job.output.c_str());
            continue;
        }
        try {
            const RenderReport plan = PlanRender(one);
            if (!settings) std::fprintf(say, "quenvar: %s\n", plan.settingsText.c_str());
            settings = true;
            for (const std::string& note : plan.notes) std::fprintf(stderr, "quenvar: note: %s\n", note.c_str());
            // The rate shown is the output's, but the latency is counted in frames at the input's
            // rate and is divided by that one; the two differ where the output is resampled. 240
            // frames at 48000 Hz make 5.00 ms.
            std::fprintf(say, "quenvar: would write '%s' from '%s': %d Hz, %s, %s; latency %d %s (%.2f ms)%s\n",
                         job.output.c_str(), job.input.c_str(), plan.outputSampleRate,
                         plan.channels == 1 ? "mono" : "stereo", plan.outputType.c_str(), plan.latency,
                         plan.latency == 1 ? "frame" : "frames", 1000.0 * plan.latency / plan.sampleRate,
                         request.raw ? ", which --raw keeps" : "");
        } catch (const ToolError& e) {
            // A lone file's error goes on to the caller, as it would from a real render. In a
            // batch it is printed, the other files are still planned, and the exit code tells of
            // it at the end.
            if (jobs.size() == 1) throw;
            std::fprintf(stderr, "quenvar: failed: '%s': %s\n", job.input.c_str(), e.what());
            failed = true;
        }
    }
    return failed ? ExitFailure : ExitSuccess;
}

// A given output folder is what makes a batch. Each of the two paths first refuses the options
// that belong to the other one, so that none is silently ignored. batch is taken by reference and
// changed: the format loses its leading dot here, before PlanBatch reads it.
int RunRender(const RenderRequest& asked, const std::vector<std::string>& files, BatchOptions& batch, int jobs,
              const std::string& report, const Conveniences& c)
{
    CheckReport(asked, report);
    // NaN stands for a target that was not given. CommonGain would have nothing to aim at without
    // either of them.
    if (c.commonGain && std::isnan(asked.ceilingDb) && std::isnan(asked.loudnessLufs))
        throw UsageError("--common-gain shares the gain that --ceiling or --loudness finds: give one of them too");
    RenderRequest request = asked;
    // A batch report has one row per file, a single render's one row per hit, so the kind of table
    // follows from the output folder.
    if (!report.empty()) request.hits = batch.outDir.empty() ? HitReport::PerHit : HitReport::WholeFile;
    if (!batch.outDir.empty()) {
        if (!request.key.empty())
            throw UsageError("--key is heard beside one input: render each file of a batch with its own key, "
                             "without --out-dir");
        if (!request.plot.empty() || !request.analyzer.empty())
            throw UsageError("--plot and --analyzer draw one render: leave them out of a batch with --out-dir");
        if (!request.type.empty())
            throw UsageError("--type names the format of standard output: give a batch its format with --format");
        for (const std::string& file : files)
            if (file == "-") throw UsageError("a batch reads files, not standard input: give '-' alone with an output");
        // ".flac" and "flac" mean the same. ContainerForPath judges a path by its extension, so
        // the format is tried on a made-up name, "x.flac"; 0 means that it knows no such format.
        if (!batch.format.empty() && batch.format[0] == '.') batch.format.erase(0, 1);
        if (!batch.format.empty() && ContainerForPath("x." + batch.format) == 0)
            throw UsageError("--format takes an extension of a format it writes: " + std::string(KnownExtensions()) +
                             ", not '" + batch.format + "'");
        // The order matters: the plan is made first, so a batch that PlanBatch refuses leaves no
        // new folder behind, and a dry run returns before the folder is made.
        std::vector<BatchJob> planned = PlanBatch(files, batch);
        if (c.dryRun) return DryRun(request, planned, c);
        PrepareOutputFolder(batch.outDir);
        if (c.noClobber) {
            // Moves the jobs still to be rendered to the front and the existing outputs to the
            // back, each group in its planned order: a, b, c with b there already become a, c,
            // then b. The back part is reported and cut off.
            const auto kept = std::stable_partition(planned.begin(), planned.end(), [](const BatchJob& j) {
                return !Exists(j.output);
            });
            for (auto k = kept; k != planned.end(); ++k)
                if (!request.quiet)
                    std::fprintf(stderr, "quenvar: kept '%s', which exists (--no-clobber)\n", k->output.c_str());
            planned.erase(kept, planned.end());
        }
        // Comes after the existing outputs are taken out, so the common gain is found from the
        // files rendered this time, without those kept from an earlier run.
        if (c.commonGain) request = CommonGain(request, planned);
        // The clock starts after CommonGain, so the time and the realtime factor in the summary
        // cover the renders but not that measuring.
        const auto start = std::chrono::steady_clock::now();
        const std::vector<BatchResult> results = RunBatch(request, planned, jobs, !request.quiet);
        const int code = ReportBatch(request, batch, results,
                                     std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Written after failures or an interruption too, with the rows of the files that were
        // done. Asked for the whole file, a render gives a single row; it is named after the input
        // here, so that the table tells the files apart.
        if (!report.empty()) {
            std::vector<HitRow> rows;
            for (const BatchResult& r : results)
                if (r.done && !r.report.hitRows.empty()) {
                    rows.push_back(r.report.hitRows.front());
                    rows.back().name = r.input;
                }
            WriteHitReport(report, rows, "file");
            if (!request.quiet) std::printf("quenvar: wrote '%s'\n", report.c_str());
        }
        return code;
    }
    // From here on there is one render, and the options that only a batch understands are refused.
    if (!batch.format.empty() || batch.recursive)
        throw UsageError("--format and --recursive name a batch's outputs: give --out-dir DIR too");
    // The number of jobs has a default, so its value cannot tell whether --jobs was typed;
    // jobsGiven can.
    if (batch.jobsGiven) throw UsageError("--jobs runs a batch's files at once: give --out-dir DIR too");
    if (c.commonGain) throw UsageError("--common-gain finds one gain for the files of a batch: give --out-dir DIR too");
    if (files.size() < 2) throw UsageError("render needs an input and an output file: quenvar render IN OUT [options]");
    if (files.size() > 2) {
        throw UsageError("render takes one input and one output file, and '" + files[2] +
                         "' is a third: quenvar render IN OUT [options] (put -- before names that start with -)");
    }
    // This also keeps the line about the report, which is printed to stdout further down, from
    // landing in audio written there.
    if (!report.empty() && (files[1] == "-" || files[1] == "/dev/null"))
        throw UsageError("--report reads the output back: give an output file");
    // A single render is planned as a batch of one job, built from its input and output in that
    // order.
    if (c.dryRun) return DryRun(request, {{files[0], files[1]}}, c);
    // Returning here counts as success, and a --report file is not written either, since nothing
    // was rendered.
    if (c.noClobber && Exists(files[1])) {
        if (!request.quiet) std::fprintf(stderr, "quenvar: kept '%s', which exists (--no-clobber)\n", files[1].c_str());
        return ExitSuccess;
    }
    RenderReport rendered;
    // A failed render throws out of RenderOne, so the report below is written only for an output
    // that is complete.
    const int code = RenderOne(request, files[0], files[1], &rendered);
    if (!report.empty()) {
        WriteHitReport(report, rendered.hitRows, "hit");
        if (!request.quiet) std::printf("quenvar: wrote '%s'\n", report.c_str());
    }
    return code;
}

// What analyze's options are parsed into. AddAnalyzeCommand keeps it on the heap, because the
// options refer to its members long after that function has returned.
struct Analysis {
    RenderRequest request;
    std::vector<std::string> files;
    std::string report;
};

// Renders to nothing, gathering the table as the audio streams past, so that the memory
// stays the same however long the file; prints the table and writes no audio.
int RunAnalyze(Analysis& a, const std::vector<std::string>& names)
{
    // CLI11 has put the file names it took itself into a.files already; the names handed over
    // separately join them before they are counted.
    a.files.insert(a.files.end(), names.begin(), names.end());
    if (a.files.size() != 1) throw UsageError("analyze takes one input file: quenvar analyze IN [options]");
    if (a.files[0] == "-") throw UsageError("analyze reads its input twice: give a file, not standard input");
    CheckReport(a.request, a.report);
    RenderRequest request = a.request;
    request.input = a.files[0];
    // /dev/null has no extension to pick a format by, so type has to name one. Float samples keep
    // levels beyond full scale as they are instead of clipping them.
    request.output = "/dev/null";
    request.type = "wav";
    request.forceFloat = true;
    request.hits = HitReport::PerHit;
    // Kept before the copy is silenced: Render always runs quiet here, without a progress bar,
    // while the user's own -q decides about the heading, the notes and the loudness below.
    const bool quiet = request.quiet;
    request.quiet = true;
    const RenderReport report = Render(request);
    const std::vector<HitRow>& rows = report.hitRows;
    if (!quiet) {
        for (const std::string& note : report.notes) std::fprintf(stderr, "quenvar: note: %s\n", note.c_str());
        std::printf("quenvar: '%s': %zu %s in %.2f s at %d Hz, %s, rendered with\n%s.\n\n", request.input.c_str(),
                    rows.size(), rows.size() == 1 ? "hit" : "hits",
                    static_cast<double>(report.inputFrames) / report.sampleRate, report.sampleRate,
                    report.channels == 1 ? "mono" : "stereo", report.settingsText.c_str());
    }
    // Printed under -q too, since the table is what the command is for.
    PrintHitTable(stdout, rows, false);
    if (!quiet) {
        std::printf("\n");
        PrintLoudness(stdout, report.whole);
    }
    if (!a.report.empty()) {
        WriteHitReport(a.report, rows, "hit");
        if (!quiet) std::printf("quenvar: wrote '%s'\n", a.report.c_str());
    }
    return ExitSuccess;
}

} // namespace

// The options hold references into the Analysis, and once this function returns the closure is its
// only owner. The caller therefore has to keep the returned CommandRun until the command line is
// parsed, not just until it is run.
CommandRun AddAnalyzeCommand(CLI::App& command)
{
    auto a = std::make_shared<Analysis>();
    AddSettingOptions(command, a->request.settings);
    AddKeyOption(command, a->request);
    AddCeilingOption(command, a->request);
    AddValued(command.add_option("--report", a->report, "write the table as CSV or JSON too"))
        ->type_name("FILE.csv|FILE.json");
    command.add_flag("-q,--quiet", a->request.quiet, "the table alone: no heading, no notes, no loudness line");
    command.add_option("file", a->files, "the input")->type_name("IN");
    command.footer(
        "Prints each hit's peak, RMS and crest factor before and after, and the gain range, then the file's\n"
        "loudness (LUFS), loudness range (LU) and true peak (dBTP) before and after; writes no audio.\n");
    return [a](const std::vector<std::string>& names) { return RunAnalyze(*a, names); };
}

// As in AddAnalyzeCommand, the variables the options write to live on the heap and are kept alive
// by the returned closure, which has to exist before parsing starts and hold until the command has
// run. A new option needs its variable in one of the captured objects, or captured beside them.
CommandRun AddRenderCommand(CLI::App& command)
{
    auto request = std::make_shared<RenderRequest>();
    auto files = std::make_shared<std::vector<std::string>>();
    command.footer(RenderFooter);
    AddSettingOptions(command, request->settings);
    AddKeyOption(command, *request);
    AddCeilingOption(command, *request);
    command.add_flag("--raw", request->raw, "write what the host receives: delayed by the lookahead, then the tail");
    command.add_flag("--float", request->forceFloat, "write 32-bit float samples (default: IN's sample type)");
    command.add_flag("--dither", request->dither,
                     "add TPDF dither of +-1 step before rounding to integer samples (default: off)");
    AddValued(command.add_option("--plot", request->plot, "draw the waveforms and the gain over time"))
        ->type_name("FILE.png");
    AddValued(command.add_option("--analyzer", request->analyzer, "draw the analyzer view at the end (stereo)"))
        ->type_name("FILE.png");
    command.add_flag("-q,--quiet", request->quiet, "no progress line, no report");
    auto report = std::make_shared<std::string>();
    AddValued(command.add_option("--report", *report,
                                 "write the per-hit table as CSV or JSON (with --out-dir: one row per file)"))
        ->type_name("FILE.csv|FILE.json");
    AddValued(command.add_option("--type", request->type,
                                 "the output's format where its name gives none, as for - (standard output)"))
        ->type_name("EXT");
    auto batch = std::make_shared<BatchOptions>();
    // hardware_concurrency() may return 0 when the number of CPUs is not known; one job is then
    // the default.
    auto jobs = std::make_shared<int>(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    AddValued(command.add_option("-o,--out-dir", batch->outDir, "render every IN into DIR, under its own name"))
        ->type_name("DIR");
    AddValued(
        command.add_option("--format", batch->format, "with --out-dir: write every output as EXT (flac, wav, ...)"))
        ->type_name("EXT");
    command.add_flag("-r,--recursive", batch->recursive, "with --out-dir: take folders, keeping their tree under DIR");
    auto common = std::make_shared<bool>(false);
    command.add_flag("--common-gain", *common,
                     "with --out-dir and --ceiling or --loudness: one master gain for every file, so that a kit "
                     "keeps its balance");
    // The option itself is kept so that the closure can ask whether it was given. It belongs to
    // the command, which therefore has to be there still when the closure runs.
    CLI::Option* const jobsOption =
        AddValued(command.add_option("-j,--jobs", *jobs, "with --out-dir: render N files at once (default: the CPUs)"))
            ->check(CLI::Range(1, 1024))
            ->type_name("N");
    command.add_option("files", *files, "the input, then the output; or the inputs, with --out-dir")
        ->type_name("IN OUT");
    // Works as the check of --ceiling does: QualityLevel's error becomes the validator's message,
    // and the level is stored by the second call below.
    const CLI::Validator quality(
        [](std::string& text) {
            try {
                QualityLevel("--quality", text);
                return std::string();
            } catch (const ToolError& e) {
                return std::string(e.what());
            }
        },
        "");
    // Refers to the int inside the shared request, so the lambda may use it after this function
    // has returned.
    int& level = request->quality;
    AddValued(command.add_option_function<std::string>(
                  "--quality", [&level](const std::string& text) { level = QualityLevel("--quality", text); },
                  "0 (smallest file) to 10 (best sound, largest file): the lossy encoders' quality, FLAC's effort"))
        ->check(quality)
        ->type_name("N");
    auto c = std::make_shared<Conveniences>();
    command.add_flag("-n,--no-clobber", c->noClobber, "keep an output that exists: render only the missing ones");
    command.add_flag("--force", request->force,
                     "replace write-protected outputs too (default: refuse them, as cp does)");
    command.add_flag("--dry-run", c->dryRun,
                     "print the settings, the latency, the output's format and what would be written; write nothing");
    return [request, files, batch, jobs, jobsOption, report, c, common](const std::vector<std::string>& names) {
        // Runs after parsing, when the bound variables have their values. Names handed over
        // separately go behind those that CLI11 collected, so their order still decides which is
        // the input and which the output.
        files->insert(files->end(), names.begin(), names.end());
        batch->jobsGiven = jobsOption->count() > 0;
        c->commonGain = *common;
        return RunRender(*request, *files, *batch, *jobs, *report, *c);
    };
}

namespace {

// With --raw, the delay the host sees: the latency in frames and ms.
std::string RawText(const RenderRequest& request, const RenderReport& report)
{
    // Empty without --raw, so the caller can always append it. With it, a latency of 441 frames at
    // 44100 Hz reads as 10.00 ms.
    if (!request.raw) return "";
    char text[128];
    std::snprintf(text, sizeof text, ", as the host receives it (delayed by a latency of %d %s, %.2f ms)",
                  report.latency, report.latency == 1 ? "frame" : "frames",
                  1000.0 * report.latency / report.sampleRate);
    return text;
}

// Works on a copy of the request, with this render's input and output filled in. Errors leave as
// exceptions from Render, so a return means that the output was written; kept is filled last and
// stays untouched on failure.
int RenderOne(const RenderRequest& asked, const std::string& input, const std::string& output, RenderReport* kept)
{
    RenderRequest request = asked;
    request.input = input;
    request.output = output;
    const RenderReport report = Render(request);
    // standard output may carry the audio: what is said then goes to stderr
    FILE* const say = IsStandardOutput(request.output) ? stderr : stdout;
    if (!request.quiet) {
        // Notes go to stderr in any case, while the lines about what was written follow say.
        for (const std::string& note : report.notes) std::fprintf(stderr, "quenvar: note: %s\n", note.c_str());
        // Both the frames and the rate are the output's, so the seconds come out right when the
        // output was resampled: 96000 frames at 48000 Hz are 2.00 s.
        std::fprintf(say, "quenvar: wrote '%s': %lld %s (%.2f s) at %d Hz, %s, %s%s\n", request.output.c_str(),
                     static_cast<long long>(report.outputFrames), report.outputFrames == 1 ? "frame" : "frames",
                     static_cast<double>(report.outputFrames) / report.outputSampleRate, report.outputSampleRate,
                     report.channels == 1 ? "mono" : "stereo", report.outputType.c_str(),
                     RawText(request, report).c_str());
        std::fprintf(say, "quenvar: %s\n", report.settingsText.c_str());
        if (!request.plot.empty()) std::fprintf(say, "quenvar: wrote '%s'\n", request.plot.c_str());
        if (!request.analyzer.empty()) std::fprintf(say, "quenvar: wrote '%s'\n", request.analyzer.c_str());
    }
    // This warning and the one on peaks stand outside the test for quiet: -q drops the report, but
    // not the news that samples were replaced or went beyond full scale.
    if (report.nonFinite > 0) {
        std::fprintf(
            stderr,
            "quenvar: warning: '%s' got %lld %s that %s not finite numbers (the first at %.3f s), written as 0: "
            "check the input for NaN or infinite values\n",
            request.output.c_str(), static_cast<long long>(report.nonFinite),
            report.nonFinite == 1 ? "sample" : "samples", report.nonFinite == 1 ? "was" : "were",
            static_cast<double>(report.firstNonFiniteFrame) / report.sampleRate);
    }
    if (report.beyondFullScale > 0) ReportPeaks(request, report);
    if (kept != nullptr) *kept = report;
    return ExitSuccess;
}

} // namespace
