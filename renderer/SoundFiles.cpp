#include "renderer/SoundFiles.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

#include <soxr.h>

#include "renderer/PendingFile.h"
#include "renderer/ToolError.h"

namespace {

// libsndfile keeps the error of a failed open in one variable for the whole process, so a
// thread that opens a file and reads that error back holds this lock between the two: in a
// batch each file's message is its own.
std::mutex& OpenLock()
{
    static std::mutex lock;
    return lock;
}

// Errors of the system that a failed write of an output's header gives: the output's,
// never the format's.
bool IsWriteError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG || error == EROFS || error == EPIPE ||
           error == EBADF || error == EPERM || error == EACCES;
}

// What to do when an output has no room: a device that takes no more (/dev/full) is not a
// folder to clear.
std::string SpaceAdvice(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        return "the device '" + path + "' has no space for it: write to a file on a filesystem with room";
    return "check the free space of its folder";
}

// libsndfile's messages sometimes end in a line break; ours are one line.
std::string LibraryMessage(SNDFILE* file)
{
    std::string text = sf_strerror(file);
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

int SubtypeOf(int format)
{
    return format & SF_FORMAT_SUBMASK;
}

bool IsFloatLike(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// The resolution of an integer sample type; libsndfile hands integers over left-justified
// in 32 bits whatever the file holds.
int IntegerBits(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_DPCM_8:
        return 8;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_DWVW_24:
        return 24;
    case SF_FORMAT_ALAC_20:
        return 20;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32:
        return 32;
    default:
        return 16;
    }
}

bool IsLossy(int subtype)
{
    switch (subtype) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// A file that keeps nothing, for opening an encoder on trial.
struct NullFile {
    sf_count_t position = 0, length = 0;
};

sf_count_t NullLength(void* data)
{
    return static_cast<NullFile*>(data)->length;
}

sf_count_t NullSeek(sf_count_t offset, int whence, void* data)
{
    NullFile& f = *static_cast<NullFile*>(data);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position : f.length;
    f.position = std::max<sf_count_t>(0, base + offset);
    return f.position;
}

sf_count_t NullRead(void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t NullWrite(const void*, sf_count_t count, void* data)
{
    NullFile& f = *static_cast<NullFile*>(data);
    f.position += count;
    f.length = std::max(f.length, f.position);
    return count;
}

sf_count_t NullTell(void* data)
{
    return static_cast<NullFile*>(data)->position;
}

// Whether libsndfile writes this format, found by opening it on a file that keeps
// nothing: its format check passes some pairs (MP3 in WAV, Opus at 44100 Hz) that the
// encoder then refuses. why receives the library's reason when it does not.
bool FormatHolds(int format, int channels, int sampleRate, std::string* why = nullptr)
{
    // libsndfile writes FLAC in the streamable subset, whose frame headers hold a rate
    // above 65535 Hz only in steps of 10 Hz; any other such rate fails once writing starts.
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && sampleRate > 65535 && sampleRate % 10 != 0) return false;
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = sampleRate;
    if (sf_format_check(&info) == 0) return false;
    // libsndfile leaks its MP3 encoder when it refuses a rate, so those are told here
    // first, in the library's own words
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        if (std::find(std::begin(rates), std::end(rates), sampleRate) == std::end(rates)) {
            if (why != nullptr)
                *why = "MPEG-1/2/2.5 only supports sample rates of 8000, 11025, 12000, 16000, 22050, 24000, 32000, "
                       "44100, and 48000";
            return false;
        }
    }
    SF_VIRTUAL_IO io{NullLength, NullSeek, NullRead, NullWrite, NullTell};
    NullFile sink;
    const std::lock_guard<std::mutex> guard(OpenLock());
    SNDFILE* trial = sf_open_virtual(&io, SFM_WRITE, &info, &sink);
    if (trial == nullptr) {
        if (why != nullptr) *why = LibraryMessage(nullptr);
        return false;
    }
    sf_close(trial);
    return true;
}

std::string ContainerName(int format)
{
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr) return "that format";
    std::string name = info.name;
    const std::size_t space = name.find(' ');
    return space == std::string::npos ? name : name.substr(0, space);
}

