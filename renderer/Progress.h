#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A progress bar on stderr for renders that take more than a moment: it appears only when
// stderr is a terminal, after half a second, and redraws a few times a second.
class Progress {
public:
    Progress(const std::string& label, std::int64_t totalFrames, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::int64_t framesDone);
    // Clears the bar's line.
    void Finish();

private:
    std::string label;
    std::int64_t total;
    bool enabled;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDrawn;
};
