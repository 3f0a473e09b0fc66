#include "renderer/PendingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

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

} // namespace

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

PendingFile::PendingFile(const std::string& path) : finalPath(path)
{
    const std::string folder = FolderOf(path);
    std::string pattern = (folder == "/" ? std::string("/") : folder + "/") + "." + BaseName(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd = mkstemp(name.data());
    if (fd < 0) {
        const int error = errno;
        throw Failure("cannot write in the folder '" + folder + "' (" + std::strerror(error) +
                      "): choose an output path in a folder that exists and that you may write to");
    }
    tempPath = name.data();
    fchmod(fd, PermissionsForNewFiles());
}

PendingFile::~PendingFile()
{
    if (committed) return;
    if (fd >= 0) close(fd);
    unlink(tempPath.c_str());
}

void PendingFile::Commit()
{
    const bool flushed = fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    const bool closed = close(fd) == 0;
    fd = -1;
    if (!flushed || !closed) {
        throw Failure("cannot finish writing '" + finalPath + "' (" + std::strerror(error) +
                      "): check the free space of its folder and try again");
    }
    if (std::rename(tempPath.c_str(), finalPath.c_str()) != 0) {
        const int renameError = errno;
        throw Failure("cannot put '" + finalPath + "' in place (" + std::strerror(renameError) +
                      "): make sure no folder has that name and try again");
    }
    committed = true;
}
