// An MP3 without a length header (sox's, ffmpeg's with -write_xing 0, many CBR files) has
// only an estimated frame count: it renders what decodes, with a note, while a header whose
// count is exact (WAV, FLAC) still catches a file cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RendererFixture.h"

namespace {

// The bytes of an MPEG-1 Layer III frame that starts at `at`, from its header.
std::size_t FrameLength(const std::string& bytes, std::size_t at)
{
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[] = {44100, 48000, 32000, 0};
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const int bitrate = kbps[b(2) >> 4] * 1000, rate = rates[(b(2) >> 2) & 3];
    return rate == 0 ? 0 : static_cast<std::size_t>(144 * bitrate / rate + ((b(2) >> 1) & 1));
}

TEST(EstimatedLength, AnMp3WithoutALengthHeaderRendersWhatDecodes)
{
    ScratchFolder dir;
    // at a constant bit rate, as sox writes MP3
    const Sound sound = Bursts(44100, 1, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100 * 3, 4410, 400, 0.3);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = sound.format;
    SNDFILE* file = sf_open(dir.Path("with-header.mp3").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    int mode = SF_BITRATE_MODE_CONSTANT;
    sf_command(file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    const std::vector<float> samples(sound.samples.begin(), sound.samples.end());
    sf_writef_float(file, samples.data(), sound.Frames());
    sf_close(file);
    std::string bytes = ReadText(dir.Path("with-header.mp3"));
    // libsndfile's encoder puts the length into a Xing frame first: without that frame
    // the file is as sox writes it
    ASSERT_GT(bytes.size(), 1000u);
    ASSERT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF) << "no ID3 tag before the first frame";
    const std::size_t first = FrameLength(bytes, 0);
    const std::string header = bytes.substr(0, first);
    ASSERT_TRUE(header.find("Xing") != std::string::npos || header.find("Info") != std::string::npos)
        << "the fixture: a length header first";
    ASSERT_EQ(static_cast<unsigned char>(bytes[first]), 0xFF) << "the fixture: a frame after it";
    bytes.erase(0, first);
    WriteText(dir.Path("kick.mp3"), bytes);

    const RunResult r = RunQuenvar({"render", dir.Path("kick.mp3"), dir.Path("k.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("to its end"), std::string::npos) << r.err;
    const Sound out = ReadSound(dir.Path("k.wav"));
    EXPECT_GT(out.Frames(), 44100 * 3 - 4410);
    if (r.err.find("has no length in its header") == std::string::npos)
        EXPECT_NE(r.out.find("wrote"), std::string::npos) << "the estimate was right, so no note: " << r.err;
    else EXPECT_NE(r.err.find(std::to_string(out.Frames()) + " decode"), std::string::npos) << r.err;

    // with its length header it renders without a note about its length
    const RunResult whole = RunQuenvar({"render", dir.Path("with-header.mp3"), dir.Path("w.wav")});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    EXPECT_EQ(whole.err.find("has no length"), std::string::npos) << whole.err;
}

TEST(EstimatedLength, AWavOrFlacCutShortIsStillCaught)
{
    ScratchFolder dir;
    for (const char* name : {"cut.wav", "cut.flac"}) {
        const int format = std::string(name).find("flac") != std::string::npos
                               ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                               : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        WriteSound(dir.Path(name), Bursts(44100, 1, format, 44100, 4410, 400, 0.3));
        std::string bytes = ReadText(dir.Path(name));
        bytes.resize(bytes.size() * 2 / 3);
        WriteText(dir.Path(name), bytes);
        const RunResult r = RunQuenvar({"render", dir.Path(name), dir.Path("out.wav")});
        EXPECT_EQ(r.exitCode, 1) << name << ": " << r.err;
        EXPECT_NE(r.err.find("to its end"), std::string::npos) << name << ": " << r.err;
    }
}

} // namespace
