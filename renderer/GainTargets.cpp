/*
 * Finds the master gain at which an output meets a loudness target, a peak ceiling or both, and
 * renders with it. RenderToTargets runs the caller's pass once to measure at the gain asked, turns
 * those levels into a whole number of gain steps, and runs the pass again to write. For a lossy
 * type the measured levels come from decoding an encoded temporary file, and a ceiling has the
 * written file decoded as well. A target that was not asked for is NaN, so each use tests for that
 * first.
 */
#include "renderer/GainTargets.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "renderer/Loudness.h"
#include "renderer/OptionValues.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"

namespace {

// A dot before the last slash belongs to a folder: "out.d/kick" has no extension, "out.d/kick.ogg"
// gives "ogg".
std::string ExtensionOf(const std::string& path)
{
    const std::size_t dot = path.find_last_of('.'), slash = path.find_last_of('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "" : path.substr(dot + 1);
}

// Falls back to wav where ContainerForPath returns 0, so the temporary file's name and the lookup
// in LossyOutput have a type to work with.
std::string OutputType(const RenderRequest& request)
{
    const std::string type = request.type.empty() ? ExtensionOf(request.output) : request.type;
    return ContainerForPath("output." + type) == 0 ? "wav" : type;
}

// libsndfile keeps container and sample encoding in separate bits of one format word; a container
// that comes back with encoding bits already set counts as lossy here.
bool LossyOutput(const RenderRequest& request)
{
    return (ContainerForPath("output." + OutputType(request)) & SF_FORMAT_SUBMASK) != 0;
}

double Db(double ratio)
{
    return ratio > 0 ? 20.0 * std::log10(ratio) : -std::numeric_limits<double>::infinity();
}

// The levels of a file as a player decodes it.
OutputLevels MeasureFile(const std::string& path)
{
    SoundReader reader(path);
    LoudnessMeter meter(reader.Channels(), reader.SampleRate());
    std::vector<float> block(4096 * static_cast<std::size_t>(reader.Channels()));
    double peak = 0;
    for (int n; (n = reader.Read(block.data(), 4096)) > 0;) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * static_cast<std::size_t>(reader.Channels()); ++i)
            peak = std::max(peak, static_cast<double>(std::fabs(block[i])));
        meter.Add(block.data(), static_cast<std::size_t>(n));
    }
    const LoudnessFigures f = meter.Figures();
    return {Db(peak), f.truePeakDb, f.lufs};
}

OutputLevels LevelsOf(const RenderReport& report)
{
    return {report.whole.after.peakDb, report.whole.loudnessAfter.truePeakDb, report.whole.loudnessAfter.lufs};
}

