/*
 * Plans and runs many renders in one command. PlanBatch turns the inputs into pairs of input and
 * output, walking folders through AddTree, and refuses two inputs for one output; RunBatch has no
 * such check of its own and relies on the plan. Its worker threads draw jobs from a shared atomic
 * index, and each writes only the result slot it drew. The counts behind the progress line are
 * shared under one mutex, while the calling thread draws the line and joins the workers.
 */
#include "renderer/Batch.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "renderer/Interrupt.h"
#include "renderer/PendingFile.h"
#include "renderer/SoundFiles.h"
#include "renderer/ToolError.h"

namespace fs = std::filesystem;

namespace {

// With outDir "out" and format "flac", "kit/kick.wav" becomes "out/kit/kick.flac". The path must
// be relative, since joining an absolute one would drop outDir. Normalising folds "." and ".."
// away, so that PlanBatch can compare outputs as plain strings.
std::string OutputName(fs::path relative, const BatchOptions& options)
{
    if (!options.format.empty()) relative.replace_extension(options.format);
    return (fs::path(options.outDir) / relative).lexically_normal().string();
}

// The audio files of a tree, sorted, without the output folder should it lie inside.
void AddTree(const fs::path& root, const BatchOptions& options, std::vector<BatchJob>& jobs)
{
    std::error_code error;
    const fs::path outDir = fs::weakly_canonical(options.outDir, error);
    std::vector<fs::path> found;
    // Links to folders are followed, as a kit's tree often has them; a folder reached a
    // second time (a link back up the tree, or two links to one folder) is skipped, and
    // named.
    std::set<std::pair<dev_t, ino_t>> visited;
    // Device and inode name a folder whatever path led to it. A folder that stat cannot read
    // counts as a first visit, and the call records the folder as it tests.
    const auto firstVisit = [&visited](const fs::path& folder) {
        struct stat st {};
        return stat(folder.c_str(), &st) != 0 || visited.emplace(st.st_dev, st.st_ino).second;
    };
    firstVisit(root);
    fs::recursive_directory_iterator it(
        root, fs::directory_options::skip_permission_denied | fs::directory_options::follow_directory_symlink, error),
        end;
    // A failed increment sets error and ends the walk; the throw after the loop then reports it,
    // so a tree read in part never becomes jobs.
    for (; !error && it != end; it.increment(error)) {
        std::error_code same;
        // Staying out of the output folder keeps earlier renders from becoming inputs. The
        // comparison is by file identity, so a link to that folder is caught too; an output folder
        // not made yet matches nothing.
        if (it->is_directory() && fs::equivalent(it->path(), outDir, same)) {
            it.disable_recursion_pending();
            continue;
        }
        // a link to the tree's own folder or to one above it is a loop
        std::error_code linkError;
        // The target is the root or above it when all its components match the start of the
        // root's. For the root /a/kit/drums, a link to /a/kit matches to its end and is a loop,
        // while one to /a/kit/snare differs at the last component and is not.
        const bool loop = it->is_symlink(linkError) && it->is_directory() && [&] {
            std::error_code e;
            const fs::path target = fs::canonical(it->path(), e);
            const fs::path top = fs::canonical(root, e);
            const auto mismatch = std::mismatch(target.begin(), target.end(), top.begin(), top.end());
            return !e && mismatch.first == target.end();
        }();
        if (it->is_directory() && (loop || !firstVisit(it->path()))) {
            it.disable_recursion_pending();
            std::fprintf(
                stderr,
                "quenvar: note: skipped '%s', which leads to a folder taken already (a link back up the tree, or a second way to one folder)\n",
                it->path().string().c_str());
            continue;
        }
        if (it->is_regular_file() && ContainerForPath(it->path().string()) != 0) found.push_back(it->path());
    }
    if (error) throw Failure("cannot read the folder '" + root.string() + "' (" + error.message() + ")");
    // Directory order is unspecified, so sorting gives the same job order on each run over the
    // same tree.
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found)
        jobs.push_back({path.string(), OutputName(path.lexically_relative(root), options)});
}

} // namespace

void PrepareOutputFolder(const std::string& folder)
{
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        throw Failure("the output folder '" + folder + "' is a file: give -o the name of a folder");
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw Failure("cannot make the output folder '" + folder + "' (" + error.message() +
                      "): give -o a folder you may write to");
    // A file made and gone at once: a read-only or unwritable folder shows here, once,
    // with the system's reason, before any input is read.
    const int fd = UnnamedFileIn(folder);
    if (fd < 0) {
        // errno is kept first, as building the message may change it.
        const int why = errno;
        throw Failure("cannot write in the output folder '" + folder + "' (" + std::strerror(why) +
                      "): give -o a folder you may write to");
    }
    close(fd);
}

