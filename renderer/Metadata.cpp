/*
 * Carries the metadata of one sound file over to another through libsndfile. ReadMetadata gathers
 * what a file holds into a SoundMetadata, DelayPositions can then shift its cue points and loops,
 * and WriteMetadata hands it to a file open for writing. MetadataLost runs the same write and read
 * against a MemoryFile, which libsndfile reaches through the five Memory callbacks, and compares
 * what comes back with what went in. The trial thus follows the path of a real write, so a field
 * added to one function needs its counterpart in the others.
 */
#include "renderer/Metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// ReadMetadata asks for these types in this order, which is also the order of the names
// MetadataLost gives. A type added here needs a case in StringName, or it is reported as "text
// field".
constexpr int StringTypes[] = {SF_STR_TITLE, SF_STR_COPYRIGHT, SF_STR_SOFTWARE, SF_STR_ARTIST,      SF_STR_COMMENT,
                               SF_STR_DATE,  SF_STR_ALBUM,     SF_STR_LICENSE,  SF_STR_TRACKNUMBER, SF_STR_GENRE};

std::string StringName(int type)
{
    switch (type) {
    case SF_STR_TITLE:
        return "title";
    case SF_STR_COPYRIGHT:
        return "copyright text";
    case SF_STR_SOFTWARE:
        return "software text";
    case SF_STR_ARTIST:
        return "artist";
    case SF_STR_COMMENT:
        return "comment";
    case SF_STR_DATE:
        return "date";
    case SF_STR_ALBUM:
        return "album";
    case SF_STR_LICENSE:
        return "license text";
    case SF_STR_TRACKNUMBER:
        return "track number";
    case SF_STR_GENRE:
        return "genre";
    default:
        return "text field";
    }
}

// SF_CUES with room for any number of points: the count, then the points.
class CueBuffer {
public:
    // Counts in 32-bit words, rounding the bytes of the points up and adding one word for the
    // count. Two points of 280 bytes take 140 words, so the buffer has 141 and Size gives 564
    // bytes. The words also give the points their alignment.
    explicit CueBuffer(std::size_t count)
        : words(1 + (count * sizeof(SF_CUE_POINT) + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t))
    {
        words[0] = static_cast<std::uint32_t>(count);
    }
    void* Data() { return words.data(); }
    int Size() const { return static_cast<int>(words.size() * sizeof(std::uint32_t)); }
    std::uint32_t Count() const { return words[0]; }
    SF_CUE_POINT* Points() { return reinterpret_cast<SF_CUE_POINT*>(words.data() + 1); }

private:
    std::vector<std::uint32_t> words;
};

// A file in memory, for writing metadata on trial and reading it back.
struct MemoryFile {
    std::vector<char> bytes;
    sf_count_t position = 0;
};

sf_count_t MemoryLength(void* data)
{
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(data)->bytes.size());
}

// Any whence but SEEK_SET and SEEK_CUR counts from the end. A target before the start becomes 0,
// while one past the end is kept: a read there gives 0 bytes, and a write fills the gap with
// zeros.
sf_count_t MemorySeek(sf_count_t offset, int whence, void* data)
{
    MemoryFile& f = *static_cast<MemoryFile*>(data);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position : MemoryLength(data);
    f.position = std::max<sf_count_t>(0, base + offset);
    return f.position;
}

sf_count_t MemoryRead(void* into, sf_count_t count, void* data)
{
    MemoryFile& f = *static_cast<MemoryFile*>(data);
    // Near the end a read is cut short: at position 90 of 100 bytes, a request for 64 copies 10
    // and returns 10.
    const sf_count_t available = std::max<sf_count_t>(0, MemoryLength(data) - f.position);
    const sf_count_t n = std::min(count, available);
    if (n > 0) std::memcpy(into, f.bytes.data() + f.position, static_cast<std::size_t>(n));
    f.position += n;
    return n;
}

sf_count_t MemoryWrite(const void* from, sf_count_t count, void* data)
{
    MemoryFile& f = *static_cast<MemoryFile*>(data);
    // Grows the file only when the write ends beyond it, so a header rewritten at the start leaves
    // the later bytes alone.
    const std::size_t end = static_cast<std::size_t>(f.position + count);
    if (end > f.bytes.size()) f.bytes.resize(end);
    std::memcpy(f.bytes.data() + f.position, from, static_cast<std::size_t>(count));
    f.position += count;
    return count;
}

sf_count_t MemoryTell(void* data)
{
    return static_cast<MemoryFile*>(data)->position;
}

} // namespace

