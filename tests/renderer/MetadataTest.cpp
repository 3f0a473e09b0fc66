// What a file says besides its samples goes with it into the output, where the output's
// format can hold it: broadcast info, cue points, instrument and loop data, the text
// fields and the channel map. Aligned output keeps every position; --raw moves each cue
// and loop later by the lookahead; what the output cannot hold is named in one note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// Builds sound files that carry known metadata, runs them through the render command and reads the
// results back with libsndfile to see what survived. WriteTagged makes the input, RunQuenvar
// renders it, Read gathers the output's chunks and strings into a ReadBack, and ExpectChunks and
// ExpectTags compare that with the same constants and tables the input was made from. The first
// test stays within WAV and checks positions and the channel mask; the second crosses containers
// and compares the error text with what should be gone.
constexpr int Rate = 44100;
// Belongs to Rate: the two constants have to change together. At 44100 Hz it is about 3.3 ms.
constexpr int Lookahead = 145; // at 44.1 kHz
// WriteTagged and ExpectChunks both loop over exactly three cues, so another length here means
// changing both loops, cue_count and the expected count. The 0 covers a cue on the very first
// frame.
constexpr std::uint32_t CuePositions[] = {0, 1234, 8000};
constexpr std::uint32_t LoopStarts[] = {100, 4000};
constexpr std::uint32_t LoopEnds[] = {3000, 8500};

struct Tag {
    int type;
    const char* text;
};
// WAV has no place for a license; the rest it holds.
const Tag WavTags[] = {{SF_STR_TITLE, "Room take 7"}, {SF_STR_COPYRIGHT, "(c) the drummer"},
                       {SF_STR_ARTIST, "A Drummer"},  {SF_STR_COMMENT, "close mics"},
                       {SF_STR_DATE, "2024-05-01"},   {SF_STR_ALBUM, "Sessions"},
                       {SF_STR_TRACKNUMBER, "7"},     {SF_STR_GENRE, "Rock"}};
// The license is what a WAV output drops; an AIFF output drops the album and the genre too. The
// Ogg inputs are written with this set as well.
const Tag FlacTags[] = {{SF_STR_TITLE, "Brushes"},
                        {SF_STR_ARTIST, "A Drummer"},
                        {SF_STR_ALBUM, "Sessions"},
                        {SF_STR_LICENSE, "CC-BY-4.0"},
                        {SF_STR_GENRE, "Jazz"}};

// Writes a file of bursts with the metadata given through libsndfile, so that each chunk
// is as libsndfile writes it.
void WriteTagged(const std::string& path, int format, const std::vector<Tag>& tags, bool chunks, bool map)
{
    const Sound sound = Bursts(Rate, 2, format, Rate / 4, Rate / 20, Rate / 200.0, 0.25);
    SF_INFO info{};
    info.samplerate = Rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // libsndfile refuses broadcast info once samples have been written, so the metadata goes in
    // ahead of sf_writef_float.
    if (chunks) {
        SF_BROADCAST_INFO b{};
        std::strcpy(b.description, "Room mics, take 7");
        std::strcpy(b.originator, "Studio B");
        std::strcpy(b.originator_reference, "SB-0007");
        std::strcpy(b.origination_date, "2024-05-01");
        std::strcpy(b.origination_time, "12:34:56");
        b.time_reference_low = 1234567;
        b.version = 1;
        ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &b, sizeof b), SF_TRUE);
        SF_CUES cues{};
        cues.cue_count = 3;
        for (int i = 0; i < 3; ++i) {
            cues.cue_points[i].indx = i + 1;
            // Ids count from 1. The position and the sample offset get the same frame number, and
            // ExpectChunks expects both to move together.
            cues.cue_points[i].position = CuePositions[i];
            cues.cue_points[i].sample_offset = CuePositions[i];
            cues.cue_points[i].fcc_chunk = 0x61746164; // "data"
        }
        ASSERT_EQ(sf_command(f, SFC_SET_CUE, &cues, sizeof cues), SF_TRUE);
        SF_INSTRUMENT inst{};
        inst.basenote = 38;
        inst.detune = -3;
        inst.velocity_lo = 1;
        inst.velocity_hi = 127;
        inst.loop_count = 2;
        for (int i = 0; i < 2; ++i) {
            inst.loops[i].mode = SF_LOOP_FORWARD;
            inst.loops[i].start = LoopStarts[i];
            inst.loops[i].end = LoopEnds[i];
        }
        ASSERT_EQ(sf_command(f, SFC_SET_INSTRUMENT, &inst, sizeof inst), SF_TRUE);
    }
    if (map) {
        // One entry per channel, in channel order, and the size passed must match the channel
        // count. In an extensible WAV the pair becomes the mask bits 0x200 and 0x400, together
        // 0x600.
        int positions[2] = {SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, positions, sizeof positions), SF_TRUE);
    }
    // Success is 0 here, whereas the sf_command calls above report it as SF_TRUE.
    for (const Tag& t : tags) ASSERT_EQ(sf_set_string(f, t.type, t.text), 0);
    const std::vector<float> floats(sound.samples.begin(), sound.samples.end());
    // The count is in frames, so with two channels libsndfile takes twice that many floats from
    // the vector.
    sf_writef_float(f, floats.data(), sound.Frames());
    sf_close(f);
}

