#include "renderer/Render.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

#include "analyzer/AnalyzerCanvas.h"
#include "analyzer/AnalyzerRing.h"
#include "processor/Processor.h"
#include "renderer/AnalyzerPicture.h"
#include "renderer/GainTargets.h"
#include "renderer/HitTable.h"
#include "renderer/ImageCanvas.h"
#include "renderer/Interrupt.h"
#include "renderer/KeyInput.h"
#include "renderer/OptionValues.h"
#include "renderer/PendingFile.h"
#include "renderer/PlotImage.h"
#include "renderer/Progress.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"
#include "renderer/WaveOverview.h"

namespace {

// The processor is fed buffers of this length, the Windows host's, so that a render gives
// the host's bits: the processing's pieces end where a buffer ends.
constexpr int RenderBufferFrames = 256;
constexpr int AnalyzerWidth = AnalyzerViewWidth;
constexpr int AnalyzerHeight = AnalyzerViewHeight;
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
        // in at most two stretches, the second from the ring's start
        const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(channels);
        std::size_t at = head + size;
        if (at >= samples.size()) at -= samples.size();
        const std::size_t first = std::min(n, samples.size() - at);
        std::copy_n(frames, first, samples.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy_n(frames + first, n - first, samples.begin());
        size += n;
    }
    bool Empty() const { return size == 0; }
    // The oldest frame, which stays valid until the next Push.
    const float* Pop()
    {
        const float* frame = &samples[head];
        head += static_cast<std::size_t>(channels);
        if (head == samples.size()) head = 0;
        size -= static_cast<std::size_t>(channels);
        return frame;
    }

private:
    int channels;
    std::vector<float> samples;
    std::size_t head = 0, size = 0;
};

