/*
 * Builds sounds in memory, stores them through libsndfile, starts the program as a child process
 * and loads its results for comparison. Samples are held as doubles; Quantise puts them on the
 * file type's grid, so that WriteSound and ReadSound carry them without change. RunQuenvar starts
 * the child through StartQuenvar, waits for it and collects its output from a ScratchFolder that
 * deletes itself. ProcessorOutput computes expected samples in this process. A sound that cannot
 * be opened throws std::runtime_error, while a missing text file or picture comes back empty.
 */
#include "RendererFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "signals/Noise.h"

// POSIX leaves this declaration to the program. StartQuenvar passes it on so that the child gets
// the test's environment.
extern char** environ;

// The mask removes the container type, so WAV and FLAC at 16 bits both give 16. A subtype not
// listed gives 0 and takes the float path in Quantise, WriteSound and ReadSound.
int BitsOf(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

void Quantise(Sound& sound)
{
    const int bits = BitsOf(sound.format);
    for (double& s : sound.samples) {
        if (bits == 0) {
            // The trip through float drops the precision that a float file cannot hold.
            s = static_cast<float>(s);
        } else {
            // For 16 bits there are 32768 steps on each side of zero. The positive end stops one
            // step short, so 1.0 becomes 32767/32768 while -1.0 stays exact.
            const double steps = std::ldexp(1.0, bits - 1);
            s = std::clamp(std::nearbyint(s * steps), -steps, steps - 1) / steps;
        }
    }
}

ScratchFolder::ScratchFolder()
{
    // mkdtemp fills in the X characters in place, so this has to be a writable array, not a
    // pointer to a literal.
    char name[] = "/tmp/quenvar-test-XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder = name;
}

ScratchFolder::~ScratchFolder()
{
    // one level deep is all the tests make
    for (const std::string& entry : Entries()) {
        const std::string path = Path(entry);
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a folder is itself unlinked and the
        // contents of its target are left alone.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // A test may have taken permissions away from the folder; listing it and unlinking
            // inside it need them back.
            chmod(path.c_str(), 0700);
            DIR* dir = opendir(path.c_str());
            if (dir != nullptr) {
                while (dirent* e = readdir(dir)) {
                    const std::string n = e->d_name;
                    if (n != "." && n != "..") unlink((path + "/" + n).c_str());
                }
                closedir(dir);
            }
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    rmdir(folder.c_str());
}

std::vector<std::string> ScratchFolder::Entries() const
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    // readdir promises no order; sorting lets a test compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteSound(const std::string& path, const Sound& sound)
{
    SF_INFO info{};
    info.samplerate = sound.sampleRate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed open leaves no handle to ask, and sf_strerror with null reports the error of that
    // open.
    if (file == nullptr) throw std::runtime_error("cannot write test file " + path + ": " + sf_strerror(nullptr));
    const int bits = BitsOf(sound.format);
    if (bits == 0) {
        std::vector<float> floats(sound.samples.begin(), sound.samples.end());
        sf_writef_float(file, floats.data(), sound.Frames());
    } else {
        // integers left-justified, so that libsndfile stores exactly the steps given
        std::vector<int> ints(sound.samples.size());
        // 0.5 becomes 1073741824, whose upper 16 bits are 16384. Samples must stay below 1.0,
        // because 2^31 does not fit an int; the 16-bit maximum from Quantise, 32767/32768, gives
        // 2147418112.
        for (std::size_t i = 0; i < ints.size(); ++i)
            ints[i] = static_cast<int>(static_cast<std::int64_t>(std::nearbyint(sound.samples[i] * 2147483648.0)));
        sf_writef_int(file, ints.data(), sound.Frames());
    }
    sf_close(file);
}

Sound ReadSound(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    Sound sound;
    sound.sampleRate = info.samplerate;
    sound.channels = info.channels;
    sound.format = info.format;
    sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    if (BitsOf(info.format) == 0) {
        std::vector<float> floats(sound.samples.size());
        sf_readf_float(file, floats.data(), info.frames);
        std::copy(floats.begin(), floats.end(), sound.samples.begin());
    } else {
        std::vector<int> ints(sound.samples.size());
        sf_readf_int(file, ints.data(), info.frames);
        // Undoes the scaling in WriteSound: a stored 16-bit 16384 arrives as 1073741824 and gives
        // 0.5 again. Dividing by a power of two is exact here, so quantised samples can be
        // compared for equality.
        for (std::size_t i = 0; i < ints.size(); ++i) sound.samples[i] = ints[i] / 2147483648.0;
    }
    sf_close(file);
    return sound;
}

void WriteText(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t StartQuenvar(const std::vector<std::string>& args, const std::string& outputFolder)
{
    std::vector<std::string> all{QUENVAR_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    // These pointers lead into the strings of `all`, which must therefore stay unchanged until
    // posix_spawn has returned.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = outputFolder + "/stdout", err = outputFolder + "/stderr";
    // The files are opened in the child, so the test's own output is not redirected. RunQuenvar
    // relies on these two file names.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The result is an error number, not -1 with errno. On success the child is still running, and
    // the caller has to wait for it.
    const int status = posix_spawn(&pid, QUENVAR_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) throw std::runtime_error("cannot start " QUENVAR_PROGRAM);
    return pid;
}

RunResult RunQuenvar(const std::vector<std::string>& args)
{
    // the program's output goes to a folder of its own, not into the one it works in
    ScratchFolder logs;
    const pid_t pid = StartQuenvar(args, logs.Folder());
    int status = 0;
    // The output files are complete only after the child has ended, so they are read after this.
    waitpid(pid, &status, 0);
    RunResult result;
    // A child ended by a signal has no exit code and is reported as -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(logs.Path("stdout"));
    result.err = ReadText(logs.Path("stderr"));
    return result;
}

Picture ReadPng(const std::string& path)
{
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    Picture picture;
    // On failure cairo still returns a surface object, carrying the error. The picture then stays
    // 0 by 0, and the surface is destroyed in either case.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        picture.width = cairo_image_surface_get_width(surface);
        picture.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
        for (int y = 0; y < picture.height; ++y) {
            // The stride is in bytes and may exceed width * 4, so each row is located by it and
            // not by the pixel count.
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            for (int x = 0; x < picture.width; ++x)
                picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = row[x] & 0x00FFFFFFu;
        }
    }
    cairo_surface_destroy(surface);
    return picture;
}

Sound Bursts(int sampleRate, int channels, int format, std::int64_t frames, int spacing, double decayFrames,
             double level)
{
    Sound sound;
    sound.sampleRate = sampleRate;
    sound.channels = channels;
    sound.format = format;
    sound.samples.resize(static_cast<std::size_t>(frames * channels));
    // A fixed seed makes the same arguments give the same sound, so two calls can stand for one
    // input.
    Noise generator(12345u);
    for (std::int64_t i = 0; i < frames; ++i) {
        // Frames since the last burst began. With spacing 1500 and decayFrames 200, the noise is
        // at full strength at frame 1500 and down to 1/e at frame 1700.
        const double t = static_cast<double>(i % spacing);
        for (int c = 0; c < channels; ++c) {
            const double noise = generator.Next();
            const double tone = 0.05 * std::sin(0.031 * (c + 1) * static_cast<double>(i));
            sound.samples[static_cast<std::size_t>(i * channels + c)] =
                level * (noise * std::exp(-t / decayFrames) + tone);
        }
    }
    Quantise(sound);
    return sound;
}

std::vector<double> ProcessorOutput(const Sound& in, const ProcessorSettings& settings, const std::vector<float>* key)
{
    constexpr int Buffer = 256;
    Processor processor(in.channels);
    processor.SetSettings(settings);
    processor.Prepare(in.sampleRate);
    std::vector<double> out;
    std::vector<float> buffer(static_cast<std::size_t>(Buffer) * in.channels);
    for (std::int64_t at = 0; at < in.Frames(); at += Buffer) {
        // The last buffer may be short: 6000 frames make 23 full buffers and one of 112.
        const int n = static_cast<int>(std::min<std::int64_t>(Buffer, in.Frames() - at));
        const std::size_t from = static_cast<std::size_t>(at * in.channels);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * static_cast<std::size_t>(in.channels); ++i)
            buffer[i] = static_cast<float>(in.samples[from + i]);
        // Processing is in place. The key is read at the same sample offset as the input, so it
        // must hold at least as many samples.
        processor.ProcessInterleaved(buffer.data(), buffer.data(), n, key != nullptr ? key->data() + from : nullptr);
        // Only the n frames just processed are kept, whereas each tail buffer below is appended
        // whole.
        out.insert(out.end(), buffer.begin(), buffer.begin() + n * in.channels);
    }
    while (processor.ProcessTailInterleaved(buffer.data(), Buffer)) out.insert(out.end(), buffer.begin(), buffer.end());
    return out;
}