std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Bytes of one frame of a sample type that is stored uncompressed; 0 for any other.
int BytesPerFrame(int format, int channels)
{
    switch (SubtypeOf(format)) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return channels;
    case SF_FORMAT_PCM_16:
        return 2 * channels;
    case SF_FORMAT_PCM_24:
        return 3 * channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * channels;
    case SF_FORMAT_DOUBLE:
        return 8 * channels;
    default:
        return 0;
    }
}

// libsndfile reads a file whose audio chunk runs past the end of the file as far as it
// goes, without an error; only its log tells, with lines such as "data : 144000 (should
// be 90720)". Returns the bytes missing from the audio, 0 when none are.
std::int64_t BytesMissing(SNDFILE* file, int format)
{
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    log.back() = '\0';
    // The audio chunk's own line; W64 and RF64 give the excess on the outer chunk only.
    const int type = format & SF_FORMAT_TYPEMASK;
    std::vector<std::string> names{"data", "SSND", "Data Size"};
    if (type == SF_FORMAT_W64 || type == SF_FORMAT_RF64) names = {"riff", "Riff size"};
    const std::string text = log.data();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(" : ");
        const std::size_t should = line.find("(should be ");
        if (colon == std::string::npos || should == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        const long long claimed = std::strtoll(line.c_str() + colon + 3, nullptr, 10);
        const long long present = std::strtoll(line.c_str() + should + 11, nullptr, 10);
        // sizes that writers of streams put in a header that was never finished
        const bool unknown = claimed >= 0xFFFFF000LL || (claimed >= 0x7FFFF000LL && claimed <= 0x7FFFFFFFLL);
        // a missing pad byte at the very end is no loss
        if (!unknown && claimed > present + 1) return claimed - present;
    }
    return 0;
}

// Where a file stops short, in frames and seconds, after what made it stop.
std::string StopsEarly(const std::string& path, const std::string& why, std::int64_t held, std::int64_t promised,
                       int sampleRate)
{
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f s of %.2f s", static_cast<double>(held) / sampleRate,
                  static_cast<double>(promised) / sampleRate);
    return "cannot read '" + path + "' to its end (" + why + " after " + std::to_string(held) + " of " +
           std::to_string(promised) + " frames: " + seconds + "): check that the file is whole";
}

// Whether an MPEG stream's length is in its header: a Xing, Info or VBRI frame first (after
// any ID3v2 tag). Without one (sox's MP3s, ffmpeg's with -write_xing 0, many CBR files)
// the decoder only estimates the frame count from the file's size.
bool MpegLengthIsExact(int fd)
{
    std::vector<char> head(1 << 16);
    const ssize_t n = pread(fd, head.data(), head.size(), 0);
    if (n <= 0) return false;
    head.resize(static_cast<std::size_t>(n));
    std::size_t start = 0;
    if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
        const auto byte = [&](std::size_t i) {
            return static_cast<std::size_t>(static_cast<unsigned char>(head[i]) & 0x7F);
        };
        start = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    }
    // the first frame's sync, then its first couple of hundred bytes
    while (start + 1 < head.size() && !(static_cast<unsigned char>(head[start]) == 0xFF &&
                                        (static_cast<unsigned char>(head[start + 1]) & 0xE0) == 0xE0))
        ++start;
    if (start >= head.size()) return false;
    const std::string frame(head.data() + start, std::min<std::size_t>(head.size() - start, 256));
    return frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos ||
           frame.find("VBRI") != std::string::npos;
}

} // namespace

