#include "renderer/Render.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "analyzer/AnalyzerCanvas.h"
#include "dsp/ProcessingModes.h"
#include "host/HostConventions.h"
#include "host/MachineInfo.h"
#include "machine/TransientMachine.h"
#include "renderer/HostedMachine.h"
#include "renderer/ImageCanvas.h"
#include "renderer/Interrupt.h"
#include "renderer/PendingFile.h"
#include "renderer/PlotImage.h"
#include "renderer/Progress.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"
#include "renderer/WaveOverview.h"

namespace {

constexpr int AnalyzerWidth = 1024;
constexpr int AnalyzerHeight = 512;
// A tail that has not gone quiet after this long (a detector fed values that are not
// numbers never does) is stopped.
constexpr int LongestTailSeconds = 60;

// Input frames waiting for the output frames that the lookahead makes of them.
class FrameQueue {
public:
    FrameQueue(int capacityFrames, int channelCount)
        : channels(channelCount), samples(static_cast<std::size_t>(capacityFrames) * channelCount)
    {
    }
    void Push(const float* frames, int count)
    {
        for (int i = 0; i < count * channels; ++i) {
            samples[(head + size) % samples.size()] = frames[i];
            ++size;
        }
    }
    bool Empty() const { return size == 0; }
    // The oldest frame, which stays valid until the next Push.
    const float* Pop()
    {
        const float* frame = &samples[head];
        head = (head + static_cast<std::size_t>(channels)) % samples.size();
        size -= static_cast<std::size_t>(channels);
        return frame;
    }

private:
    int channels;
    std::vector<float> samples;
    std::size_t head = 0, size = 0;
};

void CheckPaths(const RenderRequest& r)
{
    const auto same = [](const std::string& a, const std::string& b) { return a == b || SameFile(a, b); };
    if (same(r.input, r.output))
        throw UsageError("the output '" + r.output + "' is the input file: give another output path (Quenvar never writes over its input)");
    for (const std::string* picture : {&r.plot, &r.analyzer}) {
        if (picture->empty()) continue;
        if (same(*picture, r.input) || same(*picture, r.output))
            throw UsageError("the picture '" + *picture + "' would replace an audio file: give it a name of its own ending in .png");
        const std::size_t n = picture->size();
        if (n < 4 || (picture->compare(n - 4, 4, ".png") != 0 && picture->compare(n - 4, 4, ".PNG") != 0))
            throw UsageError("pictures are written as PNG: end '" + *picture + "' in .png");
    }
    if (!r.plot.empty() && r.plot == r.analyzer)
        throw UsageError("--plot and --analyzer name the same file: give each picture its own name");
    for (const std::string* path : {&r.output, &r.plot, &r.analyzer}) {
        struct stat st {};
        if (!path->empty() && stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            throw UsageError("'" + *path + "' is a folder: give the name of a file to write");
    }
    if (ContainerForPath(r.output) == 0)
        throw UsageError("cannot tell the format of '" + r.output + "' from its name: end it in " + KnownExtensions());
}

std::string SettingsText(HostedMachine& machine, const MachineSettings& settings)
{
    std::string text;
    for (int i = 0; i < PublishedParameterCount; ++i) {
        if (!text.empty()) text += ", ";
        text += Parameter(i).description;
        text += " ";
        text += machine.Describe(i, settings.bytes[i]);
    }
    return text;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int LowestSampleRate()
{
    return TransientMachine::LowestSampleRate;
}

int HighestSampleRate()
{
    return TransientMachine::HighestSampleRate;
}

RenderReport Render(const RenderRequest& request)
{
    CheckPaths(request);
    SoundReader reader(request.input);
    RenderReport report;
    report.channels = reader.Channels();
    report.sampleRate = reader.SampleRate();
    report.inputType = DescribeSampleType(reader.Format());
    const int channels = report.channels;
    if (channels != 1 && channels != 2) {
        throw Failure("'" + request.input + "' has " + std::to_string(channels) +
                      " channels, and Quenvar shapes mono and stereo audio only: split it or mix it down to one or two channels first");
    }
    if (!TransientMachine::IsSupportedSampleRate(report.sampleRate)) {
        throw Failure("'" + request.input + "' runs at " + std::to_string(report.sampleRate) +
                      " Hz, a rate Quenvar cannot run at: resample it to a rate from " + std::to_string(LowestSampleRate()) +
                      " to " + std::to_string(HighestSampleRate()) + " Hz first");
    }
    std::string note;
    const int format = ChooseOutputFormat(ContainerForPath(request.output), reader.Format(), request.forceFloat,
                                          channels, report.sampleRate, request.output, note);
    if (!note.empty()) report.notes.push_back(note);
    report.outputType = DescribeSampleType(format);
    if (!request.analyzer.empty() && channels == 1) {
        report.notes.push_back("the analyzer records stereo only, so '" + request.analyzer +
                               "' shows an empty view for this mono file");
    }

    // Every file is opened before the work starts, so that an unwritable folder shows at once.
    PendingFile audioFile(request.output);
    std::optional<PendingFile> plotFile, analyzerFile;
    if (!request.plot.empty()) plotFile.emplace(request.plot);
    if (!request.analyzer.empty()) analyzerFile.emplace(request.analyzer);
    SoundWriter writer(audioFile.Descriptor(), request.output, format, channels, report.sampleRate);

    HostedMachine machine(report.sampleRate, request.settings);
    report.settingsText = SettingsText(machine, request.settings);
    const int latency = machine.Latency();
    report.latency = latency;

    std::optional<WaveOverview> overview;
    if (plotFile) overview.emplace(PlotBins, reader.FramesInHeader(), report.sampleRate);
    std::unique_ptr<ImageCanvas> canvas;
    if (analyzerFile) canvas = std::make_unique<ImageCanvas>(AnalyzerWidth, AnalyzerHeight);
    FrameQueue pending(latency + HostBufferFrames, channels);
    Progress progress("quenvar: " + BaseName(request.input), reader.FramesInHeader(), !request.quiet);

    std::vector<float> buffer(static_cast<std::size_t>(HostBufferFrames) * channels);
    std::int64_t emitted = 0;  // output frames the machine has produced
    std::int64_t written = 0;
    std::int64_t inputFrames = 0;
    bool inputEnded = false;
    // Hands one buffer of machine output on: to the file (aligned, from the lookahead on
    // and as long as the input; raw, everything) and, paired with its input, to the plot.
    const auto deliver = [&](int count) {
        int first = 0, last = count;
        if (!request.raw) {
            first = static_cast<int>(std::clamp<std::int64_t>(latency - emitted, 0, count));
            if (inputEnded) last = static_cast<int>(std::clamp<std::int64_t>(inputFrames + latency - emitted, 0, count));
            last = std::max(first, last);
        }
        if (last > first) {
            writer.Write(buffer.data() + static_cast<std::size_t>(first) * channels, last - first);
            written += last - first;
        }
        for (int i = 0; i < count; ++i) {
            const std::int64_t j = emitted + i;
            if (j < latency || pending.Empty()) continue;
            const float* in = pending.Pop();
            if (overview) overview->Add(in, buffer.data() + static_cast<std::size_t>(i) * channels, channels);
        }
        emitted += count;
        // the window's painter, as if the window had been open all along
        if (canvas) PaintAnalyzer(machine.Machine(), *canvas, AnalyzerWidth, AnalyzerHeight);
    };

    for (;;) {
        const int n = reader.Read(buffer.data(), HostBufferFrames);
        ThrowIfInterrupted();
        if (n == 0) break;
        pending.Push(buffer.data(), n);
        inputFrames += n;
        if (!machine.Process(buffer.data(), n, channels, ModeProcess))
            std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n) * channels, 0.0f);
        deliver(n);
        progress.Update(inputFrames);
    }
    // A file of no frames gives nothing to shape, and some formats cannot even be written
    // empty in a form that reads back.
    if (inputFrames == 0)
        throw Failure("cannot read '" + request.input + "' as audio (it holds no frames): give a file with sound in it");
    inputEnded = true;
    const std::int64_t longestTail = static_cast<std::int64_t>(LongestTailSeconds) * report.sampleRate;
    std::int64_t tailFrames = 0;
    for (;;) {
        ThrowIfInterrupted();
        if (!machine.Process(buffer.data(), HostBufferFrames, channels, ModeTail)) break;
        deliver(HostBufferFrames);
        tailFrames += HostBufferFrames;
        if (tailFrames >= longestTail) {
            report.notes.push_back("the machine's tail had not gone quiet after " + std::to_string(LongestTailSeconds) +
                                   " s (does the input hold values that are not numbers?), so it was cut there");
            break;
        }
    }
    progress.Finish();
    if (!request.raw && written != inputFrames)
        throw Failure("the machine gave " + std::to_string(written) + " of " + std::to_string(inputFrames) +
                      " frames: nothing was written; render with --raw to see what it gave");
    writer.Close();
    report.inputFrames = inputFrames;
    report.outputFrames = written;
    report.clipped = writer.Clipped();

    if (plotFile) {
        const std::string title = "Quenvar: " + BaseName(request.input) + " to " + BaseName(request.output);
        WritePlot(plotFile->Descriptor(), request.plot, *overview, title, report.settingsText);
    }
    if (analyzerFile) canvas->WritePng(analyzerFile->Descriptor(), request.analyzer);

    ThrowIfInterrupted();
    audioFile.Commit();
    if (plotFile) plotFile->Commit();
    if (analyzerFile) analyzerFile->Commit();
    return report;
}
