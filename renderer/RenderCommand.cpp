#include <cstdio>
#include <functional>
#include <map>

#include "host/MachineInfo.h"
#include "renderer/Commands.h"
#include "renderer/Render.h"
#include "renderer/ToolError.h"

namespace {

const char* const Usage =
    "usage: quenvar render IN OUT [options]   shape IN through Quenvar into OUT\n"
    "       quenvar params                    list the parameters and the texts the host shows\n"
    "       quenvar demo [FOLDER]             render a drum loop and its pictures into FOLDER (out/)\n"
    "\n"
    "render options, in the units the host shows:\n"
    "  --master-gain DB     -24 to 24 dB, in steps of 0.375 dB (default 0)\n"
    "  --attack N           -64 (cut) to 64 (boost) (default 0)\n"
    "  --sustain N          -64 (cut) to 64 (boost) (default 0)\n"
    "  --attack-shape N     0 (soft) to 128 (hard) (default 64)\n"
    "  --sustain-shape N    0 (soft) to 128 (hard) (default 64)\n"
    "  --bypass MODE        off, on or left-right (the left channel unshaped), in any case, or the\n"
    "                       texts the host shows: Off, On, Left/Right (default off)\n"
    "  --raw                write what the host receives: delayed by the lookahead, then the tail\n"
    "                       (default: aligned with IN and as long as IN)\n"
    "  --float              write 32-bit float samples (default: IN's sample type)\n"
    "  --plot FILE.png      draw the input and output waveforms and the gain over time\n"
    "  --analyzer FILE.png  draw the analyzer view as its window shows it at the end (stereo)\n"
    "  --quiet              no progress bar, no report\n"
    "\n"
    "-- ends the options: what follows is a file name even if it starts with -.\n"
    "IN is any file libsndfile reads, mono or stereo. OUT's name picks its format:\n"
    ".wav, .aiff, .flac, .caf, .w64, .rf64, .au, .ogg, .opus or .mp3. OUT is written whole\n"
    "or not at all.\n"
    "\n"
    "exit codes: 0 done, 1 failed (a file or the system), 2 wrong command line; on Ctrl-C (or a\n"
    "termination or hang-up signal) it cleans up and dies of that signal, so a shell sees 128 + N\n"
    "(130 for Ctrl-C) and a loop around it stops\n";

// One warning for an output that went beyond full scale: the file, how many samples, the
// peak, and the master gain that keeps it under full scale.
void ReportPeaks(const RenderRequest& request, const RenderReport& report)
{
    const long long n = report.beyondFullScale;
    const char* samples = n == 1 ? "sample" : "samples";
    char what[256];
    const char* after = "";
    if (report.integerOutput) {
        std::snprintf(what, sizeof what, "%lld %s went past full scale and were clipped", n, samples);
    } else if (report.lossyOutput) {
        std::snprintf(what, sizeof what, "was encoded from %lld %s above full scale", n, samples);
        after = ", which decoders clip";
    } else {
        std::snprintf(what, sizeof what, "holds %lld %s above full scale", n, samples);
        after = ", which most players clip";
    }
    char fix[160];
    if (report.fittingGainDb >= LowestMasterGainDb) {
        std::snprintf(fix, sizeof fix, "--master-gain %.3f brings the peak under 0 dBFS", report.fittingGainDb);
    } else {
        std::snprintf(fix, sizeof fix, "even --master-gain -24 leaves it above 0 dBFS: lower the input's level first");
    }
    std::fprintf(stderr, "quenvar: warning: '%s'%s %s (peak %+.2f dBFS)%s; %s%s\n", request.output.c_str(),
                 report.integerOutput ? ":" : "", what, report.peakDb, after, fix,
                 report.integerOutput && report.floatPossible ? ", or write with --float" : "");
}

} // namespace

const char* UsageText()
{
    return Usage;
}