SoundReader::SoundReader(const std::string& name) : path(name)
{
    if (path == "-") {
        // standard input is read whole into a temporary file first, so that every format
        // reads as from a file, with its length known
        if (isatty(STDIN_FILENO) == 1)
            throw UsageError("standard input is a terminal: pipe audio into it, or give an input file");
        const int fd = UnnamedTemporaryFile();
        std::vector<char> block(1 << 16);
        const auto fail = [fd] {
            const int error = errno;
            close(fd);
            return Failure("cannot read standard input into a temporary file (" + std::string(std::strerror(error)) +
                           "): set TMPDIR to a folder with room");
        };
        for (;;) {
            const ssize_t n = read(STDIN_FILENO, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) break;
            if (n < 0 || write(fd, block.data(), static_cast<std::size_t>(n)) != n) throw fail();
        }
        if (lseek(fd, 0, SEEK_SET) != 0) throw fail();
        // libsndfile owns the descriptor from here on: it closes it also when it fails
        const std::lock_guard<std::mutex> guard(OpenLock());
        file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
        if (file == nullptr) {
            throw Failure("cannot read '-' as audio (" + LibraryMessage(nullptr) +
                          "): give a WAV, AIFF, FLAC or other file that libsndfile reads");
        }
    } else {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) throw Failure("cannot find '" + path + "': check the path of the input file");
        if (S_ISDIR(st.st_mode)) throw Failure("'" + path + "' is a folder: give an audio file as input");
        const std::lock_guard<std::mutex> guard(OpenLock());
        file = sf_open(path.c_str(), SFM_READ, &info);
        if (file == nullptr) {
            throw Failure("cannot read '" + path + "' as audio (" + LibraryMessage(nullptr) +
                          "): give a WAV, AIFF, FLAC or other file that libsndfile reads");
        }
    }
    floatSamples = IsFloatLike(SubtypeOf(info.format));
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
        if (path == "-") {
            lengthEstimated = true;
        } else {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            lengthEstimated = fd < 0 || !MpegLengthIsExact(fd);
            if (fd >= 0) close(fd);
        }
    }
    metadata = ReadMetadata(file, info.channels);
    if (const std::int64_t missing = BytesMissing(file, info.format); missing > 0 && info.frames >= 0) {
        const int frameBytes = BytesPerFrame(info.format, info.channels);
        const std::int64_t promised = frameBytes > 0 ? info.frames + missing / frameBytes : -1;
        sf_close(file);
        file = nullptr;
        if (promised > info.frames) throw Failure(StopsEarly(path, "it stops", info.frames, promised, info.samplerate));
        throw Failure("cannot read '" + path + "' to its end (its audio chunk runs " + std::to_string(missing) +
                      " bytes past the end of the file): check that the file is whole");
    }
}

SoundReader::~SoundReader()
{
    if (file != nullptr) sf_close(file);
}

int SoundReader::Read(float* samples, int frameCount)
{
    const std::size_t count = static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(info.channels);
    sf_count_t got = 0;
    if (floatSamples) {
        got = sf_readf_float(file, samples, frameCount);
    } else {
        integers.resize(count);
        got = sf_readf_int(file, integers.data(), frameCount);
        // left-justified 32-bit integers to full scale 1.0: exact up to 24 bits
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) * info.channels; ++i)
            samples[i] = static_cast<float>(integers[i] / 2147483648.0);
    }
    framesRead += got;
    if (got < frameCount && sf_error(file) != SF_ERR_NO_ERROR) {
        std::string why = LibraryMessage(file);
        if (why.rfind("Error : ", 0) == 0) why.erase(0, 8);
        if (!lengthEstimated && info.frames > 0 && info.frames != SF_COUNT_MAX && framesRead < info.frames)
            throw Failure(StopsEarly(path, why, framesRead, info.frames, info.samplerate));
        throw Failure("cannot read '" + path + "' to its end (" + why + "): check that the file is whole");
    }
    // Some decoders (FLAC among them) end a damaged stream early without an error; the
    // frame count in the header tells, where the header gives one, and not an estimate.
    if (got < frameCount && !lengthEstimated && info.frames > 0 && info.frames != SF_COUNT_MAX &&
        framesRead < info.frames)
        throw Failure(StopsEarly(path, "it stops", framesRead, info.frames, info.samplerate));
    return static_cast<int>(got);
}

