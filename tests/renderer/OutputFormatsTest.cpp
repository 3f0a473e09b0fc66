// Which sample type each kind of input gets in each output container: its own where the
// container holds it, else the closest the container holds, with one note saying so.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "RendererFixture.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"

namespace {

constexpr int Rate = 48000; // one rate that every encoder takes, Opus included

struct InputKind {
    const char* name;
    const char* file;
    int format;
};

const InputKind Inputs[] = {
    {"MP3", "in.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    {"Vorbis", "in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
    {"Opus", "in.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
    {"8-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
    {"16-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
    {"24-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
    {"32-bit", "in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
    {"float", "in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"double", "in.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
};

const char* const Outputs[] = {"out.wav", "out.aiff", "out.flac", "out.w64", "out.caf", "out.ogg", "out.mp3"};

// The expected format of each output, by input row (as Inputs) and output column (as
// Outputs). A lossy source gets 32-bit float where the container has it, else the deepest
// integer type; the lossy containers always encode in their own way.
constexpr int Wav = SF_FORMAT_WAV, Aiff = SF_FORMAT_AIFF, Flac = SF_FORMAT_FLAC, W64 = SF_FORMAT_W64,
              Caf = SF_FORMAT_CAF, Ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS,
              Mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
constexpr int F = SF_FORMAT_FLOAT, D = SF_FORMAT_DOUBLE, U8 = SF_FORMAT_PCM_U8, S8 = SF_FORMAT_PCM_S8,
              I16 = SF_FORMAT_PCM_16, I24 = SF_FORMAT_PCM_24, I32 = SF_FORMAT_PCM_32;
const int Expected[9][7] = {
    {Wav | F, Aiff | F, Flac | I24, W64 | F, Caf | F, Ogg, Mp3},         // MP3
    {Wav | F, Aiff | F, Flac | I24, W64 | F, Caf | F, Ogg, Mp3},         // Vorbis
    {Wav | F, Aiff | F, Flac | I24, W64 | F, Caf | F, Ogg, Mp3},         // Opus
    {Wav | U8, Aiff | U8, Flac | S8, W64 | U8, Caf | S8, Ogg, Mp3},      // 8-bit
    {Wav | I16, Aiff | I16, Flac | I16, W64 | I16, Caf | I16, Ogg, Mp3}, // 16-bit
    {Wav | I24, Aiff | I24, Flac | I24, W64 | I24, Caf | I24, Ogg, Mp3}, // 24-bit
    {Wav | I32, Aiff | I32, Flac | I24, W64 | I32, Caf | I32, Ogg, Mp3}, // 32-bit
    {Wav | F, Aiff | F, Flac | I24, W64 | F, Caf | F, Ogg, Mp3},         // float
    {Wav | D, Aiff | D, Flac | I24, W64 | D, Caf | D, Ogg, Mp3},         // double
};

bool LossyOutput(int format)
{
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

TEST(OutputFormats, EachInputTypeGoesIntoEachContainerAsItsOwnOrTheClosestType)
{
    for (int row = 0; row < 9; ++row) {
        const InputKind& input = Inputs[row];
        ScratchFolder dir;
        WriteSound(dir.Path(input.file), Bursts(Rate, 2, input.format, Rate / 5, Rate / 20, Rate / 200.0, 0.25));
        const std::int64_t inputFrames = ReadSound(dir.Path(input.file)).Frames();
        for (int column = 0; column < 7; ++column) {
            const std::string what = std::string(input.name) + " into " + Outputs[column];
            const RunResult r = RunQuenvar({"render", dir.Path(input.file), dir.Path(Outputs[column])});
            if (r.exitCode != 0) {
                ADD_FAILURE() << what << ": exit code " << r.exitCode << ": " << r.err;
                continue;
            }
            const Sound out = ReadSound(dir.Path(Outputs[column]));
            const int want = Expected[row][column];
            EXPECT_EQ(out.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), want) << what;
            if (!LossyOutput(want)) {
                EXPECT_EQ(out.Frames(), inputFrames) << what;
            }
            // one note exactly when the type had to change
            const bool changed = !LossyOutput(want) && (want & SF_FORMAT_SUBMASK) != (input.format & SF_FORMAT_SUBMASK);
            EXPECT_EQ(Count(r.err, "note:"), changed ? 1 : 0) << what << ": " << r.err;
            if (changed) {
                EXPECT_NE(r.err.find(Outputs[column]), std::string::npos) << what << ": " << r.err;
            }
        }
    }
}

} // namespace

namespace {

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr int Unknown = -1;

// The container for an output of a known (or unknown) length: .wav becomes RF64 where it
// may outgrow what a WAV header can count, AIFF and AU refuse what they cannot hold, and
// the others take any length. A stereo 16-bit frame is 4 bytes.
TEST(OutputFormats, ContainersForOutputsBeyond4GiBAreDecidedFromTheFrameCount)
{
    const struct {
        int format;
        std::int64_t leastFrames, mostFrames;
        int expected; // 0: refused
    } cases[] = {
        {Wav | I16, 1000000, 1100000, Wav | I16},
        {Wav | I16, GiB - 100000, GiB - 90000, Wav | I16}, // just under 4 GiB with the header
        {Wav | I16, GiB - 100000, GiB + 10, SF_FORMAT_RF64 | I16},
        {Wav | F, GiB / 2 + 1, GiB / 2 + 1, SF_FORMAT_RF64 | F}, // 8-byte frames
        {Wav | I16, 1000, Unknown, SF_FORMAT_RF64 | I16},
        {Aiff | I16, 1000000, 1100000, Aiff | I16},
        {Aiff | I16, 1000000, GiB + 10, Aiff | I16}, // may, but need not, grow past
        {Aiff | I16, GiB + 10, GiB + 20, 0},
        {Aiff | I24, GiB * 2 / 3, GiB * 2 / 3, 0},
        {SF_FORMAT_AU | I16, GiB + 10, GiB + 20, 0},
        {W64 | I16, 4 * GiB, 4 * GiB, W64 | I16},
        {Caf | I16, 4 * GiB, 4 * GiB, Caf | I16},
        {Flac | I16, 4 * GiB, 4 * GiB, Flac | I16},
        {Mp3, 4 * GiB, 4 * GiB, Mp3},
    };
    for (const auto& c : cases) {
        std::string note;
        try {
            const int format = ContainerForLength(c.format, 2, c.leastFrames, c.mostFrames, "out", note);
            EXPECT_EQ(format, c.expected) << std::hex << c.format << std::dec << " " << c.leastFrames;
            EXPECT_EQ(note.empty(), format == c.format) << note;
        } catch (const ToolError& e) {
            EXPECT_EQ(c.expected, 0) << std::hex << c.format << std::dec << " " << c.leastFrames << ": " << e.what();
            EXPECT_EQ(e.exitCode, ExitFailure);
            EXPECT_NE(std::string(e.what()).find("write a .wav, .w64 or .caf file instead"), std::string::npos)
                << e.what();
        }
    }
}

// A header that counts 4.8 GB of audio over a sparse file, which takes no room on disk:
// AIFF cannot hold that, and says so before anything is written.
TEST(OutputFormats, AnAiffOutputThatWouldPass4GiBIsRefusedBeforeWriting)
{
    ScratchFolder dir;
    const std::string in = dir.Path("in.w64");
    WriteSound(in, Bursts(44100, 2, W64 | I16, 1000, 100, 10, 0.3));
    std::string bytes = ReadText(in);
    const std::int64_t audio = 1200000000LL * 4; // 1.2e9 stereo 16-bit frames
    const std::size_t data = bytes.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::int64_t header = static_cast<std::int64_t>(data) + 24;
    const auto put64 = [&](std::size_t at, std::int64_t v) {
        for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put64(16, header + audio); // the outer chunk's size
    put64(data + 16, 24 + audio);
    bytes.resize(static_cast<std::size_t>(header));
    WriteText(in, bytes);
    ASSERT_EQ(truncate(in.c_str(), header + audio), 0);

    const RunResult r = RunQuenvar({"render", in, dir.Path("out.aiff")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("AIFF files cannot hold more than 4 GiB"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("write a .wav, .w64 or .caf file instead"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"in.w64"});
}

} // namespace