int RunRender(const std::vector<std::string>& args)
{
    RenderRequest request;
    MachineSettings& s = request.settings;
    using Setter = std::function<void(const std::string& option, const std::string& value)>;
    const std::map<std::string, Setter> valued{
        {"--master-gain", [&](auto& o, auto& v) { s.bytes[MasterGainParam] = MasterGainByte(o, v); }},
        {"--attack", [&](auto& o, auto& v) { s.bytes[AttackParam] = AmountByte(o, v); }},
        {"--sustain", [&](auto& o, auto& v) { s.bytes[SustainParam] = AmountByte(o, v); }},
        {"--attack-shape", [&](auto& o, auto& v) { s.bytes[AttackShapeParam] = ShapeByte(o, v); }},
        {"--sustain-shape", [&](auto& o, auto& v) { s.bytes[SustainShapeParam] = ShapeByte(o, v); }},
        {"--bypass", [&](auto& o, auto& v) { s.bytes[BypassParam] = BypassByte(o, v); }},
        {"--plot", [&](auto&, auto& v) { request.plot = v; }},
        {"--analyzer", [&](auto&, auto& v) { request.analyzer = v; }},
    };
    const std::map<std::string, bool*> flags{
        {"--raw", &request.raw}, {"--float", &request.forceFloat}, {"--quiet", &request.quiet}};

    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] != '-') {
            throw UsageError("unknown option '" + arg +
                             "': options are spelt out with two dashes, as in --attack (run 'quenvar --help' to see them)");
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (auto flag = flags.find(name); flag != flags.end()) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value: write it alone");
            *flag->second = true;
            continue;
        }
        auto option = valued.find(name);
        if (option == valued.end())
            throw UsageError("unknown option '" + name + "': run 'quenvar --help' to see the options");
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 >= args.size()) {
            throw UsageError(name + " needs a value: run 'quenvar --help' to see what it takes");
        } else if (args[i + 1].size() > 2 && args[i + 1].compare(0, 2, "--") == 0) {
            // a value is never spelt like an option; more likely the value was forgotten
            throw UsageError(name + " needs a value before '" + args[i + 1] +
                             "': run 'quenvar --help' to see what it takes");
        } else {
            value = args[++i];
        }
        option->second(name, value);
    }
    if (files.size() < 2)
        throw UsageError("render needs an input and an output file: quenvar render IN OUT [options]");
    if (files.size() > 2) {
        throw UsageError("render takes one input and one output file, and '" + files[2] +
                         "' is a third: quenvar render IN OUT [options] (put -- before names that start with -)");
    }
    request.input = files[0];
    request.output = files[1];

    const RenderReport report = Render(request);
    if (!request.quiet) {
        for (const std::string& note : report.notes) std::fprintf(stderr, "quenvar: note: %s\n", note.c_str());
        std::printf("quenvar: wrote '%s': %lld %s (%.2f s) at %d Hz, %s, %s%s\n", request.output.c_str(),
                    static_cast<long long>(report.outputFrames), report.outputFrames == 1 ? "frame" : "frames",
                    static_cast<double>(report.outputFrames) / report.sampleRate, report.sampleRate,
                    report.channels == 1 ? "mono" : "stereo", report.outputType.c_str(),
                    request.raw ? ", as the host receives it" : "");
        std::printf("quenvar: %s\n", report.settingsText.c_str());
        if (!request.plot.empty()) std::printf("quenvar: wrote '%s'\n", request.plot.c_str());
        if (!request.analyzer.empty()) std::printf("quenvar: wrote '%s'\n", request.analyzer.c_str());
    }
    if (report.nonFinite > 0) {
        std::fprintf(stderr,
                     "quenvar: warning: '%s' got %lld %s that %s not finite numbers (the first at %.3f s), written as 0: "
                     "check the input for NaN or infinite values\n",
                     request.output.c_str(), static_cast<long long>(report.nonFinite),
                     report.nonFinite == 1 ? "sample" : "samples", report.nonFinite == 1 ? "was" : "were",
                     static_cast<double>(report.firstNonFiniteFrame) / report.sampleRate);
    }
    if (report.beyondFullScale > 0) ReportPeaks(request, report);
    return ExitSuccess;
}
