#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A progress bar on stderr for renders that take more than a moment: it appears only when
// stderr is a terminal, after half a second, and redraws a few times a second, fitted to
// the terminal's width each time.
class Progress {
public:
    Progress(const std::string& name, std::int64_t totalFrames, int sampleRate, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::int64_t framesDone);
    // Clears the bar's line.
    void Finish();

private:
    std::string name;
    std::int64_t total;
    int sampleRate;
    bool enabled;
    bool utf8;
    bool shown = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point lastDrawn;
};

// The progress line for a file of that name, done of total frames after the seconds
// given: the name (shortened in the middle when it does not fit), a bar, the share done,
// the speed as a multiple of realtime and the time left, fitted into width - 1 columns so
// that the terminal never wraps it. What does not fit goes, the speed first. utf8 picks
// "×" and "…" over "x" and "...".
std::string ProgressLine(const std::string& name, std::int64_t done, std::int64_t total, double seconds, int sampleRate,
                         int width, bool utf8);
