/*
 * Supplies a second sound to the render, one input-sized buffer at a time. The constructor turns
 * down a file whose rate or channel count does not fit the input, so Next has just two layouts to
 * handle: the input's own, or one channel that it copies across.
 */
#include "renderer/KeyInput.h"

#include <sys/stat.h>

#include <algorithm>

#include "renderer/ToolError.h"

namespace {

// The key's path, once it names a file: the reader's own words speak of the input.
const std::string& KeyFile(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw Failure("cannot find the key '" + path + "': check the path given to --key");
    if (S_ISDIR(st.st_mode)) throw Failure("the key '" + path + "' is a folder: give --key an audio file");
    return path;
}

} // namespace

// KeyFile runs while reader is being initialised, so a missing path or a folder is reported before
// the reader is given it.
KeyInput::KeyInput(const std::string& path, const std::string& input, int inputChannels, int inputRate,
                   int bufferFrames)
    : reader(KeyFile(path)), channels(inputChannels), frames(static_cast<std::size_t>(bufferFrames) * inputChannels),
      mono(static_cast<std::size_t>(bufferFrames))
{
    if (reader.SampleRate() != inputRate)
        throw Failure("the key '" + path + "' runs at " + std::to_string(reader.SampleRate()) + " Hz and '" + input +
                      "' at " + std::to_string(inputRate) + " Hz: resample the key to the input's rate first");
    if (reader.Channels() != channels && reader.Channels() != 1) {
        const auto layout = [](int n) { return n == 1 ? std::string("mono") : std::to_string(n) + " channels"; };
        throw Failure("the key '" + path + "' has " + layout(reader.Channels()) + " and '" + input + "' is " +
                      (channels == 1 ? "mono" : "stereo") + ": give a key of " +
                      (channels == 1 ? "one channel" : "one or two channels"));
    }
}

const float* KeyInput::Next(int count)
{
    const bool spread = reader.Channels() != channels;
    float* const to = spread ? mono.data() : frames.data();
    int got = 0;
    // a reader may hand out fewer frames than asked before its end
    while (!ended && got < count) {
        const int n = reader.Read(to + static_cast<std::size_t>(got) * reader.Channels(), count - got);
        // Only an empty read marks the end, so a key that stops exactly at a buffer's edge counts
        // as ended one call later.
        if (n == 0) ended = true;
        got += n;
    }
    // Clears what the previous call left behind: with 200 of 512 stereo frames read, floats 400 to
    // 1023 become zero. count must not exceed bufferFrames, which sized both vectors.
    std::fill(to + static_cast<std::size_t>(got) * reader.Channels(),
              to + static_cast<std::size_t>(count) * reader.Channels(), 0.0f);
    if (spread)
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c) frames[static_cast<std::size_t>(i) * channels + c] = mono[i];
    return frames.data();
}
