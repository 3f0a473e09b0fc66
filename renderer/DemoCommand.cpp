/*
 * Renders a synthesized drum loop as a demonstration and prints a table of its hits. RunDemo
 * writes the loop to disk, has Render shape that file into a second one along with two pictures,
 * then reads both sound files back to compare them at the hits the loop itself lists. The order
 * matters, as each step reads what the one before it wrote.
 */
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "renderer/Commands.h"
#include "renderer/HitTable.h"
#include "renderer/PendingFile.h"
#include "renderer/Render.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"
#include "signals/DrumLoop.h"

namespace {

// A setting whose effect is plain to hear and to see: the attacks boosted, the rest cut.
constexpr int DemoAttack = 48;
constexpr int DemoSustain = -40;

void WriteLoop(const DrumLoop& loop, const std::string& path)
{
    PendingFile file(path);
    SoundWriter writer(file.Descriptor(), path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, loop.sampleRate);
    // The samples are interleaved stereo, so half their number is the frame count: 88200 samples
    // are 44100 frames.
    writer.Write(loop.frames.data(), static_cast<int>(loop.frames.size() / 2));
    // The writer is closed before the commit, so that nothing is left to write once the file is
    // committed.
    writer.Close();
    file.Commit();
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
        throw Failure(
            "cannot make the folder '" + folder + "' (" + error.message() + "): give a folder you may write to");
    const std::string in = folder + "/demo-in.wav", out = folder + "/demo-out.wav";
    const std::string plot = folder + "/demo.png", analyzer = folder + "/analyzer.png";

    const DrumLoop loop = SynthesizeDrumLoop();
    WriteLoop(loop, in);

    RenderRequest request;
    request.input = in;
    request.output = out;
    request.plot = plot;
    request.analyzer = analyzer;
    request.settings.attack = DemoAttack;
    request.settings.sustain = DemoSustain;
    const RenderReport report = Render(request);

    int channels = 0, rate = 0;
    const std::vector<float> before = ReadSamples(in, channels, rate);
    const std::vector<float> after = ReadSamples(out, channels, rate);
    // Samples of all channels are counted together, so 96000 samples in 2 channels are 48000
    // frames.
    const std::int64_t frames = static_cast<std::int64_t>(before.size()) / channels;

    std::printf("Quenvar demo: a drum loop of %.1f s at %d Hz, stereo, rendered with\n%s.\n\n",
                static_cast<double>(frames) / report.sampleRate, report.sampleRate, report.settingsText.c_str());
    std::vector<Hit> hits;
    for (const auto& h : loop.hits) hits.push_back({h.frame, h.name});
    PrintHitTable(stdout, HitRows(hits, before, after, channels, report.sampleRate), true);
    std::printf("\nwrote %s (the loop), %s (shaped), %s (waveforms and gain)\nand %s (the analyzer view)\n", in.c_str(),
                out.c_str(), plot.c_str(), analyzer.c_str());
    return ExitSuccess;
}

} // namespace

CommandRun AddDemoCommand(CLI::App& command)
{
    // The parse fills this vector after the function has returned. The returned lambda shares its
    // ownership and keeps it alive, so that lambda must be held until the parse is over.
    auto folders = std::make_shared<std::vector<std::string>>();
    command.add_option("folder", *folders, "where the loop, its render and the pictures go (default out/)")
        ->type_name("FOLDER");
    return [folders](const std::vector<std::string>& names) {
        // Names after "--" join the parsed ones before the count is checked, so "demo a -- b" is
        // refused as two folders.
        folders->insert(folders->end(), names.begin(), names.end());
        return RunDemo(*folders);
    };
}
