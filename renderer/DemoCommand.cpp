#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/HostConventions.h"
#include "host/MachineInfo.h"
#include "renderer/Commands.h"
#include "renderer/HitStatistics.h"
#include "renderer/PendingFile.h"
#include "renderer/Render.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"
#include "tests/support/DrumLoop.h"

namespace {

// A setting whose effect is plain to hear and to see: the attacks boosted, the rest cut.
constexpr int DemoAttack = 48;
constexpr int DemoSustain = -40;

void WriteLoop(const DrumLoop& loop, const std::string& path)
{
    PendingFile file(path);
    SoundWriter writer(file.Descriptor(), path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, loop.sampleRate);
    std::vector<float> host(loop.frames.size());
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<float>(loop.frames[i] * HostFullScale);
    writer.Write(host.data(), static_cast<int>(host.size() / 2));
    writer.Close();
    file.Commit();
}

std::vector<float> ReadAll(const std::string& path, int& channels)
{
    SoundReader reader(path);
    channels = reader.Channels();
    std::vector<float> all, block(4096 * static_cast<std::size_t>(channels));
    for (int n; (n = reader.Read(block.data(), 4096)) > 0;)
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n) * channels);
    return all;
}

} // namespace

namespace {

int RunDemo(const std::vector<std::string>& args)
{
    if (args.size() > 1) throw UsageError("demo takes at most one folder: quenvar demo [FOLDER]");
    const std::string folder = args.empty() ? "out" : args[0];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        throw Failure("cannot make the folder '" + folder + "' (" + error.message() + "): give a folder you may write to");
    const std::string in = folder + "/demo-in.wav", out = folder + "/demo-out.wav";
    const std::string plot = folder + "/demo.png", analyzer = folder + "/analyzer.png";

    const DrumLoop loop = SynthesizeDrumLoop();
    WriteLoop(loop, in);

    RenderRequest request;
    request.input = in;
    request.output = out;
    request.plot = plot;
    request.analyzer = analyzer;
    request.settings.bytes[AttackParam] = static_cast<std::uint8_t>(64 + DemoAttack);
    request.settings.bytes[SustainParam] = static_cast<std::uint8_t>(64 + DemoSustain);
    const RenderReport report = Render(request);

    int channels = 0;
    const std::vector<float> before = ReadAll(in, channels);
    const std::vector<float> after = ReadAll(out, channels);
    const std::int64_t frames = static_cast<std::int64_t>(before.size()) / channels;

    std::printf("Quenvar demo: a drum loop of %.1f s at %d Hz, stereo, rendered with\n%s.\n\n",
                static_cast<double>(frames) / report.sampleRate, report.sampleRate, report.settingsText.c_str());
    std::printf("%-20s %-15s %-15s %-15s %s\n", "", "peak (dBFS)", "RMS (dBFS)", "crest (dB)", "gain (dB)");
    std::printf("%3s %5s  %-9s %7s %7s %7s %7s %7s %7s %7s %7s\n", "hit", "time", "sound", "before", "after",
                "before", "after", "before", "after", "lowest", "highest");
    for (std::size_t h = 0; h < loop.hits.size(); ++h) {
        const std::int64_t first = loop.hits[h].frame;
        const std::int64_t last = h + 1 < loop.hits.size() ? loop.hits[h + 1].frame : frames;
        const LevelFigures a = MeasureLevels(before, channels, first, last);
        const LevelFigures b = MeasureLevels(after, channels, first, last);
        double low = 0, high = 0;
        const bool gain = GainRange(before, after, channels, first, last, low, high);
        std::printf("%3zu %5.2f  %-9s %7.1f %7.1f %7.1f %7.1f %7.1f %7.1f", h + 1,
                    static_cast<double>(first) / report.sampleRate, loop.hits[h].name.c_str(), a.peakDb, b.peakDb,
                    a.rmsDb, b.rmsDb, a.crestDb, b.crestDb);
        if (gain) {
            std::printf(" %+7.1f %+7.1f\n", low, high);
        } else {
            std::printf(" %7s %7s\n", "-", "-");
        }
    }
    std::printf("\nwrote %s (the loop), %s (shaped), %s (waveforms and gain)\nand %s (the analyzer view)\n",
                in.c_str(), out.c_str(), plot.c_str(), analyzer.c_str());
    return ExitSuccess;
}

} // namespace

CommandRun AddDemoCommand(CLI::App& command)
{
    auto folders = std::make_shared<std::vector<std::string>>();
    command.add_option("folder", *folders, "where the loop, its render and the pictures go (default out/)")
        ->type_name("FOLDER");
    return [folders](const std::vector<std::string>& names) {
        folders->insert(folders->end(), names.begin(), names.end());
        return RunDemo(*folders);
    };
}
