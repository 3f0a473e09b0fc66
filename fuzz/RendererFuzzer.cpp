// libFuzzer entry for the renderer's input path: the input's first byte picks the
// render's options, the rest is the content of the file rendered (WAV, AIFF, FLAC or
// anything else libsndfile may take it for). A render either succeeds, leaving a complete
// output that libsndfile reads back at the reported length, or fails with one of the
// documented input errors (exit code 1), leaving no output, picture or temporary file.
// Anything else (another exception, a crash, a sanitizer report) is a finding.
// A render that succeeds also read every frame the input's header promises, and no
// sample of its output is NaN or infinite.
#include <dirent.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "renderer/Render.h"
#include "renderer/ToolError.h"

namespace {

// Option byte:
//   bits 0-1  output container: WAV, AIFF, FLAC, MP3
//   bit 2     --raw
//   bit 3     --plot
//   bit 4     --analyzer
//   bit 5     --float (not with FLAC or MP3, which cannot hold it)
//   bits 6-7  name of the input: .wav, .aiff, .flac, no extension (libsndfile reads the
//             content, not the name, but the name must not matter either)
const char* const OutputNames[] = {"out.wav", "out.aiff", "out.flac", "out.mp3"};
const char* const InputNames[] = {"in.wav", "in.aiff", "in.flac", "in"};

// The messages of the input errors, as the renderer documents them, each with its own
// fixed words: a failure must be one of these.
const char* const InputErrors[] = {
    "' as audio (",   // cannot read '...' as audio (...): give a WAV, AIFF, FLAC or ...
    "' to its end (", // cannot read '...' to its end (...): check that the file is whole
    " channels, and Quenvar shapes mono and stereo audio only",
    " Hz, a rate Quenvar cannot run at",
    " files cannot hold this audio (",           // ... (N channels at R Hz): write a .wav file instead
    " files cannot hold more than 4 GiB, and '", // ... would take N GiB: write a .wav, .w64 or .caf file instead
};

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "renderer input: %s\n", what.c_str());
    std::abort();
}

std::set<std::string> FilesIn(const std::string& folder);
void RemoveAll(const std::string& folder);

// One folder for the whole run, emptied before each input and removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char name[] = "/tmp/quenvar-fuzz-XXXXXX";
        if (mkdtemp(name) == nullptr) Fail("cannot make a scratch folder");
        path = name;
    }
    ~ScratchFolder()
    {
        RemoveAll(path);
        rmdir(path.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string path;
};

const std::string& Scratch()
{
    static const ScratchFolder folder;
    return folder.path;
}

std::set<std::string> FilesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(d);
    }
    return names;
}

void RemoveAll(const std::string& folder)
{
    for (const std::string& name : FilesIn(folder)) unlink((folder + "/" + name).c_str());
}

// The frames a file's header gives, as libsndfile reads it, or -1 when it cannot open it.
long long FramesIn(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return -1;
    sf_close(f);
    return info.frames;
}

// Samples of a file that are NaN or infinite, or -1 when it cannot open it.
long long NonFiniteSamplesIn(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return -1;
    std::vector<float> block(4096 * static_cast<std::size_t>(info.channels));
    long long bad = 0;
    for (sf_count_t n; (n = sf_readf_float(f, block.data(), 4096)) > 0;)
        for (sf_count_t i = 0; i < n * info.channels; ++i)
            bad += std::isfinite(block[static_cast<std::size_t>(i)]) ? 0 : 1;
    sf_close(f);
    return bad;
}

} // namespace

// Renders one small file with both pictures first: fontconfig and cairo build their
// caches on first use, which the leak check would otherwise take for a leak of the
// first input that draws.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string& folder = Scratch();
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    RenderRequest request;
    request.input = folder + "/warm.wav";
    request.output = folder + "/warm-out.wav";
    request.plot = folder + "/warm.png";
    request.analyzer = folder + "/warm-analyzer.png";
    request.quiet = true;
    SNDFILE* f = sf_open(request.input.c_str(), SFM_WRITE, &info);
    if (f == nullptr) Fail("cannot write the warm-up input");
    std::vector<float> frames(2 * 4410, 0.25f);
    sf_writef_float(f, frames.data(), 4410);
    sf_close(f);
    Render(request);
    RemoveAll(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const std::uint8_t options = data[0];
    const std::string& folder = Scratch();
    RemoveAll(folder);

    RenderRequest request;
    request.input = folder + "/" + InputNames[options >> 6];
    request.output = folder + "/" + OutputNames[options & 3];
    request.raw = (options & 4) != 0;
    if ((options & 8) != 0) request.plot = folder + "/plot.png";
    if ((options & 16) != 0) request.analyzer = folder + "/analyzer.png";
    request.forceFloat = (options & 32) != 0 && (options & 3) != 2 && (options & 3) != 3;
    request.quiet = true;

    if (FILE* f = std::fopen(request.input.c_str(), "wb")) {
        if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) Fail("cannot write the input file");
        std::fclose(f);
    } else {
        Fail("cannot write the input file");
    }
    const std::set<std::string> before = FilesIn(folder);
    const long long promised = FramesIn(request.input);

    try {
        const RenderReport report = Render(request);
        const long long frames = FramesIn(request.output);
        if (frames != report.outputFrames) {
            Fail("a render that succeeds leaves its whole output: " + std::to_string(frames) + " frames read back, " +
                 std::to_string(report.outputFrames) + " reported");
        }
        if (!request.raw && report.outputFrames != report.inputFrames) Fail("the output is as long as the input");
        if (const long long bad = NonFiniteSamplesIn(request.output); bad != 0)
            Fail("no sample that is not a finite number reaches the output: " + std::to_string(bad) + " did");
        if (promised > 0 && promised < SF_COUNT_MAX && report.inputFrames < promised) {
            Fail("a render that succeeds read every frame the header promises: " + std::to_string(report.inputFrames) +
                 " of " + std::to_string(promised));
        }
        std::set<std::string> expected = before;
        expected.insert(request.output.substr(folder.size() + 1));
        if (!request.plot.empty()) expected.insert("plot.png");
        if (!request.analyzer.empty()) expected.insert("analyzer.png");
        if (FilesIn(folder) != expected) Fail("a render that succeeds leaves its files and nothing else");
    } catch (const ToolError& e) {
        const std::string message = e.what();
        if (e.exitCode != ExitFailure)
            Fail("a bad input file is a failure (exit code 1), not a usage error: " + message);
        bool documented = false;
        for (const char* words : InputErrors) documented = documented || message.find(words) != std::string::npos;
        if (!documented) Fail("a failure the renderer does not document for its input: " + message);
        if (FilesIn(folder) != before) Fail("a failed render leaves no output, picture or temporary file: " + message);
    }
    RemoveAll(folder);
    return 0;
}