int OutputRateFor(int container, int sampleRate)
{
    if ((container & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG || (container & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS)
        return sampleRate;
    for (const int rate : {8000, 12000, 16000, 24000, 48000})
        if (rate == sampleRate) return rate;
    return 48000;
}

SoundWriter::SoundWriter(int fd, const std::string& name, int format, int channelCount, int sampleRate,
                         const SoundMetadata* metadata, double compression, bool ditherIntegers, int inputRate)
    : path(name), channels(channelCount), descriptor(fd), dither(ditherIntegers)
{
    switch (SubtypeOf(format)) {
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
        blockCoded = true;
        break;
    default:
        break;
    }
    // FNV-1a of the file's name, without its folder, so that "out/a.wav" and "./out/a.wav"
    // get the same noise
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c :
         name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1))
        hash = (hash ^ c) * 16777619u;
    ditherState ^= hash;
    if (inputRate > 0 && inputRate != sampleRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        resampler =
            soxr_create(inputRate, sampleRate, static_cast<unsigned>(channelCount), &error, &io, &quality, nullptr);
        if (resampler == nullptr || error != nullptr)
            throw Failure("cannot resample to " + std::to_string(sampleRate) + " Hz for '" + path + "' (" +
                          (error != nullptr ? error : "libsoxr") + "): write a .wav or .flac file instead");
    }
    SF_INFO info{};
    info.format = format;
    info.channels = channelCount;
    info.samplerate = sampleRate;
    // libsndfile closes the descriptor it is given when it fails to open, whatever it is
    // told, so it gets a copy of its own: the PendingFile's stays the PendingFile's to
    // close, once (closing it twice closed another thread's file in a batch).
    const int own = dup(fd);
    if (own < 0) {
        const int error = errno;
        throw Failure("cannot write '" + path + "' (" + std::strerror(error) + ")");
    }
    {
        const std::lock_guard<std::mutex> guard(OpenLock());
        errno = 0;
        file = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE);
        const int error = errno;
        if (file == nullptr) {
            // The format was found to hold before the file was made, so a system error is
            // the output's: a full or read-only filesystem.
            if (sf_error(nullptr) == SF_ERR_SYSTEM || IsWriteError(error)) {
                throw Failure("cannot write '" + path + "' (" + std::strerror(error != 0 ? error : EIO) +
                              "): " + SpaceAdvice(path));
            }
            throw Failure(
                "cannot write '" + path + "' (" + LibraryMessage(nullptr) + "): choose another output format");
        }
    }
    // RF64 only for what outgrows WAV: a smaller file closes as a WAV file
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64) sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    if (compression >= 0 && !sf_command(file, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof compression)) {
        sf_close(file);
        file = nullptr;
        throw Failure("cannot set the quality of '" + path + "': libsndfile refuses it for this format");
    }
    if (metadata != nullptr) WriteMetadata(file, format, *metadata);
    if (!IsFloatLike(SubtypeOf(format))) integerBits = ::IntegerBits(SubtypeOf(format));
}

SoundWriter::~SoundWriter()
{
    if (file != nullptr) sf_close(file);
    if (resampler != nullptr) soxr_delete(resampler);
}

void SoundWriter::Write(const float* samples, int frameCount)
{
    if (resampler == nullptr) {
        WriteFrames(samples, frameCount);
        return;
    }
    // what is not a finite number becomes 0 before the filter spreads it
    const std::size_t count = static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(channels);
    given.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isfinite(samples[i])) {
            given[i] = samples[i];
            continue;
        }
        if (nonFinite++ == 0) firstNonFinite = framesGiven + static_cast<std::int64_t>(i) / channels;
        given[i] = 0.0f;
    }
    framesGiven += frameCount;
    Resample(given.data(), static_cast<std::size_t>(frameCount));
    stored.assign(given.begin(), given.end());
}

