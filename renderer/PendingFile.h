#pragma once

#include <string>

// A file that appears under its final name only when it is complete, so an existing file
// of that name stays untouched until then. Where the filesystem can, it is written as an
// unnamed file in the final folder (O_TMPFILE), which vanishes with the process however
// that ends, and linked into place by Commit; elsewhere as a hidden temporary file in the
// same folder, renamed into place by Commit and removed if the PendingFile is destroyed
// uncommitted.
//
// "-" (and /dev/stdout, /dev/fd/1) names standard output: the file is then written as an
// unnamed temporary file and copied there whole by Commit, since libsndfile cannot write
// most containers to a pipe. A named pipe (FIFO), a socket or a block device is written
// into the same way, never replaced by a regular file. A character device such as
// /dev/null is written directly.
//
// An existing regular file that is write-protected is refused, as cp refuses it, unless
// replacing is forced. Write-protected is told by the file's permission bits for the one
// who runs (the owner's bits for the owner, the group's for a member, the others' else),
// not by access(): root may write anything, and is refused all the same.
class PendingFile {
public:
    enum class Kind { Unnamed, Named };

    enum class Protected { Replace, Refuse };

    // Creates the file; throws a failure that names the folder if it cannot, or the file
    // when it is write-protected and protection is to be respected. Unnamed falls back to
    // Named where the filesystem has no unnamed files.
    explicit PendingFile(const std::string& finalPath, Kind kind = Kind::Unnamed,
                         Protected protection = Protected::Replace);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int Descriptor() const { return fd; }
    const std::string& FinalPath() const { return finalPath; }
    // Flushes and closes the file and puts it in place under the final name.
    void Commit();

private:
    void LinkIntoPlace();

    std::string finalPath;
    std::string tempPath; // empty while the file is unnamed
    int fd = -1;
    bool committed = false;
    bool toStandardOutput = false;
    bool device = false;
    bool stream = false; // a FIFO, socket or block device: copied into by Commit
};

// Whether a path names standard output: "-", /dev/stdout, /dev/fd/1, /proc/self/fd/1.
bool IsStandardOutput(const std::string& path);
// Whether the file's permission bits forbid the one who runs to write it (see PendingFile).
bool IsWriteProtected(const std::string& path);

// An unnamed file in the temporary folder ($TMPDIR or /tmp), gone once closed; throws a
// failure if none can be made.
int UnnamedTemporaryFile();
// A file in folder that has no name (or has lost it at once), open for reading and
// writing; -1 with errno set when the folder takes none.
int UnnamedFileIn(const std::string& folder);

// True when both paths name the same existing file (also through links or other spellings).
bool SameFile(const std::string& a, const std::string& b);
// The folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path);