// The channel mask of a WAVE_FORMAT_EXTENSIBLE file, 0 for any other.
std::uint32_t ChannelMask(const std::string& path)
{
    // Works on the raw bytes. The chunk's id and size take 8 bytes and the mask ends 24 bytes into
    // the body, hence the 32 bytes required below.
    const std::string bytes = ReadText(path);
    const std::size_t fmt = bytes.find("fmt ");
    if (fmt == std::string::npos || bytes.size() < fmt + 32) return 0;
    // Reads n bytes with the lowest first: FE FF gives 0xFE | 0xFF << 8 = 0xFFFE. The cast to
    // unsigned char keeps bytes from 0x80 up from being sign-extended into the higher bits.
    const auto u = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        return v;
    };
    if (u(fmt + 8, 2) != 0xFFFE) return 0;
    // The mask follows 16 bytes of basic format, 2 for the extension's size and 2 for the valid
    // bits.
    return u(fmt + 8 + 20, 4);
}

// The defaults stand for a file with nothing in it, so whatever Read could not fetch shows up as a
// failed expectation.
struct ReadBack {
    int format = 0;
    bool broadcast = false;
    SF_BROADCAST_INFO b{};
    SF_CUES cues{};
    bool instrument = false;
    SF_INSTRUMENT inst{};
    std::vector<std::pair<int, std::string>> strings;
};

ReadBack Read(const std::string& path)
{
    ReadBack r;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) return r;
    r.format = info.format;
    r.broadcast = sf_command(f, SFC_GET_BROADCAST_INFO, &r.b, sizeof r.b) == SF_TRUE;
    if (sf_command(f, SFC_GET_CUE, &r.cues, sizeof r.cues) != SF_TRUE) r.cues.cue_count = 0;
    r.instrument = sf_command(f, SFC_GET_INSTRUMENT, &r.inst, sizeof r.inst) == SF_TRUE;
    // Tries every string type libsndfile knows and keeps those present. The text is copied into a
    // std::string because the pointer belongs to the open file and must not be used after
    // sf_close.
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type)
        if (const char* s = sf_get_string(f, type)) r.strings.emplace_back(type, s);
    sf_close(f);
    return r;
}

// Passes when each wanted tag is somewhere among the strings with the same type and text; order
// does not matter and further strings are ignored.
void ExpectTags(const ReadBack& r, const std::vector<Tag>& tags, const std::string& what)
{
    for (const Tag& t : tags) {
        bool found = false;
        for (const auto& [type, text] : r.strings) found = found || (type == t.type && text == t.text);
        EXPECT_TRUE(found) << what << ": " << t.text;
    }
}

// The shift applies to cues and to both ends of each loop, but not to the time reference, which
// must come back unchanged. The counts are asserted before the entries are indexed. A failed
// ASSERT leaves only this function, so the caller goes on to its next check.
void ExpectChunks(const ReadBack& r, std::uint32_t shift, const std::string& what)
{
    ASSERT_TRUE(r.broadcast) << what;
    EXPECT_STREQ(r.b.description, "Room mics, take 7") << what;
    EXPECT_STREQ(r.b.originator, "Studio B") << what;
    EXPECT_STREQ(r.b.originator_reference, "SB-0007") << what;
    EXPECT_EQ(r.b.time_reference_low, 1234567u) << what;
    ASSERT_EQ(r.cues.cue_count, 3u) << what;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.cues.cue_points[i].sample_offset, CuePositions[i] + shift) << what << " cue " << i;
        EXPECT_EQ(r.cues.cue_points[i].position, CuePositions[i] + shift) << what << " cue " << i;
    }
    ASSERT_TRUE(r.instrument) << what;
    EXPECT_EQ(r.inst.basenote, 38) << what;
    ASSERT_EQ(r.inst.loop_count, 2) << what;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(r.inst.loops[i].start, LoopStarts[i] + shift) << what << " loop " << i;
        EXPECT_EQ(r.inst.loops[i].end, LoopEnds[i] + shift) << what << " loop " << i;
        EXPECT_EQ(r.inst.loops[i].mode, SF_LOOP_FORWARD) << what;
    }
}

int Notes(const std::string& err)
{
    int n = 0;
    // Resuming one character after each hit finds the next one, and npos ends the loop.
    for (std::size_t at = err.find("note:"); at != std::string::npos; at = err.find("note:", at + 1)) ++n;
    return n;
}

const std::vector<Tag> Wav(std::begin(WavTags), std::end(WavTags));
const std::vector<Tag> Flac(std::begin(FlacTags), std::end(FlacTags));

