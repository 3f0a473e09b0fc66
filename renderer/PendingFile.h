#pragma once

#include <string>

// A file that appears under its final name only when it is complete: it is written as a
// hidden temporary file in the same folder and renamed into place by Commit, so an
// existing file of that name stays untouched until then. Destroying an uncommitted
// PendingFile removes the temporary file.
class PendingFile {
public:
    // Creates the temporary file; throws a failure that names the folder if it cannot.
    explicit PendingFile(const std::string& finalPath);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int Descriptor() const { return fd; }
    const std::string& FinalPath() const { return finalPath; }
    // Flushes, closes and renames the temporary file to the final name.
    void Commit();

private:
    std::string finalPath;
    std::string tempPath;
    int fd = -1;
    bool committed = false;
};

// True when both paths name the same existing file (also through links or other spellings).
bool SameFile(const std::string& a, const std::string& b);
// The folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path);