// Through the resampler into the file; no samples: the filter's last ones.
void SoundWriter::Resample(const float* samples, std::size_t frameCount)
{
    const std::size_t room = frameCount * 2 + 1024;
    resampled.resize(room * static_cast<std::size_t>(channels));
    std::size_t at = 0;
    for (;;) {
        std::size_t used = 0, made = 0;
        const float* in = samples == nullptr ? nullptr : samples + at * static_cast<std::size_t>(channels);
        const soxr_error_t error =
            soxr_process(resampler, in, samples == nullptr ? 0 : frameCount - at, &used, resampled.data(), room, &made);
        if (error != nullptr) throw Failure("cannot resample '" + path + "' (" + error + ")");
        at += used;
        const std::int64_t before = nonFinite;
        if (made > 0) WriteFrames(resampled.data(), static_cast<int>(made));
        nonFinite = before;
        if (samples != nullptr ? at >= frameCount && made < room : made == 0) break;
    }
}

void SoundWriter::WriteFrames(const float* samples, int frameCount)
{
    const std::size_t count = static_cast<std::size_t>(frameCount) * static_cast<std::size_t>(channels);
    const auto finite = [&](std::size_t i) {
        if (std::isfinite(samples[i])) return samples[i];
        if (nonFinite++ == 0) firstNonFinite = framesWritten + static_cast<std::int64_t>(i) / channels;
        return 0.0f;
    };
    sf_count_t written = 0;
    errno = 0;
    if (integerBits == 0) {
        floats.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float x = finite(i);
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
            if (std::fabs(x) > 1.0f) ++beyond;
            floats[i] = x;
        }
        stored.assign(floats.begin(), floats.end());
        written = sf_writef_float(file, floats.data(), frameCount);
    } else {
        // Round to the nearest step of the file's resolution, then left-justify the way
        // libsndfile takes integers.
        const double stepsPerFullScale = std::ldexp(1.0, integerBits - 1);
        const double top = std::ldexp(1.0, integerBits - 1) - 1.0;
        const double bottom = -std::ldexp(1.0, integerBits - 1);
        const int shift = 32 - integerBits;
        // A uniform value in [0, 1) from the top 24 bits of a 32-bit LCG (Numerical Recipes'
        // constants): plenty for noise of one step, and the same on every machine.
        const auto uniform = [this] {
            ditherState = ditherState * 1664525u + 1013904223u;
            return static_cast<double>(ditherState >> 8) / 16777216.0;
        };
        integers.resize(count);
        stored.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const float x = finite(i);
            peak = std::max(peak, static_cast<double>(std::fabs(x)));
            // TPDF: the difference of two uniform values is triangular noise of ±1 step, which
            // makes the rounding's error independent of the signal, its mean 0
            const double noise = dither ? uniform() - uniform() : 0.0;
            double q = std::nearbyint(x * stepsPerFullScale + noise);
            if (q > top) {
                q = top;
                ++beyond;
            } else if (q < bottom) {
                q = bottom;
                ++beyond;
            }
            stored[i] = static_cast<float>(q / stepsPerFullScale);
            const std::int64_t steps = static_cast<std::int64_t>(q);
            integers[i] = static_cast<int>(static_cast<std::uint32_t>(steps) << shift);
        }
        written = sf_writef_int(file, integers.data(), frameCount);
    }
    const int error = errno;
    framesWritten += frameCount;
    if (written != frameCount) {
        // the encoders' own words for a failed write (FLAC's speaks of its decoder) hide
        // the system's reason, which is the one to tell
        const std::string why = IsWriteError(error) ? std::strerror(error) : LibraryMessage(file);
        throw Failure("cannot write '" + path + "' (" + why + "): " + SpaceAdvice(path));
    }
}

void SoundWriter::Close()
{
    if (resampler != nullptr) {
        Resample(nullptr, 0);
        soxr_delete(resampler);
        resampler = nullptr;
    }
    SNDFILE* closing = file;
    file = nullptr;
    errno = 0;
    const int code = sf_close(closing);
    const int error = errno;
    if (code != 0) {
        const std::string why = code == SF_ERR_SYSTEM && error != 0 ? std::strerror(error) : sf_error_number(code);
        throw Failure("cannot finish '" + path + "' (" + why + "): " + SpaceAdvice(path));
    }
    // a block-coded file holds whole blocks: its frame count, as it reads back, is told
    if (blockCoded && lseek(descriptor, 0, SEEK_SET) == 0) {
        const int copy = dup(descriptor);
        SF_INFO back{};
        const std::lock_guard<std::mutex> guard(OpenLock());
        if (SNDFILE* reading = copy >= 0 ? sf_open_fd(copy, SFM_READ, &back, SF_TRUE) : nullptr) {
            framesWritten = back.frames;
            sf_close(reading);
        }
    }
}