std::vector<BatchJob> PlanBatch(const std::vector<std::string>& inputs, const BatchOptions& options)
{
    if (inputs.empty())
        throw UsageError("render needs input files before --out-dir: quenvar render IN... --out-dir DIR");
    std::vector<BatchJob> jobs;
    for (const std::string& input : inputs) {
        std::error_code error;
        // A path that does not exist is no folder either, so it becomes a job here rather than an
        // error.
        if (fs::is_directory(input, error)) {
            if (!options.recursive)
                throw UsageError("'" + input + "' is a folder: give -r (--recursive) to render the audio files in it");
            AddTree(input, options, jobs);
        } else {
            jobs.push_back({input, OutputName(fs::path(input).filename(), options)});
        }
    }
    // two inputs into one output would leave only the last: refuse before anything is written
    std::map<std::string, std::string> writer;
    for (const BatchJob& job : jobs) {
        // emplace keeps the entry already there, so a clash names the first input as well. For
        // example, a/kick.wav and b/kick.wav given as files both go to kick.wav in the output
        // folder.
        const auto [at, fresh] = writer.emplace(job.output, job.input);
        if (!fresh)
            throw UsageError("'" + at->second + "' and '" + job.input + "' would both be written to '" + job.output +
                             "': render them into different folders");
    }
    return jobs;
}

// With 3 done, 1 failed, 10 in total and 120 s of audio in 4 s, this gives "4 of 10 files, 6 left,
// 1 failed, 30x realtime". The total must be at least done plus failed, as the subtraction is
// unsigned.
std::string BatchProgressLine(std::size_t done, std::size_t failed, std::size_t total, double audioSeconds,
                              double seconds, int width)
{
    char line[256];
    const std::size_t finished = done + failed;
    int n = std::snprintf(line, sizeof line, "%zu of %zu files, %zu left", finished, total, total - finished);
    if (failed > 0) n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %zu failed", failed);
    if (seconds > 0 && audioSeconds > 0)
        std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", %.0fx realtime", audioSeconds / seconds);
    std::string text = line;
    // One column stays free so that the line does not wrap, which a carriage return could not
    // undo. A width of 0 or 1 leaves the text uncut.
    if (width > 1 && text.size() > static_cast<std::size_t>(width - 1))
        text.resize(static_cast<std::size_t>(width - 1));
    return text;
}

std::vector<BatchResult> RunBatch(const RenderRequest& request, const std::vector<BatchJob>& jobs, int workers,
                                  bool showProgress)
{
    std::vector<BatchResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    std::size_t done = 0, failed = 0;
    double audioSeconds = 0;

    // Each result starts as left, so jobs that no worker draws before an interruption are already
    // marked right.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        results[i].input = jobs[i].input;
        results[i].output = jobs[i].output;
        results[i].left = true;
    }
    const auto work = [&] {
        // The increment gives each index to one thread only, and an index past the end stops that
        // worker.
        for (std::size_t i; !Interrupted() && (i = next++) < jobs.size();) {
            BatchResult& result = results[i];
            // An exception leaving a thread's function would end the whole process, so each
            // failure is turned into its own job's reason here.
            try {
                std::error_code error;
                fs::create_directories(fs::path(result.output).parent_path(), error);
                RenderRequest one = request;
                one.input = result.input;
                one.output = result.output;
                one.quiet = true;
                result.report = Render(one);
                result.done = true;
            } catch (const ToolError& e) {
                result.reason = e.what();
            } catch (const std::bad_alloc&) {
                result.reason = "out of memory";
            } catch (const std::exception& e) {
                result.reason = e.what();
            }
            // a render that the interruption stopped is left, not failed
            result.left = !result.done && Interrupted();
            const std::lock_guard<std::mutex> guard(lock);
            (result.done ? done : failed) += 1;
            // Audio seconds add up over all workers and are divided by wall-clock time, so the
            // speed shown is the batch's, not one thread's.
            if (result.done) audioSeconds += static_cast<double>(result.report.inputFrames) / result.report.sampleRate;
            changed.notify_one();
        }
    };
    // At least one thread and no more than there are jobs: 8 workers for 3 jobs start 3.
    const int count = std::max(1, std::min<int>(workers, static_cast<int>(jobs.size())));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) threads.emplace_back(work);

    // the one progress line, redrawn as files finish and a few times a second
    const bool progress = showProgress && isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        while (done + failed < jobs.size() && !Interrupted()) {
            // A finished file wakes this at once. Nothing signals an interruption, so the timeout
            // is what lets the loop notice one.
            changed.wait_for(guard, std::chrono::milliseconds(250));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!progress || seconds < 0.5) continue;
            winsize size{};
            const int width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
            std::fprintf(stderr, "\r\033[K%s",
                         BatchProgressLine(done, failed, jobs.size(), audioSeconds, seconds, width).c_str());
            std::fflush(stderr);
            shown = true;
        }
    }
    // The block above has released the mutex by now; joining while holding it would deadlock with
    // a worker waiting to count its result.
    for (std::thread& t : threads) t.join();
    if (shown) std::fputs("\r\033[K", stderr);
    return results;
}