// A temporary file of the output's type, removed when it goes.
struct TemporaryFile {
    explicit TemporaryFile(const std::string& type)
    {
        const char* tmp = std::getenv("TMPDIR");
        path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quenvar-measure-XXXXXX." + type;
        // mkstemps replaces the six X's in place, so path becomes the real name. The suffix length
        // includes the dot: 4 for ".wav".
        const int fd = mkstemps(path.data(), static_cast<int>(type.size() + 1));
        if (fd < 0)
            throw Failure(
                "cannot make a temporary file to measure the encoded output: set TMPDIR to a folder you may write to");
        close(fd);
    }
    ~TemporaryFile() { std::remove(path.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    std::string path;
};

double HeldPeak(const RenderRequest& request, const OutputLevels& levels)
{
    return request.truePeak ? levels.truePeakDb : levels.peakDb;
}

} // namespace

OutputLevels MeasureOutputWith(const RenderRequest& request, const RenderPassFunction& pass)
{
    RenderRequest measure = request;
    measure.type = OutputType(request);
    measure.plot.clear();
    measure.analyzer.clear();
    measure.quiet = true;
    // LevelsOf reads the report's whole-file figures, so the pass has to gather them whatever the
    // request asked for.
    measure.hits = HitReport::WholeFile;
    measure.ceilingDb = std::numeric_limits<double>::quiet_NaN();
    measure.loudnessLufs = std::numeric_limits<double>::quiet_NaN();
    // The gain comes first, then the limiter (--limit): measured without it, the peak and
    // the loudness follow the gain step for step, and the limiter only ever lowers them.
    measure.settings.limiter = false;
    if (!LossyOutput(request)) {
        measure.output = "/dev/null";
        return LevelsOf(pass(measure));
    }
    // Has to outlive the decoding below: its destructor removes the file after the levels are
    // computed, or when the pass throws.
    TemporaryFile encoded(measure.type);
    measure.output = encoded.path;
    pass(measure);
    return MeasureFile(encoded.path);
}

// Loudness rounds to the nearest step, the ceiling rounds down, and the smaller wins. With steps
// of 0.5 dB, 0 dB asked, and -20 LUFS and a -3 dB peak measured, a target of -14 LUFS wants 12
// steps, but a ceiling of -1 dB allows floor(1.9999 / 0.5) = 3. A level that is not finite, as for
// silence, leaves its target out.
long ChooseGainSteps(const RenderRequest& request, const OutputLevels& levels)
{
    const ControlSpec& gain = Control(ControlId::MasterGain);
    const double asked = request.settings.Settled().masterGainDb;
    long steps = std::lround(asked / gain.step);
    if (!std::isnan(request.loudnessLufs) && std::isfinite(levels.lufs))
        steps = std::lround((asked + request.loudnessLufs - levels.lufs) / gain.step);
    const double peak = HeldPeak(request, levels);
    if (!std::isnan(request.ceilingDb) && std::isfinite(peak))
        steps =
            std::min<long>(steps, static_cast<long>(std::floor((asked + request.ceilingDb - peak - 1e-4) / gain.step)));
    // The control's range has the last word, so at its minimum the peak may still be above the
    // ceiling; RenderToTargets compares again after rendering.
    return std::clamp<long>(steps, std::lround(gain.minimum / gain.step), std::lround(gain.maximum / gain.step));
}

RenderReport RenderToTargets(const RenderRequest& request, const RenderPassFunction& pass)
{
    if (request.input == "-")
        throw UsageError(
            "--ceiling and --loudness read the input twice, to measure and to write: give a file, not standard input");
    const ControlSpec& gain = Control(ControlId::MasterGain);
    const double asked = request.settings.Settled().masterGainDb;
    const OutputLevels measured = MeasureOutputWith(request, pass);
    long steps = ChooseGainSteps(request, measured);
    RenderRequest write = request;
    // LevelsOf needs the whole-file figures here too; the rows this adds are cleared again after
    // the loop.
    if (write.hits == HitReport::None) write.hits = HitReport::WholeFile;
    RenderReport report;
    OutputLevels written{};
    // an encoder does not scale its peaks exactly with the level: the decoded file decides
    const bool decoded = LossyOutput(request) && request.output != "-" && !std::isnan(request.ceilingDb);
    // Renders at most four times, each a step lower, and once if nothing is decoded. The exits
    // come before the decrement, so steps still names the gain of the render just written.
    for (int attempt = 0;; ++attempt) {
        write.settings.masterGainDb = static_cast<double>(steps) * gain.step;
        report = pass(write);
        written = decoded ? MeasureFile(request.output) : LevelsOf(report);
        // The 1e-9 absorbs rounding, so a peak exactly on the ceiling does not count as over it.
        const bool over = !std::isnan(request.ceilingDb) && HeldPeak(request, written) > request.ceilingDb + 1e-9;
        if (!decoded || !over || attempt == 3 || steps <= std::lround(gain.minimum / gain.step)) break;
        --steps;
    }
    if (request.hits == HitReport::None) {
        report.hitRows.clear();
    }
    report.masterGainDb = write.settings.masterGainDb;
    const char* unit = request.truePeak ? "dBTP" : "dBFS";
    const char* what = request.truePeak ? "true peak" : "peak";
    const double peak = HeldPeak(request, written);
    char note[320];
    const double chosen = report.masterGainDb;
    if (!std::isnan(request.ceilingDb) && peak > request.ceilingDb + 1e-9) {
        std::snprintf(note, sizeof note,
                      "even --master-gain %g leaves the %s at %+.2f %s, above the ceiling of %+.2f %s: lower the "
                      "input's level first",
                      gain.minimum, what, peak, unit, request.ceilingDb, unit);
    } else if (!std::isnan(request.loudnessLufs)) {
        // BS.1770 gates in blocks of 400 ms: a shorter one-shot has no integrated loudness
        char loud[96] = "no loudness (under 400 ms, or silent: the gain asked stays)";
        // The same test makes ChooseGainSteps leave the loudness target out.
        if (std::isfinite(written.lufs)) std::snprintf(loud, sizeof loud, "%.1f LUFS", written.lufs);
        std::snprintf(note, sizeof note,
                      "--loudness %.1f: master gain %.3f dB (step %ld of %g dB) gives %s, the %s at %+.2f %s%s",
                      request.loudnessLufs, chosen, steps, gain.step, loud, what, peak, unit,
                      std::isnan(request.ceilingDb) ? "" : ", under the ceiling");
    } else if (steps == std::lround(asked / gain.step)) {
        std::snprintf(note, sizeof note,
                      "the %s is %+.2f %s, under the ceiling of %+.2f %s at the master gain asked (%.3f dB)", what,
                      peak, unit, request.ceilingDb, unit, chosen);
    } else {
        std::snprintf(note, sizeof note,
                      "--ceiling %+.2f: master gain %.3f dB (step %ld of %g dB; %.3f dB was asked) keeps the %s at "
                      "%+.2f %s",
                      request.ceilingDb, chosen, steps, gain.step, asked, what, peak, unit);
    }
    report.notes.push_back(note);
    return report;
}
