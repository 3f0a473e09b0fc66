#pragma once

#include <string>

// A file that appears under its final name only when it is complete, so an existing file
// of that name stays untouched until then. Where the filesystem can, it is written as an
// unnamed file in the final folder (O_TMPFILE), which vanishes with the process however
// that ends, and linked into place by Commit; elsewhere as a hidden temporary file in the
// same folder, renamed into place by Commit and removed if the PendingFile is destroyed
// uncommitted.
//
// "-" names standard output: the file is then written as an unnamed temporary file and
// copied there whole by Commit, since libsndfile cannot write most containers to a pipe.
// A device such as /dev/null is written directly.
class PendingFile {
public:
    enum class Kind { Unnamed, Named };

    // Creates the file; throws a failure that names the folder if it cannot. Unnamed falls
    // back to Named where the filesystem has no unnamed files.
    explicit PendingFile(const std::string& finalPath, Kind kind = Kind::Unnamed);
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
};

// An unnamed file in the temporary folder ($TMPDIR or /tmp), gone once closed; throws a
// failure if none can be made.
int UnnamedTemporaryFile();

// True when both paths name the same existing file (also through links or other spellings).
bool SameFile(const std::string& a, const std::string& b);
// The folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path);