// A device or a pipe, which is written into rather than replaced.
bool IsDevice(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// The output's container: from --type, else from its name; a device such as /dev/null,
// which has no extension, takes WAV.
int OutputContainer(const RenderRequest& r)
{
    if (!r.type.empty()) return ContainerForPath("output." + r.type);
    const int container = ContainerForPath(r.output);
    const bool device = IsDevice(r.output) || (r.output != "-" && IsStandardOutput(r.output));
    return container == 0 && device ? ContainerForPath("output.wav") : container;
}

void CheckPaths(const RenderRequest& r)
{
    const auto same = [](const std::string& a, const std::string& b) {
        return a != "-" && b != "-" && !IsDevice(b) && (a == b || SameFile(a, b));
    };
    if (same(r.input, r.output))
        throw UsageError("the output '" + r.output +
                         "' is the input file: give another output path (Quenvar never writes over its input)");
    if (!r.key.empty()) {
        // the key is read again for --ceiling's and --loudness's second pass
        if (r.key == "-") throw UsageError("--key reads a file alongside the input: give its name, not -");
        if (same(r.key, r.output) || (!r.plot.empty() && same(r.key, r.plot)) ||
            (!r.analyzer.empty() && same(r.key, r.analyzer)))
            throw UsageError("the key '" + r.key + "' would be written over: give the output another name");
    }
    for (const std::string* picture : {&r.plot, &r.analyzer}) {
        if (picture->empty()) continue;
        if (same(*picture, r.input) || same(*picture, r.output))
            throw UsageError(
                "the picture '" + *picture + "' would replace an audio file: give it a name of its own ending in .png");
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
    if (!r.type.empty() && OutputContainer(r) == 0)
        throw UsageError("--type takes an extension of a format it writes: " + std::string(KnownExtensions()) +
                         ", not '" + r.type + "'");
    if (r.output == "-" && r.type.empty())
        throw UsageError(
            "standard output has no name to tell its format: give --type EXT (" + std::string(KnownExtensions()) + ")");
    const int container = OutputContainer(r);
    // libsndfile's MP3 encoder refuses the compression level
    const bool compressed =
        (container & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ||
        ((container & SF_FORMAT_SUBMASK) != 0 && (container & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG);
    if (r.quality >= 0 && container != 0 && !compressed)
        throw UsageError(
            "--quality sets FLAC's compression and the lossy encoders' quality: leave it out for '" + r.output + "'");
    if (container == 0)
        throw UsageError("cannot tell the format of '" + r.output + "' from its name: end it in " + KnownExtensions());
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes the input's layout into the report, and refuses what the processor cannot shape:
// more than two channels, or a rate it cannot run at.
void CheckInput(const RenderRequest& request, const SoundReader& reader, RenderReport& report)
{
    report.channels = reader.Channels();
    report.sampleRate = reader.SampleRate();
    report.inputType = DescribeSampleType(reader.Format());
    const int channels = report.channels;
    if (channels != 1 && channels != 2) {
        throw Failure(
            "'" + request.input + "' has " + std::to_string(channels) +
            " channels, and Quenvar shapes mono and stereo audio only: split it or mix it down to one or two channels first");
    }
    if (!Processor::IsSupportedSampleRate(report.sampleRate)) {
        throw Failure("'" + request.input + "' runs at " + std::to_string(report.sampleRate) +
                      " Hz, a rate Quenvar cannot run at: resample it to a rate from " +
                      std::to_string(LowestSampleRate()) + " to " + std::to_string(HighestSampleRate()) + " Hz first");
    }
}

// The output's sample format, with a note where it differs from what was asked or where a
// picture will show nothing.
int ChooseOutput(const RenderRequest& request, const SoundReader& reader, RenderReport& report)
{
    std::string note;
    // Opus takes a few rates only: the shaped output is resampled to 48 kHz
    report.outputSampleRate = OutputRateFor(OutputContainer(request), report.sampleRate);
    if (report.outputSampleRate != report.sampleRate)
        report.notes.push_back(
            "Opus takes 8, 12, 16, 24 and 48 kHz only, so '" + request.output + "' is resampled from " +
            std::to_string(report.sampleRate) + " to " + std::to_string(report.outputSampleRate) +
            " Hz after the shaping (libsoxr, very high quality)");
    int format = ChooseOutputFormat(OutputContainer(request), reader.Format(), request.forceFloat, report.channels,
                                    report.outputSampleRate, request.output, note);
    if (!note.empty()) report.notes.push_back(note);
    // The output is as long as the input, or with --raw longer by the lookahead (under a
    // second) and a tail that is cut at LongestTailSeconds. Lossy streams only estimate
    // their length.
    const std::int64_t frames = reader.FramesInHeader();
    const bool known = frames > 0 && frames != SF_COUNT_MAX;
    const bool estimated = IsLossyFormat(reader.Format());
    const std::int64_t tail = request.raw ? static_cast<std::int64_t>(LongestTailSeconds + 1) * report.sampleRate : 0;
    const std::int64_t least = known && !estimated ? frames : 0;
    const std::int64_t most = known ? (estimated ? frames + frames / 10 : frames) + tail : -1;
    // an extensible WAV stays extensible, with its channel mask
    const int extensible = SF_FORMAT_WAVEX | (format & SF_FORMAT_SUBMASK);
    if ((reader.Format() & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV &&
        HoldsFormat(extensible, report.channels, report.sampleRate))
        format = extensible;
    format = ContainerForLength(format, report.channels, least, most, request.output, note);
    if (!note.empty()) report.notes.push_back(note);
    report.outputType = DescribeSampleType(format);
    if (request.dither && !IsIntegerFormat(format)) {
        report.notes.push_back("--dither does nothing for '" + request.output + "': its " + report.outputType +
                               " samples are not rounded to integer steps");
    }
    if (report.channels == 1 && request.settings.Settled().bypass == BypassMode::LeftRight) {
        report.notes.push_back(
            "'" + request.input + "' is mono, so --bypass left-right shapes its only channel, as --bypass off does");
    }
    if (report.channels == 1 && request.settings.Settled().stereoMode != StereoMode::Linked) {
        report.notes.push_back(
            "'" + request.input + "' is mono, so --stereo " +
            OptionText(ControlId::StereoMode, request.settings.Settled().Value(ControlId::StereoMode)) +
            " changes nothing: its one channel is shaped as --stereo linked does");
    }
    const ProcessorSettings settled = request.settings.Settled();
    const bool highPassOn = settled.focusHpHz > Control(ControlId::FocusHp).minimum;
    const bool lowPassOn = settled.focusLpHz < Control(ControlId::FocusLp).maximum;
    if (highPassOn && lowPassOn && settled.focusHpHz >= settled.focusLpHz) {
        char crossed[200];
        std::snprintf(crossed, sizeof crossed,
                      "--focus-hp %g is not below --focus-lp %g, so the detector hears little between them and "
                      "shapes little",
                      settled.focusHpHz, settled.focusLpHz);
        report.notes.push_back(crossed);
    }
    if (!request.analyzer.empty() && report.channels == 1) {
        report.notes.push_back(
            "the analyzer records stereo only, so '" + request.analyzer + "' shows an empty view for this mono file");
    }
    return format;
}

// The input's metadata as the output gets it: with --raw its cues and loops move with the
// audio they mark, by the lookahead. A note names what the output's format cannot hold.
SoundMetadata OutputMetadata(const RenderRequest& request, const SoundReader& reader, int format, RenderReport& report)
{
    SoundMetadata metadata = reader.Metadata();
    if (request.raw) DelayPositions(metadata, report.latency);
    const std::vector<std::string> lost = MetadataLost(metadata, format, report.channels, report.outputSampleRate);
    if (!lost.empty()) {
        std::string list;
        for (std::size_t i = 0; i < lost.size(); ++i)
            list += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
        report.notes.push_back(
            FormatName(format) + " files cannot hold the input's " + list + ", so '" + request.output +
            "' goes without " + (lost.size() == 1 && lost[0].back() != 's' ? "it" : "them"));
    }
    return metadata;
}

// The files a render writes. Every one is opened before the work starts, so that an
// unwritable folder shows at once, and each takes its name only once all are complete.
struct OutputFiles {
    explicit OutputFiles(const RenderRequest& request)
        : audio(request.output, PendingFile::Kind::Unnamed, Protection(request))
    {
        if (!request.plot.empty()) plot.emplace(request.plot, PendingFile::Kind::Unnamed, Protection(request));
        if (!request.analyzer.empty())
            analyzer.emplace(request.analyzer, PendingFile::Kind::Unnamed, Protection(request));
    }
    static PendingFile::Protected Protection(const RenderRequest& request)
    {
        return request.force ? PendingFile::Protected::Replace : PendingFile::Protected::Refuse;
    }
    void Commit()
    {
        audio.Commit();
        if (plot) plot->Commit();
        if (analyzer) analyzer->Commit();
    }

    PendingFile audio;
    std::optional<PendingFile> plot, analyzer;
};

// The buffer and where the processor's output in it goes: to the file (aligned, from
// the lookahead on and as long as the input; raw, everything) and, paired with its input,
// to the plot; and the analyzer's view after each buffer, as if the window had been open
// all along.
class OutputPath {
public:
    OutputPath(const RenderRequest& request, std::int64_t framesInHeader, int sampleRate, int channelCount,
               const Processor& shaping, SoundWriter& audio)
        : raw(request.raw), channels(channelCount), latency(shaping.Latency()), processor(shaping), writer(audio),
          pending(latency + RenderBufferFrames, channelCount),
          buffer(static_cast<std::size_t>(RenderBufferFrames) * channelCount)
    {
        if (!request.plot.empty()) overview.emplace(PlotBins, framesInHeader, sampleRate);
        if (request.hits != HitReport::None) hits.emplace(channelCount, sampleRate, request.hits == HitReport::PerHit);
        if (!request.analyzer.empty()) {
            canvas = std::make_unique<ImageCanvas>(AnalyzerWidth, AnalyzerHeight);
            view = std::make_unique<AnalyzerHistory>();
        }
    }

    float* Buffer() { return buffer.data(); }
    int Channels() const { return channels; }
    // The buffer's first count frames are input: kept for the plot until the output made of
    // them comes.
    void TakeInput(int count)
    {
        if (overview || hits) pending.Push(buffer.data(), count);
        inputFrames += count;
    }
    void EndInput() { inputEnded = true; }
    // Hands on the buffer's first count frames of output.
    void Deliver(int count);

    std::int64_t InputFrames() const { return inputFrames; }
    std::int64_t Written() const { return written; }
    std::int64_t Emitted() const { return emitted; }
    const WaveOverview& Overview() const { return *overview; }
    const ImageCanvas& Canvas() const { return *canvas; }
    void FinishHits(RenderReport& report)
    {
        if (!hits) return;
        hits->Finish();
        report.hitRows = hits->Rows();
        report.whole = hits->Whole();
    }

private:
    bool raw;
    int channels;
    int latency;
    const Processor& processor;
    SoundWriter& writer;
    std::optional<WaveOverview> overview;
    std::optional<HitAnalysis> hits;
    std::unique_ptr<ImageCanvas> canvas;
    std::unique_ptr<AnalyzerHistory> view; // what the analyzer's window would have drawn from
    FrameQueue pending;
    std::vector<float> buffer;
    std::int64_t emitted = 0; // output frames the processor has produced
    std::int64_t written = 0;
    std::int64_t inputFrames = 0;
    bool inputEnded = false;
};

void OutputPath::Deliver(int count)
{
    int first = 0, last = count;
    if (!raw) {
        first = static_cast<int>(std::clamp<std::int64_t>(latency - emitted, 0, count));
        if (inputEnded) last = static_cast<int>(std::clamp<std::int64_t>(inputFrames + latency - emitted, 0, count));
        last = std::max(first, last);
    }
    if (last > first) {
        writer.Write(buffer.data() + static_cast<std::size_t>(first) * channels, last - first);
        written += last - first;
    }
    // The plot pairs each input frame with the output frame made of it, as the file holds
    // it; those are all among the frames just written.
    for (int i = 0; (overview || hits) && i < count; ++i) {
        const std::int64_t j = emitted + i;
        if (j < latency || pending.Empty()) continue;
        const float* in = pending.Pop();
        if (i < first || i >= last) continue;
        if (overview)
            overview->Add(in, writer.Stored().data() + static_cast<std::size_t>(i - first) * channels, channels);
        if (hits) hits->Add(in, buffer.data() + static_cast<std::size_t>(i) * channels);
    }
    emitted += count;
    if (canvas) {
        // the columns recorded since the last buffer into the view's own ring, whose read
        // position the painter advances, as the window's does
        const AnalyzerHistory& history = processor.History();
        const int end = history.ringWrite.load(std::memory_order_acquire);
        for (int i = view->ringWrite.load(std::memory_order_relaxed); i != end; i = NextColumn(i))
            view->analyzerRing.columns[i] = history.analyzerRing.columns[i];
        view->ringWrite.store(end, std::memory_order_release);
        PaintAnalyzer(*view, processor.AnalyzerFlags(), *canvas, AnalyzerWidth, AnalyzerHeight);
    }
}

// The whole input through the processor, one buffer at a time, and the key's frames beside
// each buffer where there is a key.
void ProcessInput(const RenderRequest& request, SoundReader& reader, KeyInput* key, Processor& processor,
                  OutputPath& output, Progress& progress)
{
    float* buffer = output.Buffer();
    for (;;) {
        const int n = reader.Read(buffer, RenderBufferFrames);
        ThrowIfInterrupted();
        if (n == 0) break;
        output.TakeInput(n);
        processor.ProcessInterleaved(buffer, buffer, n, key != nullptr ? key->Next(n) : nullptr);
        output.Deliver(n);
        progress.Update(output.InputFrames());
    }
    // A file of no frames gives nothing to shape, and some formats cannot even be written
    // empty in a form that reads back.
    if (output.InputFrames() == 0)
        throw Failure(
            "cannot read '" + request.input + "' as audio (it holds no frames): give a file with sound in it");
    output.EndInput();
}

// The tail after the input, until the processor goes quiet: what the lookahead still holds
// and the decay after it.
void ProcessTail(Processor& processor, OutputPath& output, RenderReport& report)
{
    const std::int64_t longestTail = static_cast<std::int64_t>(LongestTailSeconds) * report.sampleRate;
    std::int64_t tailFrames = 0;
    for (;;) {
        ThrowIfInterrupted();
        if (!processor.ProcessTailInterleaved(output.Buffer(), RenderBufferFrames)) break;
        output.Deliver(RenderBufferFrames);
        tailFrames += RenderBufferFrames;
        if (tailFrames >= longestTail) {
            report.notes.push_back("the shaper's tail had not gone quiet after " + std::to_string(LongestTailSeconds) +
                                   " s (does the input hold values that are not numbers?), so it was cut there");
            break;
        }
    }
}

// How far the output went beyond full scale, and the master gain, in whole steps, under
// which its peak would have stayed: the shaping comes before the master gain, so the
// output scales with it.
void ReportPeaks(const RenderRequest& request, const SoundWriter& writer, RenderReport& report)
{
    report.beyondFullScale = writer.BeyondFullScale();
    report.outputPeakDb =
        writer.Peak() > 0 ? 20.0 * std::log10(writer.Peak()) : -std::numeric_limits<double>::infinity();
    report.integerOutput = writer.IntegerBits() != 0;
    report.lossyOutput = (OutputContainer(request) & SF_FORMAT_SUBMASK) != 0;
    report.floatPossible = HoldsFloat(OutputContainer(request), report.channels, report.sampleRate);
    if (report.beyondFullScale == 0 || !(writer.Peak() > 0)) return;
    report.peakDb = 20.0 * std::log10(writer.Peak());
    // integers round to their top step only from half a step below it
    const int bits = writer.IntegerBits();
    const double ceilingDb = bits == 0 ? 0.0 : 20.0 * std::log10(1.0 - std::ldexp(1.0, 1 - bits));
    const double step = Control(ControlId::MasterGain).step;
    const double current = request.settings.Settled().masterGainDb;
    report.fittingGainDb = std::floor((current + ceilingDb - report.peakDb - 1e-4) / step) * step + 0.0;
}

// Completes the audio file and draws the pictures; only then do the files take their
// names, unless the render was interrupted on the way.
void Finish(const RenderRequest& request, const OutputPath& output, SoundWriter& writer, OutputFiles& files,
            RenderReport& report)
{
    if (!request.raw && output.Written() != output.InputFrames())
        throw Failure("the processor gave " + std::to_string(output.Written()) + " of " +
                      std::to_string(output.InputFrames()) +
                      " frames: nothing was written; render with --raw to see what it gave");
    writer.Close();
    report.inputFrames = output.InputFrames();
    report.outputFrames = writer.FramesWritten();
    ReportPeaks(request, writer, report);
    report.nonFinite = writer.NonFinite();
    report.firstNonFiniteFrame = writer.FirstNonFiniteFrame();

    if (files.plot) {
        const std::string title = "Quenvar: " + BaseName(request.input) + " to " + BaseName(request.output);
        WritePlot(files.plot->Descriptor(), request.plot, output.Overview(), title, report.settingsText);
    }
    if (files.analyzer) {
        // the stereo path records a column every ColumnSpacing frames it emits, from the first
        const std::int64_t columns = report.channels == 2 ? (output.Emitted() + ColumnSpacing - 1) / ColumnSpacing : 0;
        WriteAnalyzerPicture(files.analyzer->Descriptor(), request.analyzer, output.Canvas(), columns,
                             report.sampleRate);
    }

    ThrowIfInterrupted();
    files.Commit();
}

} // namespace

int LowestSampleRate()
{
    return Processor::LowestSampleRate;
}

int HighestSampleRate()
{
    return Processor::HighestSampleRate;
}

namespace {

// A processor for the input's layout with the settings, and their texts and the latency in
// the report.
std::unique_ptr<Processor> PrepareProcessor(const RenderRequest& request, RenderReport& report)
{
    auto processor = std::make_unique<Processor>(report.channels);
    processor->SetSettings(request.settings);
    if (!processor->Prepare(report.sampleRate))
        throw Failure("'" + request.input + "' runs at " + std::to_string(report.sampleRate) +
                      " Hz, a rate Quenvar cannot run at");
    report.settingsText = SettingsText(request.settings);
    if (!request.key.empty()) report.settingsText += ", Key '" + request.key + "'";
    report.latency = processor->Latency();
    // the master gain moves in steps: say which one a value between them became
    const double asked = request.settings.masterGainDb, settled = request.settings.Settled().masterGainDb;
    if (std::fabs(asked - settled) > 1e-9) {
        char note[160];
        std::snprintf(note, sizeof note, "--master-gain %g is not one of its steps of %g dB, so it renders at %.3f dB",
                      asked, Control(ControlId::MasterGain).step, settled);
        report.notes.push_back(note);
    }
    return processor;
}

RenderReport RenderPass(const RenderRequest& request)
{
    CheckPaths(request);
    SoundReader reader(request.input);
    RenderReport report;
    CheckInput(request, reader, report);
    const int format = ChooseOutput(request, reader, report);
    std::optional<KeyInput> key;
    if (!request.key.empty())
        key.emplace(request.key, request.input, report.channels, report.sampleRate, RenderBufferFrames);

    OutputFiles files(request);
    const std::unique_ptr<Processor> processor = PrepareProcessor(request, report);
    const SoundMetadata metadata = OutputMetadata(request, reader, format, report);
    SoundWriter writer(files.audio.Descriptor(), request.output, format, report.channels, report.outputSampleRate,
                       &metadata, request.quality < 0 ? -1.0 : 1.0 - request.quality / 10.0, request.dither,
                       report.sampleRate);
    OutputPath output(request, reader.FramesInHeader(), report.sampleRate, report.channels, *processor, writer);

    Progress progress(BaseName(request.input), reader.FramesInHeader(), report.sampleRate, !request.quiet);
    ProcessInput(request, reader, key ? &*key : nullptr, *processor, output, progress);
    if (key && key->Ended() && key->FramesRead() < output.InputFrames()) {
        char at[64];
        std::snprintf(at, sizeof at, "%.2f s, and the input at %.2f s",
                      static_cast<double>(key->FramesRead()) / report.sampleRate,
                      static_cast<double>(output.InputFrames()) / report.sampleRate);
        report.notes.push_back("the key '" + request.key + "' ends at " + at +
                               ": past the key's end the detector hears silence, so the rest is not shaped");
    }
    if (reader.LengthEstimated() && reader.FramesRead() != reader.FramesInHeader())
        report.notes.push_back("'" + request.input + "' has no length in its header, and of the " +
                               std::to_string(reader.FramesInHeader()) + " frames estimated " +
                               std::to_string(reader.FramesRead()) + " decode: all of them were rendered");
    ProcessTail(*processor, output, report);
    output.FinishHits(report);
    progress.Finish();
    Finish(request, output, writer, files, report);
    return report;
}

} // namespace

RenderReport PlanRender(const RenderRequest& request)
{
    CheckPaths(request);
    SoundReader reader(request.input);
    RenderReport report;
    CheckInput(request, reader, report);
    ChooseOutput(request, reader, report);
    if (!request.key.empty()) KeyInput(request.key, request.input, report.channels, report.sampleRate, 1);
    PrepareProcessor(request, report);
    report.inputFrames = reader.FramesInHeader();
    report.masterGainDb = request.settings.Settled().masterGainDb;
    return report;
}

OutputLevels MeasureOutput(const RenderRequest& request)
{
    CheckPaths(request);
    return MeasureOutputWith(request, RenderPass);
}

RenderReport Render(const RenderRequest& request)
{
    if (request.truePeak && std::isnan(request.ceilingDb))
        throw UsageError("--true-peak says what --ceiling holds: give --ceiling DB too");
    if (std::isnan(request.ceilingDb) && std::isnan(request.loudnessLufs)) {
        RenderReport report = RenderPass(request);
        report.masterGainDb = request.settings.Settled().masterGainDb;
        return report;
    }
    CheckPaths(request);
    return RenderToTargets(request, RenderPass);
}
