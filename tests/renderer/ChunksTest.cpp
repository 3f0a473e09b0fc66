// The chunks libsndfile does not interpret (LIST adtl with the cue points' labels, acid,
// iXML, axml, inst, ...) go into WAV and RF64 outputs as they are, the smpl loop keeps its
// cue ID, --raw moves what holds positions by the look-ahead, and an output that cannot hold
// them names them in its one note. The input is written by hand, chunk by chunk.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

using Bytes = std::string;

Bytes Word(std::uint32_t v)
{
    Bytes b(4, '\0');
    for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
}

Bytes Half(std::uint16_t v)
{
    return Bytes{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::uint32_t WordAt(const Bytes& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

// A RIFF chunk: its name, its size, its data and a pad byte to an even length.
Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes b = std::string(id, 4) + Word(static_cast<std::uint32_t>(data.size())) + data;
    if (data.size() % 2 != 0) b += '\0';
    return b;
}

constexpr std::uint32_t Frames = 4000;
constexpr int Lookahead = 145; // at 44.1 kHz, what --raw delays by

const Bytes Acid = Word(1) + Half(60) + Half(0) + Word(0) + Word(4) + Half(4) + Half(4) + Word(0x42F00000);
const Bytes Ixml = "<BWFXML><PROJECT>kit</PROJECT></BWFXML>";
const Bytes Axml = "<x:xmpmeta/>";
const Bytes Inst = Bytes{60, 0, 0, 0, 127, 0, 127};

Bytes CueChunk()
{
    const auto point = [](std::uint32_t id, std::uint32_t at) {
        return Word(id) + Word(at) + "data" + Word(0) + Word(0) + Word(at);
    };
    return Word(2) + point(3, 100) + point(7, 1000);
}

Bytes Adtl()
{
    return "adtl" + Chunk("labl", Word(3) + "kick") + Chunk("note", Word(7) + "loop") +
           Chunk("ltxt", Word(7) + Word(2000) + "rgn " + Half(0) + Half(0) + Half(0) + Half(0));
}

Bytes Smpl()
{
    // manufacturer, product, period, unity note, pitch fraction, SMPTE format and offset,
    // one loop, no sampler data; the loop: cue ID 7, forward, 1000 to 3000
    return Word(0) + Word(0) + Word(22675) + Word(60) + Word(0) + Word(0) + Word(0) + Word(1) + Word(0) + Word(7) +
           Word(0) + Word(1000) + Word(3000) + Word(0) + Word(0);
}

void WriteKitSample(const std::string& path)
{
    Bytes data;
    for (std::uint32_t i = 0; i < Frames; ++i)
        data += Half(static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 37) % 2000) - 1000));
    const Bytes fmt = Half(1) + Half(1) + Word(44100) + Word(88200) + Half(2) + Half(16);
    const Bytes body =
        "WAVE" + Chunk("fmt ", fmt) + Chunk("acid", Acid) + Chunk("iXML", Ixml) + Chunk("inst", Inst) +
        Chunk("smpl", Smpl()) + Chunk("cue ", CueChunk()) + Chunk("LIST", Adtl()) +
        Chunk("LIST", "INFO" + Chunk("INAM", Bytes("kick\0", 5))) + Chunk("axml", Axml) + Chunk("data", data);
    WriteText(path, "RIFF" + Word(static_cast<std::uint32_t>(body.size())) + body);
}

// The chunks of a RIFF file by name (a LIST by its type too: "LIST adtl").
std::multimap<std::string, Bytes> Chunks(const std::string& path)
{
    const Bytes file = ReadText(path);
    std::multimap<std::string, Bytes> chunks;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        std::string id = file.substr(at, 4);
        const std::uint32_t size = WordAt(file, at + 4);
        if (id == "data" || at + 8 + size > file.size()) {
            chunks.emplace(id, "");
            at += 8 + std::min<std::size_t>(size, file.size());
            continue;
        }
        const Bytes data = file.substr(at + 8, size);
        if (id == "LIST") id += " " + data.substr(0, 4);
        chunks.emplace(id, data);
        at += 8 + size + (size % 2);
    }
    return chunks;
}

Bytes Only(const std::multimap<std::string, Bytes>& chunks, const std::string& id)
{
    EXPECT_EQ(chunks.count(id), 1u) << id;
    const auto it = chunks.find(id);
    return it == chunks.end() ? Bytes() : it->second;
}

// libsndfile hands a chunk of an odd length over with its pad byte, so it comes out one
// byte longer, a 0 at its end.
Bytes Unpadded(Bytes data, const Bytes& original)
{
    if (data.size() == original.size() + 1 && original.size() % 2 == 1 && data.back() == '\0') data.pop_back();
    return data;
}