int ContainerForPath(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    const std::string ext = Lower(path.substr(dot + 1));
    if (ext == "wav" || ext == "wave") return SF_FORMAT_WAV;
    if (ext == "w64") return SF_FORMAT_W64;
    if (ext == "rf64") return SF_FORMAT_RF64;
    if (ext == "aif" || ext == "aiff" || ext == "aifc") return SF_FORMAT_AIFF;
    if (ext == "caf") return SF_FORMAT_CAF;
    if (ext == "au" || ext == "snd") return SF_FORMAT_AU;
    if (ext == "flac") return SF_FORMAT_FLAC;
    if (ext == "ogg" || ext == "oga") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == "opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (ext == "mp3") return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    return 0;
}

const char* KnownExtensions()
{
    return ".wav, .aiff, .flac, .caf, .w64, .rf64, .au, .ogg, .opus or .mp3";
}

int ChooseOutputFormat(int container, int inputFormat, bool forceFloat, int channels, int sampleRate,
                       const std::string& outputPath, std::string& note)
{
    note.clear();
    const int type = container & SF_FORMAT_TYPEMASK;
    const int lossy = SubtypeOf(container);
    // the lossy containers go by the names of their encodings ("Opus", not "OGG")
    const std::string name = lossy != 0 ? DescribeSampleType(container) : ContainerName(type);
    if (forceFloat) {
        if (lossy == 0 && FormatHolds(type | SF_FORMAT_FLOAT, channels, sampleRate)) return type | SF_FORMAT_FLOAT;
        throw UsageError(
            name + " files hold no 32-bit float samples: drop --float or write a .wav, .aiff or .caf file");
    }
    if (lossy != 0) {
        std::string why;
        if (FormatHolds(container, channels, sampleRate, &why)) return container;
        if (why.rfind("Error : ", 0) == 0) why.erase(0, 8);
        while (!why.empty() && why.back() == '.') why.pop_back();
        if (why.empty()) why = std::to_string(channels) + " channels at " + std::to_string(sampleRate) + " Hz";
        throw Failure(name + " files cannot hold this audio (" + why + "): write a .wav or .flac file instead");
    }
    const int in = SubtypeOf(inputFormat);
    // libsndfile pads a mono 8-bit AIFF of an odd length to an even one and then reads the
    // pad back as one more frame, so such files get 16-bit samples, which hold 8-bit exactly.
    const bool paddedFrame = type == SF_FORMAT_AIFF && !IsFloatLike(in) && IntegerBits(in) == 8 && channels == 1;
    // A decoded lossy stream is float, whatever the container could encode it back to.
    if (!paddedFrame && !IsLossy(in) && FormatHolds(type | in, channels, sampleRate)) return type | in;
    // The closest the container holds: keep the resolution, never lose it if avoidable;
    // a lossy source gets float, or else the deepest integers.
    std::vector<int> candidates;
    if (IsLossy(in)) {
        candidates = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    } else if (IsFloatLike(in)) {
        candidates = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16};
    } else if (IntegerBits(in) == 8 && !paddedFrame) {
        candidates = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8, SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    } else if (IntegerBits(in) <= 16) {
        candidates = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_FLOAT};
    } else {
        candidates = {SF_FORMAT_PCM_24, SF_FORMAT_FLOAT, SF_FORMAT_PCM_32, SF_FORMAT_PCM_16};
    }
    for (int subtype : candidates) {
        if (FormatHolds(type | subtype, channels, sampleRate)) {
            const std::string why =
                paddedFrame ? "reads back odd-length mono " + DescribeSampleType(inputFormat) + " files one frame long"
                            : "holds no " + DescribeSampleType(inputFormat) + " samples";
            note = name + " " + why + ", so '" + outputPath + "' gets " + DescribeSampleType(subtype) + " samples";
            return type | subtype;
        }
    }
    throw Failure(name + " files cannot hold this audio (" + std::to_string(channels) + " channels at " +
                  std::to_string(sampleRate) + " Hz): write a .wav file instead");
}

