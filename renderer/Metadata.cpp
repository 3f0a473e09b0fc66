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

// The chunks that libsndfile reads and writes itself (or that make up the container), per
// family: these are never copied as they are.
bool InterpretedChunk(ChunkFamily family, const RawChunk& chunk)
{
    const std::string& id = chunk.id;
    switch (family) {
    case ChunkFamily::Riff: {
        static const char* const ids[] = {"RIFF", "RF64", "fmt ", "data", "fact", "cue ", "bext", "cart",
                                          "PEAK", "ds64", "JUNK", "junk", "PAD ", "FLLR", "levl"};
        if (std::find(std::begin(ids), std::end(ids), id) != std::end(ids)) return true;
        // the text fields are libsndfile's: LIST INFO
        return id == "LIST" && chunk.data.size() >= 4 && std::memcmp(chunk.data.data(), "INFO", 4) == 0;
    }
    case ChunkFamily::Aiff: {
        static const char* const ids[] = {"FORM", "COMM", "SSND", "MARK", "INST", "NAME", "AUTH",
                                          "(c) ", "ANNO", "COMT", "APPL", "CHAN", "PEAK", "FVER"};
        return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
    }
    case ChunkFamily::Caf: {
        static const char* const ids[] = {"desc", "data", "pakt", "chan", "free", "info", "kuki", "PEAK", "strg"};
        return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
    }
    case ChunkFamily::None:
        break;
    }
    return true;
}

std::uint32_t LittleWord(const std::vector<unsigned char>& d, std::size_t at)
{
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

void PutLittleWord(std::vector<unsigned char>& d, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) d[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

bool CarriesChunks(int format, const SoundMetadata& m)
{
    return m.chunkFamily != ChunkFamily::None && ChunkFamilyOf(format) == m.chunkFamily;
}

// Whether a chunk that libsndfile reads goes into this format as it is, since libsndfile's
// writer for it has no place for what it read: cue points in RF64.
bool CarriedAsItIs(int format, const RawChunk& chunk)
{
    return !chunk.interpreted || ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && chunk.id == "cue ");
}

bool Has(const SoundMetadata& m, const char* id)
{
    return std::any_of(m.chunks.begin(), m.chunks.end(), [id](const RawChunk& c) { return c.id == id; });
}

bool IsUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n =
            c < 0x80             ? 1
            : (c & 0xE0) == 0xC0 ? 2
            : (c & 0xF0) == 0xE0 ? 3
            : (c & 0xF8) == 0xF0 ? 4
                                 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// A text in Latin-1 (ISO 8859-1), as WAV and AIFF files mostly hold it, in UTF-8.
std::string Latin1ToUtf8(const std::string& text)
{
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// FLAC's and Ogg's comments hold UTF-8 only.
bool TakesUtf8Only(int format)
{
    const int type = format & SF_FORMAT_TYPEMASK;
    return type == SF_FORMAT_FLAC || type == SF_FORMAT_OGG;
}

} // namespace

std::string RawChunk::Name() const
{
    std::string name = id;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (id == "LIST" && data.size() >= 4) name += " " + std::string(data.begin(), data.begin() + 4);
    return name;
}

ChunkFamily ChunkFamilyOf(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return ChunkFamily::Riff;
    case SF_FORMAT_AIFF:
        return ChunkFamily::Aiff;
    case SF_FORMAT_CAF:
        return ChunkFamily::Caf;
    default:
        return ChunkFamily::None;
    }
}