TEST(Metadata, AWavesChunksGoIntoAWavOutputAlignedOrDelayedByTheLookahead)
{
    for (const int container : {SF_FORMAT_WAV, SF_FORMAT_WAVEX}) {
        const bool extensible = container == SF_FORMAT_WAVEX;
        ScratchFolder dir;
        WriteTagged(dir.Path("in.wav"), container | SF_FORMAT_PCM_16, Wav, true, extensible);
        // Checks the input first, so that a wrong mask in the output cannot come from a badly made
        // fixture.
        ASSERT_EQ(ChannelMask(dir.Path("in.wav")), extensible ? 0x600u : 0u) << "the fixture";
        for (const bool raw : {false, true}) {
            const std::string what = std::string(extensible ? "extensible" : "plain") + (raw ? ", raw" : ", aligned");
            std::vector<std::string> args{"render", dir.Path("in.wav"), dir.Path("out.wav"), "--attack", "20"};
            if (raw) args.push_back("--raw");
            const RunResult r = RunQuenvar(args);
            ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
            EXPECT_EQ(Notes(r.err), 0) << what << ": " << r.err;
            const ReadBack back = Read(dir.Path("out.wav"));
            // The output is called out.wav in both cases, so the plain or extensible kind has to
            // follow the input's.
            EXPECT_EQ(back.format & SF_FORMAT_TYPEMASK, container) << what;
            EXPECT_EQ(ChannelMask(dir.Path("out.wav")), extensible ? 0x600u : 0u) << what;
            // With --raw the cue at 1234 must come back at 1379 and the loop from 4000 to 8500 at
            // 4145 to 8645; aligned, they stay put.
            ExpectChunks(back, raw ? Lookahead : 0, what);
            ExpectTags(back, Wav, what);
        }
    }
}

TEST(Metadata, WhatTheOutputCannotHoldIsNamedInOneNote)
{
    // The losses are listed twice: lost has the words of the note, lostTags the string types to
    // leave out of the read-back. The first case loses four things but no text field, so its
    // lostTags is empty and all eight tags must reach the FLAC file.
    const struct {
        const char* input;
        int format;
        bool chunks, map;
        const std::vector<Tag>* tags;
        const char* output;
        std::vector<const char*> lost; // in the note, in this order
        std::vector<int> lostTags;
    } cases[] = {
        {"in.wav",
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_16,
         true,
         true,
         &Wav,
         "out.flac",
         {"broadcast info", "cue points", "instrument and loop data", "channel map"},
         {}},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, false, &Flac, "out.flac", {}, {}},
        {"in.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         false,
         false,
         &Flac,
         "out.wav",
         {"license text"},
         {SF_STR_LICENSE}},
        {"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, false, &Flac, "out.ogg", {}, {}},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false, &Flac, "out.ogg", {}, {}},
        {"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false, &Flac, "out.flac", {}, {}},
        {"in.ogg",
         SF_FORMAT_OGG | SF_FORMAT_VORBIS,
         false,
         false,
         &Flac,
         "out.aiff",
         {"album", "license text", "genre"},
         {SF_STR_ALBUM, SF_STR_LICENSE, SF_STR_GENRE}},
    };
    for (const auto& c : cases) {
        ScratchFolder dir;
        WriteTagged(dir.Path(c.input), c.format, *c.tags, c.chunks, c.map);
        const std::string what = std::string(c.input) + " into " + c.output;
        const RunResult r = RunQuenvar({"render", dir.Path(c.input), dir.Path(c.output)});
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
        // the FLAC output of a Vorbis input gets a note on its sample type as well
        const std::size_t note = r.err.find("goes without");
        if (c.lost.empty()) {
            EXPECT_EQ(note, std::string::npos) << what << ": " << r.err;
        } else {
            ASSERT_NE(note, std::string::npos) << what << ": " << r.err;
            // Cuts out the line around the match. On the first line rfind gives npos, and npos + 1
            // wraps to 0, so the cut starts at the beginning of the text.
            const std::string line =
                r.err.substr(r.err.rfind('\n', note) + 1, r.err.find('\n', note) - r.err.rfind('\n', note));
            // Each search starts where the previous piece was found, which enforces the order. A
            // missing piece leaves the start where it was, so the later ones are still looked for.
            std::size_t at = 0;
            for (const char* piece : c.lost) {
                const std::size_t found = line.find(piece, at);
                EXPECT_NE(found, std::string::npos) << what << ": '" << piece << "' in " << line;
                if (found != std::string::npos) at = found;
            }
            EXPECT_NE(line.find(c.output), std::string::npos) << line;
        }
        // the rest is there
        const ReadBack back = Read(dir.Path(c.output));
        // Tags in lostTags are skipped; the others must all be in the output.
        std::vector<Tag> kept;
        for (const Tag& t : *c.tags) {
            const bool lost = std::find(c.lostTags.begin(), c.lostTags.end(), t.type) != c.lostTags.end();
            if (!lost) kept.push_back(t);
        }
        ExpectTags(back, kept, what);
    }
}

} // namespace
