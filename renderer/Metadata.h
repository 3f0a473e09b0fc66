#pragma once

#include <sndfile.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// What a sound file says besides its samples, as far as libsndfile reads and writes it:
// broadcast and cart info, cue points, instrument and loop data, the text fields and the
// channel map.
struct SoundMetadata {
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::optional<SF_CART_INFO> cart;
    std::vector<SF_CUE_POINT> cues;
    std::optional<SF_INSTRUMENT> instrument;
    std::vector<std::pair<int, std::string>> strings; // SF_STR_* and its text
    std::vector<int> channelMap;                      // SF_CHANNEL_MAP_*, one per channel

    bool Empty() const
    {
        return !broadcast && !cart && cues.empty() && !instrument && strings.empty() && channelMap.empty();
    }
};

// Everything libsndfile reads of an open file's metadata.
SoundMetadata ReadMetadata(SNDFILE* file, int channels);
// Hands the metadata to a file opened for writing, before any audio is written.
void WriteMetadata(SNDFILE* file, const SoundMetadata& metadata);
// Moves every cue point and loop later by frames: the audio they mark moved so.
void DelayPositions(SoundMetadata& metadata, int frames);
// The parts of the metadata that a file of this format does not keep, named for a note
// ("cue points", "license text", ...); found by writing them into a file in memory and
// reading it back.
std::vector<std::string> MetadataLost(const SoundMetadata& metadata, int format, int channels, int sampleRate);