SoundMetadata ReadMetadata(SNDFILE* file, int channels)
{
    SoundMetadata m;
    SF_BROADCAST_INFO broadcast{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE) m.broadcast = broadcast;
    SF_CART_INFO cart{};
    if (sf_command(file, SFC_GET_CART_INFO, &cart, sizeof cart) == SF_TRUE) m.cart = cart;
    // The count is asked for first because it decides the size of the buffer. The second command
    // overwrites the count in the buffer, so the smaller of the two bounds the copy and keeps it
    // inside the allocated points.
    std::uint32_t cueCount = 0;
    if (sf_command(file, SFC_GET_CUE_COUNT, &cueCount, sizeof cueCount) == SF_TRUE && cueCount > 0) {
        CueBuffer cues(cueCount);
        if (sf_command(file, SFC_GET_CUE, cues.Data(), cues.Size()) == SF_TRUE)
            m.cues.assign(cues.Points(), cues.Points() + std::min(cues.Count(), cueCount));
    }
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) == SF_TRUE) m.instrument = instrument;
    for (int type : StringTypes)
        if (const char* text = sf_get_string(file, type); text != nullptr && *text != '\0')
            m.strings.emplace_back(type, text);
    // One entry per channel, as the command expects. A map in which no channel has a position says
    // nothing and stays out, so that Empty can still be true.
    std::vector<int> map(static_cast<std::size_t>(channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE &&
        std::any_of(map.begin(), map.end(), [](int c) { return c != SF_CHANNEL_MAP_INVALID; }))
        m.channelMap = map;
    return m;
}

void WriteMetadata(SNDFILE* file, const SoundMetadata& m)
{
    // Each command fails quietly where the format has no place for it; MetadataLost says
    // which beforehand.
    if (m.broadcast) {
        // The commands take a pointer to non-const data, hence the local copies of the const
        // metadata.
        SF_BROADCAST_INFO broadcast = *m.broadcast;
        sf_command(file, SFC_SET_BROADCAST_INFO, &broadcast, sizeof broadcast);
    }
    if (m.cart) {
        SF_CART_INFO cart = *m.cart;
        sf_command(file, SFC_SET_CART_INFO, &cart, sizeof cart);
    }
    if (!m.cues.empty()) {
        CueBuffer cues(m.cues.size());
        std::copy(m.cues.begin(), m.cues.end(), cues.Points());
        sf_command(file, SFC_SET_CUE, cues.Data(), cues.Size());
    }
    if (m.instrument) {
        SF_INSTRUMENT instrument = *m.instrument;
        sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
    }
    for (const auto& [type, text] : m.strings) sf_set_string(file, type, text.c_str());
    if (!m.channelMap.empty()) {
        std::vector<int> map = m.channelMap;
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
    }
}

void DelayPositions(SoundMetadata& m, int frames)
{
    // The cast returns the sum to the field's own type. With 64 frames of delay a cue at 44100
    // moves to 44164; the count is in frames, whatever the number of channels.
    const auto later = [frames](auto position) { return static_cast<decltype(position)>(position + frames); };
    for (SF_CUE_POINT& cue : m.cues) {
        cue.position = later(cue.position);
        cue.sample_offset = later(cue.sample_offset);
    }
    if (m.instrument) {
        // An SF_INSTRUMENT has room for 16 loops, so a larger loop_count read from a file must not
        // carry the index past them.
        for (int i = 0; i < std::min(m.instrument->loop_count, 16); ++i) {
            m.instrument->loops[i].start = later(m.instrument->loops[i].start);
            m.instrument->loops[i].end = later(m.instrument->loops[i].end);
        }
    }
}

std::vector<std::string> MetadataLost(const SoundMetadata& m, int format, int channels, int sampleRate)
{
    if (m.Empty()) return {};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    // Both handles below keep a pointer to this object, so it has to outlive them.
    MemoryFile memory;
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    SNDFILE* trial = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (trial == nullptr) return {};
    WriteMetadata(trial, m);
    const std::vector<float> silence(static_cast<std::size_t>(64 * channels), 0.0f);
    sf_writef_float(trial, silence.data(), 64);
    // Closing completes the header and any chunks after the audio, so it has to come before the
    // file is read back.
    sf_close(trial);

    // The write left the position wherever its last access ended; reading starts from the first
    // byte.
    memory.position = 0;
    SF_INFO back{};
    SNDFILE* reading = sf_open_virtual(&io, SFM_READ, &back, &memory);
    if (reading == nullptr) return {};
    const SoundMetadata kept = ReadMetadata(reading, channels);
    sf_close(reading);

    std::vector<std::string> lost;
    if (m.broadcast && !kept.broadcast) lost.push_back("broadcast info");
    if (m.cart && !kept.cart) lost.push_back("cart info");
    // Cue points and loops are compared by number: 3 of 5 cue points kept counts as a loss.
    // Broadcast and cart info need only be present, and a text only its type, so a shortened text
    // counts as kept.
    if (!m.cues.empty() && kept.cues.size() < m.cues.size()) lost.push_back("cue points");
    if (m.instrument && (!kept.instrument || kept.instrument->loop_count < m.instrument->loop_count))
        lost.push_back(m.instrument->loop_count > 0 ? "instrument and loop data" : "instrument data");
    for (const auto& [type, text] : m.strings) {
        const bool found = std::any_of(kept.strings.begin(), kept.strings.end(), [type = type](const auto& s) {
            return s.first == type;
        });
        if (!found) lost.push_back(StringName(type));
    }
    if (!m.channelMap.empty() && kept.channelMap != m.channelMap) lost.push_back("channel map");
    return lost;
}