SoundMetadata ReadMetadata(SNDFILE* file, int channels)
{
    SoundMetadata m;
    SF_INFO info{};
    sf_command(file, SFC_GET_CURRENT_SF_INFO, &info, sizeof info);
    m.chunkFamily = ChunkFamilyOf(info.format);
    if (m.chunkFamily != ChunkFamily::None) {
        for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, nullptr); it != nullptr;
             it = sf_next_chunk_iterator(it)) {
            SF_CHUNK_INFO chunk{};
            if (sf_get_chunk_size(it, &chunk) != SF_ERR_NO_ERROR) continue;
            const unsigned length = chunk.datalen;
            // the name first, with one byte read: the audio's chunk is never read here (none
            // would divide by zero in libsndfile's reading through virtual I/O)
            if (length == 0) continue;
            unsigned char first = 0;
            chunk.data = &first;
            chunk.datalen = 1;
            if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) continue;
            RawChunk raw;
            raw.id.assign(chunk.id, std::min<unsigned>(chunk.id_size, 4));
            // a damaged file's iterator can hand out bytes that name no chunk: only four
            // printable characters make an ID that another reader would take back
            const bool named =
                raw.id.size() == 4 &&
                std::all_of(raw.id.begin(), raw.id.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7e; });
            if (!named || length > (1u << 24)) continue;
            const bool wanted = raw.id == "LIST" || !InterpretedChunk(m.chunkFamily, raw) ||
                                (m.chunkFamily == ChunkFamily::Riff && raw.id == "cue ");
            if (!wanted) continue;
            raw.data.resize(length);
            chunk.data = raw.data.data();
            chunk.datalen = length;
            if (sf_get_chunk_data(it, &chunk) != SF_ERR_NO_ERROR) continue;
            if (InterpretedChunk(m.chunkFamily, raw)) {
                if (m.chunkFamily != ChunkFamily::Riff || raw.id != "cue ") continue;
                raw.interpreted = true;
            }
            m.chunks.push_back(std::move(raw));
        }
    }
    SF_BROADCAST_INFO broadcast{};
    if (sf_command(file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof broadcast) == SF_TRUE) m.broadcast = broadcast;
    SF_CART_INFO cart{};
    if (sf_command(file, SFC_GET_CART_INFO, &cart, sizeof cart) == SF_TRUE) m.cart = cart;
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
    std::vector<int> map(static_cast<std::size_t>(channels));
    if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))) == SF_TRUE &&
        std::any_of(map.begin(), map.end(), [](int c) { return c != SF_CHANNEL_MAP_INVALID; }))
        m.channelMap = map;
    return m;
}