int ContainerForLength(int format, int channels, std::int64_t leastFrames, std::int64_t mostFrames,
                       const std::string& outputPath, std::string& note)
{
    note.clear();
    // What a 32-bit chunk size counts, less room for the header and the metadata chunks.
    constexpr std::int64_t Limit = (std::int64_t{1} << 32) - 65536;
    const int type = format & SF_FORMAT_TYPEMASK;
    const bool wave = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX;
    if (!wave && type != SF_FORMAT_AIFF && type != SF_FORMAT_AU) return format;
    const int frameBytes = BytesPerFrame(format, channels);
    // compressed sample types: never more than 8 bytes a sample
    const std::int64_t least = frameBytes > 0 ? std::max<std::int64_t>(leastFrames, 0) * frameBytes : 0;
    const std::int64_t most = mostFrames < 0 ? -1 : mostFrames * (frameBytes > 0 ? frameBytes : 8 * channels);
    const auto gib = [](std::int64_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f GiB", static_cast<double>(bytes) / (1 << 30));
        return std::string(text);
    };
    if (wave) {
        if (most >= 0 && most <= Limit) return format;
        const int rf64 = SF_FORMAT_RF64 | SubtypeOf(format);
        SF_INFO info{};
        info.format = rf64;
        info.channels = channels;
        info.samplerate = 44100;
        if (sf_format_check(&info) == 0) return format;
        note = least > Limit
                   ? "'" + outputPath + "' takes " + gib(least) +
                         ", more than a WAV file can count, so it is written as RF64"
                   : "'" + outputPath +
                         "' may grow past the 4 GiB a WAV file can count, so it is written as "
                         "RF64, which becomes a WAV file again if it stays smaller";
        return rf64;
    }
    if (least > Limit) {
        throw Failure(ContainerName(type) + " files cannot hold more than 4 GiB, and '" + outputPath + "' would take " +
                      gib(least) + ": write a .wav, .w64 or .caf file instead");
    }
    return format;
}

std::string FormatName(int format)
{
    return SubtypeOf(format) != 0 && IsLossy(SubtypeOf(format)) ? DescribeSampleType(format) : ContainerName(format);
}

bool IsIntegerFormat(int format)
{
    return !IsFloatLike(SubtypeOf(format));
}

bool IsLossyFormat(int format)
{
    return IsLossy(SubtypeOf(format));
}

bool HoldsFormat(int format, int channels, int sampleRate)
{
    return FormatHolds(format, channels, sampleRate);
}

bool HoldsFloat(int container, int channels, int sampleRate)
{
    return SubtypeOf(container) == 0 &&
           FormatHolds((container & SF_FORMAT_TYPEMASK) | SF_FORMAT_FLOAT, channels, sampleRate);
}

std::string DescribeSampleType(int format)
{
    switch (SubtypeOf(format)) {
    case SF_FORMAT_PCM_S8:
        return "8-bit";
    case SF_FORMAT_PCM_U8:
        return "8-bit unsigned";
    case SF_FORMAT_PCM_16:
        return "16-bit";
    case SF_FORMAT_PCM_24:
        return "24-bit";
    case SF_FORMAT_PCM_32:
        return "32-bit integer";
    case SF_FORMAT_FLOAT:
        return "32-bit float";
    case SF_FORMAT_DOUBLE:
        return "64-bit float";
    case SF_FORMAT_VORBIS:
        return "Vorbis";
    case SF_FORMAT_OPUS:
        return "Opus";
    case SF_FORMAT_MPEG_LAYER_III:
        return "MP3";
    default:
        break;
    }
    SF_FORMAT_INFO info{};
    info.format = SubtypeOf(format);
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) == 0 && info.name != nullptr) return info.name;
    return "its";
}