TEST(Chunks, EveryChunkGoesIntoWavAndRf64OutputsWithItsCueIds)
{
    ScratchFolder dir;
    WriteKitSample(dir.Path("kick.wav"));
    for (const char* name : {"out.wav", "out.rf64"}) {
        for (const bool raw : {false, true}) {
            const std::string what = std::string(name) + (raw ? ", raw" : ", aligned");
            std::vector<std::string> args{"render", dir.Path("kick.wav"), dir.Path(name), "--attack", "20"};
            if (raw) args.push_back("--raw");
            const RunResult r = RunQuenvar(args);
            ASSERT_EQ(r.exitCode, 0) << what << ": " << r.err;
            EXPECT_EQ(r.err.find("note:"), std::string::npos) << what << ": nothing is lost: " << r.err;
            const auto chunks = Chunks(dir.Path(name));
            EXPECT_EQ(Unpadded(Only(chunks, "acid"), Acid), Acid) << what;
            EXPECT_EQ(Unpadded(Only(chunks, "iXML"), Ixml), Ixml) << what;
            EXPECT_EQ(Unpadded(Only(chunks, "axml"), Axml), Axml) << what;
            EXPECT_EQ(Unpadded(Only(chunks, "inst"), Inst), Inst) << what;
            EXPECT_EQ(Only(chunks, "LIST adtl"), Adtl()) << what << ": the labels name cue IDs 3 and 7";
            EXPECT_EQ(chunks.count("LIST INFO"), 1u) << what;
            const std::uint32_t shift = raw ? Lookahead : 0;
            const Bytes cue = Only(chunks, "cue ");
            ASSERT_EQ(cue.size(), CueChunk().size()) << what;
            EXPECT_EQ(WordAt(cue, 4), 3u) << what;
            EXPECT_EQ(WordAt(cue, 8), 100 + shift) << what;
            EXPECT_EQ(WordAt(cue, 28), 7u) << what;
            EXPECT_EQ(WordAt(cue, 32), 1000 + shift) << what;
            const Bytes smpl = Only(chunks, "smpl");
            ASSERT_EQ(smpl.size(), Smpl().size()) << what;
            EXPECT_EQ(WordAt(smpl, 36), 7u) << what << ": the loop keeps its cue ID";
            EXPECT_EQ(WordAt(smpl, 44), 1000 + shift) << what;
            EXPECT_EQ(WordAt(smpl, 48), 3000 + shift) << what;
            const std::int64_t frames = ReadSound(dir.Path(name)).Frames();
            if (raw) EXPECT_GE(frames, Frames + Lookahead) << what;
            else EXPECT_EQ(frames, Frames) << what << ": the audio is as long as ever";
        }
    }
}

TEST(Chunks, WhatAnOutputCannotHoldIsNamedInItsOneNote)
{
    ScratchFolder dir;
    WriteKitSample(dir.Path("kick.wav"));
    for (const char* name : {"out.flac", "out.ogg", "out.aiff", "out.w64"}) {
        const RunResult r = RunQuenvar({"render", dir.Path("kick.wav"), dir.Path(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        std::size_t notes = 0;
        for (std::size_t at = r.err.find("note:"); at != std::string::npos; at = r.err.find("note:", at + 1)) ++notes;
        EXPECT_EQ(notes, 1u) << name << ": " << r.err;
        for (const char* chunk : {"'acid'", "'iXML'", "'inst'", "'LIST adtl'", "'axml'"})
            EXPECT_NE(r.err.find(chunk), std::string::npos) << name << " names " << chunk << ": " << r.err;
    }
}

// A chunk too large for libsndfile's header buffer (here 60 KB of a recorder's notes) would
// leave the output's header naming bytes it lacks, and the file unreadable: it stays out,
// the note names it, and the smaller chunks and every frame still go in.
TEST(Chunks, AChunkTooLargeToCarryStaysOutAndTheOutputReadsWhole)
{
    ScratchFolder dir;
    Bytes data;
    for (std::uint32_t i = 0; i < Frames; ++i)
        data += Half(static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 37) % 2000) - 1000));
    const Bytes fmt = Half(1) + Half(1) + Word(44100) + Word(88200) + Half(2) + Half(16);
    const Bytes body =
        "WAVE" + Chunk("fmt ", fmt) + Chunk("iXML", Ixml) + Chunk("note", Bytes(60000, 'n')) + Chunk("data", data);
    WriteText(dir.Path("take.wav"), "RIFF" + Word(static_cast<std::uint32_t>(body.size())) + body);
    const RunResult r = RunQuenvar({"render", dir.Path("take.wav"), dir.Path("out.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("'note'"), std::string::npos) << r.err;
    const auto chunks = Chunks(dir.Path("out.wav"));
    EXPECT_EQ(chunks.count("note"), 0u);
    EXPECT_EQ(Unpadded(Only(chunks, "iXML"), Ixml), Ixml);
    EXPECT_EQ(ReadSound(dir.Path("out.wav")).Frames(), static_cast<std::int64_t>(Frames));
}

} // namespace