void WriteMetadata(SNDFILE* file, int format, const SoundMetadata& m)
{
    // Each command fails quietly where the format has no place for it; MetadataLost says
    // which beforehand.
    bool samplerChunk = false; // the input's own smpl chunk, whose loops keep their cue IDs
    if (CarriesChunks(format, m)) {
        // libsndfile builds a file's header, the chunks set on it included, in a buffer it
        // will not grow past 100 KiB: a chunk beyond that leaves its size in the header but
        // not its bytes, and the file unreadable. Chunks go in while they fit well within it;
        // the rest are lost, and MetadataLost says so.
        constexpr std::size_t CarriedChunkBytes = 40 * 1024;
        std::size_t carried = 0;
        for (const RawChunk& raw : m.chunks) {
            if (!CarriedAsItIs(format, raw)) continue;
            if (carried + 8 + raw.data.size() > CarriedChunkBytes) continue;
            carried += 8 + raw.data.size();
            SF_CHUNK_INFO chunk{};
            std::memcpy(chunk.id, raw.id.data(), 4);
            chunk.id_size = 4;
            std::vector<unsigned char> data = raw.data;
            chunk.datalen = static_cast<unsigned>(data.size());
            chunk.data = data.data();
            if (sf_set_chunk(file, &chunk) == SF_ERR_NO_ERROR && raw.id == "smpl") samplerChunk = true;
        }
    }
    if (m.broadcast) {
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
    if (m.instrument && !samplerChunk) {
        SF_INSTRUMENT instrument = *m.instrument;
        sf_command(file, SFC_SET_INSTRUMENT, &instrument, sizeof instrument);
    }
    // a text that is not UTF-8 is taken for Latin-1 where the format wants UTF-8
    for (const auto& [type, text] : m.strings)
        sf_set_string(file, type, TakesUtf8Only(format) && !IsUtf8(text) ? Latin1ToUtf8(text).c_str() : text.c_str());
    if (!m.channelMap.empty()) {
        std::vector<int> map = m.channelMap;
        sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
    }
}

// Moves two positions in each of a chunk's 24-byte records by frames: the record count at
// countAt, the first record at first, the positions at a and b within a record.
void DelayRecords(std::vector<unsigned char>& data, std::size_t countAt, std::size_t first, std::size_t a,
                  std::size_t b, int frames)
{
    if (data.size() < first) return;
    const std::uint32_t records = LittleWord(data, countAt);
    for (std::uint32_t i = 0; i < records && first + 24 * (i + 1) <= data.size(); ++i) {
        const std::size_t at = first + 24 * static_cast<std::size_t>(i);
        PutLittleWord(data, at + a, static_cast<std::uint32_t>(LittleWord(data, at + a) + frames));
        PutLittleWord(data, at + b, static_cast<std::uint32_t>(LittleWord(data, at + b) + frames));
    }
}

void DelayPositions(SoundMetadata& m, int frames)
{
    const auto later = [frames](auto position) { return static_cast<decltype(position)>(position + frames); };
    for (SF_CUE_POINT& cue : m.cues) {
        cue.position = later(cue.position);
        cue.sample_offset = later(cue.sample_offset);
    }
    if (m.instrument) {
        for (int i = 0; i < std::min(m.instrument->loop_count, 16); ++i) {
            m.instrument->loops[i].start = later(m.instrument->loops[i].start);
            m.instrument->loops[i].end = later(m.instrument->loops[i].end);
        }
    }
    // a cue chunk's points: the count, then 24 bytes a point, its position at 4 and its
    // sample offset at 20; a smpl chunk's loops: the count at byte 28, then from byte 36
    // 24 bytes a loop, its start and end at 8 and 12
    for (RawChunk& raw : m.chunks) {
        if (m.chunkFamily != ChunkFamily::Riff) continue;
        if (raw.id == "cue ") DelayRecords(raw.data, 0, 4, 4, 20, frames);
        if (raw.id == "smpl") DelayRecords(raw.data, 28, 36, 8, 12, frames);
    }
}

std::vector<std::string> MetadataLost(const SoundMetadata& m, int format, int channels, int sampleRate)
{
    if (m.Empty()) return {};
    SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
    MemoryFile memory;
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    SNDFILE* trial = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (trial == nullptr) return {};
    WriteMetadata(trial, format, m);
    const std::vector<float> silence(static_cast<std::size_t>(64 * channels), 0.0f);
    sf_writef_float(trial, silence.data(), 64);
    sf_close(trial);

    memory.position = 0;
    SF_INFO back{};
    SNDFILE* reading = sf_open_virtual(&io, SFM_READ, &back, &memory);
    if (reading == nullptr) return {};
    const SoundMetadata kept = ReadMetadata(reading, channels);
    sf_close(reading);

    std::vector<std::string> lost;
    if (m.broadcast && !kept.broadcast) lost.push_back("broadcast info");
    if (m.cart && !kept.cart) lost.push_back("cart info");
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
    // What goes in as chunks of the input's own is not lost: the smpl chunk's loops, and
    // in RF64 the cue points.
    const bool carried = CarriesChunks(format, m);
    const auto drop = [&lost](const char* what) {
        lost.erase(
            std::remove_if(lost.begin(), lost.end(), [what](const std::string& l) { return l.rfind(what, 0) == 0; }),
            lost.end());
    };
    if (carried && Has(m, "smpl")) drop("instrument");
    if (carried && Has(m, "cue ") && (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) drop("cue points");
    std::vector<std::string> chunks;
    for (const RawChunk& raw : m.chunks) {
        if (raw.interpreted) continue;
        const bool found = std::any_of(kept.chunks.begin(), kept.chunks.end(), [&](const RawChunk& k) {
            // a chunk of an odd length may come back with its pad byte
            const std::size_t n = std::min(k.data.size(), raw.data.size());
            return k.Name() == raw.Name() && std::max(k.data.size(), raw.data.size()) - n <= 1 &&
                   std::equal(k.data.begin(), k.data.begin() + static_cast<std::ptrdiff_t>(n), raw.data.begin());
        });
        if (!found && std::find(chunks.begin(), chunks.end(), "'" + raw.Name() + "'") == chunks.end())
            chunks.push_back("'" + raw.Name() + "'");
    }
    if (!chunks.empty()) {
        std::string list;
        for (std::size_t i = 0; i < chunks.size(); ++i)
            list += (i == 0 ? "" : i + 1 == chunks.size() ? " and " : ", ") + chunks[i];
        lost.push_back(list + (chunks.size() == 1 ? " chunk" : " chunks"));
    }
    return lost;
}
