#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/SoundFiles.h"

// The key of a render (--key FILE): a sound the detector hears instead of the input, read
// alongside it in the same buffers, so that nothing is loaded whole. The key runs at the
// input's rate, with its channels or mono (then heard on each channel). A shorter key is
// followed by silence, so that past its end nothing is detected and the input passes
// unshaped; a longer one is cut where the input ends, and the tail hears silence as it does
// without a key.
class KeyInput {
public:
    // Opens the key and checks it against the input; throws a failure naming both files'
    // rates or channel counts where they do not go together.
    KeyInput(const std::string& path, const std::string& input, int inputChannels, int inputRate, int bufferFrames);

    // The key's next frames, as many as the input's buffer and laid out as it (frames
    // interleaved, inputChannels to a frame), silence past the key's end. Valid until the
    // next call.
    const float* Next(int frames);
    // The frames the key held up to its end, once it has ended (else those read so far).
    std::int64_t FramesRead() const { return reader.FramesRead(); }
    bool Ended() const { return ended; }

private:
    SoundReader reader;
    int channels;
    bool ended = false;
    std::vector<float> frames;
    std::vector<float> mono; // a mono key's frames, before they go to both channels
};
