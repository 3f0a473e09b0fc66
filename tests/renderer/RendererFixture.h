#pragma once

// Runs the quenvar program on small generated files in a scratch folder of its own, and
// reads back what it wrote.

#include <cairo.h>
#include <sndfile.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor/Processor.h"

// A sound as the file holds it: samples as fractions of full scale, frames interleaved.
struct Sound {
    int sampleRate = 44100;
    int channels = 1;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<double> samples;

    std::int64_t Frames() const { return static_cast<std::int64_t>(samples.size()) / channels; }
    double At(std::int64_t frame, int channel) const
    {
        return samples[static_cast<std::size_t>(frame * channels + channel)];
    }
};

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The resolution of an integer sample type, 0 for floats.
int BitsOf(int format);
// Rounds each sample to the file type's grid, so that a written file holds exactly these values.
void Quantise(Sound& sound);

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string Path(const std::string& name) const { return folder + "/" + name; }
    const std::string& Folder() const { return folder; }
    // Every entry in the folder, hidden ones included, sorted.
    std::vector<std::string> Entries() const;

private:
    std::string folder;
};

void WriteSound(const std::string& path, const Sound& sound);
Sound ReadSound(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

// Runs quenvar with the arguments and waits for it.
RunResult RunQuenvar(const std::vector<std::string>& args);
// Starts quenvar with its output going to files in folder; returns its process id.
pid_t StartQuenvar(const std::vector<std::string>& args, const std::string& outputFolder);

// A PNG read back, pixels as 0x00RRGGBB.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
Picture ReadPng(const std::string& path);
inline std::uint32_t Rgb(int r, int g, int b)
{
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}

// Test signals, as fractions of full scale. Decaying noise bursts every `spacing` frames
// over a quiet sine, in each channel (the right one a little different from the left).
Sound Bursts(int sampleRate, int channels, int format, std::int64_t frames, int spacing, double decayFrames,
             double level);

// What --raw writes for a float input, computed here with a processor of the test's own:
// the input in the renderer's buffers of 256 frames (with the key's frames beside each
// where one is given, laid out as the input), then the tail in buffers of 256 until the
// detector is quiet.
std::vector<double> ProcessorOutput(const Sound& in, const ProcessorSettings& settings,
                                    const std::vector<float>* key = nullptr);
