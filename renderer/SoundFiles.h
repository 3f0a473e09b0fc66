#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/Metadata.h"

// Reads an audio file, block by block, in samples at full scale 1.0 (frames interleaved).
class SoundReader {
public:
    // Throws a failure that says what is wrong with the file.
    explicit SoundReader(const std::string& path);
    ~SoundReader();
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    int Channels() const { return info.channels; }
    int SampleRate() const { return info.samplerate; }
    int Format() const { return info.format; }
    // The frame count the file's header gives; the stream may end before it or after.
    std::int64_t FramesInHeader() const { return info.frames; }
    // Whether that count is only an estimate (an MP3 without a length header), so that a
    // stream ending before it is no damage.
    bool LengthEstimated() const { return lengthEstimated; }
    std::int64_t FramesRead() const { return framesRead; }
    // What the file says besides its samples.
    const SoundMetadata& Metadata() const { return metadata; }
    // Reads up to frameCount frames into samples; returns the frames read, 0 at the end.
    int Read(float* samples, int frameCount);

private:
    std::string path;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    bool floatSamples = false;
    SoundMetadata metadata;
    std::int64_t framesRead = 0;
    bool lengthEstimated = false;
    std::vector<int> integers;
};

// Writes samples at full scale 1.0 to an open file descriptor in the given format, quantising to the
// file's sample type by rounding to the nearest step, with saturation at full scale. A
// sample that is not a finite number is written as 0: encoders abort on them.
class SoundWriter {
public:
    // The metadata, where given, goes into the file as far as its format holds it. A
    // compression level from 0 to 1 (libsndfile's: for FLAC the effort, for the lossy
    // encoders the inverse of the quality) is set where given (not negative). With dither,
    // integer files get TPDF noise of ±1 step before rounding; floats are kept as they are.
    // Samples given at inputRate (0: the file's own rate) are resampled to the file's rate
    // by libsoxr at its very high quality; Stored() then holds them as given.
    SoundWriter(int fd, const std::string& path, int format, int channels, int sampleRate,
                const SoundMetadata* metadata = nullptr, double compression = -1, bool dither = false,
                int inputRate = 0);
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void Write(const float* samples, int frameCount);
    // Frames in the file: as many as given, or when resampled as many as that made; after
    // Close, as the file counts them (a block-coded one, IMA or MS ADPCM, GSM, pads its last
    // block).
    std::int64_t FramesWritten() const { return framesWritten; }
    // The samples of the last Write as the file holds them, at full scale 1.0: rounded to its
    // steps and saturated, or as given for floats and for the lossy encoders (which are
    // handed them so), a sample that was not a finite number as 0.
    const std::vector<float>& Stored() const { return stored; }
    // Completes the file's header; the descriptor stays open.
    void Close();
    // Samples beyond full scale: saturated in integer formats, kept in float ones and
    // handed on to the encoder in lossy ones.
    std::int64_t BeyondFullScale() const { return beyond; }
    // The largest magnitude written, as a fraction of full scale, before any saturation.
    double Peak() const { return peak; }
    // 0 when the file takes floats, else the resolution of its integers.
    int IntegerBits() const { return integerBits; }
    // Samples that were NaN or infinite and were written as 0, and the frame of the first.
    std::int64_t NonFinite() const { return nonFinite; }
    std::int64_t FirstNonFiniteFrame() const { return firstNonFinite; }

private:
    std::string path;
    int channels;
    int descriptor;
    bool blockCoded = false;
    SNDFILE* file = nullptr;
    int integerBits = 0; // 0 when the file takes floats
    std::int64_t beyond = 0;
    double peak = 0;
    std::int64_t nonFinite = 0;
    std::int64_t firstNonFinite = -1;
    std::int64_t framesWritten = 0;
    std::int64_t framesGiven = 0;
    bool dither = false;
    // Seeded from the output's file name: each file of a batch gets noise of its own, and a
    // command writes the same files every time.
    std::uint32_t ditherState = 0x5EED1234u;
    std::vector<int> integers;
    std::vector<float> floats;
    std::vector<float> stored;
    struct soxr* resampler = nullptr;
    std::vector<float> given, resampled;
    void WriteFrames(const float* samples, int frameCount);
    void Resample(const float* samples, std::size_t frameCount);
};

// The rate an output of this container is written at: the input's, or for Opus, which
// takes 8, 12, 16, 24 and 48 kHz only, 48 kHz (or the next of those above the input's).
int OutputRateFor(int container, int sampleRate);

// The container for an output path, from its extension; 0 when the extension is not one
// the renderer writes.
int ContainerForPath(const std::string& path);
// The extensions ContainerForPath knows, for messages.
const char* KnownExtensions();

// The sample type for writing: the input's, or 32-bit float when asked, or the closest the
// container holds. Throws a usage error when --float asks for what the container cannot
// hold. note receives a line for the user when the type had to change.
int ChooseOutputFormat(int container, int inputFormat, bool forceFloat, int channels, int sampleRate,
                       const std::string& outputPath, std::string& note);
// The output's format once its length is taken into account: WAV and AIFF (and AU) count
// their sizes in 32 bits, so a .wav output that may grow past 4 GiB is written as RF64,
// which libsndfile turns back into WAV on closing when it stays smaller, and an AIFF or
// AU output that is sure to grow past it is refused with a failure that names a container
// that holds it. leastFrames is the length the output will have at least, mostFrames the
// most it may have, -1 when it cannot be told. note receives a line when the container
// changes.
int ContainerForLength(int format, int channels, std::int64_t leastFrames, std::int64_t mostFrames,
                       const std::string& outputPath, std::string& note);
// Whether libsndfile writes this format with this layout.
bool HoldsFormat(int format, int channels, int sampleRate);
// Whether a lossless container holds 32-bit float samples of this layout.
bool HoldsFloat(int container, int channels, int sampleRate);
// The name of a format for messages: its container's ("WAV", "AIFF"), or for the lossy
// containers its encoding's ("Opus", "MP3").
std::string FormatName(int format);
// Whether a format's samples are stored as integers, which dither applies to.
bool IsIntegerFormat(int format);
// Whether a format's samples are coded lossily (Vorbis, Opus, MPEG).
bool IsLossyFormat(int format);
// A few words for a format's sample type ("16-bit", "32-bit float", ...).
std::string DescribeSampleType(int format);
