#pragma once

#include <sndfile.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

// A chunk of a file that libsndfile does not interpret (acid, iXML, axml, inst, LIST adtl
// with the cue points' labels, ...), kept as its bytes to go into an output of the same
// family of containers. A smpl chunk is kept so too, so that its loops keep their cue IDs.
struct RawChunk {
    std::string id; // four characters
    std::vector<unsigned char> data;
    // One that libsndfile reads itself (cue): kept for the outputs whose writer has no place
    // for what it read (cue points in RF64).
    bool interpreted = false;
    // "acid", or for a LIST its type as well: "LIST adtl"
    std::string Name() const;
};

// The families of containers whose chunks are alike, for RawChunk.
enum class ChunkFamily { None, Riff, Aiff, Caf };
ChunkFamily ChunkFamilyOf(int format);

// What a sound file says besides its samples, as far as libsndfile reads and writes it:
// broadcast and cart info, cue points, instrument and loop data, the text fields and the
// channel map; and the chunks it does not interpret, as they are.
struct SoundMetadata {
    std::optional<SF_BROADCAST_INFO> broadcast;
    std::optional<SF_CART_INFO> cart;
    std::vector<SF_CUE_POINT> cues;
    std::optional<SF_INSTRUMENT> instrument;
    std::vector<std::pair<int, std::string>> strings; // SF_STR_* and its text
    std::vector<int> channelMap;                      // SF_CHANNEL_MAP_*, one per channel
    std::vector<RawChunk> chunks;                     // in the file's order
    ChunkFamily chunkFamily = ChunkFamily::None;      // of the file the chunks came from

    bool Empty() const
    {
        return !broadcast && !cart && cues.empty() && !instrument && strings.empty() && channelMap.empty() &&
               chunks.empty();
    }
};

// Everything libsndfile reads of an open file's metadata, and the chunks it leaves alone.
SoundMetadata ReadMetadata(SNDFILE* file, int channels);
// Hands the metadata to a file of this format opened for writing, before any audio is
// written. The chunks go in where the file is of the family they came from (WAV and RF64;
// AIFF; CAF) and libsndfile writes chunks into it. Not W64: libsndfile has no chunks for it,
// and its W64 reader takes the bytes after a chunk it does not know for audio.
void WriteMetadata(SNDFILE* file, int format, const SoundMetadata& metadata);
// Moves every cue point and loop later by frames: the audio they mark moved so.
void DelayPositions(SoundMetadata& metadata, int frames);
// The parts of the metadata that a file of this format does not keep, named for a note
// ("cue points", "license text", ...); found by writing them into a file in memory and
// reading it back.
std::vector<std::string> MetadataLost(const SoundMetadata& metadata, int format, int channels, int sampleRate);
