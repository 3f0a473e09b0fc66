#pragma once

// The benchmark cases, shared by the Google Benchmark suite (native) and the small median
// harness (both builds, so that the Windows build can be timed beside the native one).
// A case prepares its input untimed, then runs: the run is what is timed.

#include <map>
#include <memory>
#include <string>
#include <vector>

inline constexpr double BenchSampleRate = 44100.0;

class BenchCase {
public:
    virtual ~BenchCase() = default;
    // "group/what/setting", e.g. "stereo/generic/block256"; "shaper/..." the same on a
    // bare shaper.
    virtual std::string Name() const = 0;
    // Frames (mono: samples) that one run processes.
    virtual long Frames() const = 0;
    // Untimed, before every run: fresh input, the state as the run expects it.
    virtual void Prepare() = 0;
    virtual void Run() = 0;
};

std::vector<std::unique_ptr<BenchCase>> AllBenchCases();

// The silence cases, one per loud passage that leaves the states decaying in its own way:
// 60 s of silence after 2 s of the passage, each against 60 s of the drum loop. The reports
// print each ratio (the subnormal states must not cost more than SilenceLimit times).
inline constexpr const char* SilencePassages[] = {"loud", "tone", "click"};
inline constexpr const char* ContinuousCase = "stereo/continuous_60s/block256";
inline constexpr double SilenceLimit = 1.15;
// "stereo/silence_after_<passage>/block256".
std::string SilenceCaseName(const std::string& passage);
// One line per silence case found in `medians` (ns per frame by case name), if the
// continuous case of its route is there too.
void PrintSilenceRatios(const std::map<std::string, double>& medians);
// The whole-path cases run through the processor and, named "shaper/...", on a bare shaper
// as the Windows host's machine runs it: one line per pair found in `medians`, the
// processor's time over the shaper's.
void PrintRouteRatios(const std::map<std::string, double>& medians);

// The true-peak ceiling on its own, and one line per whole-path case it is set beside: its
// time over theirs.
inline constexpr const char* CeilingCaseName = "ceiling/stereo/block256";
void PrintCeilingRatios(const std::map<std::string, double>& medians);

// Interleaved drum-like stereo input: decaying noise bursts on the shaper's scale (full
// scale 32768), the channels different.
std::vector<float> DrumLoopStereo(long frames);
std::vector<float> DrumLoopMono(long frames);
