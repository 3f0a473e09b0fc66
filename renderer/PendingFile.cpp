#include "renderer/PendingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "renderer/Interrupt.h"
#include "renderer/ToolError.h"

namespace {

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// New files get the permissions any other program would give them: 0666 less the umask.
mode_t PermissionsForNewFiles()
{
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

std::string HiddenPrefix(const std::string& path)
{
    const std::string folder = FolderOf(path);
    return (folder == "/" ? std::string("/") : folder + "/") + "." + BaseName(path) + ".";
}

// A name for a hidden temporary file beside path, like mkstemp's but not created.
std::string HiddenName(const std::string& path)
{
    // one generator a thread: a batch's workers name their files at once
    thread_local std::mt19937 generator(std::random_device{}());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name = HiddenPrefix(path);
    for (int i = 0; i < 6; ++i) name += letters[generator() % (sizeof letters - 1)];
    return name;
}

// The file a path names once every symbolic link on the way is followed (a link that
// points nowhere yet names where its target would be): an output written through a link
// goes to its target, and the link stays.
std::string FollowLinks(std::string path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        const std::string next(target.data(), static_cast<std::size_t>(n));
        path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
    }
    return path;
}

bool InGroup(gid_t gid)
{
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

} // namespace

bool IsStandardOutput(const std::string& path)
{
    return path == "-" || path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

bool IsWriteProtected(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (geteuid() == st.st_uid) return (st.st_mode & S_IWUSR) == 0;
    if (InGroup(st.st_gid)) return (st.st_mode & S_IWGRP) == 0;
    return (st.st_mode & S_IWOTH) == 0;
}

int UnnamedFileIn(const std::string& folder)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = folder + "/.quenvar.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd >= 0) unlink(name.data());
    }
    return fd;
}

int UnnamedTemporaryFile()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const int fd = UnnamedFileIn(folder);
    if (fd < 0) {
        const int error = errno;
        throw Failure("cannot make a temporary file in '" + folder + "' (" + std::strerror(error) +
                      "): set TMPDIR to a folder you may write to");
    }
    return fd;
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

PendingFile::PendingFile(const std::string& requested, Kind kind, Protected protection)
    : finalPath(IsStandardOutput(requested) ? requested : FollowLinks(requested))
{
    const std::string& path = finalPath;
    if (IsStandardOutput(path)) {
        fd = UnnamedTemporaryFile();
        toStandardOutput = true;
        return;
    }
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && (S_ISFIFO(existing.st_mode) || S_ISSOCK(existing.st_mode) || S_ISBLK(existing.st_mode))) {
        // written into at the end, as a whole file; a reader of the pipe waits for it
        fd = UnnamedTemporaryFile();
        stream = true;
        return;
    }
    if (protection == Protected::Refuse && IsWriteProtected(path)) {
        throw Failure(
            "'" + requested + "' is write-protected: give --force to replace it, or -n to keep the outputs that exist");
    }
    if (exists && S_ISCHR(existing.st_mode)) {
        // /dev/null and its kind: nothing to keep whole, nothing to link
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw Failure("cannot write to '" + path + "' (" + std::strerror(error) + ")");
        }
        device = true;
        return;
    }
    const std::string folder = FolderOf(path);
    // An unnamed file is linked into place through /proc, so it needs /proc too.
    if (kind == Kind::Unnamed && access("/proc/self/fd", X_OK) == 0)
        fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string pattern = HiddenPrefix(path) + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd < 0) {
            const int error = errno;
            throw Failure("cannot write in the folder '" + folder + "' (" + std::strerror(error) +
                          "): choose an output path in a folder that exists and that you may write to");
        }
        tempPath = name.data();
    }
    // A file written over keeps its permissions (and its owner and group, where we may
    // give them); a new one gets what any other program would give it.
    struct stat earlier {};
    if (stat(path.c_str(), &earlier) == 0 && S_ISREG(earlier.st_mode)) {
        if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), earlier.st_gid) != 0) {
            // not ours to give: the file stays ours
        }
        fchmod(fd, earlier.st_mode & 07777);
    } else {
        fchmod(fd, PermissionsForNewFiles());
    }
}

PendingFile::~PendingFile()
{
    if (committed) return;
    if (fd >= 0) close(fd);
    if (!tempPath.empty()) unlink(tempPath.c_str());
}

// Gives the unnamed file a name: the final one if it is free, else a hidden one beside it
// that Commit then renames over the final one, as with a named temporary file.
void PendingFile::LinkIntoPlace()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = HiddenName(finalPath);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            tempPath = name;
            return;
        }
        if (errno != EEXIST) break;
    }
    const int error = errno;
    throw Failure("cannot put '" + finalPath + "' in place (" + std::strerror(error) +
                  "): make sure no folder has that name and try again");
}

// The whole temporary file to standard output, or to the stream out names.
static void CopyToStandardOutput(int fd, int out = STDOUT_FILENO, const std::string& name = "standard output")
{
    std::vector<char> block(1 << 16);
    if (lseek(fd, 0, SEEK_SET) != 0) throw Failure("cannot read back the temporary file: please report this");
    for (;;) {
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure("cannot read back the temporary file (" + std::string(std::strerror(errno)) + ")");
        if (n == 0) return;
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = write(out, block.data() + at, static_cast<std::size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                throw Failure(
                    "cannot write to " + name + " (" + std::string(std::strerror(errno)) + "): check what reads it");
            }
            at += w;
        }
    }
}

void PendingFile::Commit()
{
    if (stream) {
        // A pipe opens only once a reader has it: wait for one, and for Ctrl-C meanwhile.
        int out = -1;
        for (;;) {
            out = open(finalPath.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
            if (out >= 0 || errno != ENXIO) break;
            ThrowIfInterrupted();
            usleep(20000);
        }
        if (out < 0) {
            const int error = errno;
            throw Failure("cannot write to '" + finalPath + "' (" + std::strerror(error) + ")");
        }
        fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
        try {
            CopyToStandardOutput(fd, out, "'" + finalPath + "'");
        } catch (...) {
            close(out);
            throw;
        }
        const bool closed = close(out) == 0;
        const int error = errno;
        close(fd);
        fd = -1;
        committed = true;
        if (!closed) throw Failure("cannot finish writing '" + finalPath + "' (" + std::strerror(error) + ")");
        return;
    }
    if (toStandardOutput || device) {
        if (toStandardOutput) CopyToStandardOutput(fd);
        close(fd);
        fd = -1;
        committed = true;
        return;
    }
    const bool flushed = fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    if (!flushed) {
        throw Failure("cannot finish writing '" + finalPath + "' (" + std::strerror(error) +
                      "): check the free space of its folder and try again");
    }
    const bool unnamed = tempPath.empty();
    if (unnamed) LinkIntoPlace();
    const bool closed = close(fd) == 0;
    const int closeError = errno;
    fd = -1;
    if (!closed) {
        throw Failure("cannot finish writing '" + finalPath + "' (" + std::strerror(closeError) +
                      "): check the free space of its folder and try again");
    }
    if (!tempPath.empty() && std::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        const int renameError = errno;
        throw Failure("cannot put '" + finalPath + "' in place (" + std::strerror(renameError) +
                      "): make sure no folder has that name and try again");
    }
    committed = true;
}
